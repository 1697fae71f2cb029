// Engine-internal: a count of changes that threads sleep on until it moves, moved without a lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#if !defined(__linux__)
#include <condition_variable>
#include <mutex>
#endif

namespace Kelbry::Player::Detail {

// Sleepers read the count, look at whatever it guards, and sleep while the count is still what
// they read: a change made after their look moves it, so no wake-up is lost. On Linux the count is
// a futex: moving it takes no lock and, while nobody sleeps, makes no system call.
class SetCount {
public:
    SetCount() = default;
    SetCount(const SetCount&) = delete;
    SetCount& operator=(const SetCount&) = delete;

    std::uint32_t Read() const { return count.load(); }
    // Moves the count and wakes every sleeper.
    void Bump();
    // Sleeps while the count is `seen`, until `*until` at the latest when given; may return early.
    void SleepWhile(std::uint32_t seen, const std::chrono::steady_clock::time_point* until);

private:
    std::atomic<std::uint32_t> count{0};
    std::atomic<int> sleepers{0};
#if !defined(__linux__)
    std::mutex mutex;
    std::condition_variable moved;
#endif
};

} // namespace Kelbry::Player::Detail
