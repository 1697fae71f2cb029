// Where the samples of a RIFF or RF64 WAVE file are and what they are, read from its chunks: the
// part of the player's own WAV reader that decides whether it takes a file at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "decode/ByteSource.h"
#include "decode/PlayFormat.h"

namespace Kelbry::Play {

struct WavLayout {
    // How a sample is stored; every one plays in `format` (24-bit as signed 32-bit, 64-bit float
    // as 32-bit float).
    enum class Stored { U8, S16, S24, S32, F32, F64 };
    Stored stored = Stored::S16;
    unsigned storedBytesPerFrame = 0;
    StreamFormat format;
    std::uint64_t dataOffset = 0;
    std::uint64_t dataBytes = 0; // a whole number of frames
    // The LIST INFO tags under the names the player looks them up by ("title", "artist",
    // "album", "track", "date"), the last of each name in the file.
    std::vector<std::pair<std::string, std::string>> tags;

    std::int64_t Frames() const { return std::int64_t(dataBytes / storedBytesPerFrame); }
};

// The layout of the WAVE file `source` holds, or nothing when the reader does not take it. It
// takes integer PCM of 8, 16, 24 and 32 bits and IEEE float of 32 and 64 bits, plain or
// WAVE_FORMAT_EXTENSIBLE, in a RIFF or RF64 file whose chunks all lie within it, at 1 to 8
// channels and rates the plug-in plays; it gives what FFmpeg's demuxer and PCM decoders give
// for such a file, and leaves everything else to FFmpeg: other encodings, big-endian RIFX,
// Wave64 and BW64, odd block sizes, a data chunk cut short, more than one data chunk or format,
// tags it does not read (ID3, bext), and data that may hide a compressed stream (a DTS or
// IEC 61937 sync word near the start, which FFmpeg's probe would decode as such).
std::optional<WavLayout> ReadWavLayout(const ByteSource& source);

} // namespace Kelbry::Play
