// The end of the data as the host hears it: the drained notice, once the device has played the
// last byte, and when to look again while the end is still on its way out.
#include <algorithm>
#include <chrono>

#include "../../../interfaces/IAudioStreamEnd.h"
#include "../../../interfaces/ISoundBufferTiming.h"
#include "AudioRendererSDL.h"
#include "SampleTime.h"

namespace Kelbry::Player {
namespace {

// The time base of the sound buffer's block records.
std::int64_t SteadyMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A look again at the next block comes this long after the block is due, so that the device has
// taken it by then.
constexpr std::int64_t NextBlockMarginUs = 1000;

} // namespace

bool AudioRendererSDL::DrainPass(std::int64_t* checkAgainUs) {
    *checkAgainUs = 0;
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
    PlayerMutexLock time(&timeMutex, 0);
    const std::int64_t heard = HeardTime();
    auto* timing = dynamic_cast<ISoundBufferTiming*>(soundBuffer.get());
    if (!timing) {
        if (heard < endTime) {
            drainNear = true;
            return false;
        }
        drainState = DrainState::Told;
        return true;
    }
    SoundBlockTiming block{};
    const bool recorded = timing->GetLastBlock(&block);
    const std::int64_t blockDuration = timing->GetBlockDuration();
    // The presentation clock reaches the end of the data once the device's block in flight and
    // the driver's queue have played it.
    const bool tookPast = recorded && DeviceTookPast(endTime, block, blockDuration);
    if (heard >= endTime && tookPast) {
        drainState = DrainState::Told;
        return true;
    }
    // The clock runs at the stream's rate, so the end is heard that much later; a device that has
    // not yet taken the block behind the end takes it at its next callback.
    std::int64_t wait = std::max<std::int64_t>(endTime - heard, 0);
    if (!tookPast && recorded) {
        const std::int64_t nextBlock =
            block.takenAt + blockDuration + NextBlockMarginUs - SteadyMicroseconds();
        wait = std::max(wait, nextBlock);
    }
    *checkAgainUs = std::max<std::int64_t>(wait, 1);
    drainNear = true;
    return false;
}

bool AudioRendererSDL::DeviceTookPast(std::int64_t endTime, const SoundBlockTiming& block,
                                      std::int64_t blockDuration) {
    if (block.blocks <= heardFromBlock) {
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
    // The record tells where the block ends. The clock's interpolation within a block assumes
    // the block left for the output when the device took it; a driver that writes it late (the
    // disk driver on a loaded machine) has written it once the device has taken the block behind
    // it, and a driver that queues blocks (PulseAudio's server buffer) had it from the callback
    // on, the queue being in the output latency the clock already counts.
    return handed - blockDuration >= endTime;
}

} // namespace Kelbry::Player
