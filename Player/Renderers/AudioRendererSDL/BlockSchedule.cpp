// The device's block schedule: the least of the recent blocks' comings carried forward.
#include "BlockSchedule.h"

#include <algorithm>

namespace Kelbry::Player {

// A rate of 0 is stored as 1 because Span divides by it.
BlockSchedule::BlockSchedule(unsigned blockFrames, std::uint32_t sampleRate, std::int64_t lateBound)
    : blockFrames(blockFrames), sampleRate(sampleRate == 0 ? 1 : sampleRate), lateBound(lateBound) {
}

// Adding half the rate before dividing rounds to the nearest microsecond: one block of 1024 frames
// at 48000 gives 21333.
std::int64_t BlockSchedule::Span(std::uint64_t blocks) const {
    // Within the window: at most 16 blocks of 32768 frames, far from overflowing.
    return std::int64_t((blocks * blockFrames * 1000000 + sampleRate / 2) / sampleRate);
}

BlockSchedule::Lateness BlockSchedule::Note(std::int64_t now, bool restart) {
    std::int64_t due = now;
    bool fresh = restart || held == 0 || now - lastAt > Span(1) + lateBound;
    if (!fresh) {
        for (unsigned slot = 0; slot < held; ++slot) {
            // With 20000 us blocks that came at 0 and 30000, one coming at 45000 has candidates
            // 45000, 40000 and 50000, so it was due at 40000 and is 5000 late.
            due = std::min(due, comings[slot].at + Span(noted - comings[slot].index));
        }
        fresh = now - due > lateBound;
    }
    if (fresh) {
        held = 0;
        nextSlot = 0;
        noted = 0;
        due = now;
    }
    lastAt = now;
    comings[nextSlot] = {now, noted};
    nextSlot = (nextSlot + 1) % Window;
    held = std::min(held + 1, Window);
    Lateness lateness{now - due, 0};
    // The block just stored is included, so recent is never below block. In the example above the
    // second block's 50000 makes recent 10000.
    for (unsigned slot = 0; slot < held; ++slot) {
        const Coming& coming = comings[slot];
        lateness.recent = std::max(lateness.recent, coming.at + Span(noted - coming.index) - due);
    }
    ++noted;
    return lateness;
}

} // namespace Kelbry::Player
