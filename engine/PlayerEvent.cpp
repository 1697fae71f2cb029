// Events: a state under a mutex, and a count of sets that waiters sleep on, so that a set from an
// audio callback needs no lock. A waiter sleeps until a set, a scheduled tick or its time-out.
#include "PlayerEvent.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>

#include "EventSchedule.h"
#include "SetCount.h"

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

    // Tells the waiters to look again. Called with the mutex held: a waiter that wakes may close
    // the event as soon as it returns, so the setter must be done with it before the waiter can
    // get the lock back.
    void WakeLocked() { sets.Bump(); }

    const bool manualReset;
    std::mutex mutex;
    bool signaled; // guarded by mutex
    // Set by PlayerSetEventFromCallback without the mutex; a waiter folds it into `signaled`.
    std::atomic<bool> posted{false};
    // Bumped by every change a waiter must see; waiters sleep while it stays as they read it.
    Detail::SetCount sets;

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
    event->WakeLocked();
}

void PlayerSetEventFromCallback(PlayerEvent* event) {
    if (event == nullptr) {
        return;
    }
    // Posted before the count moves: a waiter that reads the new count also sees the post.
    event->posted.store(true);
    event->sets.Bump();
}

void PlayerResetEvent(PlayerEvent* event) {
    if (event == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(event->mutex);
    // A tick that came due before the reset is cleared with it, and so is a post.
    event->TakeDueTick(Clock::now());
    event->posted.store(false);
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
    for (;;) {
        // Read before looking: a change made after the look moves it, and the sleep below then
        // returns at once.
        const std::uint32_t seen = event->sets.Read();
        Clock::time_point wakeAt = deadline;
        bool untilWoken = !bounded;
        {
            std::lock_guard<std::mutex> lock(event->mutex);
            const Clock::time_point now = Clock::now();
            event->TakeDueTick(now);
            if (event->posted.exchange(false)) {
                event->signaled = true;
            }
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
                wakeAt = bounded ? std::min(deadline, event->nextTick) : event->nextTick;
                untilWoken = false;
            }
        }
        event->sets.SleepWhile(seen, untilWoken ? nullptr : &wakeAt);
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
    event->WakeLocked();
}

void CancelEventSets(PlayerEvent* event) {
    if (event == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(event->mutex);
    const bool set = event->TakeDueTick(Clock::now());
    event->scheduled = false;
    if (set) {
        event->WakeLocked();
    }
}

} // namespace Detail
} // namespace Kelbry::Player
