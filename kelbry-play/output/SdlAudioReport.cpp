/*
 * Turns SDL's error text and driver queries into strings for messages. SDL keeps its last error
 * until it is cleared, so it has to be cleared before the call whose failure is to be reported.
 */
#include "output/SdlAudioReport.h"

#include <cstring>

#include <SDL.h>

namespace Kelbry::Play {

std::string SdlLastError() {
    std::string message = SDL_GetError();
    while (!message.empty() && (message.back() == '.' || message.back() == '\n')) {
        message.pop_back();
    }
    return message;
}

void SdlClearError() {
    SDL_ClearError();
}

std::string SdlAudioStartFailure(const std::string& driver) {
    SDL_ClearError();
    // A start that works this time leaves no reason to report, so it is undone and the general
    // sentence returned.
    if (SDL_AudioInit(driver.empty() ? nullptr : driver.c_str()) == 0) {
        SDL_AudioQuit();
        return "SDL's audio did not start";
    }
    // Copied before SDL_AudioQuit, so that nothing the shutdown does can change the reason.
    std::string reason = SdlLastError();
    SDL_AudioQuit();
    return reason.empty() ? "SDL's audio did not start" : reason;
}

std::string SdlCurrentDriver() {
    const char* driver = SDL_GetCurrentAudioDriver();
    return driver ? std::string("SDL's ") + driver + " driver" : "SDL's audio";
}

bool SdlDriverOpensOneDevice() {
    const char* driver = SDL_GetCurrentAudioDriver();
    return driver && (std::strcmp(driver, "disk") == 0 || std::strcmp(driver, "dummy") == 0);
}

std::string SdlAudioDrivers() {
    std::string list;
    for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) {
        list += (list.empty() ? "" : ", ") + std::string(SDL_GetAudioDriver(i));
    }
    return list;
}

} // namespace Kelbry::Play
