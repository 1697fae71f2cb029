// A stream's device that goes away while it plays: telling the host, and opening another at a
// bounded rate so that playback goes on from the cursor.
#include "../../../interfaces/ISoundBufferDevice.h"
#include "AudioRendererSDL.h"

namespace Kelbry::Player {

void AudioRendererSDL::WatchDevice(Notices* notices, boost::intrusive_ptr<ISoundBuffer>* reopen) {
    auto* device = dynamic_cast<ISoundBufferDevice*>(soundBuffer.get());
    if (!device) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    switch (deviceState) {
    case DeviceState::Open:
        if (device->DeviceLost()) {
            deviceState = DeviceState::Lost;
            nextReopen = now + ReopenPeriod;
            notices->device = Notices::Device::Lost;
            notices->deviceText = device->LossReason();
        }
        break;
    case DeviceState::Lost:
        if (now >= nextReopen) {
            nextReopen = now + ReopenPeriod;
            *reopen = soundBuffer;
        }
        break;
    case DeviceState::Reopened:
        if (device->DeviceLost()) {
            deviceState = DeviceState::Lost;
        } else {
            deviceState = DeviceState::Open;
            notices->device = Notices::Device::Recovered;
            notices->deviceText = device->CurrentDevice();
        }
        break;
    }
}

void AudioRendererSDL::ReopenDevice(PlayerThread* thread,
                                    const boost::intrusive_ptr<ISoundBuffer>& buffer) {
    auto* device = dynamic_cast<ISoundBufferDevice*>(buffer.get());
    // The reference keeps the buffer alive if a new Initialize or a release drops it meanwhile;
    // both wait for this thread before the renderer goes.
    if (!device->ReopenDevice(nullptr)) {
        return;
    }
    PlayerMutexLock data(&dataMutex, 0);
    if (!thread->stop_requested() && soundBuffer == buffer && deviceState == DeviceState::Lost) {
        deviceState = DeviceState::Reopened;
    }
}

} // namespace Kelbry::Player
