// The format of a stream as the renderer plays it, taken from its first chunk, with every size
// derived from it in one place.
#pragma once

#include <cstdint>
#include <string>

#include "../../../engine/IDataAudio.h"
#include "../../../interfaces/SoundDesc.h"

namespace Kelbry::Player {

// Rates the renderer accepts. Below the floor a device block would not fit well inside half a
// second of ring; above the ceiling no device plays, and every size stays far inside 32 bits.
constexpr std::uint32_t MinSampleRate = 1000;
constexpr std::uint32_t MaxSampleRate = 768000;

struct StreamFormat {
    std::uint32_t sampleRate = 0;
    std::int32_t sampleFormat = 0;
    std::int32_t bitsPerSample = 0;
    std::uint8_t channels = 0;

    std::uint32_t frameBytes = 0;     // bytes of one frame: channels × bitsPerSample / 8
    std::uint32_t bytesPerSecond = 0; // one second of audio, the size of the ring
    std::uint32_t halfBytes = 0;      // the first half: whole frames, half a second rounded down
    unsigned char silenceByte = 0;

    // Checks `format` and derives the sizes. False for anything the renderer cannot play: a format
    // index outside the table, bits that differ from the index's width, a channel count outside
    // 1 to 8, a rate outside MinSampleRate to MaxSampleRate, or missing records; `why`, when
    // given, then receives the format and the bound it broke.
    static bool FromChunkFormat(const Proc::AudioDataFormat& format, StreamFormat* stream,
                                std::string* why = nullptr);

    // True when a later chunk's `format` is this stream's, so its bytes can be played as they are.
    bool Matches(const Proc::AudioDataFormat& format) const;

    // The wave format record for the sound buffer, zero-filled apart from its fields.
    SoundFormatDesc ToSoundFormat() const;

    // Bytes of a chunk of `sampleCount` frames in `format`, or -1 when it does not fit in a signed
    // 32-bit count (the renderer's byte counters) or the records are missing.
    static std::int64_t ChunkBytes(const Proc::AudioDataFormat& format, std::uint32_t sampleCount);
};

} // namespace Kelbry::Player
