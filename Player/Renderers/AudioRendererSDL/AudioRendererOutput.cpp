// The renderer's output handed to the host in place of an audio device.
#include "../../../interfaces/ISoundBufferOutput.h"
#include "AudioRendererSDL.h"

namespace Kelbry::Player {

bool AudioRendererSDL::SetHostOutput(bool enabled) {
    // soundLib is fixed from construction to destruction.
    auto* output = dynamic_cast<ISoundLibOutput*>(soundLib.get());
    if (!output) {
        return false;
    }
    output->SetHostOutput(enabled);
    return true;
}

unsigned AudioRendererSDL::TakeOutput(void* out, unsigned bytes) {
    std::lock_guard<std::mutex> lock(outputMutex);
    if (!outputBuffer || !out) {
        return 0;
    }
    return outputBuffer->TakeOutput(static_cast<unsigned char*>(out), bytes);
}

void AudioRendererSDL::PublishHostOutput(ISoundBuffer* buffer) {
    // The library's choice as it made the buffer: SetHostOutput never runs beside Initialize.
    auto* library = dynamic_cast<ISoundLibOutput*>(soundLib.get());
    ISoundBufferOutput* output =
        library && library->GetHostOutput() ? dynamic_cast<ISoundBufferOutput*>(buffer) : nullptr;
    std::lock_guard<std::mutex> lock(outputMutex);
    outputBuffer = output;
}

void AudioRendererSDL::WithdrawHostOutput() {
    if (!outputBuffer) {
        return;
    }
    // A take waiting for data inside a block ends it at once; the rest of the take is silence.
    soundBuffer->Stop();
    std::lock_guard<std::mutex> lock(outputMutex);
    outputBuffer = nullptr;
}

} // namespace Kelbry::Player
