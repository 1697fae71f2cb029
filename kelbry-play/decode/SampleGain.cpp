/*
 * Multiplies interleaved samples in place by one factor. ApplySampleGain turns the frame count
 * into a sample count and picks a loop by sample format. The integer formats share one template,
 * which scales about a given centre, while float samples get a plain multiplication.
 */
#include "decode/SampleGain.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace Kelbry::Play {

namespace {

// Samples are read and written through memcpy: a chunk's bytes carry no alignment promise.
template <typename Sample>
void ScaleIntegers(unsigned char* bytes, std::size_t count, double factor, double centre) {
    // A double holds every 32-bit integer exactly, so both limits are exact and the cast after the
    // clamp cannot overflow.
    constexpr double Low = double(std::numeric_limits<Sample>::min());
    constexpr double High = double(std::numeric_limits<Sample>::max());
    for (std::size_t i = 0; i < count; ++i) {
        Sample sample;
        std::memcpy(&sample, bytes + i * sizeof sample, sizeof sample);
        // The distance from the centre is scaled, so silence stays silence. An unsigned 8-bit 200
        // at factor 0.5 gives 72 * 0.5 + 128 = 164; at factor 2 it gives 272, which the clamp
        // holds at 255.
        const double scaled = std::nearbyint((double(sample) - centre) * factor + centre);
        sample = Sample(std::clamp(scaled, Low, High));
        std::memcpy(bytes + i * sizeof sample, &sample, sizeof sample);
    }
}

void ScaleFloats(unsigned char* bytes, std::size_t count, double factor) {
    for (std::size_t i = 0; i < count; ++i) {
        float sample;
        std::memcpy(&sample, bytes + i * sizeof sample, sizeof sample);
        sample = float(double(sample) * factor);
        std::memcpy(bytes + i * sizeof sample, &sample, sizeof sample);
    }
}

} // namespace

void ApplySampleGain(unsigned char* samples, std::size_t frames, const StreamFormat& format,
                     double factor) {
    if (factor == 1) {
        return;
    }
    const std::size_t count = frames * format.channels;
    switch (format.sampleFormat) {
    case Proc::SampleFormatU8:
        ScaleIntegers<std::uint8_t>(samples, count, factor, 128);
        break;
    case Proc::SampleFormatS16:
        ScaleIntegers<std::int16_t>(samples, count, factor, 0);
        break;
    case Proc::SampleFormatS32:
        ScaleIntegers<std::int32_t>(samples, count, factor, 0);
        break;
    case Proc::SampleFormatF32:
        ScaleFloats(samples, count, factor);
        break;
    }
}

} // namespace Kelbry::Play
