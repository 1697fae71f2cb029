// Included by the sound layer (not installed): the sound library's device choice and its reason for
// a buffer it could not make: an optional interface of the sound library.
#pragma once

#include <string>
#include <vector>

#include "IRefCountable.h"
#include "PluginApi.h"

namespace Kelbry::Player {

// Found with dynamic_cast on the ISoundLib; a library without it opens the default device and
// gives no reasons. Safe to call from any thread.
class KELBRY_PLUGIN_API ISoundLibDevices : public virtual IRefCountable {
public:
    // The output devices the library can open by name, in the driver's order.
    virtual std::vector<std::string> ListDevices() = 0;
    // Chooses the device the buffers created from now on open, "" for the default. False, with
    // the reason in `why` when it is given, for a name the library does not offer; the choice
    // then stays as it was.
    virtual bool SelectDevice(const std::string& name, std::string* why) = 0;
    virtual std::string SelectedDevice() const = 0;
    // Why the last CreateSoundBuffer that returned null did so; empty after one that succeeded.
    virtual std::string LastCreateFailure() const = 0;
};

} // namespace Kelbry::Player
