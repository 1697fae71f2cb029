// Included by plug-ins of the engine (not installed): the engine's owner of SDL's audio subsystem.
#pragma once

#include <mutex>
#include <string>

#include "EngineApi.h"

namespace Kelbry::Player {

// Counts the audio devices in use: the first OnAudioDeviceCreate brings SDL's audio subsystem up,
// the last OnAudioDeviceDestroy takes it down again. Thread-safe.
class KELBRY_ENGINE_API SDLManager {
public:
    static SDLManager* Get();

    // Returns 0 when the audio subsystem is up, -1 when SDL refused (the count still rises, so
    // that every create is matched by one destroy).
    int OnAudioDeviceCreate();
    // Returns 0. A destroy without a create is ignored.
    int OnAudioDeviceDestroy();

    // Number of creates not yet matched by a destroy.
    int DeviceCount() const;

    // SDL's message from the last time it refused to bring the audio subsystem up; empty while
    // the subsystem is up or when it never failed.
    std::string AudioInitError() const;

private:
    SDLManager() = default;

    mutable std::mutex mutex;
    int devices = 0;      // guarded by mutex
    bool audioUp = false; // guarded by mutex
};

} // namespace Kelbry::Player
