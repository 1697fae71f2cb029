// Included by the sound layer (not installed): creation records of a sound buffer and the
// sample-format indexes they carry.
#pragma once

#include <cstdint>

namespace Kelbry::Player {

// Wave format of a sound buffer. Writers zero-fill the whole record before setting its fields.
struct SoundFormatDesc {
    std::int32_t sampleFormat;    // 0 unsigned 8-bit, 1 signed 16-bit, 2 signed 32-bit, 3 float 32
    std::uint16_t channels;       // interleaved channels per frame
    std::uint32_t sampleRate;     // frames per second
    std::uint32_t bytesPerSecond; // sampleRate × blockAlign
    std::uint16_t blockAlign;     // bytes per frame: channels × bitsPerSample / 8
    std::uint16_t bitsPerSample;  // of one sample of one channel
};

// Creation record of a sound buffer; read only during CreateSoundBuffer.
struct SoundBufferDesc {
    std::uint32_t flags;           // reserved; the renderer passes 1
    std::uint32_t bufferBytes;     // size of the ring in bytes
    const SoundFormatDesc* format; // never null
};

} // namespace Kelbry::Player
