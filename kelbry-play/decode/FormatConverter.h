// Converts decoded audio into another stream format through FFmpeg's libswresample: a rate the
// plug-in does not play, more channels than it plays, a sample format it has no row for, or the
// format a play list or a rendered file has been given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decode/PlayFormat.h"

struct SwrContext;

namespace Kelbry::Play {

// Samples as a decoder gives them.
struct DecodedFormat {
    int sampleFormat = -1; // an AVSampleFormat, packed or planar
    std::uint32_t sampleRate = 0;
    unsigned channels = 0;
    // The speakers, as FFmpeg's native channel bits (WAVE_FORMAT_EXTENSIBLE's); 0 when the
    // source does not say.
    std::uint64_t channelMask = 0;
};

// One conversion, from one decoded format to one played format, for one track; used by one
// thread at a time (the decoder's).
class FormatConverter {
public:
    // The played format nearest `from`: a rate outside MinSampleRate to MaxSampleRate clamped to
    // the nearer end (1 MHz plays at 768 kHz), more than MaxChannels channels downmixed to 7.1, and
    // a sample format the plug-in has no row for taken to the nearest without losing precision
    // where one exists (double to 32-bit float, 64-bit integers to signed 32-bit). Throws PlayError
    // for a sample format FFmpeg itself cannot convert.
    static StreamFormat Nearest(const DecodedFormat& from);
    // True when the plug-in plays `from` as it is, without a converter.
    static bool Playable(const DecodedFormat& from);
    // "1000000 Hz, 1 channel, signed 16-bit", as StreamFormat::Describe words a played format.
    static std::string DescribeDecoded(const DecodedFormat& format);
    // What a conversion changes, in words: "1000000 Hz converted to 768000 Hz", "12 channels
    // downmixed to 8 (7.1)", "signed 64-bit converted to signed 32-bit", joined by ", ".
    static std::string Describe(const DecodedFormat& from, const StreamFormat& to);

    // Sets libswresample up with its defaults (the same filter ffmpeg's own -ar uses) and
    // FFmpeg's standard downmix matrix. Throws PlayError naming both formats when it cannot.
    FormatConverter(const DecodedFormat& from, const StreamFormat& to);
    ~FormatConverter();
    FormatConverter(const FormatConverter&) = delete;
    FormatConverter& operator=(const FormatConverter&) = delete;

    const StreamFormat& Output() const { return to; }
    // Converts `frames` frames: `planes` holds one pointer per channel for a planar format, else
    // one to the interleaved samples. The result waits for Take.
    void Push(const std::uint8_t* const* planes, int frames);
    // The input has ended: what the resampler holds back is converted too.
    void Flush();
    // Frames converted and not yet taken.
    std::size_t Available() const { return (pending.size() - taken) / to.BytesPerFrame(); }
    // Moves up to `frames` converted frames into `out`; the number moved.
    std::size_t Take(unsigned char* out, std::size_t frames);
    // Forgets the input so far and what was converted from it, as after a seek.
    void Reset();

private:
    // Converts `frames` frames of input (null: the resampler's last samples) into `pending`.
    int Convert(const std::uint8_t* const* planes, int frames);

    const DecodedFormat from;
    const StreamFormat to;
    SwrContext* context = nullptr;
    std::vector<unsigned char> pending; // converted bytes; those before `taken` were taken
    std::size_t taken = 0;
};

} // namespace Kelbry::Play
