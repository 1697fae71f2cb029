/*
 * Checks the format record of a chunk and turns it into the sizes that playback works with.
 * FromChunkFormat asks RefusalOf for a reason first and derives the sizes only when there is none.
 * Matches and ToSoundFormat then read the stored fields, so they are meaningful only after
 * FromChunkFormat has succeeded. ChunkBytes stands apart: it uses no stored state and does its own
 * checks, so it can size a chunk whose format was not accepted.
 */
#include "StreamFormat.h"

#include <cstring>
#include <limits>

#include "FormatText.h"
#include "SampleFormats.h"

namespace Kelbry::Player {

namespace {

// Why the renderer cannot play `format`, or "" when it can.
std::string RefusalOf(const Proc::AudioDataFormat& format) {
    // This comes first because everything below, the refusal text included, reads through both
    // pointers.
    if (!format.sampleFormat || !format.channelLayout) {
        return "the first chunk's format has no sample-format or channel-layout record";
    }
    const SampleFormatInfo* info = FindSampleFormat(format.sampleFormat->format);
    const unsigned channels = format.channelLayout->channels;
    std::string bound;
    // The first bound broken is the one reported. The null test has to lead the chain, since the
    // width test after it reads info.
    if (!info) {
        bound = OutsideBounds("the sample-format index", format.sampleFormat->format, 0,
                              SampleFormatCount - 1);
    } else if (format.sampleFormat->bitsPerSample != info->bitsPerSample) {
        bound = "the format's sample width is " + std::to_string(info->bitsPerSample) + " bits";
    } else if (channels < MinChannels || channels > MaxChannels) {
        bound = OutsideBounds("the channel count", channels, MinChannels, MaxChannels);
    } else if (format.sampleRate < MinSampleRate || format.sampleRate > MaxSampleRate) {
        bound = OutsideBounds("the sample rate", format.sampleRate, MinSampleRate, MaxSampleRate);
    } else {
        return "";
    }
    return "stream format refused: " +
           DescribeFormat(format.sampleFormat->format, format.sampleFormat->bitsPerSample, channels,
                          format.sampleRate) +
           ": " + bound;
}

} // namespace

bool StreamFormat::FromChunkFormat(const Proc::AudioDataFormat& format, StreamFormat* stream,
                                   std::string* why) {
    const std::string refusal = RefusalOf(format);
    if (!refusal.empty()) {
        if (why) {
            *why = refusal;
        }
        return false;
    }
    // Neither the lookup nor the record pointers need another null test here: RefusalOf has just
    // returned "" for the same format.
    const SampleFormatInfo* info = FindSampleFormat(format.sampleFormat->format);
    const unsigned channels = format.channelLayout->channels;
    // Sizes in 64 bits, checked before they are narrowed: within the bounds above a second of
    // the largest stream is 24 576 000 bytes, far inside 32 bits.
    const std::uint64_t frameBytes =
        std::uint64_t(channels) * std::uint32_t(info->bitsPerSample) / 8;
    // For 16-bit stereo at 44100 Hz, a frame is 2 * 16 / 8 = 4 bytes and a second is 176400 bytes.
    const std::uint64_t bytesPerSecond = frameBytes * std::uint64_t(format.sampleRate);
    // Unreachable within the bounds above; kept so that widening a bound cannot overflow.
    if (frameBytes == 0 || bytesPerSecond > std::numeric_limits<std::int32_t>::max()) {
        if (why) {
            *why = "stream format refused: one second of it does not fit in 31 bits";
        }
        return false;
    }
    // The result is built in a local and copied out whole, so a refused format leaves the caller's
    // stream untouched.
    StreamFormat s;
    s.sampleRate = format.sampleRate;
    s.sampleFormat = format.sampleFormat->format;
    s.bitsPerSample = format.sampleFormat->bitsPerSample;
    s.channels = std::uint8_t(channels);
    s.frameBytes = std::uint32_t(frameBytes);
    s.bytesPerSecond = std::uint32_t(bytesPerSecond);
    // The rate is halved before the multiplication so that the half ends on a frame boundary. At
    // 11025 Hz with 4-byte frames this gives 5512 * 4 = 22048, whereas half of the 44100 bytes
    // would be 22050, in the middle of a frame.
    s.halfBytes = std::uint32_t(std::uint64_t(format.sampleRate / 2) * frameBytes);
    s.silenceByte = info->silenceByte;
    *stream = s;
    return true;
}

// Only the source fields are compared, because the sizes and the silence byte follow from them. A
// format with a missing record does not match.
bool StreamFormat::Matches(const Proc::AudioDataFormat& format) const {
    return format.sampleFormat && format.channelLayout && format.sampleRate == sampleRate &&
           format.sampleFormat->format == sampleFormat &&
           format.sampleFormat->bitsPerSample == bitsPerSample &&
           format.channelLayout->channels == channels;
}

SoundFormatDesc StreamFormat::ToSoundFormat() const {
    SoundFormatDesc desc;
    std::memset(&desc, 0, sizeof desc);
    desc.sampleFormat = sampleFormat;
    desc.channels = channels;
    desc.sampleRate = sampleRate;
    desc.blockAlign = std::uint16_t(frameBytes);
    desc.bytesPerSecond = bytesPerSecond;
    desc.bitsPerSample = std::uint16_t(bitsPerSample);
    return desc;
}

std::int64_t StreamFormat::ChunkBytes(const Proc::AudioDataFormat& format,
                                      std::uint32_t sampleCount) {
    // A negative width must be turned away before the cast to unsigned below, which would make it
    // a huge number.
    if (!format.sampleFormat || !format.channelLayout || format.sampleFormat->bitsPerSample < 0) {
        return -1;
    }
    constexpr std::uint64_t Limit = std::numeric_limits<std::int32_t>::max();
    const std::uint64_t samples = std::uint64_t(format.channelLayout->channels) * sampleCount;
    const std::uint64_t sampleBytes = std::uint64_t(format.sampleFormat->bitsPerSample >> 3);
    // No frames, no channels or a width under 8 bits gives an empty chunk of 0 bytes, distinct
    // from the -1 of a refusal.
    if (samples == 0 || sampleBytes == 0) {
        return 0;
    }
    // Called for every chunk: with both factors within Limit the product fits in 64 bits and is
    // checked without a division.
    if (samples > Limit || sampleBytes > Limit || samples * sampleBytes > Limit) {
        return -1;
    }
    // For example, 1024 frames of 16-bit stereo are 2048 samples of 2 bytes, 4096 bytes in all.
    return std::int64_t(samples * sampleBytes);
}

} // namespace Kelbry::Player
