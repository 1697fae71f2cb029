// Holds SDL's lock of one audio device, for the sound buffer's calls that must not overlap a
// callback.
#pragma once

#include <mutex>

#include <SDL_audio.h>

namespace Kelbry::Player {

// Holds SDL's lock of one device: while held, that device's callback is not running. Without a
// device (0), holds `hostLock` instead when one is given: the lock a buffer whose owner takes its
// output holds around each callback.
class DeviceLockSDL20 {
public:
    explicit DeviceLockSDL20(SDL_AudioDeviceID device, std::mutex* hostLock = nullptr)
        : device(device), hostLock(device == 0 ? hostLock : nullptr) {
        if (device != 0) {
            SDL_LockAudioDevice(device);
        } else if (this->hostLock) {
            this->hostLock->lock();
        }
    }
    ~DeviceLockSDL20() {
        if (device != 0) {
            SDL_UnlockAudioDevice(device);
        } else if (hostLock) {
            hostLock->unlock();
        }
    }
    DeviceLockSDL20(const DeviceLockSDL20&) = delete;
    DeviceLockSDL20& operator=(const DeviceLockSDL20&) = delete;

private:
    const SDL_AudioDeviceID device;
    std::mutex* const hostLock;
};

} // namespace Kelbry::Player
