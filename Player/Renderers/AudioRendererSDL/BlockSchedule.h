// The steady schedule a device takes its blocks on, told from the moments the blocks came.
#pragma once

#include <cstdint>

namespace Kelbry::Player {

// A device that queues its blocks for a sound server takes one each time the server has asked
// for enough bytes, and the server asks in the pieces its sink renders: SDL's PulseAudio driver
// hands over the last bytes of a block, and asks for the next, up to one such piece after the
// moment the block was due (50 ms pieces on a null sink under a 500 ms buffer, so a block comes
// 0 to 50 ms late). What the server holds in front of a block is its whole buffer at the block's
// due moment, not at its coming. The blocks are due one block duration apart; each recent block's
// coming, carried forward at that pace, is a bound on when a later one was due, and the least of
// them is the due moment of the block just come.
//
// One user at a time (the audio callback); no locks, no allocation.
class BlockSchedule {
public:
    // Blocks of `blockFrames` at `sampleRate`. A block that comes more than `lateBound`
    // microseconds after its due moment, or more than a block and `lateBound` after the block
    // before it, starts the schedule afresh and counts as on time: the server may have run dry
    // and played silence meanwhile, which moves every later block's moment, or the device is not
    // one that keeps a steady pace.
    BlockSchedule(unsigned blockFrames, std::uint32_t sampleRate, std::int64_t lateBound);

    struct Lateness {
        std::int64_t block;  // how long after its due moment the block came, 0 to lateBound
        std::int64_t recent; // the most any block of the window came late by, on the same schedule
    };
    // The block that came at `now` (steady clock, microseconds), and how late. With `restart` it
    // begins a new schedule and counts as on time: it does not follow the last block noted
    // directly (blocks not noted came between them, or it waited for its bytes).
    Lateness Note(std::int64_t now, bool restart);

    // The blocks whose comings bound the due moment of the next.
    static constexpr unsigned Window = 16;

private:
    // Microseconds of `blocks` blocks.
    std::int64_t Span(std::uint64_t blocks) const;

    struct Coming {
        std::int64_t at;     // steady clock, microseconds
        std::uint64_t index; // blocks noted before it since the schedule began
    };
    const std::uint64_t blockFrames;
    const std::uint64_t sampleRate;
    const std::int64_t lateBound;
    Coming comings[Window] = {};
    unsigned held = 0;       // comings held, up to Window
    unsigned nextSlot = 0;   // where the next coming goes
    std::uint64_t noted = 0; // blocks noted since the schedule began
    std::int64_t lastAt = 0; // the last block's coming
};

} // namespace Kelbry::Player
