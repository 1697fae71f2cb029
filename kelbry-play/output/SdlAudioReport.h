// What SDL says about its audio, for the player's error messages.
#pragma once

#include <string>

namespace Kelbry::Play {

// SDL's message for the last failure on this thread, without a trailing period; empty if none.
std::string SdlLastError();
// Clears it, so that the next failure's message is not mistaken for an older one.
void SdlClearError();
// Why SDL's audio does not start with `driver` (SDL's own choice when empty): SDL's message
// when it tries once more, for a reason that a failed start leaves nowhere else. Call only while
// SDL's audio is not running.
std::string SdlAudioStartFailure(const std::string& driver);
// The audio driver SDL runs, or "SDL's audio" when none.
std::string SdlCurrentDriver();
// True when the driver SDL runs opens one device at a time: its disk and dummy drivers, which
// have only their default device.
bool SdlDriverOpensOneDevice();
// The audio drivers this SDL was built with, "pulseaudio, alsa, ..., disk, dummy".
std::string SdlAudioDrivers();

} // namespace Kelbry::Play
