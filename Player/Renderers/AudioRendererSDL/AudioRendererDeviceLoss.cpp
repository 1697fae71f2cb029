// A stream's device that goes away while it plays: telling the host, and opening another at a
// bounded rate so that playback goes on from the cursor.
#include "../../../interfaces/ISoundBufferDevice.h"
#include "AudioRendererSDL.h"

namespace Kelbry::Player {

void AudioRendererSDL::WatchDevice(Notices* notices) {
    auto* device = dynamic_cast<ISoundBufferDevice*>(soundBuffer.get());
    if (!device) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    switch (deviceState) {
    case DeviceState::Open:
        if (device->DeviceLost()) {
            deviceState = DeviceState::Lost;
            deviceLost = true;
            nextReopen = now + ReopenPeriod;
            notices->device = Notices::Device::Lost;
            notices->deviceText = device->LossReason();
        }
        break;
    case DeviceState::Lost:
        // Under dataMutex, like every other call on the buffer: the host's queries take only
        // timeMutex and never wait for the open; Stop, Start and a seek wait for one attempt.
        if (now >= nextReopen) {
            nextReopen = now + ReopenPeriod;
            if (device->ReopenDevice(nullptr)) {
                deviceState = DeviceState::Reopened;
            }
        }
        break;
    case DeviceState::Reopened:
        if (device->DeviceLost()) {
            deviceState = DeviceState::Lost;
        } else {
            deviceState = DeviceState::Open;
            deviceLost = false;
            notices->device = Notices::Device::Recovered;
            notices->deviceText = device->CurrentDevice();
        }
        break;
    }
}

} // namespace Kelbry::Player
