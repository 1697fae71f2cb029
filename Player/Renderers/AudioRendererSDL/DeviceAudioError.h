// Included by hosts: the plug-in's one exception: no sound library could be had for a new renderer.
#pragma once

#include "../../../engine/Exception.h"
#include "../../../interfaces/PluginApi.h"

namespace Kelbry::Player {

// Carries TagDescription, PlayerException::TagMethodName and TagCallStack records; what() is the
// plain std::exception text. Exported so that hosts can catch it by type.
class KELBRY_PLUGIN_API DeviceAudioError : public PlayerException {};

} // namespace Kelbry::Player
