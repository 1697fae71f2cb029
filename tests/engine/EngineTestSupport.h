// Helpers shared by the engine's tests.
#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include "engine/PlayerEvent.h"

namespace Kelbry::Player::Test {

struct EventCloser {
    void operator()(PlayerEvent* event) const { PlayerCloseHandle(event); }
};
using EventPtr = std::unique_ptr<PlayerEvent, EventCloser>;

inline EventPtr MakeEvent(bool manualReset = false) {
    return EventPtr(PlayerCreateEvent(manualReset, false));
}

// Time-outs in PlayerTimeoutUnitMs units. A wait for something that must happen gets 10 s, which
// only a fault runs out; a check that something must not happen gives it 100 ms to show.
constexpr unsigned GenerousWait = 400;
constexpr unsigned BriefWindow = 4;

// True once `object` has been destroyed within `limit`. A destruction sets no event, so this polls.
template <class T>
bool ExpiresWithin(const std::weak_ptr<T>& object,
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!object.expired()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace Kelbry::Player::Test
