/*
 * Looks a tag up in the container's dictionary, then in the audio stream's, through one returned
 * function that holds both.
 */
#include "decode/FfmpegTags.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace Kelbry::Play {

TagLookup FfmpegTagLookup(const AVFormatContext* input, int streamIndex) {
    const AVDictionary* container = input->metadata;
    const AVDictionary* stream = streamIndex >= 0 && unsigned(streamIndex) < input->nb_streams
                                     ? input->streams[streamIndex]->metadata
                                     : nullptr;
    // The function keeps bare pointers into `input`, so it must not be called once the input is
    // closed. A null `stream` is fine: av_dict_get finds nothing in it.
    return [container, stream](const char* key) -> const char* {
        // av_dict_get compares keys without regard to case unless told otherwise.
        for (const AVDictionary* dictionary : {container, stream}) {
            if (const AVDictionaryEntry* entry = av_dict_get(dictionary, key, nullptr, 0)) {
                return entry->value;
            }
        }
        return nullptr;
    };
}

} // namespace Kelbry::Play
