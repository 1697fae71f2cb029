// Included by hosts: a provider that knows where its stream ends: an optional interface of the data
// provider.
#pragma once

#include "PluginApi.h"

namespace Kelbry::Player {

// A provider passed to Initialize that also derives from this class tells the renderer the real
// end of its stream, so that IAudioRenderEventListener::OnDrained comes there and never while the
// provider only has nothing for a moment (a slow disk, a network stall). The renderer finds it
// with dynamic_cast on the provider.
class KELBRY_PLUGIN_API IAudioStreamEnd {
public:
    // True once ReadAudio has handed out the stream's last chunk and will have nothing more
    // until the host starts the stream anew (Initialize, or SetStartingPosition after a seek of
    // its decoder). Asked on the playback thread, with the renderer's data lock held, after
    // ReadAudio has returned nothing: return at once, and call nothing of the renderer.
    virtual bool IsStreamEnded() = 0;

protected:
    virtual ~IAudioStreamEnd() = default;
};

} // namespace Kelbry::Player
