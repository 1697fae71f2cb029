// Waits for progress that announces itself nowhere: a device's cursor, a counter, a file's size.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace Kelbry::Player::Test {

// Polls `condition` every `interval` until it holds or `limit` has passed; returns whether it
// held. The limit is a generous deadline for something that must happen, never a measurement.
inline bool PollUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(10),
                      std::chrono::milliseconds interval = std::chrono::milliseconds(1)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(interval);
    }
    return true;
}

} // namespace Kelbry::Player::Test
