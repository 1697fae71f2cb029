// A track being decoded into the stream formats the plug-in plays: what the player's decode
// thread reads samples from, whichever reader is behind it (the player's own WAV reader, or
// FFmpeg's libraries in the decoder module).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decode/PlayFormat.h"
#include "decode/ReplayGain.h"
#include "decode/TrackTags.h"

namespace Kelbry::Play {

// One open track. Read and Seek are used by one thread at a time (the decode-ahead thread once
// playback runs); the description (name, format, length, seekability, notes) is fixed when the
// track opens, or when ConvertTo changes it, and may be read from any thread in between.
class TrackDecoder {
public:
    virtual ~TrackDecoder() = default;

    virtual const std::string& Name() const = 0;
    // The format Read gives: the decoded one, or what it is converted to.
    virtual const StreamFormat& Format() const = 0;
    // Frames in the track as its container gives them (at the played rate), or -1 when it does
    // not tell.
    virtual std::int64_t TotalFrames() const = 0;
    virtual bool Seekable() const = 0;
    // The encoding, as in "FLAC" or "PCM".
    virtual const std::string& CodecName() const = 0;
    // How the file's encoding is changed to play ("24-bit PCM plays as signed 32-bit", or for a
    // conversion "NAME: 1000000 Hz converted to 768000 Hz"), or empty when it plays as stored.
    virtual const std::string& ConversionNote() const = 0;
    // What the file's tags say it is, and the levels they ask for (ReplayGain).
    virtual const TrackTags& Tags() const = 0;
    virtual const ReplayGainTags& GainTags() const = 0;
    // The decoded format a conversion starts from ("1000000 Hz, 1 channel, signed 16-bit"), or
    // empty when Read gives the samples as decoded.
    virtual std::string ConvertedFrom() const = 0;

    // From now on Read gives `target`, converted through libswresample unless it is the format
    // played already (then the samples stay as they are, bit for bit). Positions (TotalFrames,
    // Seek) are at the target's rate from then on. Call before the first Read or after a Seek.
    // Throws PlayError when the conversion cannot be set up.
    virtual void ConvertTo(const StreamFormat& target) = 0;
    // Decodes up to `frames` frames into `out`, which holds frames × Format().BytesPerFrame()
    // bytes. Returns the frames decoded; fewer than asked only at the end of the track. A
    // damaged stretch is skipped with a warning (see TakeWarnings); throws PlayError when
    // decoding cannot go on.
    virtual std::size_t Read(unsigned char* out, std::size_t frames) = 0;
    // Moves to `frame` (clamped to the track). Throws PlayError when the input cannot seek.
    virtual void Seek(std::int64_t frame) = 0;
    // Warnings since the last call: damaged data skipped, a file that ends early. Same thread
    // as Read.
    virtual std::vector<std::string> TakeWarnings() = 0;
};

} // namespace Kelbry::Play
