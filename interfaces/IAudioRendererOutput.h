// Included by hosts: the renderer's output handed to the host itself, in place of an audio device:
// for a host that writes the stream into a file as fast as it can take it. An optional interface
// of the renderer.
#pragma once

#include "IRefCountable.h"
#include "PluginApi.h"

namespace Kelbry::Player {

// The renderer implements it; a host finds it with dynamic_cast on the IAudioRenderer and shares
// the renderer's reference count. A host that never asks sees the renderer play on SDL's device
// as before.
//
// The output a host takes is made by the same audio callback that feeds a device: the ring's bytes
// at the volume set, the format's silence while the renderer is stopped, and a block the playback
// thread has not written within the callback's bound (300 ms) left silent, so that the bytes are
// the ones a device would have been given. Every transport operation, the clocks and the notices
// behave as on a device whose blocks are taken when the host takes them: the presentation
// position follows what the host has taken, and OnDrained comes once the host has taken the block
// after the last byte.
class KELBRY_PLUGIN_API IAudioRendererOutput : public virtual IRefCountable {
public:
    // True: the streams that Initialize sets up from now on open no audio device, and their
    // output is what TakeOutput hands over; false: they play on a device again. The stream set
    // up now keeps its output. On the thread that calls Initialize, never at the same time.
    // False, changing nothing, when the renderer's sound library cannot hand its output over.
    virtual bool SetHostOutput(bool enabled) = 0;

    // Writes the stream's next output into `out`: as many whole frames as `bytes` holds, in device
    // blocks (IAudioRendererTiming::SetDeviceBlockDuration) one after another, each as the
    // callback would have made it for the device. Returns the bytes written: 0 while no stream
    // whose output the host takes is set up (before Initialize, after a failed one, during one in
    // progress), and for a null `out`. One host thread at a time, any thread; it never waits for
    // the host's other calls, and they wait for it at most one block. A block waits for the
    // playback thread at most the callback's bound; a Stop, a seek or a release ends that wait
    // at once.
    virtual unsigned TakeOutput(void* out, unsigned bytes) = 0;
};

} // namespace Kelbry::Player
