#include "ShuffleOrder.h"

#include <algorithm>
#include <numeric>

namespace Kelbry::Play {

ShuffleOrder::ShuffleOrder(std::size_t count, std::uint64_t seed)
    : random(seed), order(count), places(count) {
    Reshuffle();
}

void ShuffleOrder::Reshuffle(std::optional<std::size_t> first) {
    std::iota(order.begin(), order.end(), std::size_t(0));
    // Fisher-Yates over the standard engine, which is the same everywhere (std::shuffle's
    // use of it is not), so a seed gives the same order on every build.
    for (std::size_t i = order.size(); i > 1; --i) {
        const std::size_t j = std::size_t(random() % i);
        std::swap(order[i - 1], order[j]);
    }
    if (first && *first < order.size()) {
        const auto head = std::find(order.begin(), order.end(), *first);
        std::rotate(order.begin(), head, head + 1);
    }
    for (std::size_t place = 0; place < order.size(); ++place) {
        places[order[place]] = place;
    }
}

} // namespace Kelbry::Play
