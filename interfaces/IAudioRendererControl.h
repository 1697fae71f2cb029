// Volume control of the audio renderer.
#pragma once

#include "IRefCountable.h"
#include "PluginApi.h"

namespace Kelbry::Player {

// May be called from any thread.
class KELBRY_PLUGIN_API IAudioRendererControl : public virtual IRefCountable {
public:
    // 0 (silent) to 100 (full), stored as given; values outside play as the nearest end.
    virtual void SetVolume(int volume) = 0;
    virtual int GetVolume() const = 0;
};

} // namespace Kelbry::Player
