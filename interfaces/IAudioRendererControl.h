// Included by hosts: volume control of the audio renderer.
#pragma once

#include "IRefCountable.h"
#include "PluginApi.h"

namespace Kelbry::Player {

// May be called from any thread.
class KELBRY_PLUGIN_API IAudioRendererControl : public virtual IRefCountable {
public:
    // 0 (silent) to 100 (full). A value outside is clamped to the nearest end, which is what
    // GetVolume() then returns: SetVolume(250) stores 100, SetVolume(-5) stores 0.
    virtual void SetVolume(int volume) = 0;
    virtual int GetVolume() const = 0;
};

} // namespace Kelbry::Player
