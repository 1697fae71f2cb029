// The end of the data as the host hears it: the drained notice, once the device has played the
// last byte.
#include "../../../interfaces/IAudioStreamEnd.h"
#include "AudioRendererSDL.h"
#include "SampleTime.h"

namespace Kelbry::Player {

bool AudioRendererSDL::DrainPass() {
    if (drainState != DrainState::RanOut || !soundBuffer->IsPlaying()) {
        return false;
    }
    // A provider that can tell a stall from the end is believed; another one's silence counts as
    // the end once everything it delivered has been heard.
    auto* end = dynamic_cast<IAudioStreamEnd*>(dataProvider.load());
    if (end && !end->IsStreamEnded()) {
        return false;
    }
    std::int64_t endTime = 0;
    if (dataProvider && !TruncateToTime(decodedDuration, &endTime)) {
        return false;
    }
    // The presentation clock reaches the end of the data once the device's block in flight and
    // the driver's queue have played it.
    PlayerMutexLock time(&timeMutex, 0);
    if (HeardTime() < endTime) {
        return false;
    }
    drainState = DrainState::Told;
    return true;
}

} // namespace Kelbry::Player
