// The one place that chooses the sound library implementation.
#include "PlayerDevices.h"

#include "PlayerDevicesSDL20.h"

namespace Kelbry::Player {

boost::intrusive_ptr<ISoundLib> CreateSoundLib() {
    return PVImplSDL20::CreateSoundLib();
}

} // namespace Kelbry::Player
