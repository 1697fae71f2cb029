/*
 * Finds a neighbouring track by turning a track into its place in the pass, stepping by one, and
 * turning that place back into a track. The calls from outside hold the mutex throughout, so no
 * reshuffle can fall between the two lookups.
 */
#include "TrackOrder.h"

namespace Kelbry::Play {

TrackOrder::TrackOrder(std::size_t count, bool loop, bool shuffled, std::uint64_t seed)
    : count(count), loop(loop), shuffled(shuffled), randomOrder(count, seed) {}

std::size_t TrackOrder::Place(std::size_t track) const {
    return shuffled ? randomOrder.PlaceOf(track) : track;
}

std::size_t TrackOrder::TrackAt(std::size_t place) const {
    return shuffled ? randomOrder.TrackAt(place) : place;
}

std::size_t TrackOrder::First() const {
    std::lock_guard<std::mutex> lock(mutex);
    return TrackAt(0);
}

std::optional<std::size_t> TrackOrder::Next(std::size_t track) {
    std::lock_guard<std::mutex> lock(mutex);
    const std::size_t place = Place(track);
    if (place + 1 < count) {
        return TrackAt(place + 1);
    }
    if (!loop) {
        return std::nullopt;
    }
    // Replaces the order for good: Previous then steps through the new pass, not the one just
    // finished.
    if (shuffled) {
        randomOrder.Reshuffle();
    }
    return TrackAt(0);
}

std::size_t TrackOrder::Previous(std::size_t track) const {
    std::lock_guard<std::mutex> lock(mutex);
    const std::size_t place = Place(track);
    if (place > 0) {
        return TrackAt(place - 1);
    }
    return loop ? TrackAt(count - 1) : track;
}

bool TrackOrder::Shuffled() const {
    std::lock_guard<std::mutex> lock(mutex);
    return shuffled;
}

void TrackOrder::SetShuffled(bool shuffle, std::size_t current) {
    std::lock_guard<std::mutex> lock(mutex);
    // Shuffling that is already on keeps its order. Otherwise `current` goes to place 0, so every
    // other track is still ahead.
    if (shuffle && !shuffled) {
        randomOrder.Reshuffle(current);
    }
    shuffled = shuffle;
}

} // namespace Kelbry::Play
