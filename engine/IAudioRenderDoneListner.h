// Included by hosts: the host's listener for the end of the data.
#pragma once

namespace Kelbry::Player {

class IAudioRenderDoneListner {
public:
    // Called on the playback thread once the provider has run dry and everything it delivered
    // has played; it may come more than once.
    virtual void OnRenderDone() = 0;

protected:
    virtual ~IAudioRenderDoneListner() = default;
};

} // namespace Kelbry::Player
