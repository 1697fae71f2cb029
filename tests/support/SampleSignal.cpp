/*
 * Produces test signals whose samples are computed from their index alone, so any stretch can be
 * regenerated on its own. CounterSignal asks SampleBytes for the width, which also rejects an
 * unknown format, then writes the bits from SampleBits one byte at a time.
 */
#include "SampleSignal.h"

#include <cstring>
#include <stdexcept>

#include "Player/Renderers/AudioRendererSDL/SampleFormats.h"

namespace Kelbry::Player::Test {
namespace {

const SampleFormatInfo& InfoOf(std::int32_t formatIndex) {
    const SampleFormatInfo* info = FindSampleFormat(formatIndex);
    if (info == nullptr) {
        throw std::invalid_argument("no such sample format: " + std::to_string(formatIndex));
    }
    return *info;
}

// The sample's bits as an unsigned value of the format's width.
std::uint32_t SampleBits(std::int32_t formatIndex, std::size_t sample) {
    const auto k = static_cast<std::uint32_t>(sample);
    switch (formatIndex) {
    case 0:
        // The odd multiplier visits all 256 values before repeating: k = 0 gives 1, k = 51 gives
        // 0, k = 179 gives 0x80.
        return (k * 5u + 1u) & 0xFFu;
    case 1:
        return (k * 7919u + 1u) & 0xFFFFu;
    case 2:
        return k * 2654435761u + 1u;
    default: {
        // k = 0 gives −1, 2000 gives 0, 4000 gives 1, and 4001 starts again at −1.
        const float value = static_cast<float>(static_cast<int>(k % 4001u) - 2000) / 2000.0f;
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        return bits;
    }
    }
}

} // namespace

std::size_t SampleBytes(std::int32_t formatIndex) {
    return static_cast<std::size_t>(InfoOf(formatIndex).bitsPerSample) / 8;
}

unsigned char SilenceByte(std::int32_t formatIndex) {
    return InfoOf(formatIndex).silenceByte;
}

std::vector<unsigned char> CounterSignal(std::int32_t formatIndex, std::size_t bytes,
                                         std::size_t firstSample) {
    const std::size_t width = SampleBytes(formatIndex);
    if (bytes % width != 0) {
        throw std::invalid_argument("not a whole number of samples: " + std::to_string(bytes));
    }
    std::vector<unsigned char> signal(bytes);
    for (std::size_t i = 0; i < bytes / width; ++i) {
        const std::uint32_t bits = SampleBits(formatIndex, firstSample + i);
        for (std::size_t b = 0; b < width; ++b) {
            // Shifting makes the order independent of the host: 16-bit sample 1 is 0x1EF0, stored
            // as F0, 1E.
            signal[i * width + b] = static_cast<unsigned char>(bits >> (8 * b));
        }
    }
    return signal;
}

} // namespace Kelbry::Player::Test
