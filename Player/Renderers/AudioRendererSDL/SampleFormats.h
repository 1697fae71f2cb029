// The sample formats the plug-in plays, indexed as chunks and sound buffers report them.
#pragma once

#include <cstdint>

namespace Kelbry::Player {

struct SampleFormatInfo {
    std::int32_t bitsPerSample;
    // The byte that makes up silence: unsigned 8-bit centres on 128, the signed and float
    // formats on 0.
    unsigned char silenceByte;
};

// Index 0 unsigned 8-bit, 1 signed 16-bit, 2 signed 32-bit, 3 32-bit float; little-endian,
// interleaved.
constexpr int SampleFormatCount = 4;
constexpr SampleFormatInfo SampleFormatTable[SampleFormatCount] = {
    {8, 0x80},
    {16, 0x00},
    {32, 0x00},
    {32, 0x00},
};

// The table row of `index`, or null for an index the plug-in cannot play.
constexpr const SampleFormatInfo* FindSampleFormat(std::int32_t index) {
    return index >= 0 && index < SampleFormatCount ? &SampleFormatTable[index] : nullptr;
}

// Channel counts a stream may have.
constexpr unsigned MinChannels = 1;
constexpr unsigned MaxChannels = 8;

} // namespace Kelbry::Player
