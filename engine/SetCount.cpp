// The count of changes: a futex on Linux, a mutex and condition variable elsewhere.
#include "SetCount.h"

#if defined(__linux__)
#include <climits>
#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace Kelbry::Player::Detail {

#if defined(__linux__)

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the futex word is the atomic's own storage");

namespace {

std::uint32_t* Word(std::atomic<std::uint32_t>& count) {
    return reinterpret_cast<std::uint32_t*>(&count);
}

} // namespace

void SetCount::Bump() {
    count.fetch_add(1);
    // Sequentially consistent with the sleeper's count of itself and its read of the count:
    // either it sees this move or this sees it sleeping.
    if (sleepers.load() != 0) {
        syscall(SYS_futex, Word(count), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }
}

void SetCount::SleepWhile(std::uint32_t seen, const std::chrono::steady_clock::time_point* until) {
    sleepers.fetch_add(1);
    if (count.load() == seen) {
        // An absolute time on CLOCK_MONOTONIC, which is the steady clock's.
        timespec deadline{};
        if (until != nullptr) {
            const auto since = until->time_since_epoch();
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
            deadline.tv_sec = static_cast<time_t>(seconds.count() < 0 ? 0 : seconds.count());
            deadline.tv_nsec = static_cast<long>(
                seconds.count() < 0
                    ? 0
                    : std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds)
                          .count());
        }
        // Returns at once when the count has moved; wakes on a bump, at the deadline, or early.
        syscall(SYS_futex, Word(count), FUTEX_WAIT_BITSET_PRIVATE, seen,
                until != nullptr ? &deadline : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
    }
    sleepers.fetch_sub(1);
}

#else

void SetCount::Bump() {
    count.fetch_add(1);
    if (sleepers.load() != 0) {
        std::lock_guard<std::mutex> lock(mutex);
        moved.notify_all();
    }
}

void SetCount::SleepWhile(std::uint32_t seen, const std::chrono::steady_clock::time_point* until) {
    std::unique_lock<std::mutex> lock(mutex);
    sleepers.fetch_add(1);
    while (count.load() == seen) {
        if (until == nullptr) {
            moved.wait(lock);
        } else if (moved.wait_until(lock, *until) == std::cv_status::timeout) {
            break;
        }
    }
    sleepers.fetch_sub(1);
}

#endif

} // namespace Kelbry::Player::Detail
