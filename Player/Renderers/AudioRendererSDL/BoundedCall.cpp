// Work on a thread of the plug-in's own, waited for with a bound.
#include "BoundedCall.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace Kelbry::Player {
namespace {

// What the caller and the thread share: the caller may return first, the thread may end first.
struct CallState {
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false; // guarded by mutex
};

// Trivially destructible, so that a thread still running while the process exits never touches a
// destroyed object.
std::atomic<int> unfinished{0};

} // namespace

bool RunWithin(std::chrono::milliseconds bound, std::function<void()> work) {
    auto state = std::make_shared<CallState>();
    auto job = std::make_shared<std::function<void()>>(std::move(work));
    unfinished.fetch_add(1);
    std::thread thread;
    try {
        thread = std::thread([state, job] {
            (*job)();
            // Whatever the work held goes before the caller hears that it returned.
            *job = nullptr;
            unfinished.fetch_sub(1);
            std::lock_guard<std::mutex> lock(state->mutex);
            state->done = true;
            state->returned.notify_all();
        });
    } catch (const std::system_error&) {
        unfinished.fetch_sub(1);
        // No thread to be had: the work cannot be left behind, so it is done here.
        (*job)();
        return true;
    }
    bool returned = false;
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        returned = state->returned.wait_for(lock, bound, [&] { return state->done; });
    }
    if (returned) {
        // Only the thread's return is left: a caller that returns leaves no thread behind.
        thread.join();
    } else {
        // Nobody may join a thread whose work may never return without sharing its wait.
        thread.detach();
    }
    return returned;
}

int UnfinishedCalls() {
    return unfinished.load();
}

} // namespace Kelbry::Player
