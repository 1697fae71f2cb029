// The order a play list is heard in with --shuffle: every track once, in a random order, and a
// new order for each pass of --loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace Kelbry::Play {

// Not shared between threads: its owner guards it (see TrackOrder).
class ShuffleOrder {
public:
    // A random order of `count` tracks, from `seed`.
    ShuffleOrder(std::size_t count, std::uint64_t seed);

    // A new random order, with `first` at its head when given (the track playing as shuffling
    // starts keeps playing, and the rest follow at random).
    void Reshuffle(std::optional<std::size_t> first = std::nullopt);

    // The track at `place` in the order, and the place of `track`.
    std::size_t TrackAt(std::size_t place) const { return order[place]; }
    std::size_t PlaceOf(std::size_t track) const { return places[track]; }
    std::size_t Count() const { return order.size(); }

private:
    std::mt19937_64 random;
    std::vector<std::size_t> order;  // the tracks in the order they play
    std::vector<std::size_t> places; // inverse of `order`
};

} // namespace Kelbry::Play
