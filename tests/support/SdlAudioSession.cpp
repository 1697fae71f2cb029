/*
 * Sets the driver before SDL comes up; the variable is restored after the destructor's body has
 * taken SDL down.
 */
#include "SdlAudioSession.h"

#include "engine/SDLManager.h"

namespace Kelbry::Player::Test {

SdlAudioSession::SdlAudioSession(const std::string& driver) {
    if (!driver.empty()) {
        environment.Set("SDL_AUDIODRIVER", driver);
    }
    up = SDLManager::Get()->OnAudioDeviceCreate() == 0;
}

SdlAudioSession::~SdlAudioSession() {
    SDLManager::Get()->OnAudioDeviceDestroy();
}

} // namespace Kelbry::Player::Test
