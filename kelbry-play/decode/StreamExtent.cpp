/*
 * Searches a block byte by byte from both ends and turns the positions found into frame numbers.
 */
#include "decode/StreamExtent.h"

#include <algorithm>

namespace Kelbry::Play {

SoundSpan FindSound(const unsigned char* frames, std::size_t count, unsigned bytesPerFrame,
                    unsigned char silenceByte) {
    const std::size_t bytes = count * bytesPerFrame;
    const auto isSound = [silenceByte](unsigned char b) { return b != silenceByte; };
    const unsigned char* first = std::find_if(frames, frames + bytes, isSound);
    if (first == frames + bytes) {
        return {};
    }
    std::size_t last = bytes;
    while (last > 0 && frames[last - 1] == silenceByte) {
        --last;
    }
    // With 4-byte frames, sound in bytes 6 to 10 leaves `last` at 11, giving frames 1 and 2.
    return {std::int64_t(std::size_t(first - frames) / bytesPerFrame),
            std::int64_t((last - 1) / bytesPerFrame)};
}

} // namespace Kelbry::Play
