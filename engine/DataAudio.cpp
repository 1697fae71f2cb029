/*
 * Builds an audio chunk in one allocation and describes it to readers. Both factories pass through
 * one constructor, differing only in whether the bytes are zeroed; the getters then report what it
 * stored.
 */
#include "DataAudio.h"

namespace Kelbry::Proc {

// Members initialise in declaration order, so size must stay before bytes, and bytes before
// planes. Two channels of 1024 frames at 16 bits give 2 × 1024 × 16 / 8 = 4096 bytes; a bit depth
// of zero or below gives none.
DataAudio::DataAudio(std::uint32_t sampleRate, std::int32_t format, std::int32_t bitsPerSample,
                     std::uint8_t channels, std::uint32_t sampleCount, bool zeroed)
    : sampleRate(sampleRate),
      sampleCount(sampleCount), sampleFormat{format, bitsPerSample}, channelLayout{channels},
      size(std::size_t(channels) * sampleCount *
           std::size_t(bitsPerSample > 0 ? bitsPerSample : 0) / 8),
      // new T[n]() value-initialises (zeroes) the bytes; new T[n] leaves them as they are. An
      // empty chunk has no plane (null), as it had with no storage at all.
      bytes(size == 0 ? nullptr
            : zeroed  ? new unsigned char[size]()
                      : new unsigned char[size]),
      planes{bytes.get()} {}

DataAudio::~DataAudio() = default;

boost::intrusive_ptr<DataAudio> DataAudio::Create(std::uint32_t sampleRate, std::int32_t format,
                                                  std::int32_t bitsPerSample, std::uint8_t channels,
                                                  std::uint32_t sampleCount) {
    return boost::intrusive_ptr<DataAudio>(
        new DataAudio(sampleRate, format, bitsPerSample, channels, sampleCount, true));
}

boost::intrusive_ptr<DataAudio> DataAudio::CreateUninitialized(std::uint32_t sampleRate,
                                                               std::int32_t format,
                                                               std::int32_t bitsPerSample,
                                                               std::uint8_t channels,
                                                               std::uint32_t sampleCount) {
    return boost::intrusive_ptr<DataAudio>(
        new DataAudio(sampleRate, format, bitsPerSample, channels, sampleCount, false));
}

std::uint32_t DataAudio::GetSampleRate() const {
    return sampleRate;
}

std::uint32_t DataAudio::GetSampleCount() const {
    return sampleCount;
}

AudioDataFormat DataAudio::GetFormat() const {
    // Points into this chunk's own members, so the result must not outlive the caller's reference.
    return AudioDataFormat{sampleRate, &sampleFormat, &channelLayout};
}

unsigned char* const* DataAudio::GetPlanes() const {
    // The array itself is never null; for an empty chunk its single entry is.
    return planes;
}

} // namespace Kelbry::Proc
