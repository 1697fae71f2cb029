// Brings SDL's audio subsystem up for the first audio device and down after the last.
#include "SDLManager.h"

#include <SDL.h>

namespace Kelbry::Player {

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

} // namespace Kelbry::Player
