// Whether the audio device opens at all: after a track's stream could not be set up, this tells a
// device that refuses the track's format (the track is skipped) from one that is missing or lost
// (playback waits for it, or a render to a file takes its place).
#pragma once

#include <string>

#include <boost/intrusive_ptr.hpp>

#include "engine/IAudioDataProvider.h"
#include "engine/IAudioRenderDoneListner.h"
#include "interfaces/IAudioRenderer.h"

namespace Kelbry::Play {

// A stream that any device plays: one chunk of silence at 44100 Hz, stereo, signed 16-bit.
class DeviceProbe final : public Player::IAudioDataProvider,
                          public Player::IAudioRenderDoneListner {
public:
    // True when `renderer` sets the probe's stream up. The stream is left set up and not started,
    // so nothing is heard; the next Initialize replaces it. The probe must outlive that.
    bool Opens(Player::IAudioRenderer& renderer);

    boost::intrusive_ptr<Proc::IDataAudio> ReadAudio() override;
    void OnRenderDone() override {}

private:
    bool handed = false; // the one chunk has been read
};

} // namespace Kelbry::Play
