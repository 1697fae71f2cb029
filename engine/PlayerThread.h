// The engine's threads, with cooperative pause and a stop request of their own.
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
    void Start(std::shared_ptr<PlayerThread> self);
    void SetPaused(bool paused);
    bool WaitForEnd(unsigned timeout);
    void Close();
    boost::thread::id Id() const;

private:
    void Run(std::shared_ptr<PlayerThread> self);

    PlayerThreadProc proc;
    mutable std::mutex stateMutex;
    std::condition_variable stateChanged;
    bool paused;             // guarded by stateMutex
    bool ended = false;      // guarded by stateMutex
    std::atomic<bool> stopRequested{false};
    boost::thread thread;    // started once by Start, joined or detached by Close
    boost::thread::id id;    // set by Start before the body can run
};

// Creates a thread running `proc` with `userData`. `flags` 1 creates it paused: the body starts
// in its first block_while_paused() until PlayerResumeThread. The new thread's id is written to
// `threadId` (when not null) before the body can run. `stackSize` 0 means the default size.
// Returns an empty pointer when the thread cannot be created.
KELBRY_ENGINE_API std::shared_ptr<PlayerThread>
PlayerCreateThread(unsigned stackSize, PlayerThreadProc proc, void* userData, unsigned flags,
                   boost::thread::id* threadId);

// Priority hint from 0 (lowest) to 7 (highest); 4 is above normal. Returns 0 when applied, -1 when
// the system refused it (the thread keeps running at its current priority).
KELBRY_ENGINE_API int PlayerSetThreadPriority(std::shared_ptr<PlayerThread> thread, int priority);

// Marks the thread paused and returns at once; returns 0, or -1 for an empty handle.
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
