// Conversions from sample counts, byte counts and doubles to stream time in microseconds.
#pragma once

#include <cstdint>
#include <limits>

#include "../../../interfaces/PluginApi.h"

namespace Kelbry::Player {

// Stream time is signed 64-bit microseconds; this value stands for "no time".
constexpr std::int64_t NoTime = std::numeric_limits<std::int64_t>::min();

// `samples` / `rate` × 1 000 000, divided first, truncated toward zero; NoTime when the result is
// not finite or does not fit.
KELBRY_PLUGIN_API long long SampleToTime(unsigned int samples, unsigned int rate);

// `samples` × 1 000 000 / `rate`, multiplied first, not rounded; infinite or NaN for rate 0.
KELBRY_PLUGIN_API double SampleToTimeF(unsigned int samples, unsigned int rate);

// `value` truncated toward zero into `*time`; false, leaving `*time` alone, when `value` is not
// finite or lies outside the signed 64-bit range.
bool TruncateToTime(double value, std::int64_t* time);

// Microseconds that `bytes` of audio last at `bytesPerSecond`, truncated; 0 for a rate of 0.
inline std::int64_t BytesToTime(std::uint64_t bytes, std::uint64_t bytesPerSecond) {
    return bytesPerSecond == 0 ? 0 : std::int64_t(bytes * 1000000u / bytesPerSecond);
}

} // namespace Kelbry::Player
