// Where the sound is in the audio handed to the renderer: what a render needs to find the
// stream's first and last frames in the device's output.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Kelbry::Play {

// The first and the last frame of a block that hold a byte other than the silence byte; -1 for
// both when the block is all silence.
struct SoundSpan {
    std::int64_t first = -1;
    std::int64_t last = -1;
};
SoundSpan FindSound(const unsigned char* frames, std::size_t count, unsigned bytesPerFrame,
                    unsigned char silenceByte);

// The frames handed to the renderer since the stream started (or was last moved by a seek).
struct StreamExtent {
    std::uint64_t frames = 0;
    bool sounded = false;             // a frame other than silence has been handed over
    std::uint64_t leadingSilent = 0;  // silent frames before the first that sounded (all of them
                                      // while none has)
    std::uint64_t trailingSilent = 0; // silent frames after the last that sounded

    // Counts a chunk of `count` frames whose sound is `span`.
    void Add(std::uint64_t count, SoundSpan span) {
        if (span.first < 0) {
            if (!sounded) {
                leadingSilent += count;
            }
            trailingSilent += count;
        } else {
            if (!sounded) {
                leadingSilent += std::uint64_t(span.first);
                sounded = true;
            }
            trailingSilent = count - 1 - std::uint64_t(span.last);
        }
        frames += count;
    }
};

} // namespace Kelbry::Play
