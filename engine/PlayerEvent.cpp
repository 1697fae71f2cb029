// Events on a mutex and a condition variable: a waiter sleeps until a set or its time-out.
#include "PlayerEvent.h"

#include <condition_variable>
#include <mutex>
#include <new>

#include "TimeoutWait.h"

namespace Kelbry::Player {

struct PlayerEvent {
    PlayerEvent(bool manualReset, bool initialState)
        : manualReset(manualReset), signaled(initialState) {}

    const bool manualReset;
    std::mutex mutex;
    std::condition_variable changed;
    bool signaled; // guarded by mutex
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
    event->signaled = false;
}

unsigned PlayerWaitForSingleObject(PlayerEvent* event, unsigned timeout) {
    if (event == nullptr) {
        return 0;
    }
    std::unique_lock<std::mutex> lock(event->mutex);
    if (!Detail::WaitWithTimeout(event->changed, lock, timeout,
                                 [event] { return event->signaled; })) {
        return 0;
    }
    if (!event->manualReset) {
        event->signaled = false;
    }
    return 1;
}

void PlayerCloseHandle(PlayerEvent* event) {
    delete event;
}

} // namespace Kelbry::Player
