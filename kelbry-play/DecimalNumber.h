// Numbers as the player reads them from its command line and its commands.
#pragma once

#include <optional>
#include <string>

namespace Kelbry::Play {

// A decimal number that fills the whole of `text` ("12", "-5", "2.5", "1e3"), finite; nothing
// for anything else, hexadecimal ("0x10"), "inf" and "nan" among them.
std::optional<double> ParseDecimal(const std::string& text);

} // namespace Kelbry::Play
