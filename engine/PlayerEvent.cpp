// Events on a mutex and a condition variable: a waiter sleeps until a set, a scheduled tick or its
// time-out.
#include "PlayerEvent.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>

#include "EventSchedule.h"

namespace Kelbry::Player {

using Clock = std::chrono::steady_clock;

struct PlayerEvent {
    PlayerEvent(bool manualReset, bool initialState)
        : manualReset(manualReset), signaled(initialState) {}

    // A tick of the schedule that has come due becomes a set: true when one did.
    bool TakeDueTick(Clock::time_point now) {
        if (!scheduled || now < nextTick) {
            return false;
        }
        if (periodic) {
            // The next tick stays on the grid; whole periods already gone are skipped.
            nextTick += period * ((now - nextTick) / period + 1);
        } else {
            scheduled = false;
        }
        signaled = true;
        return true;
    }

    const bool manualReset;
    std::mutex mutex;
    std::condition_variable changed;
    bool signaled; // guarded by mutex

    // The schedule of ScheduleEventSets, guarded by mutex.
    bool scheduled = false;
    bool periodic = false;
    Clock::duration period{};
    Clock::time_point nextTick{};
};

PlayerEvent* PlayerCreateEvent(bool manualReset, bool initialState) {
    return new (std::nothrow) PlayerEvent(manualReset, initialState);
}

void PlayerSetEvent(PlayerEvent* event) {
    if (event == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(event->mutex);
    event->signaled = true;
    // Notified under the lock: a waiter that wakes may close the event as soon as it returns,
    // so the setter must be done with it before the waiter can get the lock back.
    if (event->manualReset) {
        event->changed.notify_all();
    } else {
        event->changed.notify_one();
    }
}

void PlayerResetEvent(PlayerEvent* event) {
    if (event == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(event->mutex);
    // A tick that came due before the reset is cleared with it.
    event->TakeDueTick(Clock::now());
    event->signaled = false;
}

unsigned PlayerWaitForSingleObject(PlayerEvent* event, unsigned timeout) {
    if (event == nullptr) {
        return 0;
    }
    const bool bounded = timeout != PlayerInfinite;
    // At most about 3.4 years: far inside the steady clock's range.
    const Clock::time_point deadline =
        Clock::now() +
        std::chrono::milliseconds(std::uint64_t(bounded ? timeout : 0) * PlayerTimeoutUnitMs);
    std::unique_lock<std::mutex> lock(event->mutex);
    for (;;) {
        const Clock::time_point now = Clock::now();
        event->TakeDueTick(now);
        if (event->signaled) {
            if (!event->manualReset) {
                event->signaled = false;
            }
            return 1;
        }
        if (bounded && now >= deadline) {
            return 0;
        }
        // Woken by a set, or at the next tick or the deadline, whichever comes first.
        if (event->scheduled) {
            event->changed.wait_until(lock, bounded ? std::min(deadline, event->nextTick)
                                                    : event->nextTick);
        } else if (bounded) {
            event->changed.wait_until(lock, deadline);
        } else {
            event->changed.wait(lock);
        }
    }
}

void PlayerCloseHandle(PlayerEvent* event) {
    delete event;
}

namespace Detail {

void ScheduleEventSets(PlayerEvent* event, std::chrono::milliseconds period, bool periodic) {
    if (event == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(event->mutex);
    event->scheduled = true;
    event->periodic = periodic;
    event->period = std::max<Clock::duration>(period, std::chrono::milliseconds(1));
    event->nextTick = Clock::now() + event->period;
    // Waiters already asleep learn when to wake for the first tick.
    event->changed.notify_all();
}

void CancelEventSets(PlayerEvent* event) {
    if (event == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(event->mutex);
    const bool set = event->TakeDueTick(Clock::now());
    event->scheduled = false;
    if (set) {
        event->changed.notify_all();
    }
}

} // namespace Detail
} // namespace Kelbry::Player
