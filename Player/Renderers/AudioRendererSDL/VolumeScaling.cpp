// Each format's loop is plain arithmetic on one sample at a time that the compiler vectorises:
// samples are read and written through memcpy, which compiles to plain loads and stores and lets
// a ring position of any alignment through. On x86-64 each loop is built twice, for AVX2 and for
// the baseline's 128-bit vectors, and the loader picks the one the processor runs.
#include "VolumeScaling.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "SampleFormats.h"

namespace Kelbry::Player {
namespace {

// Not in the sanitizer builds: the loader runs a clone's resolver while it relocates the library,
// before ThreadSanitizer's runtime is set up, and the process dies there.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__ELF__) &&         \
    !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define KELBRY_SCALING_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KELBRY_SCALING_CLONES
#endif

KELBRY_SCALING_CLONES
void ScaleU8(int level, const unsigned char* __restrict source, unsigned char* __restrict out,
             std::size_t count) {
    // As for 16-bit samples below, on the sample's distance from 128.
    if (level >= MaxVolumeLevel) {
        std::memcpy(out, source, count);
        return;
    }
    const auto factor = std::uint16_t(level * (65536 / MaxVolumeLevel));
    for (std::size_t i = 0; i < count; ++i) {
        const auto centred = std::int16_t(int(source[i]) - 128);
        const auto magnitude = std::uint16_t(centred < 0 ? -int(centred) : int(centred));
        const auto part = std::uint16_t((std::uint32_t(magnitude) * factor) >> 16);
        out[i] = std::uint8_t(128 + (centred < 0 ? -int(part) : int(part)));
    }
}

KELBRY_SCALING_CLONES
void ScaleS16(int level, const unsigned char* __restrict source, unsigned char* __restrict out,
              std::size_t count) {
    // The magnitude times level / 128 as the high half of a 16-bit product, rounded down; the
    // sign put back after, so that the quotient rounds toward zero. The magnitude of −32768
    // is 32768, which the unsigned half still holds.
    // Full volume, whose factor 65536 takes 17 bits, is the sample itself.
    if (level >= MaxVolumeLevel) {
        std::memcpy(out, source, 2 * count);
        return;
    }
    const auto factor = std::uint16_t(level * (65536 / MaxVolumeLevel));
    for (std::size_t i = 0; i < count; ++i) {
        std::int16_t sample;
        std::memcpy(&sample, source + 2 * i, sizeof sample);
        const auto magnitude = std::uint16_t(sample < 0 ? -int(sample) : int(sample));
        const auto part = std::uint16_t((std::uint32_t(magnitude) * factor) >> 16);
        const auto scaled = std::int16_t(sample < 0 ? -int(part) : int(part));
        std::memcpy(out + 2 * i, &scaled, sizeof scaled);
    }
}

KELBRY_SCALING_CLONES
void ScaleS32(int level, const unsigned char* __restrict source, unsigned char* __restrict out,
              std::size_t count) {
    // In double: a sample times a level needs at most 38 bits, the factor level / 128 is exact,
    // and the conversion back rounds toward zero, as the integer division would.
    const double factor = double(level) / MaxVolumeLevel;
    for (std::size_t i = 0; i < count; ++i) {
        std::int32_t sample;
        std::memcpy(&sample, source + 4 * i, sizeof sample);
        const auto scaled = static_cast<std::int32_t>(double(sample) * factor);
        std::memcpy(out + 4 * i, &scaled, sizeof scaled);
    }
}

KELBRY_SCALING_CLONES
void ScaleF32(int level, const unsigned char* __restrict source, unsigned char* __restrict out,
              std::size_t count) {
    const float volume = float(level);
    const float unit = 1.0f / MaxVolumeLevel;
    constexpr std::uint32_t InfinityBits = 0x7F800000u;
    for (std::size_t i = 0; i < count; ++i) {
        float sample;
        std::memcpy(&sample, source + 4 * i, sizeof sample);
        // Adding +0 turns −0 into +0, as mixing into silence does.
        const float scaled = sample * volume * unit + 0.0f;
        // An infinity's pattern less one is the largest finite float of its sign.
        std::uint32_t bits;
        std::memcpy(&bits, &scaled, sizeof bits);
        bits -= std::uint32_t((bits & 0x7FFFFFFFu) == InfinityBits);
        std::memcpy(out + 4 * i, &bits, sizeof bits);
    }
}

} // namespace

void ScaleToVolume(int sampleFormat, int level, const unsigned char* source, unsigned char* out,
                   unsigned length) {
    if (length == 0) {
        return;
    }
    const SampleFormatInfo* format = FindSampleFormat(sampleFormat);
    const unsigned char silence = format != nullptr ? format->silenceByte : 0;
    if (format == nullptr || level <= 0) {
        std::memset(out, silence, length);
        return;
    }
    if (level > MaxVolumeLevel) {
        level = MaxVolumeLevel;
    }
    const unsigned sampleBytes = unsigned(format->bitsPerSample) / 8;
    const unsigned count = length / sampleBytes;
    switch (sampleFormat) {
    case 0:
        ScaleU8(level, source, out, count);
        break;
    case 1:
        ScaleS16(level, source, out, count);
        break;
    case 2:
        ScaleS32(level, source, out, count);
        break;
    case 3:
        ScaleF32(level, source, out, count);
        break;
    default:
        break;
    }
    std::memset(out + count * sampleBytes, silence, length - count * sampleBytes);
}

} // namespace Kelbry::Player
