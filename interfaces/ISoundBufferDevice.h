// Included by the sound layer (not installed): the device behind a sound buffer, which may go away
// while it plays: an optional interface of the sound buffer.
#pragma once

#include <string>

#include "IRefCountable.h"
#include "PluginApi.h"

namespace Kelbry::Player {

// Found with dynamic_cast on the ISoundBuffer; a buffer without it never reports a loss.
class KELBRY_PLUGIN_API ISoundBufferDevice : public virtual IRefCountable {
public:
    // True from the moment the device stopped on its own (removed, or its server or its file
    // failed), or once it has taken no block for a while (its driver waits for a server that does
    // not answer), until ReopenDevice succeeds. Nothing plays meanwhile: the cursor stands and
    // IsPlaying() is false. Any thread; never waits for the device.
    virtual bool DeviceLost() = 0;
    // What was lost, for a host to read: the driver and the device.
    virtual std::string LossReason() = 0;
    // Closes a lost device and opens one in the same format: the device the buffer was made for,
    // else the default. The ring, the cursor, the written ranges, the volume and the playing or
    // stopped state stay, so playback goes on from the cursor. True when a device is open
    // (also when none was lost); false, with SDL's reason in `why` when it is given, when none
    // opened. Waits for the driver's open (a round trip to a sound server), at most a bound of the
    // implementation's: an open that takes longer is left to end on its own and counts as none.
    // An owner's call like Play and Stop: never at the same time as another of the owner's calls.
    virtual bool ReopenDevice(std::string* why) = 0;
    // The name of the device it plays on now; "" for the driver's default.
    virtual std::string CurrentDevice() = 0;
};

} // namespace Kelbry::Player
