// The bytes of WAV file headers in the player's stream formats.
#pragma once

#include <cstdint>
#include <vector>

#include "decode/PlayFormat.h"

namespace Kelbry::Play {

// The header of a WAV file whose data chunk holds `dataBytes` bytes in `format`, followed by the
// data. A plain PCM header for 8- and 16-bit mono and stereo, WAVE_FORMAT_EXTENSIBLE otherwise
// (with the format's channel mask), and a fact chunk for float, as readers expect. A 28-byte
// JUNK chunk right after the RIFF header keeps the room of an RF64 ds64 chunk: a file whose
// sizes pass 4 GiB becomes RF64 by rewriting the header in place. Every header for a format has
// the same length, whatever `dataBytes`, so that a file being written can be given new sizes at
// any time.
std::vector<unsigned char> WavHeader(const StreamFormat& format, std::uint64_t dataBytes);

} // namespace Kelbry::Play
