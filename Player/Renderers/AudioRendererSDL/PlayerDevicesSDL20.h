// The SDL 2.0 implementation of the sound library and buffer.
#pragma once

#include <boost/intrusive_ptr.hpp>

#include "../../../interfaces/ISoundLib.h"
#include "../../../interfaces/PluginApi.h"
#include "SoundBufferSDL20.h"
#include "SoundLibSDL20.h"

namespace Kelbry::Player::PVImplSDL20 {

// A new SoundLibSDL20 holding one reference; never null (allocation failure throws).
KELBRY_PLUGIN_API boost::intrusive_ptr<ISoundLib> CreateSoundLib();

} // namespace Kelbry::Player::PVImplSDL20
