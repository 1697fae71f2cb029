/*
 * Wraps one SDL renderer in a reference-counted device and hands that same renderer out through
 * both of its interfaces. Each getter takes a further reference on it, so control and playback
 * calls act on one shared object.
 */
#include "AudioOutputDevice.h"

#include <memory>

namespace Kelbry::Player {

AudioOutputDevice::AudioOutputDevice(boost::intrusive_ptr<AudioRendererSDL> renderer)
    : renderer(std::move(renderer)) {}

AudioOutputDevice::~AudioOutputDevice() = default;

int AudioOutputDevice::AddRef() const {
    return refCount.AddRefImpl();
}

int AudioOutputDevice::GetRefCount() const {
    return refCount.GetRefCountImpl();
}

int AudioOutputDevice::Release() const {
    // The count is kept in a local because refCount goes away with the object: after the delete no
    // member may be touched.
    const int count = refCount.ReleaseImpl();
    if (count == 0) {
        delete this;
    }
    return count;
}

boost::intrusive_ptr<IAudioRendererControl> AudioOutputDevice::GetControl() {
    return boost::intrusive_ptr<IAudioRendererControl>(renderer.get());
}

boost::intrusive_ptr<IAudioRenderer> AudioOutputDevice::GetRenderer() {
    return boost::intrusive_ptr<IAudioRenderer>(renderer.get());
}

boost::intrusive_ptr<IAudioOutputDevice> CreateAudioOutputDevice() {
    // The renderer is built first, so that a throwing constructor leaves no device behind.
    boost::intrusive_ptr<AudioRendererSDL> renderer(new AudioRendererSDL());
    return boost::intrusive_ptr<IAudioOutputDevice>(new AudioOutputDevice(std::move(renderer)));
}

} // namespace Kelbry::Player
