// Included by plug-ins of the engine (not installed): the engine's periodic timer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "EngineApi.h"
#include "PlayerEvent.h"

namespace Kelbry::Player {

// Timer modes, combined as bits.
constexpr unsigned SmartTimerPeriodic = 1; // fire every period, not once
constexpr unsigned SmartTimerSetEvent = 8; // the target is a PlayerEvent to set

// Fires every `periodMs` milliseconds from construction until destruction (once, without
// SmartTimerPeriodic): it calls its callback or, in mode SmartTimerSetEvent, sets its event. The
// k-th fire comes no earlier than k periods after construction; deadlines do not drift, and periods
// missed entirely (a callback slower than the period, a waiter that comes late) are skipped, not
// caught up in a burst. Nothing fires after the destructor has returned.
// A callback runs on the timer's own thread with the timer's address as `timerId`, 0 as
// `message`, the `user` pointer and null reserved pointers; it must not destroy the timer, and the
// destructor waits for a fire in progress. The constructor throws std::system_error when that
// thread cannot be started.
// An event needs no thread: the event keeps the timer's schedule, and a thread waiting on it wakes
// at each tick by itself, so a periodic wake-up costs one thread wake-up and not two. A period of
// 0 counts as 1 ms.
class KELBRY_ENGINE_API SmartTimer {
public:
    using Callback = void (*)(unsigned long timerId, unsigned message, unsigned* user,
                              unsigned* reserved1, unsigned* reserved2);

    SmartTimer(unsigned periodMs, Callback callback, unsigned* user, unsigned mode);
    // `mode` must include SmartTimerSetEvent: 9 sets `event` every period.
    SmartTimer(unsigned periodMs, PlayerEvent* event, unsigned* user, unsigned mode);
    ~SmartTimer();
    SmartTimer(const SmartTimer&) = delete;
    SmartTimer& operator=(const SmartTimer&) = delete;

    // Number of fires so far, the one in progress included. For an event: the ticks that have
    // come due, whether or not a waiter has taken them yet.
    unsigned long Ticks() const;

private:
    void Run();
    void Fire();

    // Fixed at construction, read by the timer's thread.
    const unsigned periodMs;
    const unsigned mode;
    Callback const callback = nullptr;
    PlayerEvent* const event = nullptr;
    unsigned* const user;
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    mutable std::mutex mutex;
    std::condition_variable stopSignal; // the timer's thread sleeps on it until each deadline
    bool stopping = false;              // guarded by mutex
    unsigned long ticks = 0;            // guarded by mutex

    // Last, so that it starts once everything above is initialised. Callbacks only.
    std::thread thread;
};

} // namespace Kelbry::Player
