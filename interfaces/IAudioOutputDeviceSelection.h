// Included by hosts: choosing the output device a renderer opens, and reading why a device or a
// stream could not be had: an optional interface of the renderer.
#pragma once

#include <string>
#include <vector>

#include "IRefCountable.h"
#include "PluginApi.h"

namespace Kelbry::Player {

// The renderer implements it; a host finds it with dynamic_cast on the IAudioRenderer or the
// IAudioRendererControl it holds, and shares the renderer's reference count. A host that never
// asks sees the renderer behave as before: it plays on SDL's default device.
//
// Every operation may be called from any host thread. ListOutputDevices and SelectOutputDevice
// ask SDL's driver, which may take as long as one round trip to a sound server.
class KELBRY_PLUGIN_API IAudioOutputDeviceSelection : public virtual IRefCountable {
public:
    // The names of the output devices SDL's driver offers now, in its order (a name SDL shows
    // twice gets a " (2)" of its own). Drivers without a list (disk, dummy) offer the one name of
    // their default device. Empty when SDL's audio subsystem is not running; LastFailure() then
    // says why.
    virtual std::vector<std::string> ListOutputDevices() = 0;

    // Chooses the device that every later Initialize opens and that a lost device's recovery
    // tries first: one of the names ListOutputDevices gives, or "" for the driver's default. The
    // stream playing now keeps its device. A name SDL does not offer is refused: false, the
    // choice stays as it was, and LastFailure() says why.
    virtual bool SelectOutputDevice(const std::string& name) = 0;

    // The chosen name; "" for the default.
    virtual std::string SelectedOutputDevice() const = 0;

    // Why the last of Initialize, SelectOutputDevice and ListOutputDevices that failed did so:
    // SDL's own message where SDL refused ("SDL_OpenAudioDevice(\"Speakers\") failed on the
    // pulseaudio driver: ..."), and for a stream the renderer or the device cannot play, its
    // format and the bound it broke. A stream's chunks skipped for their format count as a
    // failure too, told at the first chunk of each run: the chunk's format and the stream's
    // ("skipped a chunk in f32 (index 3, 32 bits), 1 channel, 48000 Hz: the stream plays s16
    // (index 1, 16 bits), 2 channels, 44100 Hz"). Empty once a later Initialize or
    // SelectOutputDevice succeeded, and before anything failed.
    virtual std::string LastFailure() const = 0;
};

} // namespace Kelbry::Player
