// The stream formats the player hands to the plug-in, and what follows from them.
#pragma once

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "engine/IDataAudio.h"

namespace Kelbry::Play {

// One row per sample format the plug-in plays, indexed by Proc::AudioSampleFormatIndex. Read one
// way to build chunks, the other way to write WAV headers and to recognise silence.
struct SampleFormatRow {
    std::int32_t bitsPerSample;
    // The byte silence is made of: unsigned 8-bit centres on 128, the others on 0.
    unsigned char silenceByte;
    bool isFloat;
    const char* name;
};

constexpr SampleFormatRow SampleFormatRows[] = {
    {8, 0x80, false, "unsigned 8-bit"},
    {16, 0x00, false, "signed 16-bit"},
    {32, 0x00, false, "signed 32-bit"},
    {32, 0x00, true, "32-bit float"},
};

// Channel counts and rates the plug-in plays.
constexpr unsigned MinChannels = 1;
constexpr unsigned MaxChannels = 8;
constexpr std::uint32_t MinSampleRate = 1000;
constexpr std::uint32_t MaxSampleRate = 768000;

// Every stream the player decodes is delivered in this format, little-endian and interleaved.
struct StreamFormat {
    std::uint32_t sampleRate = 0;
    Proc::AudioSampleFormatIndex sampleFormat = Proc::SampleFormatS16;
    unsigned channels = 0;
    // The speakers the channels are for, as WAVE_FORMAT_EXTENSIBLE's mask (bit 0 front left,
    // bit 1 front right, bit 2 front centre, ...); 0 when the source does not say.
    std::uint32_t channelMask = 0;

    const SampleFormatRow& Row() const { return SampleFormatRows[sampleFormat]; }
    unsigned BytesPerSample() const { return unsigned(Row().bitsPerSample) / 8; }
    unsigned BytesPerFrame() const { return BytesPerSample() * channels; }

    bool operator==(const StreamFormat& other) const {
        return sampleRate == other.sampleRate && sampleFormat == other.sampleFormat &&
               channels == other.channels;
    }
    // "44100 Hz, 2 channels, signed 16-bit"
    std::string Describe() const {
        return std::to_string(sampleRate) + " Hz, " + std::to_string(channels) +
               (channels == 1 ? " channel, " : " channels, ") + Row().name;
    }

    // Microseconds of `frames` frames, rounded down.
    std::int64_t FramesToUs(std::int64_t frames) const {
        return std::int64_t(double(frames) * 1e6 / sampleRate);
    }
};

// The frame `seconds` into a stream at `rate`, rounded: 0 before the start, and at most MaxFrame,
// so that a time past any stream's end stays past it and no conversion overflows.
constexpr std::int64_t MaxFrame = std::int64_t(1) << 53;
inline std::int64_t SecondsToFrames(double seconds, std::uint32_t rate) {
    const double frames = std::round(seconds * double(rate));
    if (!(frames > 0)) {
        return 0; // NaN too
    }
    return frames >= double(MaxFrame) ? MaxFrame : std::int64_t(frames);
}

// An error the player reports as one line on standard error before it exits with status 1.
class PlayError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace Kelbry::Play
