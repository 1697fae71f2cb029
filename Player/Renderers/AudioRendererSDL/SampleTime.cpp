#include "SampleTime.h"

#include <cmath>

namespace Kelbry::Player {

bool TruncateToTime(double value, std::int64_t* time) {
    // 2^63 is exactly representable; every double below it and at or above -2^63 converts.
    constexpr double Limit = 9223372036854775808.0;
    if (!std::isfinite(value) || value >= Limit || value < -Limit) {
        return false;
    }
    *time = std::int64_t(value);
    return true;
}

long long SampleToTime(unsigned int samples, unsigned int rate) {
    std::int64_t time = NoTime;
    TruncateToTime(double(samples) / double(rate) * 1000000.0, &time);
    return time;
}

double SampleToTimeF(unsigned int samples, unsigned int rate) {
    return double(samples) * 1000000.0 / double(rate);
}

} // namespace Kelbry::Player
