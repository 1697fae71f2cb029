// The record of the last block a device took from the ring: written by the audio callback, read by
// any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "../../../interfaces/ISoundBufferTiming.h"

namespace Kelbry::Player {

// One writer (the callback) and any number of readers, none waiting for another. A reader may run
// at a higher priority than the writer, on its CPU (the playback thread runs at SCHED_RR where the
// process may): waiting for a writer it preempted between two stores would be waiting for ever.
// So the writer fills two slots in turn and publishes each by its index once it is whole; a
// reader reads the published slot, which the writer leaves alone until it has written the other.
class BlockRecord {
public:
    // The writer's: records the next block, with the cursor after it, when it was taken, how late
    // on the device's schedule, and how late the recent blocks came.
    void Publish(unsigned cursor, std::int64_t takenAt, std::int64_t lateBy = 0,
                 std::int64_t recentLateness = 0);
    // Writes the last block recorded into `block`; false, writing nothing, before the first, and
    // in the unlikely case that the writer overtook every attempt (it wrote twice during each).
    bool Read(SoundBlockTiming* block) const;

private:
    // Attempts of a read: each fails only when the writer published twice while it read.
    static constexpr int ReadAttempts = 4;
    struct Slot {
        // Odd while the writer writes the slot: a reader that sees the same even count before
        // and after its reads has one block's record.
        std::atomic<std::uint32_t> sequence{0};
        std::atomic<std::uint64_t> blocks{0};
        std::atomic<unsigned> cursor{0};
        std::atomic<std::int64_t> takenAt{0};
        std::atomic<std::int64_t> lateBy{0};
        std::atomic<std::int64_t> recentLateness{0};
    };
    Slot slots[2];
    std::atomic<unsigned> published{0}; // the slot written last, whole
    std::uint64_t written = 0;          // the writer's own count
};

} // namespace Kelbry::Player
