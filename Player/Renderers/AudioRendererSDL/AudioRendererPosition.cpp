// Seeking, the current position and the volume.
#include "AudioRendererSDL.h"

#include <algorithm>
#include <limits>

namespace Kelbry::Player {

void AudioRendererSDL::SetStartingPosition(long long position) {
    PlayerMutexLock data(&dataMutex, 0);
    PlayerMutexLock time(&timeMutex, 0);
    currentChunk.reset();
    leftoverOffset = 0;
    leftoverBytes = 0;
    lastFilledHalf = NoHalf;
    lastPlayTime = 0;
    startingPosition = position;
    decodedDuration = 0.0;
    halfStartTime[FirstHalf] = halfStartTime[SecondHalf] = 0;
    halfEndTime[FirstHalf] = halfEndTime[SecondHalf] = 0;
    // Exactly the new position until the audio from there is heard.
    ResetHeardTime(true);
    MarkReset();
    if (soundBuffer) {
        // A playing device goes on taking blocks until the thread's restart stops it. The ring
        // holds the old position's audio, the other half refilled with what would have followed:
        // forgotten before the cursor goes to its start, the device takes silence there rather
        // than old audio out of order.
        soundBuffer->ResetBuffer();
        soundBuffer->SetCurrentPosition(0);
        // While playing, the thread restarts from the new data at its next pass: wake it now
        // rather than at the next tick.
        if (soundBuffer->IsPlaying() && wakeEvent) {
            PlayerSetEvent(wakeEvent);
        }
    }
}

long long AudioRendererSDL::GetCurrentPosition() {
    const std::int64_t start = startingPosition;
    const std::int64_t clock = GetCurPlayTime(false); // 0 or more
    // A starting position near the top of the range stays there rather than wrap.
    if (start > std::numeric_limits<std::int64_t>::max() - clock) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return start + clock;
}

void AudioRendererSDL::SetVolume(int newVolume) {
    volume = std::clamp(newVolume, 0, 100);
    // Under timeMutex, not dataMutex: a volume change never waits for a fill in the provider.
    ApplyVolume();
}

int AudioRendererSDL::GetVolume() const {
    return volume;
}

} // namespace Kelbry::Player
