// The engine's periodic timer.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "EngineApi.h"
#include "PlayerEvent.h"

namespace Kelbry::Player {

// Timer modes, combined as bits.
constexpr unsigned SmartTimerPeriodic = 1; // fire every period, not once
constexpr unsigned SmartTimerSetEvent = 8; // the target is a PlayerEvent to set

// Fires every `periodMs` milliseconds from construction until destruction: it calls its callback
// or, in mode SmartTimerSetEvent, sets its event. It never fires after the destructor has returned.
// The callback runs on the timer's own thread and must not destroy the timer.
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

    // Number of times the timer has fired.
    unsigned long Ticks() const;

private:
    void Run();
    void Fire();

    const unsigned periodMs;
    const unsigned mode;
    Callback callback = nullptr;
    PlayerEvent* event = nullptr;
    unsigned* user;
    mutable std::mutex mutex;
    std::condition_variable stopSignal;
    bool stopping = false;     // guarded by mutex
    unsigned long ticks = 0;   // guarded by mutex
    std::thread thread;
};

} // namespace Kelbry::Player
