// The last block's record, published by the callback slot by slot.
#include "BlockRecord.h"

namespace Kelbry::Player {

void BlockRecord::Publish(unsigned newCursor, std::int64_t newTakenAt, std::int64_t newLateBy,
                          std::int64_t newRecentLateness) {
    // The slot not published: no reader that starts now reads it.
    const unsigned index = 1 - published.load(std::memory_order_relaxed);
    Slot& slot = slots[index];
    const std::uint32_t count = slot.sequence.load(std::memory_order_relaxed);
    slot.sequence.store(count + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    slot.blocks.store(++written, std::memory_order_relaxed);
    slot.cursor.store(newCursor, std::memory_order_relaxed);
    slot.takenAt.store(newTakenAt, std::memory_order_relaxed);
    slot.lateBy.store(newLateBy, std::memory_order_relaxed);
    slot.recentLateness.store(newRecentLateness, std::memory_order_relaxed);
    slot.sequence.store(count + 2, std::memory_order_release);
    published.store(index, std::memory_order_release);
}

bool BlockRecord::Read(SoundBlockTiming* block) const {
    for (int attempt = 0; attempt < ReadAttempts; ++attempt) {
        const unsigned index = published.load(std::memory_order_acquire);
        const Slot& slot = slots[index];
        const std::uint32_t before = slot.sequence.load(std::memory_order_acquire);
        if (before % 2 != 0) {
            // The writer has gone on to this slot since it was published: the other is newer.
            continue;
        }
        SoundBlockTiming read{};
        read.blocks = slot.blocks.load(std::memory_order_relaxed);
        read.cursor = slot.cursor.load(std::memory_order_relaxed);
        read.takenAt = slot.takenAt.load(std::memory_order_relaxed);
        read.lateBy = slot.lateBy.load(std::memory_order_relaxed);
        read.recentLateness = slot.recentLateness.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        // Still the published slot: a reader held up for two records may find the slot rewritten
        // with a record newer than the one published, and would then read the older one next.
        if (slot.sequence.load(std::memory_order_relaxed) != before ||
            published.load(std::memory_order_relaxed) != index) {
            continue;
        }
        if (read.blocks == 0) {
            return false;
        }
        *block = read;
        return true;
    }
    return false;
}

} // namespace Kelbry::Player
