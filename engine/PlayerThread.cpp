// Engine threads on boost::thread: a start gate, a cooperative pause, a sticky stop request and a
// join that only another thread performs.
#include "PlayerThread.h"

#include <pthread.h>
#include <sched.h>

#include <exception>

#include "TimeoutWait.h"

namespace Kelbry::Player {
namespace {

constexpr int LowestPriority = 0;
constexpr int NormalPriority = 3;
constexpr int HighestPriority = 7;

// Levels spread over the time-sharing class where it has a range (macOS), normal in its middle.
// Where it has a single level (Linux), 0 to 3 all run at that level and 4 to 7 take the lower
// half of round-robin real time, which the system grants only to privileged processes.
bool ApplyPriority(pthread_t handle, int level) {
    int policy = SCHED_OTHER;
    int lowest = sched_get_priority_min(policy);
    int highest = sched_get_priority_max(policy);
    sched_param param{};
    if (highest > lowest) {
        const int middle = lowest + (highest - lowest) / 2;
        const int step = (highest - lowest) / (2 * (HighestPriority - NormalPriority));
        param.sched_priority = middle + (level - NormalPriority) * step;
    } else if (level <= NormalPriority) {
        param.sched_priority = lowest;
    } else {
        policy = SCHED_RR;
        lowest = sched_get_priority_min(policy);
        highest = sched_get_priority_max(policy);
        if (lowest < 0 || highest < lowest) {
            return false;
        }
        const int step = (highest - lowest) / (2 * (HighestPriority - NormalPriority));
        param.sched_priority = lowest + (level - NormalPriority - 1) * step;
    }
    return pthread_setschedparam(handle, policy, &param) == 0;
}

} // namespace

PlayerThread::PlayerThread(PlayerThreadProc proc, void* userData, bool startPaused)
    : userData(userData), proc(proc), paused(startPaused) {}

PlayerThread::~PlayerThread() {
    // The runner holds a reference until the body has returned, so the thread is at most
    // finishing its last instructions here. On the thread itself (it dropped the last
    // reference) it cannot join itself and is let go.
    if (!thread.joinable()) {
        return;
    }
    if (OnOwnThread()) {
        thread.detach();
        return;
    }
    try {
        thread.join();
    } catch (...) {
        // join() is an interruption point; this object is never interrupted, but a destructor
        // must not throw. The thread has nothing left to do with this object.
        thread.detach();
    }
}

void PlayerThread::Start(std::shared_ptr<PlayerThread> self, unsigned stackSize,
                         boost::thread::id* threadId) {
    boost::thread::attributes attributes;
    attributes.set_stack_size(stackSize);
    thread = boost::thread(attributes,
                           [this, self = std::move(self)]() mutable { Run(std::move(self)); });
    id = thread.get_id();
    nativeHandle = thread.native_handle();
    if (threadId != nullptr) {
        *threadId = id;
    }
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        launched = true;
    }
    stateChanged.notify_all();
}

void PlayerThread::Run(std::shared_ptr<PlayerThread> self) noexcept {
    try {
        {
            std::unique_lock<std::mutex> lock(stateMutex);
            stateChanged.wait(lock, [this] { return launched; });
        }
        // A thread created paused waits here for its first resume (or a stop request).
        block_while_paused();
        proc(this);
    } catch (...) {
        // Whatever the body throws ends the thread as if it had returned: an exception leaving a
        // thread would terminate the host. The exit code is not reported, so nothing is lost.
    }
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        ended = true;
        stateChanged.notify_all();
    }
    // Dropping `self` may destroy this object, here on its own thread.
    self.reset();
}

bool PlayerThread::OnOwnThread() const {
    return boost::this_thread::get_id() == id;
}

void PlayerThread::block_while_paused() {
    std::unique_lock<std::mutex> lock(stateMutex);
    stateChanged.wait(lock, [this] { return !paused || stopRequested; });
}

bool PlayerThread::is_paused() const {
    std::lock_guard<std::mutex> lock(stateMutex);
    return paused;
}

void PlayerThread::request_stop() {
    std::lock_guard<std::mutex> lock(stateMutex);
    stopRequested = true;
    stateChanged.notify_all();
}

bool PlayerThread::stop_requested() const {
    return stopRequested;
}

bool PlayerThread::SetPaused(bool pause) {
    std::lock_guard<std::mutex> lock(stateMutex);
    if (ended) {
        return false;
    }
    paused = pause;
    stateChanged.notify_all();
    return true;
}

bool PlayerThread::SetPriority(int priority) {
    std::lock_guard<std::mutex> lock(stateMutex);
    const bool own = OnOwnThread();
    // Once a closer has claimed the join, the native handle may go at any moment.
    if (!launched || ended || (joining && !own)) {
        return false;
    }
    return ApplyPriority(own ? pthread_self() : nativeHandle, priority);
}

bool PlayerThread::WaitForEnd(unsigned timeout) {
    if (OnOwnThread()) {
        return false;
    }
    std::unique_lock<std::mutex> lock(stateMutex);
    return Detail::WaitWithTimeout(stateChanged, lock, timeout, [this] { return ended; });
}

void PlayerThread::Close() {
    const bool own = OnOwnThread();
    bool claimedJoin = false;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        stopRequested = true;
        paused = false;
        if (!own && !joining) {
            joining = true;
            claimedJoin = true;
        }
        stateChanged.notify_all();
    }
    if (own) {
        // The body is still running: the runner's reference keeps this object alive until it
        // returns, and whoever drops the last reference then joins or lets the thread go.
        return;
    }
    if (!claimedJoin) {
        // Another closer is joining; this one only needs the body to have returned.
        WaitForEnd(PlayerInfinite);
        return;
    }
    if (thread.joinable()) {
        thread.join();
    }
}

boost::thread::id PlayerThread::Id() const {
    return id;
}

std::shared_ptr<PlayerThread> PlayerCreateThread(unsigned stackSize, PlayerThreadProc proc,
                                                 void* userData, unsigned flags,
                                                 boost::thread::id* threadId) {
    if (proc == nullptr) {
        return {};
    }
    try {
        auto thread = std::make_shared<PlayerThread>(proc, userData, (flags & 1u) != 0);
        thread->Start(thread, stackSize, threadId);
        return thread;
    } catch (const std::exception&) {
        return {};
    }
}

int PlayerSetThreadPriority(std::shared_ptr<PlayerThread> thread, int priority) {
    if (!thread || priority < LowestPriority || priority > HighestPriority) {
        return -1;
    }
    return thread->SetPriority(priority) ? 0 : -1;
}

int PlayerSuspendThread(std::shared_ptr<PlayerThread> thread) {
    return thread && thread->SetPaused(true) ? 0 : -1;
}

int PlayerResumeThread(std::shared_ptr<PlayerThread> thread) {
    return thread && thread->SetPaused(false) ? 0 : -1;
}

unsigned PlayerWaitForSingleObject(std::shared_ptr<PlayerThread> thread, unsigned timeout) {
    return thread && thread->WaitForEnd(timeout) ? 1 : 0;
}

void PlayerCloseHandle(std::shared_ptr<PlayerThread>& thread) {
    // Taken out of the caller's handle first, so the handle is empty whatever happens next and
    // the object lives until the close is done.
    std::shared_ptr<PlayerThread> closing = std::move(thread);
    if (closing) {
        closing->Close();
    }
}

boost::thread::id PlayerGetCurrentThreadId() {
    return boost::this_thread::get_id();
}

} // namespace Kelbry::Player
