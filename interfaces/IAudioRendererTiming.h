// Included by hosts: the renderer's presentation clock and its device block duration: what a host
// that syncs video to the audio asks for. Found with dynamic_cast on the IAudioRenderer; a renderer
// without it offers only GetCurrentPosition.
#pragma once

#include "IRefCountable.h"
#include "PluginApi.h"

namespace Kelbry::Player {

// May be called from any thread. Times are microseconds.
class KELBRY_PLUGIN_API IAudioRendererTiming : public virtual IRefCountable {
public:
    // The stream time of the sample being heard now, with GetCurrentPosition's origin: the time
    // of the next byte the device takes, less the output latency, interpolated between the
    // device's callbacks on a monotonic clock. Never ahead of the audio handed to the device,
    // never backwards between two SetStartingPosition calls, still while the device waits for
    // data; paused, it runs on until the last block handed over has been heard and stands at its
    // end; while the device is lost it stands at what was heard, and goes on from there once
    // another opens; exactly the position set by SetStartingPosition until the new audio is
    // heard. At the end of the data it reaches the decoded duration once the last byte
    // is heard.
    virtual long long GetPresentationPosition() = 0;
    // How long after the device takes a block its first sample is heard: the block itself and
    // what the driver holds queued in front of it. 0 without a stream.
    virtual long long GetOutputLatency() = 0;
    // Device blocks of about `microseconds` for the streams that Initialize sets up from now on;
    // 0 returns to the renderer's own choice (1024 frames at 44.1 and 48 kHz, about 23 ms at
    // higher rates). False, changing nothing, outside 1 000 to 250 000. Start and Stop take
    // effect within one or two blocks, a seek within the refill period plus two blocks.
    virtual bool SetDeviceBlockDuration(long long microseconds) = 0;
    // The current stream's device block duration; 0 without a stream.
    virtual long long GetDeviceBlockDuration() = 0;
};

} // namespace Kelbry::Player
