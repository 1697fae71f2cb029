// Included by hosts: the engine's concrete audio chunk: interleaved samples in memory of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <boost/intrusive_ptr.hpp>

#include "EngineApi.h"
#include "IDataAudio.h"
#include "RefCounted.h"

namespace Kelbry::Proc {

class KELBRY_ENGINE_API DataAudio : public RefCounted<IDataAudio> {
public:
    // A chunk of `sampleCount` frames, its bytes zeroed: channels × sampleCount × bitsPerSample
    // / 8.
    static boost::intrusive_ptr<DataAudio> Create(std::uint32_t sampleRate, std::int32_t format,
                                                  std::int32_t bitsPerSample, std::uint8_t channels,
                                                  std::uint32_t sampleCount);
    // The same, its bytes left as they are: for a producer that writes every one of them.
    static boost::intrusive_ptr<DataAudio>
    CreateUninitialized(std::uint32_t sampleRate, std::int32_t format, std::int32_t bitsPerSample,
                        std::uint8_t channels, std::uint32_t sampleCount);

    std::uint32_t GetSampleRate() const override;
    std::uint32_t GetSampleCount() const override;
    AudioDataFormat GetFormat() const override;
    unsigned char* const* GetPlanes() const override;

    // The interleaved samples, to be written by the producer.
    unsigned char* Data() { return bytes.get(); }
    std::size_t Size() const { return size; }

private:
    DataAudio(std::uint32_t sampleRate, std::int32_t format, std::int32_t bitsPerSample,
              std::uint8_t channels, std::uint32_t sampleCount, bool zeroed);
    ~DataAudio() override;

    std::uint32_t sampleRate;
    std::uint32_t sampleCount;
    AudioSampleFormat sampleFormat;
    AudioChannelLayout channelLayout;
    std::size_t size;
    std::unique_ptr<unsigned char[]> bytes;
    unsigned char* planes[1];
};

} // namespace Kelbry::Proc
