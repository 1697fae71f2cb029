// At full volume SDL's mix of a sample into the format's silence gives the sample back, in all
// four formats. The buffer's callback copies instead of mixing at that level; these cases are
// what makes the copy the same sound.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

namespace {

template <class Sample>
std::vector<Sample> MixedAtFullVolume(const std::vector<Sample>& samples, SDL_AudioFormat format,
                                      Sample silence) {
    std::vector<Sample> mixed(samples.size(), silence);
    SDL_MixAudioFormat(reinterpret_cast<Uint8*>(mixed.data()),
                       reinterpret_cast<const Uint8*>(samples.data()), format,
                       static_cast<Uint32>(samples.size() * sizeof(Sample)), SDL_MIX_MAXVOLUME);
    return mixed;
}

// Bit for bit, so that a float's sign or payload counts too.
template <class Sample>
void ExpectIdentity(const std::vector<Sample>& samples, SDL_AudioFormat format, Sample silence) {
    const std::vector<Sample> mixed = MixedAtFullVolume(samples, format, silence);
    ASSERT_EQ(mixed.size(), samples.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::memcmp(&mixed[i], &samples[i], sizeof(Sample)) != 0 && differing++ < 5) {
            ADD_FAILURE() << "sample " << +samples[i] << " mixes to " << +mixed[i];
        }
    }
    EXPECT_EQ(differing, 0u);
}

TEST(FullVolumeMix, UnsignedEightBitIntoItsSilenceIsACopy) {
    std::vector<Uint8> samples;
    for (int value = 0; value < 256; ++value) {
        samples.push_back(static_cast<Uint8>(value));
    }
    ExpectIdentity<Uint8>(samples, AUDIO_U8, 0x80);
}

TEST(FullVolumeMix, SignedSixteenBitIsACopy) {
    std::vector<Sint16> samples;
    for (int value = -32768; value <= 32767; ++value) {
        samples.push_back(static_cast<Sint16>(value));
    }
    ExpectIdentity<Sint16>(samples, AUDIO_S16LSB, 0);
}

TEST(FullVolumeMix, SignedThirtyTwoBitIsACopy) {
    std::vector<Sint32> samples = {
        std::numeric_limits<Sint32>::min(),     std::numeric_limits<Sint32>::min() + 1, -1, 0, 1,
        std::numeric_limits<Sint32>::max() - 1, std::numeric_limits<Sint32>::max()};
    for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 65521) {
        samples.push_back(static_cast<Sint32>(static_cast<std::uint32_t>(bits)));
    }
    ExpectIdentity<Sint32>(samples, AUDIO_S32LSB, 0);
}

// Every sign and exponent, subnormals included, up to FLT_MAX / 128: SDL scales by 128 and back,
// so only larger magnitudes (over 2.6e36, far outside full scale) are clamped. −0 comes out as
// +0, the same sound, and is left out of the bitwise comparison.
TEST(FullVolumeMix, FloatWithinScaleIsACopy) {
    const float limit = std::numeric_limits<float>::max() / SDL_MIX_MAXVOLUME;
    std::vector<float> samples;
    for (std::uint64_t bits = 1; bits < 0x7F800000u; bits += 997) {
        float value = 0;
        const auto pattern = static_cast<std::uint32_t>(bits);
        std::memcpy(&value, &pattern, sizeof value);
        if (value <= limit) {
            samples.push_back(value);
            samples.push_back(-value);
        }
    }
    for (float value : {0.0f, 1.0f, -1.0f, 0.5f, std::numeric_limits<float>::denorm_min(),
                        std::numeric_limits<float>::min(), limit}) {
        samples.push_back(value);
    }
    ExpectIdentity<float>(samples, AUDIO_F32LSB, 0.0f);

    const std::vector<float> negativeZero = MixedAtFullVolume<float>({-0.0f}, AUDIO_F32LSB, 0.0f);
    EXPECT_EQ(negativeZero[0], 0.0f);
}

} // namespace
