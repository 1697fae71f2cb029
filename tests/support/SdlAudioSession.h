// Brings SDL's audio subsystem up for a test through the engine's SDLManager, as the renderer does.
#pragma once

#include <string>

#include "ScopedEnvironment.h"

namespace Kelbry::Player::Test {

// Selects `driver` (SDL_AUDIODRIVER; empty keeps the environment's choice), then calls
// SDLManager::OnAudioDeviceCreate; the destructor calls OnAudioDeviceDestroy and restores the
// variable. SDL reads the driver only when the subsystem comes up, so create the session after
// any DiskAudioCapture and release every device before it ends. Use one per test.
class SdlAudioSession {
public:
    explicit SdlAudioSession(const std::string& driver = "");
    ~SdlAudioSession();
    SdlAudioSession(const SdlAudioSession&) = delete;
    SdlAudioSession& operator=(const SdlAudioSession&) = delete;

    // Whether SDL's audio subsystem came up.
    bool IsUp() const { return up; }

private:
    ScopedEnvironment environment;
    bool up = false;
};

} // namespace Kelbry::Player::Test
