// The factory that chooses the sound library implementation.
#pragma once

#include <boost/intrusive_ptr.hpp>

#include "../../../interfaces/ISoundLib.h"
#include "../../../interfaces/PluginApi.h"

namespace Kelbry::Player {

// A new sound library holding one reference, or null when none can be made.
KELBRY_PLUGIN_API boost::intrusive_ptr<ISoundLib> CreateSoundLib();

} // namespace Kelbry::Player
