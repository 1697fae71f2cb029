// Included by hosts: what the renderer tells a host about audio it could not play: chunks in
// another format than the stream's. An optional listener interface, beside the event listener it
// extends.
#pragma once

#include <string>

#include "IAudioRenderEventListener.h"
#include "PluginApi.h"

namespace Kelbry::Player {

// A host passes a listener that derives from this class to Initialize; the renderer finds it
// with dynamic_cast. A listener without it is told nothing of skipped chunks, as before, and
// still hears the event listener's notices.
//
// The notice comes on the renderer's playback thread, with no renderer lock held, like every
// notice of IAudioRenderEventListener (the same calls are allowed from inside it). It has an
// empty default.
class KELBRY_PLUGIN_API IAudioSkipListener : public IAudioRenderEventListener {
public:
    // The stream's format is fixed by its first chunk: a later chunk in another sample format,
    // channel count or rate is skipped, unheard, and its duration counts neither towards the
    // clocks nor towards the drained notice. Told once per run of such chunks, at the run's first
    // (a run ends at the next chunk played), within one refill period (100 ms) of the fill that
    // met it and before any drained notice of the same pass (at most 16 runs a pass are told:
    // a provider that switches at every chunk is not told at every chunk). `reason` names the
    // chunk's format and the stream's, as LastFailure() of IAudioOutputDeviceSelection does too.
    virtual void OnChunksSkipped(const std::string& reason) { (void)reason; }
};

} // namespace Kelbry::Player
