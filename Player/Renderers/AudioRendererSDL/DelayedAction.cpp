// An action run on a thread of its own once a deadline passes, unless it is disarmed first.
#include "DelayedAction.h"

#include <system_error>

namespace Kelbry::Player {

bool DelayedAction::Arm(std::chrono::microseconds delay) {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping) {
        return false;
    }
    // A thread started here blocks on the mutex until Arm returns, so Run first looks at the
    // deadline once it is set.
    if (!thread.joinable()) {
        try {
            thread = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            return false;
        }
    }
    deadline = Clock::now() + delay;
    changed.notify_all();
    return true;
}

void DelayedAction::Disarm() {
    std::lock_guard<std::mutex> lock(mutex);
    deadline = Clock::time_point::max();
    changed.notify_all();
}

void DelayedAction::Stop() {
    std::thread ending;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        deadline = Clock::time_point::max();
        changed.notify_all();
        // Taking the thread out under the lock leaves it to one caller to join. The join itself
        // comes after the lock is released, because Run needs the mutex to see stopping and end.
        ending.swap(thread);
    }
    if (ending.joinable()) {
        ending.join();
    }
}

void DelayedAction::Run() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        if (deadline == Clock::time_point::max()) {
            changed.wait(lock);
            continue;
        }
        if (Clock::now() < deadline) {
            // The wait may end by time, by a notification or spuriously, so the loop checks
            // stopping and the deadline again, which Arm or Disarm may have moved.
            changed.wait_until(lock, deadline);
            continue;
        }
        // Cleared before unlocking, so one Arm gives one run and a deadline set while the action
        // runs is kept for the next pass.
        deadline = Clock::time_point::max();
        lock.unlock();
        action();
        lock.lock();
    }
}

} // namespace Kelbry::Player
