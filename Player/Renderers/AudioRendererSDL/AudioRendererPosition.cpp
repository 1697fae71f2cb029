// Seeking, the current position and the volume.
#include "AudioRendererSDL.h"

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
    MarkReset();
    if (soundBuffer) {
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
    return start + GetCurPlayTime(false);
}

void AudioRendererSDL::SetVolume(int newVolume) {
    volume = newVolume;
    PlayerMutexLock data(&dataMutex, 0);
    if (soundBuffer) {
        soundBuffer->SetVolume(volume);
    }
}

int AudioRendererSDL::GetVolume() const {
    return volume;
}

} // namespace Kelbry::Player
