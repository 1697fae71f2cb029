// Holds SDL's lock of one audio device, for the sound buffer's calls that must not overlap a
// callback.
#pragma once

#include <SDL_audio.h>

namespace Kelbry::Player {

// Holds SDL's lock of one device: while held, that device's callback is not running.
class DeviceLockSDL20 {
public:
    explicit DeviceLockSDL20(SDL_AudioDeviceID device) : device(device) {
        if (device != 0) {
            SDL_LockAudioDevice(device);
        }
    }
    ~DeviceLockSDL20() {
        if (device != 0) {
            SDL_UnlockAudioDevice(device);
        }
    }
    DeviceLockSDL20(const DeviceLockSDL20&) = delete;
    DeviceLockSDL20& operator=(const DeviceLockSDL20&) = delete;

private:
    SDL_AudioDeviceID device;
};

} // namespace Kelbry::Player
