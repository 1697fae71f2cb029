// The SDL 2.0 sound buffer's output taken by its owner instead of a device: the device's callback,
// run block by block on the owner's thread.
#include <algorithm>
#include <mutex>

#include "SoundBufferSDL20.h"

namespace Kelbry::Player {

unsigned SoundBufferSDL20::TakeOutput(unsigned char* out, unsigned bytes) {
    // A buffer whose format was refused has no frame size, and takes nothing.
    if (!hostOutput || out == nullptr || !IsOpen()) {
        return 0;
    }
    const unsigned frameBytes = SDL_AUDIO_BITSIZE(sdlFormat) / 8 * requested.channels;
    const unsigned blockBytes = blockFrames * frameBytes;
    const unsigned total = bytes / frameBytes * frameBytes;
    for (unsigned done = 0; done < total;) {
        const unsigned len = std::min(blockBytes, total - done);
        {
            // As SDL holds a device's lock around each callback: Play, Stop and the others land
            // between two blocks.
            std::lock_guard<std::mutex> lock(hostCallbackMutex);
            SDL_Callback(this, out + done, static_cast<int>(len));
        }
        done += len;
    }
    return total;
}

} // namespace Kelbry::Player
