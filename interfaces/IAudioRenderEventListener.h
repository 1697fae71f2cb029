// Included by hosts: what the renderer tells a host beyond the end of its data: a lost and a
// recovered device, and the moment the last sample has been heard. An optional listener interface.
#pragma once

#include <string>

#include "../engine/IAudioRenderDoneListner.h"
#include "PluginApi.h"

namespace Kelbry::Player {

// A host passes a listener that derives from this class to Initialize, as its
// IAudioRenderDoneListner; the renderer finds the extension with dynamic_cast. An old listener
// hears only OnRenderDone, as before.
//
// Every notice comes on the renderer's playback thread, with no renderer lock held: the listener
// may call Stop, Start, SetStartingPosition, Initialize (for the next stream) and the position and
// volume operations. It should return quickly;
// the next notice and the refill of the ring wait for it. Each has an empty default, so a host
// overrides only what it uses.
class KELBRY_PLUGIN_API IAudioRenderEventListener : public IAudioRenderDoneListner {
public:
    // SDL reported the stream's device stopped: unplugged, or its sound server or output failed;
    // or the device took no block for about a second (its sound server does not answer). Told
    // once per loss, within 500 ms of SDL's report, while playing or once playback is
    // resumed. From then on IsPlaying() is false and the clock stands; the renderer tries every
    // 500 ms to open a device again (the chosen one, else the default), as long as the stream is
    // set up. `reason` names the driver and the device.
    virtual void OnDeviceLost(const std::string& reason) { (void)reason; }

    // A device opened again after a loss (`device` is its name, "" for the default): playback
    // goes on from where the clock stood, in the state the host left it (playing or paused).
    // Nothing played before the loss is played again; the device's block in flight at the loss
    // may be missing.
    virtual void OnDeviceRecovered(const std::string& device) { (void)device; }

    // The device has played the last byte of the data, the driver's buffer included: releasing
    // the renderer or starting the next stream now cuts nothing. Told once per end of the data,
    // as the presentation position (IAudioRendererTiming) reaches it. With a provider that
    // implements IAudioStreamEnd, only at the end it declares; with another provider, also after
    // a stall long enough for everything delivered to have been heard (audio that comes after it
    // plays as usual, and its own end is told again). Unlike OnRenderDone it is not repeated while
    // the renderer plays on in silence, and it is not told while paused or while the device is
    // lost. It comes before the OnRenderDone of the same end, if both fall in one pass.
    virtual void OnDrained() {}
};

} // namespace Kelbry::Player
