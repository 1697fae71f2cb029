// The SDL 2.0 sound library and its factory.
#include "SoundLibSDL20.h"

#include <algorithm>

#include <SDL.h>

#include "PlayerDevicesSDL20.h"
#include "SoundBufferSDL20.h"

namespace Kelbry::Player {

// Hands out SDL sound buffers built from settings that callers may change at any time from other
// threads. Block duration and the host-output flag are atomics, while the device name and the last
// failure text share one mutex. CreateSoundBuffer reads these settings when it builds a buffer, so
// a change made through this class applies to buffers created afterwards. Each creation attempt
// also replaces the failure text.
int SoundLibSDL20::AddRef() const {
    return refCount.AddRefImpl();
}

int SoundLibSDL20::GetRefCount() const {
    return refCount.GetRefCountImpl();
}

// The count is kept in a local because refCount dies with the object; after the delete no member
// may be touched.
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
    if (desc == nullptr || desc->format == nullptr) {
        SetFailure("sound buffer refused: no description or no format record");
        return nullptr;
    }
    std::string refusal = SoundBufferSDL20::RefusedFormat(*desc->format);
    if (!refusal.empty()) {
        SetFailure(std::move(refusal));
        return nullptr;
    }
    boost::intrusive_ptr<SoundBufferSDL20> buffer(
        hostOutput.load()
            ? new SoundBufferSDL20(desc, blockDuration.load(), SoundBufferSDL20::HostOutput)
            : new SoundBufferSDL20(desc, blockDuration.load(), SelectedDevice()));
    // A buffer that did not open has no device to close: dropping it touches no other buffer.
    if (!buffer->IsOpen()) {
        // The reason has to be taken before returning, since the return drops this reference to
        // the buffer.
        SetFailure(buffer->OpenFailure());
        return nullptr;
    }
    // Success clears the reason, so an old refusal is not reported after a later buffer opened.
    SetFailure("");
    return buffer;
}

bool SoundLibSDL20::SetBlockDuration(std::int64_t microseconds) {
    // Zero passes outside the range and is also the initial value. A rejected duration leaves the
    // stored one as it was.
    if (microseconds != 0 && (microseconds < MinBlockDuration || microseconds > MaxBlockDuration)) {
        return false;
    }
    blockDuration.store(microseconds);
    return true;
}

std::vector<std::string> SoundLibSDL20::ListDevices() {
    std::vector<std::string> names;
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) {
        return names;
    }
    // SDL may return -1 when it cannot tell the number; the loop then runs zero times and the list
    // stays empty.
    const int count = SDL_GetNumAudioDevices(0);
    for (int index = 0; index < count; ++index) {
        // SDL's hot-plug thread may change the list in between: a name gone meanwhile is null.
        if (const char* name = SDL_GetAudioDeviceName(index, 0)) {
            names.emplace_back(name);
        }
    }
    return names;
}

bool SoundLibSDL20::SelectDevice(const std::string& name, std::string* why) {
    // An empty name skips the lookup, so the default can be chosen even while SDL's audio is down;
    // any other name is then refused.
    if (!name.empty()) {
        const std::vector<std::string> names = ListDevices();
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            if (why) {
                const char* driver = SDL_GetCurrentAudioDriver();
                *why = "no output device named \"" + name + "\" on SDL's " +
                       (driver ? driver : "(not running)") + " driver, which offers " +
                       std::to_string(names.size()) + (names.size() == 1 ? " device" : " devices");
            }
            return false;
        }
    }
    // Locked only after the lookup, so that no thread waits on the mutex while SDL lists devices.
    std::lock_guard<std::mutex> lock(mutex);
    selected = name;
    return true;
}

std::string SoundLibSDL20::SelectedDevice() const {
    std::lock_guard<std::mutex> lock(mutex);
    return selected;
}

std::string SoundLibSDL20::LastCreateFailure() const {
    std::lock_guard<std::mutex> lock(mutex);
    return lastFailure;
}

void SoundLibSDL20::SetFailure(std::string why) {
    std::lock_guard<std::mutex> lock(mutex);
    lastFailure = std::move(why);
}

namespace PVImplSDL20 {

// Must come from new, because the last Release deletes the object.
boost::intrusive_ptr<ISoundLib> CreateSoundLib() {
    return boost::intrusive_ptr<ISoundLib>(new SoundLibSDL20());
}

} // namespace PVImplSDL20
} // namespace Kelbry::Player
