// Included by plug-ins of the engine (not installed): the engine's threads, with cooperative pause
// and a stop request of their own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <boost/thread/thread.hpp>

#include "EngineApi.h"
#include "PlayerTimeout.h"

namespace Kelbry::Player {

class PlayerThread;

// The body of a thread. Its result is the thread's exit code.
using PlayerThreadProc = unsigned (*)(PlayerThread* thread);

// One engine thread. Pausing is cooperative: PlayerSuspendThread only sets a mark, and the
// thread blocks when it next calls block_while_paused(). A stop request (request_stop(), or
// PlayerCloseHandle) ends every pause for good, so no wait or close depends on a resume.
class KELBRY_ENGINE_API PlayerThread {
public:
    // The user pointer given to PlayerCreateThread. Kept as the first data member: the thread
    // procedure finds its owner here.
    void* const userData;

    PlayerThread(PlayerThreadProc proc, void* userData, bool startPaused);
    ~PlayerThread();
    PlayerThread(const PlayerThread&) = delete;
    PlayerThread& operator=(const PlayerThread&) = delete;

    // Called by the thread on its own object: blocks while the pause mark is set and no stop has
    // been requested.
    void block_while_paused();
    bool is_paused() const;

    // The thread's own stop request. Sticky: once set it is never cleared.
    void request_stop();
    bool stop_requested() const;

    // Engine internals, used by the Player* functions below.

    // Starts the thread once, with `stackSize` bytes of stack (0: the default), and writes its id
    // to `threadId` (when not null) before the body can run. Throws boost::thread_resource_error
    // when the system cannot create the thread.
    void Start(std::shared_ptr<PlayerThread> self, unsigned stackSize = 0,
               boost::thread::id* threadId = nullptr);
    // Sets or clears the pause mark; false once the thread has ended.
    bool SetPaused(bool paused);
    // Applies a priority level 0 to 7 (see PlayerSetThreadPriority); false when refused.
    bool SetPriority(int priority);
    // Waits up to `timeout` units for the body to have returned; false at once on the thread
    // itself.
    bool WaitForEnd(unsigned timeout);
    // Requests the stop and ends the pause; from another thread, also waits for the end.
    void Close();
    boost::thread::id Id() const;

private:
    void Run(std::shared_ptr<PlayerThread> self) noexcept;
    bool OnOwnThread() const;

    PlayerThreadProc proc;

    // The pause handshake, the start gate and the end. The body blocks only on stateChanged, so
    // whatever ends a wait changes one of these under stateMutex and notifies.
    mutable std::mutex stateMutex;
    std::condition_variable stateChanged;
    bool paused;           // guarded by stateMutex
    bool launched = false; // guarded by stateMutex: Start has written the ids, the body may run
    bool ended = false;    // guarded by stateMutex: the body has returned
    bool joining = false;  // guarded by stateMutex: one closer has claimed the join
    // Written under stateMutex, so a waiter that checks it cannot miss the wake-up; atomic so
    // that stop_requested() can read it without the lock.
    std::atomic<bool> stopRequested{false};

    // Written by Start before `launched` is set and never again. `thread` is then touched only by
    // the closer that claimed the join and by the destructor; nativeHandle stays valid until
    // that join, which SetPriority rules out by checking `joining` under stateMutex.
    boost::thread thread;
    boost::thread::id id;
    boost::thread::native_handle_type nativeHandle{};
};

// Creates a thread running `proc` with `userData`. `flags` 1 creates it paused: the thread waits,
// as in block_while_paused(), before it enters the body, until PlayerResumeThread or a stop
// request (then the body runs with stop_requested() already true). The new thread's id is written
// to `threadId` (when not null) before the body can run. `stackSize` 0 means the default size.
// An exception of any type that leaves the body is caught and ends the thread like a return.
// The thread holds its own reference: dropping every handle while it runs is safe, and the object
// goes when the body has returned. Returns an empty pointer when the thread cannot be created.
KELBRY_ENGINE_API std::shared_ptr<PlayerThread> PlayerCreateThread(unsigned stackSize,
                                                                   PlayerThreadProc proc,
                                                                   void* userData, unsigned flags,
                                                                   boost::thread::id* threadId);

// Priority hint from 0 (lowest) to 7 (highest); 3 is normal, 4 is above normal. Returns 0 when
// applied, -1 for a level outside 0 to 7, an empty handle, an ended thread, or when the system
// refused it (the thread keeps running at its current priority). Levels above normal need
// real-time scheduling where the system has a single time-sharing level (Linux), which an
// unprivileged process is usually refused.
KELBRY_ENGINE_API int PlayerSetThreadPriority(std::shared_ptr<PlayerThread> thread, int priority);

// Marks the thread paused and returns at once; returns 0, or -1 for an empty handle or a thread
// that has already ended.
KELBRY_ENGINE_API int PlayerSuspendThread(std::shared_ptr<PlayerThread> thread);

// Clears the pause mark and wakes the thread; returns 0, or -1 for an empty handle or a thread
// that has already ended.
KELBRY_ENGINE_API int PlayerResumeThread(std::shared_ptr<PlayerThread> thread);

// Waits up to `timeout` units of PlayerTimeoutUnitMs for the thread to end. Returns nonzero when
// it has ended, 0 when the time ran out, the handle is empty, or the caller is the thread itself.
KELBRY_ENGINE_API unsigned PlayerWaitForSingleObject(std::shared_ptr<PlayerThread> thread,
                                                     unsigned timeout);

// Requests the thread's stop, ends any pause, and releases the handle, leaving it empty. Called on
// another thread it returns once the thread has ended; called on the thread itself it does not
// wait, and the thread ends when its body returns.
KELBRY_ENGINE_API void PlayerCloseHandle(std::shared_ptr<PlayerThread>& thread);

KELBRY_ENGINE_API boost::thread::id PlayerGetCurrentThreadId();

} // namespace Kelbry::Player
