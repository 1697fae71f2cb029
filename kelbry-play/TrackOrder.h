// The order the play list's tracks follow each other in: as listed, or shuffled (--shuffle and
// the shuffle command). The decode thread asks it which track to open after one ends; the main
// loop asks it where next and prev go, and turns shuffling on and off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "ShuffleOrder.h"

namespace Kelbry::Play {

// Any thread: every member is guarded by `mutex`.
class TrackOrder {
public:
    // `count` tracks (at least one), in a new random order from `seed` when `shuffled`; after the
    // last one, the first again with `loop`, in a new random order when shuffled.
    TrackOrder(std::size_t count, bool loop, bool shuffled, std::uint64_t seed);

    // The first track of a pass.
    std::size_t First() const;
    // The track after `track`, as the list plays on; nothing after the last without --loop. The
    // first of a new pass when it wraps (shuffled anew).
    std::optional<std::size_t> Next(std::size_t track);
    // The track before `track`; before the first, the last with --loop, or `track` itself.
    std::size_t Previous(std::size_t track) const;

    bool Shuffled() const;
    // Shuffles from `current` on (it stays where it is heard, the others follow in a new random
    // order), or goes back to the list's order.
    void SetShuffled(bool shuffle, std::size_t current);

private:
    std::size_t Place(std::size_t track) const; // with `mutex` held
    std::size_t TrackAt(std::size_t place) const;

    const std::size_t count;
    const bool loop;
    mutable std::mutex mutex;
    bool shuffled;
    ShuffleOrder randomOrder; // the order while shuffled
};

} // namespace Kelbry::Play
