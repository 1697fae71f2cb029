// Included by hosts: the output device that the plug-in's factory hands to the host.
#pragma once

#include <boost/intrusive_ptr.hpp>

#include "IAudioRenderer.h"
#include "IAudioRendererControl.h"
#include "IRefCountable.h"
#include "PluginApi.h"

namespace Kelbry::Player {

// Both interfaces belong to one renderer and share its single reference count.
class KELBRY_PLUGIN_API IAudioOutputDevice : public virtual IRefCountable {
public:
    virtual boost::intrusive_ptr<IAudioRendererControl> GetControl() = 0;
    virtual boost::intrusive_ptr<IAudioRenderer> GetRenderer() = 0;
};

// A new device with its renderer; throws DeviceAudioError when no sound library can be had.
KELBRY_PLUGIN_API boost::intrusive_ptr<IAudioOutputDevice> CreateAudioOutputDevice();

} // namespace Kelbry::Player
