#include "decode/RenderFormat.h"

#include <algorithm>

#include <sys/stat.h>

#include "decode/DemoSound.h"
#include "decode/TrackOpener.h"

namespace Kelbry::Play {

std::optional<StreamFormat> RenderFormat(const std::vector<std::string>& tracks) {
    std::optional<StreamFormat> format;
    for (const std::string& path : tracks) {
        struct stat info {};
        if (!path.empty() &&
            (path == "-" || (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)))) {
            // A pipe is read once, by the render; a list that starts with one takes the format
            // of whatever comes first when it plays.
            if (!format) {
                return std::nullopt;
            }
            continue;
        }
        try {
            const auto decoder =
                path.empty() ? OpenTrackMemory(MakeDemoWav(), "the demo") : OpenTrackFile(path);
            const StreamFormat& track = decoder->Format();
            if (!format) {
                format = track;
            } else {
                format->sampleFormat = std::max(format->sampleFormat, track.sampleFormat);
            }
        } catch (const PlayError&) {
            // The render opens it again and reports why it cannot play it.
        }
    }
    return format;
}

} // namespace Kelbry::Play
