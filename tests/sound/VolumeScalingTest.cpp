// The callback's volume scaling, sample by sample and bit for bit, against the scaling worked out
// here one sample at a time, at every level and for every format; and that scaling against SDL's
// own mixer into silence, which it replaces.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "Player/Renderers/AudioRendererSDL/SampleFormats.h"
#include "Player/Renderers/AudioRendererSDL/VolumeScaling.h"

namespace {

using Kelbry::Player::MaxVolumeLevel;
using Kelbry::Player::ScaleToVolume;
using Bytes = std::vector<unsigned char>;

// One sample scaled as documented, with the arithmetic spelled out: 64-bit products and C++'s
// division, which rounds toward zero.
std::uint8_t ReferenceU8(std::uint8_t sample, int level) {
    return std::uint8_t(128 + (std::int64_t(sample) - 128) * level / 128);
}

std::int16_t ReferenceS16(std::int16_t sample, int level) {
    return std::int16_t(std::int64_t(sample) * level / 128);
}

std::int32_t ReferenceS32(std::int32_t sample, int level) {
    return std::int32_t(std::int64_t(sample) * level / 128);
}

float ReferenceF32(float sample, int level) {
    if (level == 0) {
        return 0.0f;
    }
    const float product = sample * float(level); // rounded to float here
    float scaled = product / 128.0f;             // exact: a power of two
    if (scaled == 0.0f) {
        return 0.0f; // +0, whatever the sign
    }
    if (std::isinf(scaled)) {
        return scaled > 0 ? FLT_MAX : -FLT_MAX;
    }
    return scaled;
}

struct FormatCase {
    int index;
    SDL_AudioFormat sdl;
    unsigned sampleBytes;
    const char* name;
};

void PrintTo(const FormatCase& format, std::ostream* out) {
    *out << format.name;
}

const FormatCase Formats[] = {
    {0, AUDIO_U8, 1, "u8"},
    {1, AUDIO_S16LSB, 2, "s16"},
    {2, AUDIO_S32LSB, 4, "s32"},
    {3, AUDIO_F32LSB, 4, "f32"},
};

template <class Sample> Bytes AsBytes(const std::vector<Sample>& samples) {
    Bytes bytes(samples.size() * sizeof(Sample));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

// Every 8- and 16-bit sample; for the 32-bit formats, the extremes and a spread of patterns over
// the whole range (for floats every sign and exponent: subnormals, values beyond FLT_MAX / 128
// whose products overflow, infinities, NaNs, −0).
Bytes Samples(const FormatCase& format) {
    if (format.index == 0) {
        std::vector<std::uint8_t> samples;
        for (int value = 0; value < 256; ++value) {
            samples.push_back(std::uint8_t(value));
        }
        return AsBytes(samples);
    }
    if (format.index == 1) {
        std::vector<std::int16_t> samples;
        for (int value = -32768; value <= 32767; ++value) {
            samples.push_back(std::int16_t(value));
        }
        return AsBytes(samples);
    }
    std::vector<std::uint32_t> patterns = {0x00000000u, 0x80000000u, 0x7FFFFFFFu, 0x80000001u,
                                           0xFFFFFFFFu, 0x00000001u, 0x7F800000u, 0xFF800000u,
                                           0x7FC00000u, 0x7F7FFFFFu, 0xFF7FFFFFu, 0x3F800000u,
                                           0xBF800000u, 0x00000080u, 0xFFFFFF80u, 0xFFFFFF7Fu};
    for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 65521) {
        patterns.push_back(std::uint32_t(bits));
    }
    return AsBytes(patterns);
}

Bytes Reference(const FormatCase& format, const Bytes& source, int level) {
    Bytes out(source.size());
    for (std::size_t at = 0; at + format.sampleBytes <= source.size(); at += format.sampleBytes) {
        const unsigned char* in = source.data() + at;
        unsigned char* to = out.data() + at;
        if (format.index == 0) {
            *to = ReferenceU8(*in, level);
        } else if (format.index == 1) {
            std::int16_t s;
            std::memcpy(&s, in, 2);
            s = ReferenceS16(s, level);
            std::memcpy(to, &s, 2);
        } else if (format.index == 2) {
            std::int32_t s;
            std::memcpy(&s, in, 4);
            s = ReferenceS32(s, level);
            std::memcpy(to, &s, 4);
        } else {
            float s;
            std::memcpy(&s, in, 4);
            s = ReferenceF32(s, level);
            std::memcpy(to, &s, 4);
        }
    }
    return out;
}

Bytes Scaled(const FormatCase& format, const Bytes& source, int level) {
    Bytes out(source.size(), 0x5A);
    ScaleToVolume(format.index, level, source.data(), out.data(), unsigned(source.size()));
    return out;
}

std::string SampleText(const FormatCase& format, const Bytes& bytes, std::size_t index) {
    std::uint32_t pattern = 0;
    std::memcpy(&pattern, bytes.data() + index * format.sampleBytes, format.sampleBytes);
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*x", int(2 * format.sampleBytes), unsigned(pattern));
    return text;
}

// Success when `actual` and `expected` hold the same samples bit for bit; otherwise names the
// first sample of `source` that differs and what each gave.
::testing::AssertionResult SameSamples(const FormatCase& format, int level, const Bytes& source,
                                       const Bytes& actual, const Bytes& expected) {
    for (std::size_t index = 0; index * format.sampleBytes < actual.size(); ++index) {
        const std::size_t at = index * format.sampleBytes;
        const std::size_t bytes = std::min<std::size_t>(format.sampleBytes, actual.size() - at);
        if (std::memcmp(actual.data() + at, expected.data() + at, bytes) != 0) {
            return ::testing::AssertionFailure() << format.name << " at level " << level
                                                 << ": sample " << SampleText(format, source, index)
                                                 << " gives " << SampleText(format, actual, index)
                                                 << ", not " << SampleText(format, expected, index);
        }
    }
    return ::testing::AssertionSuccess();
}

class VolumeScaling : public ::testing::TestWithParam<FormatCase> {};

TEST_P(VolumeScaling, MatchesTheReferenceBitForBitAtEveryLevel) {
    const FormatCase format = GetParam();
    const Bytes source = Samples(format);
    for (int level = 0; level <= MaxVolumeLevel; ++level) {
        ASSERT_TRUE(SameSamples(format, level, source, Scaled(format, source, level),
                                Reference(format, source, level)));
    }
}

// What the callback did before: SDL's mixer into the format's silence. The reference is the same
// sound, bit for bit, at every level.
TEST_P(VolumeScaling, ReferenceIsWhatSdlsMixerGivesIntoSilence) {
    const FormatCase format = GetParam();
    const Bytes source = Samples(format);
    const unsigned char silence = Kelbry::Player::SampleFormatTable[format.index].silenceByte;
    for (int level = 0; level <= MaxVolumeLevel; level += level < 4 || level > 124 ? 1 : 7) {
        Bytes mixed(source.size(), silence);
        SDL_MixAudioFormat(mixed.data(), source.data(), format.sdl, Uint32(source.size()), level);
        ASSERT_TRUE(SameSamples(format, level, source, mixed, Reference(format, source, level)))
            << "SDL's mixer, then the reference";
    }
}

// A ring position may lie anywhere, and a part may end inside a sample: every offset of source and
// destination, every length around a vector's width, the bytes after the last whole sample
// silenced and nothing written past the end.
TEST_P(VolumeScaling, AnyAlignmentAndLength) {
    const FormatCase format = GetParam();
    const Bytes samples = Samples(format);
    const unsigned char silence = Kelbry::Player::SampleFormatTable[format.index].silenceByte;
    const int level = 77;
    const std::size_t from = std::min<std::size_t>(4096, samples.size() - 200);
    for (unsigned sourceOffset = 0; sourceOffset < 8; ++sourceOffset) {
        for (unsigned outOffset = 0; outOffset < 8; ++outOffset) {
            for (unsigned length = 0; length < 140; length += 1 + length / 16) {
                // A byte more than the part: even an empty part has an address for memcpy.
                Bytes source(sourceOffset + length + 1);
                std::memcpy(source.data() + sourceOffset, samples.data() + from, length);
                source.pop_back();
                Bytes out(outOffset + length + 16, 0x5A);
                ScaleToVolume(format.index, level, source.data() + sourceOffset,
                              out.data() + outOffset, length);
                const Bytes part(source.begin() + sourceOffset, source.end());
                Bytes expected = Reference(format, part, level);
                const unsigned whole = length / format.sampleBytes * format.sampleBytes;
                std::fill(expected.begin() + whole, expected.end(), silence);
                const Bytes written(out.begin() + outOffset, out.begin() + outOffset + length);
                ASSERT_EQ(written, expected)
                    << format.name << ", source at +" << sourceOffset << ", out at +" << outOffset
                    << ", " << length << " bytes";
                for (unsigned i = 0; i < outOffset; ++i) {
                    ASSERT_EQ(out[i], 0x5A) << "a byte before the block was written";
                }
                for (std::size_t i = outOffset + length; i < out.size(); ++i) {
                    ASSERT_EQ(out[i], 0x5A) << "a byte after the block was written";
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, VolumeScaling, ::testing::ValuesIn(Formats),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                             return std::string(info.param.name);
                         });

// Levels outside 0..128 act as the nearest end; an index outside the table writes zeros.
TEST(VolumeScalingEdges, LevelsOutsideTheScaleAndUnknownFormats) {
    const std::vector<std::int16_t> samples = {-32768, -1, 0, 1, 12345, 32767};
    const Bytes source = AsBytes(samples);
    Bytes out(source.size());
    ScaleToVolume(1, 500, source.data(), out.data(), unsigned(source.size()));
    EXPECT_EQ(out, source);
    ScaleToVolume(1, -3, source.data(), out.data(), unsigned(source.size()));
    EXPECT_EQ(out, Bytes(source.size(), 0));
    Bytes u8(4, 0x11);
    ScaleToVolume(0, 0, source.data(), u8.data(), 4);
    EXPECT_EQ(u8, Bytes(4, 0x80)) << "unsigned 8-bit silence is 0x80";
    for (int index : {-1, 4, 99}) {
        Bytes unknown(4, 0x11);
        ScaleToVolume(index, 64, source.data(), unknown.data(), 4);
        EXPECT_EQ(unknown, Bytes(4, 0)) << "format index " << index;
    }
}

} // namespace
