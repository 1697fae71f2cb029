// Engine-internal: a condition-variable wait bounded by a time-out in PlayerTimeoutUnitMs units.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "PlayerTimeout.h"

namespace Kelbry::Player::Detail {

// Waits on `changed` with `lock` held until `done()` is true or `timeout` units have passed on the
// steady clock (PlayerInfinite: no limit). Returns done() as last seen.
template <class Predicate>
bool WaitWithTimeout(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                     unsigned timeout, Predicate done) {
    if (timeout == PlayerInfinite) {
        changed.wait(lock, done);
        return true;
    }
    // At most about 3.4 years: far inside the steady clock's range.
    const std::chrono::milliseconds limit(std::uint64_t(timeout) * PlayerTimeoutUnitMs);
    return changed.wait_for(lock, limit, done);
}

} // namespace Kelbry::Player::Detail
