// The end of the data as the host hears it: the drained notice, once the device has played the
// last byte.
#include "../../../interfaces/IAudioStreamEnd.h"
#include "../../../interfaces/ISoundBufferTiming.h"
#include "AudioRendererSDL.h"
#include "SampleTime.h"

namespace Kelbry::Player {

bool AudioRendererSDL::DrainPass() {
    drainNear = false;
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
    if (HeardTime() < endTime || !DeviceTookPast(endTime)) {
        drainNear = true;
        return false;
    }
    drainState = DrainState::Told;
    return true;
}

bool AudioRendererSDL::DeviceTookPast(std::int64_t endTime) {
    auto* timing = dynamic_cast<ISoundBufferTiming*>(soundBuffer.get());
    SoundBlockTiming block{};
    if (!timing) {
        return true;
    }
    if (!timing->GetLastBlock(&block) || block.blocks <= heardFromBlock) {
        return false;
    }
    // A record older than its half's refill tells of the half's previous audio.
    const Buffers recordHalf = block.cursor < format.halfBytes ? FirstHalf : SecondHalf;
    std::int64_t handed = 0;
    std::int64_t end = 0;
    if (block.blocks <= halfFilledAtBlock[recordHalf]) {
        return false;
    }
    CursorTime(block.cursor, &handed, &end);
    // The clock's interpolation within a block assumes the block left for the output when the
    // device took it; a driver that writes it late (the disk driver on a loaded machine) has
    // written it once the device has taken the blocks behind it.
    return handed - timing->GetOutputLatency() >= endTime;
}

} // namespace Kelbry::Player
