// Included by hosts: stream set-up, transport and position of the audio renderer.
#pragma once

#include "../engine/IAudioDataProvider.h"
#include "../engine/IAudioRenderDoneListner.h"
#include "IRefCountable.h"
#include "PluginApi.h"

namespace Kelbry::Player {

// Initialize, Start, Stop and IsPlaying are called from one host thread at a time; the position
// operations from any thread. Times are microseconds.
class KELBRY_PLUGIN_API IAudioRenderer : public virtual IRefCountable {
public:
    // Ends any previous stream, reads the first chunk from `provider` and opens a one-second
    // buffer in its format. True when the stream is set up (not yet playing). The provider and the
    // listener are not owned and must outlive their use.
    virtual bool Initialize(IAudioDataProvider* provider, IAudioRenderDoneListner* listener) = 0;
    // Starts or resumes playback. Always true; IsPlaying() tells whether it plays.
    virtual bool Start() = 0;
    // Pauses playback, keeping the position.
    virtual void Stop() = 0;
    virtual bool IsPlaying() = 0;
    // Takes the chunks the provider returns from now on as starting at `position`; the renderer
    // never seeks the provider itself.
    virtual void SetStartingPosition(long long position) = 0;
    // The position of the audio being heard.
    virtual long long GetCurrentPosition() = 0;
};

} // namespace Kelbry::Player
