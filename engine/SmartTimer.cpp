// A periodic timer: for a callback, a thread of its own that sleeps on a condition variable until
// each deadline or its stop; for an event, a schedule that the event keeps.
#include "SmartTimer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "EventSchedule.h"

namespace Kelbry::Player {

SmartTimer::SmartTimer(unsigned periodMs, Callback callback, unsigned* user, unsigned mode)
    : periodMs(periodMs > 0 ? periodMs : 1), mode(mode), callback(callback), user(user),
      thread([this] { Run(); }) {}

SmartTimer::SmartTimer(unsigned periodMs, PlayerEvent* event, unsigned* user, unsigned mode)
    : periodMs(periodMs > 0 ? periodMs : 1), mode(mode), event(event), user(user) {
    Detail::ScheduleEventSets(event, std::chrono::milliseconds(this->periodMs),
                              (mode & SmartTimerPeriodic) != 0);
}

SmartTimer::~SmartTimer() {
    if (!thread.joinable()) {
        // A tick already due still counts; none comes after this.
        Detail::CancelEventSets(event);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    stopSignal.notify_all();
    // A fire in progress completes before the join returns, and the loop sees `stopping` before
    // any further one.
    thread.join();
}

unsigned long SmartTimer::Ticks() const {
    if (!thread.joinable()) {
        const auto periods =
            (std::chrono::steady_clock::now() - start) / std::chrono::milliseconds(periodMs);
        const unsigned long due =
            static_cast<unsigned long>(std::max<decltype(periods)>(periods, 0));
        return (mode & SmartTimerPeriodic) != 0 ? due : std::min(due, 1ul);
    }
    std::lock_guard<std::mutex> lock(mutex);
    return ticks;
}

void SmartTimer::Run() {
    using Clock = std::chrono::steady_clock;
    const Clock::duration period = std::chrono::milliseconds(periodMs);
    Clock::time_point deadline = Clock::now() + period;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (stopSignal.wait_until(lock, deadline, [this] { return stopping; })) {
            return;
        }
        // Counted before it fires, so whoever sees a fire also sees it counted. Fired without the
        // lock, so a callback may read Ticks() and the destructor can raise `stopping` meanwhile.
        ++ticks;
        lock.unlock();
        Fire();
        lock.lock();
        if ((mode & SmartTimerPeriodic) == 0) {
            return;
        }
        // Deadlines stay on the grid of the first one, so late wake-ups do not add up. Periods
        // already missed (a slow callback, a stalled machine) are skipped rather than fired in a
        // burst.
        deadline += period;
        const Clock::time_point now = Clock::now();
        if (deadline <= now) {
            deadline += period * ((now - deadline) / period + 1);
        }
    }
}

void SmartTimer::Fire() {
    if (callback != nullptr) {
        // The timer's address is its identity for a callback shared by several timers.
        callback(static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(this)), 0, user,
                 nullptr, nullptr);
    }
}

} // namespace Kelbry::Player
