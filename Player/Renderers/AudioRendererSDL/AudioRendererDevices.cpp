// The renderer's choice of output device and its reasons for a failed set-up.
#include "AudioRendererSDL.h"

#include "../../../engine/SDLManager.h"

namespace Kelbry::Player {

ISoundLibDevices* AudioRendererSDL::SoundDevices() const {
    // soundLib is fixed from construction to destruction.
    return dynamic_cast<ISoundLibDevices*>(soundLib.get());
}

// failureMutex is held just for the move and no other lock is taken under it, so Initialize can
// call this while holding the renderer's three mutexes.
bool AudioRendererSDL::Fail(std::string why) {
    std::lock_guard<std::mutex> lock(failureMutex);
    lastFailure = std::move(why);
    return false;
}

std::vector<std::string> AudioRendererSDL::ListOutputDevices() {
    ISoundLibDevices* devices = SoundDevices();
    if (!devices) {
        return {};
    }
    std::vector<std::string> names = devices->ListDevices();
    // An empty list alone is not a failure: a reason is recorded only if SDL reports an
    // initialisation error. Otherwise the previous reason stays.
    if (names.empty()) {
        const std::string init = SDLManager::Get()->AudioInitError();
        if (!init.empty()) {
            Fail("SDL's audio subsystem is not running: " + init);
        }
    }
    return names;
}

bool AudioRendererSDL::SelectOutputDevice(const std::string& name) {
    ISoundLibDevices* devices = SoundDevices();
    std::string why;
    if (!devices) {
        return Fail("this sound library offers no choice of device");
    }
    if (!devices->SelectDevice(name, &why)) {
        return Fail(std::move(why));
    }
    // Clears any earlier reason, one left by Initialize included, as both share lastFailure; the
    // false it returns is ignored.
    Fail("");
    return true;
}

std::string AudioRendererSDL::SelectedOutputDevice() const {
    ISoundLibDevices* devices = SoundDevices();
    return devices ? devices->SelectedDevice() : std::string();
}

// Returns a copy made under the lock, so a failure recorded later by another thread cannot change
// the caller's text.
std::string AudioRendererSDL::LastFailure() const {
    std::lock_guard<std::mutex> lock(failureMutex);
    return lastFailure;
}

} // namespace Kelbry::Player
