// The presentation clock and the device block duration.
#include <algorithm>
#include <chrono>
#include <limits>

#include "../../../interfaces/ISoundBufferTiming.h"
#include "AudioRendererSDL.h"

namespace Kelbry::Player {
namespace {

// The time base of the sound buffer's block records.
std::int64_t SteadyMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

ISoundBufferTiming* TimingOf(const boost::intrusive_ptr<ISoundBuffer>& buffer) {
    return dynamic_cast<ISoundBufferTiming*>(buffer.get());
}

} // namespace

long long AudioRendererSDL::GetPresentationPosition() {
    PlayerMutexLock time(&timeMutex, 0);
    // Read under timeMutex, as SetStartingPosition writes it: the position and the clock it is
    // added to belong to the same seek.
    const std::int64_t start = startingPosition;
    const std::int64_t heard = HeardTime(); // 0 or more
    // As GetCurrentPosition: a starting position near the top of the range stays there.
    if (start > std::numeric_limits<std::int64_t>::max() - heard) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return start + heard;
}

std::int64_t AudioRendererSDL::HeardTime() {
    ISoundBufferTiming* timing = TimingOf(soundBuffer);
    if (!timing) {
        // A sound buffer without block records: the cursor's clock is the best there is.
        return soundBuffer ? GetCurPlayTime(false) : 0;
    }
    SoundBlockTiming block{};
    // Waiting for a seek's first fill, or before the first block of fresh data: the clock stands
    // where it is.
    if (!timing->GetLastBlock(&block) || block.blocks <= heardFromBlock) {
        return lastHeardTime;
    }
    // A record taken before its half was filled anew tells of the half's old audio, which the
    // new stamps do not describe: the device has left that half, and its next record, in the
    // other half, is a moment away.
    const Buffers recordHalf = block.cursor < format.halfBytes ? FirstHalf : SecondHalf;
    if (block.blocks <= halfFilledAtBlock[recordHalf]) {
        return lastHeardTime;
    }
    // The record's half keeps its stamps while the other half is being filled: the clock runs on
    // through the refill, which comes just after the device has left a half, rather than stand
    // for its length and then catch up in one step.
    std::int64_t handed = 0;
    std::int64_t end = 0;
    CursorTime(block.cursor, &handed, &end);
    // The block's first byte is heard one latency after the device took it, and the rest follow
    // at the stream's rate until the next block comes. A block late in coming (the device waits
    // for data, or the driver stalls) leaves the clock standing at its end. So does a lost
    // device: what its driver held may never be heard. Paused, no block follows, and the device
    // plays out what it holds: the clock runs on to the end of the last block handed over, where
    // the resume goes on. Between a loss and the device watch's next look (at most a refill
    // period) a lost device counts as paused, so the clock may run on through what its driver
    // held, a block or so.
    //
    // A driver that queues blocks takes each once its server asks, up to one of the server's
    // pieces after the block's moment on the device's steady schedule. The queue in front of the
    // block is full at that moment, so the clock runs from there, and on through the next block's
    // lateness as long as recent blocks came that late, while the queue plays on.
    const std::int64_t playsOutFor = soundBuffer->IsPlaying() || deviceLost.load()
                                         ? timing->GetBlockDuration() + block.recentLateness
                                         : timing->GetOutputLatency();
    const std::int64_t elapsed = std::clamp<std::int64_t>(
        SteadyMicroseconds() - (block.takenAt - block.lateBy), 0, playsOutFor);
    const std::int64_t heard = std::min(handed - timing->GetOutputLatency() + elapsed, end);
    lastHeardTime = std::max({heard, lastHeardTime, std::int64_t(0)});
    return lastHeardTime;
}

void AudioRendererSDL::HoldHeardTime() {
    PlayerMutexLock time(&timeMutex, 0);
    HeardTime();
}

void AudioRendererSDL::NoteHalfFilled(Buffers half) {
    SoundBlockTiming block{};
    ISoundBufferTiming* timing = TimingOf(soundBuffer);
    halfFilledAtBlock[half] = timing && timing->GetLastBlock(&block) ? block.blocks : 0;
}

void AudioRendererSDL::ResetHeardTime(bool untilPrefill) {
    lastHeardTime = 0;
    SoundBlockTiming block{};
    ISoundBufferTiming* timing = TimingOf(soundBuffer);
    if (untilPrefill || !timing) {
        heardFromBlock = ~std::uint64_t(0);
    } else {
        heardFromBlock = timing->GetLastBlock(&block) ? block.blocks : 0;
    }
}

long long AudioRendererSDL::GetOutputLatency() {
    PlayerMutexLock time(&timeMutex, 0);
    ISoundBufferTiming* timing = TimingOf(soundBuffer);
    return timing ? timing->GetOutputLatency() : 0;
}

bool AudioRendererSDL::SetDeviceBlockDuration(long long microseconds) {
    auto* timing = dynamic_cast<ISoundLibTiming*>(soundLib.get());
    return timing && timing->SetBlockDuration(microseconds);
}

long long AudioRendererSDL::GetDeviceBlockDuration() {
    PlayerMutexLock time(&timeMutex, 0);
    ISoundBufferTiming* timing = TimingOf(soundBuffer);
    return timing ? timing->GetBlockDuration() : 0;
}

} // namespace Kelbry::Player
