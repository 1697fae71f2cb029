// Included by plug-ins of the engine (not installed): the engine's re-entrant mutex and its scoped
// lock.
#pragma once

#include <mutex>

#include "EngineApi.h"

namespace Kelbry::Player {

// Re-entrant: the thread that holds it may lock it again and must unlock it as often.
class KELBRY_ENGINE_API PlayerMutex {
public:
    PlayerMutex();
    ~PlayerMutex();
    PlayerMutex(const PlayerMutex&) = delete;
    PlayerMutex& operator=(const PlayerMutex&) = delete;

    void Lock();
    void Unlock();

private:
    std::recursive_mutex mutex;
};

// Holds `mutex` from construction to destruction. `flags` is reserved and must be 0.
class KELBRY_ENGINE_API PlayerMutexLock {
public:
    PlayerMutexLock(PlayerMutex* mutex, int flags);
    ~PlayerMutexLock();
    PlayerMutexLock(const PlayerMutexLock&) = delete;
    PlayerMutexLock& operator=(const PlayerMutexLock&) = delete;

private:
    PlayerMutex* mutex;
};

} // namespace Kelbry::Player
