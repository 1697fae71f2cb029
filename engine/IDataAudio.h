// Included by hosts: one decoded chunk of audio and the description of its format.
#pragma once

#include <cstdint>

#include "../interfaces/IRefCountable.h"
#include "EngineApi.h"

namespace Kelbry::Proc {

// Sample-format indexes: little-endian, interleaved.
enum AudioSampleFormatIndex : std::int32_t {
    SampleFormatU8 = 0,
    SampleFormatS16 = 1,
    SampleFormatS32 = 2,
    SampleFormatF32 = 3,
};

struct AudioSampleFormat {
    std::int32_t format;        // an AudioSampleFormatIndex
    std::int32_t bitsPerSample; // of one sample of one channel
};

struct AudioChannelLayout {
    std::uint8_t channels;
};

// Both pointers stay valid while the chunk that returned them is held.
struct AudioDataFormat {
    std::uint32_t sampleRate;
    const AudioSampleFormat* sampleFormat;
    const AudioChannelLayout* channelLayout;
};

class KELBRY_ENGINE_API IDataAudio : public virtual IRefCountable {
public:
    virtual std::uint32_t GetSampleRate() const = 0;
    // Samples per channel (frames).
    virtual std::uint32_t GetSampleCount() const = 0;
    virtual AudioDataFormat GetFormat() const = 0;
    // Plane pointers; the first points at the interleaved samples. Either may be null for a chunk
    // that carries no data.
    virtual unsigned char* const* GetPlanes() const = 0;
};

} // namespace Kelbry::Proc
