// The SDL 2.0 sound library and its factory.
#include "SoundLibSDL20.h"

#include "PlayerDevicesSDL20.h"
#include "SoundBufferSDL20.h"

namespace Kelbry::Player {

int SoundLibSDL20::AddRef() const {
    return refCount.AddRefImpl();
}

int SoundLibSDL20::GetRefCount() const {
    return refCount.GetRefCountImpl();
}

int SoundLibSDL20::Release() const {
    const int count = refCount.ReleaseImpl();
    if (count == 0) {
        delete this;
    }
    return count;
}

int SoundLibSDL20::SetCooperativeLevel(void* /*handle*/, unsigned /*level*/) {
    return 0;
}

boost::intrusive_ptr<ISoundBuffer> SoundLibSDL20::CreateSoundBuffer(const SoundBufferDesc* desc) {
    if (desc == nullptr || desc->format == nullptr ||
        !SoundBufferSDL20::IsPlayableFormat(*desc->format)) {
        return nullptr;
    }
    boost::intrusive_ptr<SoundBufferSDL20> buffer(new SoundBufferSDL20(desc, blockDuration.load()));
    // A buffer that did not open has no device to close: dropping it touches no other buffer.
    if (!buffer->IsOpen()) {
        return nullptr;
    }
    return buffer;
}

bool SoundLibSDL20::SetBlockDuration(std::int64_t microseconds) {
    if (microseconds != 0 && (microseconds < MinBlockDuration || microseconds > MaxBlockDuration)) {
        return false;
    }
    blockDuration.store(microseconds);
    return true;
}

namespace PVImplSDL20 {

boost::intrusive_ptr<ISoundLib> CreateSoundLib() {
    return boost::intrusive_ptr<ISoundLib>(new SoundLibSDL20());
}

} // namespace PVImplSDL20
} // namespace Kelbry::Player
