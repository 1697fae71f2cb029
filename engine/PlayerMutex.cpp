/*
 * Forwards locking to a standard recursive mutex, either by direct calls or for a scope.
 */
#include "PlayerMutex.h"

namespace Kelbry::Player {

PlayerMutex::PlayerMutex() = default;
PlayerMutex::~PlayerMutex() = default;

void PlayerMutex::Lock() {
    mutex.lock();
}

void PlayerMutex::Unlock() {
    mutex.unlock();
}

PlayerMutexLock::PlayerMutexLock(PlayerMutex* mutex, int /*flags*/) : mutex(mutex) {
    mutex->Lock();
}

PlayerMutexLock::~PlayerMutexLock() {
    // The mutex must outlive this lock.
    mutex->Unlock();
}

} // namespace Kelbry::Player
