// Formats and the bounds they break, in words: the reasons a host reads when a stream is refused.
#pragma once

#include <cstdint>
#include <string>

#include "../../../engine/IDataAudio.h"

namespace Kelbry::Player {

// "s16 (index 1, 16 bits), 2 channels, 44100 Hz"; an index outside the table is named by its
// number alone.
std::string DescribeFormat(std::int32_t sampleFormat, std::int32_t bitsPerSample, unsigned channels,
                           std::uint32_t sampleRate);
// The same for a chunk's format record; one without its sample-format or channel-layout record
// says so.
std::string DescribeFormat(const Proc::AudioDataFormat& format);

// "<what> <value> is outside <low> to <high>".
std::string OutsideBounds(const char* what, std::int64_t value, std::int64_t low,
                          std::int64_t high);

} // namespace Kelbry::Player
