// The device object the factory hands out: the owner of one renderer and its two interfaces.
#pragma once

#include <boost/intrusive_ptr.hpp>

#include "../../../engine/RefCountImpl.h"
#include "../../../interfaces/IAudioOutputDevice.h"
#include "AudioRendererSDL.h"

namespace Kelbry::Player {

class AudioOutputDevice : public IAudioOutputDevice {
public:
    explicit AudioOutputDevice(boost::intrusive_ptr<AudioRendererSDL> renderer);
    ~AudioOutputDevice() override;

    int AddRef() const override;
    int GetRefCount() const override;
    int Release() const override;

    boost::intrusive_ptr<IAudioRendererControl> GetControl() override;
    boost::intrusive_ptr<IAudioRenderer> GetRenderer() override;

private:
    RefCountImpl refCount;
    // Set once by the factory; the renderer may outlive the device through its interfaces.
    const boost::intrusive_ptr<AudioRendererSDL> renderer;
};

} // namespace Kelbry::Player
