// Brings SDL's audio subsystem up for the first audio device and down after the last.
#include "SDLManager.h"

#include <SDL.h>

namespace Kelbry::Player {
namespace {

// SDL's message from the last refused start of the audio subsystem, guarded by the one manager's
// mutex. Kept here rather than in the class, whose layout the engine's ABI fixes.
std::string initError;

} // namespace

SDLManager* SDLManager::Get() {
    static SDLManager manager;
    return &manager;
}

int SDLManager::OnAudioDeviceCreate() {
    std::lock_guard<std::mutex> lock(mutex);
    ++devices;
    if (!audioUp) {
        // A plug-in must leave the host's signals alone: SDL would otherwise take SIGINT and
        // SIGTERM for itself, and the host could no longer be stopped.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        audioUp = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        // SDL's message lives in this thread's error slot: kept for hosts that ask later, from
        // any thread.
        initError = audioUp ? std::string() : std::string(SDL_GetError());
    }
    return audioUp ? 0 : -1;
}

int SDLManager::OnAudioDeviceDestroy() {
    std::lock_guard<std::mutex> lock(mutex);
    if (devices == 0) {
        return 0;
    }
    if (--devices == 0 && audioUp) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        audioUp = false;
    }
    return 0;
}

int SDLManager::DeviceCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return devices;
}

std::string SDLManager::AudioInitError() const {
    std::lock_guard<std::mutex> lock(mutex);
    return audioUp ? std::string() : initError;
}

} // namespace Kelbry::Player
