// An action run on a thread of its own once a deadline passes, unless it is disarmed first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace Kelbry::Player {

// Threads: Arm, Disarm and Stop may come from any thread; the action runs on the object's own,
// started at the first Arm, with no lock of the object's held, so it may call Disarm or Arm.
class DelayedAction {
public:
    using Clock = std::chrono::steady_clock;
    explicit DelayedAction(std::function<void()> action) : action(std::move(action)) {}
    // Stops the thread; the action must not be the one destroying the object.
    ~DelayedAction() { Stop(); }
    DelayedAction(const DelayedAction&) = delete;
    DelayedAction& operator=(const DelayedAction&) = delete;

    // Runs the action once `delay` from now, replacing any earlier deadline. False when no thread
    // could be started for it: the action will not run.
    bool Arm(std::chrono::microseconds delay);
    // The action armed does not run; one already running goes on.
    void Disarm();
    // Disarms and ends the thread, waiting for an action under way. Later Arms do nothing.
    void Stop();

private:
    void Run();

    const std::function<void()> action;
    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by mutex.
    Clock::time_point deadline = Clock::time_point::max();
    bool stopping = false;
    std::thread thread; // started by the first Arm, joined by Stop
};

} // namespace Kelbry::Player
