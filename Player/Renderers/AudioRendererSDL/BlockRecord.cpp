// The last block's record, published by the callback and read under a sequence count.
#include "BlockRecord.h"

namespace Kelbry::Player {

void BlockRecord::Publish(unsigned newCursor, std::int64_t newTakenAt) {
    const std::uint32_t count = sequence.load(std::memory_order_relaxed);
    sequence.store(count + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    blocks.store(blocks.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    cursor.store(newCursor, std::memory_order_relaxed);
    takenAt.store(newTakenAt, std::memory_order_relaxed);
    sequence.store(count + 2, std::memory_order_release);
}

bool BlockRecord::Read(SoundBlockTiming* block) const {
    SoundBlockTiming read{};
    for (;;) {
        const std::uint32_t before = sequence.load(std::memory_order_acquire);
        if (before % 2 != 0) {
            // The callback is between its stores, a few instructions from done.
            continue;
        }
        read.blocks = blocks.load(std::memory_order_relaxed);
        read.cursor = cursor.load(std::memory_order_relaxed);
        read.takenAt = takenAt.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (sequence.load(std::memory_order_relaxed) == before) {
            break;
        }
    }
    if (read.blocks == 0) {
        return false;
    }
    *block = read;
    return true;
}

} // namespace Kelbry::Player
