#include "DecimalNumber.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace Kelbry::Play {

std::optional<double> ParseDecimal(const std::string& text) {
    // strtod also reads hexadecimal, "inf" and "nan": only what a decimal number is made of gets
    // that far.
    if (text.empty() || text.find_first_not_of("+-0123456789.eE") != std::string::npos) {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

} // namespace Kelbry::Play
