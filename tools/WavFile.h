// WAV files in the player's stream formats, and the rendered WAV made from SDL's disk output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "PlayFormat.h"

namespace Kelbry::Play {

// The header of a WAV file whose data chunk holds `dataBytes` bytes in `format`: a plain PCM
// header for 8- and 16-bit mono and stereo, WAVE_FORMAT_EXTENSIBLE otherwise (and a fact chunk
// for float), as readers expect. Throws PlayError when `dataBytes` is too large for a WAV file.
std::vector<unsigned char> WavHeader(const StreamFormat& format, std::uint64_t dataBytes);

// Bytes [begin, end) of a file.
struct ByteRange {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// The frames of `file` (`size` bytes of frames of `frameBytes` bytes) from the first one that
// holds a byte other than `silenceByte` to the last one that does; empty when all are silent.
// Throws PlayError on a read error.
ByteRange FindSoundRange(std::FILE* file, std::uint64_t size, std::size_t frameBytes,
                         unsigned char silenceByte);

// Writes `wavPath` as a WAV in `format` holding the frames of `rawPath` from the first sound to
// the last: without the silence a device plays before playback starts and after it ends. Returns
// the frames written. Throws PlayError naming the file on any I/O failure.
std::uint64_t WriteTrimmedWav(const std::string& rawPath, const std::string& wavPath,
                              const StreamFormat& format);

} // namespace Kelbry::Play
