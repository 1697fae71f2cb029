// The SDL 2.0 sound buffer's device: opening it, closing it, telling its loss and opening
// another in its place.
#include <chrono>
#include <string>

#include <SDL.h>

#include "../../../engine/SDLManager.h"
#include "DeviceLockSDL20.h"
#include "SoundBufferSDL20.h"

namespace Kelbry::Player {
namespace {

// How long ReopenDevice waits for the new device's first block to be written: blocks last at most
// a quarter of a second, and a loaded machine may start SDL's audio thread late.
constexpr std::chrono::milliseconds FirstWriteWaitBound{500};

} // namespace

SDL_AudioDeviceID SoundBufferSDL20::OpenDevice(const std::string& name, std::string* why) {
    SDL_AudioSpec spec = requested;
    // No allowed changes: SDL converts to the hardware's format itself, so the callback always
    // works in the ring's format and block size.
    const SDL_AudioDeviceID opened =
        SDL_OpenAudioDevice(name.empty() ? nullptr : name.c_str(), 0, &spec, nullptr, 0);
    if (opened == 0) {
        *why = OpenFailureText(name);
        return 0;
    }
    // The callback runs from now on and plays silence while the buffer is stopped.
    SDL_PauseAudioDevice(opened, 0);
    return opened;
}

std::string SoundBufferSDL20::OpenFailureText(const std::string& deviceName) {
    // SDL's own message says only "Audio subsystem is not initialized" here: the reason is the
    // one SDL gave when it refused to bring the subsystem up.
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) {
        const std::string init = SDLManager::Get()->AudioInitError();
        return "SDL's audio subsystem is not running" + (init.empty() ? "" : ": " + init);
    }
    const std::string name = deviceName.empty() ? "default device" : "\"" + deviceName + "\"";
    const char* driver = SDL_GetCurrentAudioDriver();
    return "SDL_OpenAudioDevice(" + name + ") failed on the " + (driver ? driver : "unknown") +
           " driver: " + SDL_GetError();
}

SoundBufferSDL20::~SoundBufferSDL20() {
    std::lock_guard<std::mutex> guard(deviceMutex);
    if (const SDL_AudioDeviceID closing = device.exchange(0)) {
        // Closing takes the device lock: end a callback's wait for data first.
        stopRequest.store(true);
        regions.Wake();
        SDL_CloseAudioDevice(closing);
    }
}

bool SoundBufferSDL20::CallbackSeesLoss() {
    if (lost.load()) {
        return true;
    }
    // 0: the lost device is being replaced, and this call comes from the one being closed.
    const SDL_AudioDeviceID current = device.load();
    if (current == 0) {
        return true;
    }
    // Reads SDL's atomic state of the device without taking its lock.
    if (SDL_GetAudioDeviceStatus(current) == SDL_AUDIO_STOPPED) {
        lost.store(true);
        return true;
    }
    // A reopened device's first block: silence, which a device that fails at once loses instead
    // of audio.
    unsigned probes = probeBlocks.load();
    while (probes != 0) {
        if (probeBlocks.compare_exchange_weak(probes, probes - 1)) {
            return true;
        }
    }
    return false;
}

bool SoundBufferSDL20::DeviceLost() {
    if (lost.load()) {
        return true;
    }
    // SDL goes on calling back after a loss, so the callback normally sees it first; asked here
    // too for a driver that does not. Under deviceMutex, the device cannot close meanwhile.
    std::lock_guard<std::mutex> guard(deviceMutex);
    const SDL_AudioDeviceID current = device.load();
    if (current != 0 && SDL_GetAudioDeviceStatus(current) == SDL_AUDIO_STOPPED) {
        lost.store(true);
    }
    return lost.load();
}

std::string SoundBufferSDL20::LossReason() {
    std::lock_guard<std::mutex> guard(deviceMutex);
    const char* driver = SDL_GetCurrentAudioDriver();
    const std::string name = openedName.empty() ? "default device" : "\"" + openedName + "\"";
    return "SDL reports the " + std::string(driver ? driver : "unknown") + " driver's " + name +
           " stopped: removed, or its server or output failed";
}

bool SoundBufferSDL20::ReopenDevice(std::string* why) {
    std::string failure;
    std::lock_guard<std::mutex> guard(deviceMutex);
    if (!lost.load()) {
        return true;
    }
    if (const SDL_AudioDeviceID closing = device.exchange(0)) {
        // The callback of a lost device does not wait for data; closing waits for it to return.
        SDL_CloseAudioDevice(closing);
    }
    probeBlocks.store(1);
    // The device the buffer was made for, else the default.
    std::string name = deviceName;
    SDL_AudioDeviceID opened = OpenDevice(name, &failure);
    if (opened == 0 && !name.empty()) {
        std::string fallback;
        name.clear();
        opened = OpenDevice(name, &fallback);
        failure += "; " + fallback;
    }
    if (opened == 0) {
        if (why) {
            *why = failure;
        }
        return false;
    }
    openedName = name;
    // Cleared before the device is published: its first callback must not see the old loss.
    lost.store(false);
    device.store(opened);
    // A device that fails at its first write (a full disk) opens like any other. SDL writes each
    // block between two callbacks: two more callbacks without a loss mean one was written. The
    // wait is bounded for a driver that calls back late; then the next look tells.
    const std::uint64_t before = callbacks.load();
    const auto giveUp = std::chrono::steady_clock::now() + FirstWriteWaitBound;
    while (callbacks.load() < before + 2 && SDL_GetAudioDeviceStatus(opened) != SDL_AUDIO_STOPPED &&
           std::chrono::steady_clock::now() < giveUp) {
        SDL_Delay(1);
    }
    if (SDL_GetAudioDeviceStatus(opened) == SDL_AUDIO_STOPPED) {
        lost.store(true);
        if (why) {
            const char* driver = SDL_GetCurrentAudioDriver();
            *why = "the " + std::string(driver ? driver : "unknown") +
                   " driver's device stopped at its first block";
        }
        return false;
    }
    return true;
}

std::string SoundBufferSDL20::CurrentDevice() {
    std::lock_guard<std::mutex> guard(deviceMutex);
    return openedName;
}

} // namespace Kelbry::Player
