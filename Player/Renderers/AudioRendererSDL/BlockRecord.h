// The record of the last block a device took from the ring: written by the audio callback, read by
// any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "../../../interfaces/ISoundBufferTiming.h"

namespace Kelbry::Player {

// One writer (the callback) and any number of readers, none waiting for another.
class BlockRecord {
public:
    // The writer's: records the next block, with the cursor after it and when it was taken.
    void Publish(unsigned cursor, std::int64_t takenAt);
    // Writes the last block recorded into `block`; false, writing nothing, before the first.
    bool Read(SoundBlockTiming* block) const;

private:
    // A sequence count, odd while a write is under way, so that a reader that sees the same even
    // count before and after its reads has one block's record.
    std::atomic<std::uint32_t> sequence{0};
    std::atomic<std::uint64_t> blocks{0};
    std::atomic<unsigned> cursor{0};
    std::atomic<std::int64_t> takenAt{0};
};

} // namespace Kelbry::Player
