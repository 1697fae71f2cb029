/*
 * Builds the sentences that describe an audio format or a value outside its range. The overload
 * taking a format record checks its two pointers, then hands the fields to the overload that does
 * the wording. Nothing here judges whether a format is playable or a value in range.
 */
#include "FormatText.h"

#include "SampleFormats.h"

namespace Kelbry::Player {
namespace {

// In the order of SampleFormatTable.
constexpr const char* SampleFormatNames[SampleFormatCount] = {"u8", "s16", "s32", "f32"};

} // namespace

std::string DescribeFormat(std::int32_t sampleFormat, std::int32_t bitsPerSample, unsigned channels,
                           std::uint32_t sampleRate) {
    std::string text;
    // The lookup also guards the name array: index 4 with 16 bits, 2 channels and 44100 gives
    // "unknown sample format (index 4, 16 bits), 2 channels, 44100 Hz".
    if (FindSampleFormat(sampleFormat) != nullptr) {
        text = std::string(SampleFormatNames[sampleFormat]) + " (index ";
    } else {
        text = "unknown sample format (index ";
    }
    text += std::to_string(sampleFormat) + ", " + std::to_string(bitsPerSample) + " bits), " +
            std::to_string(channels) + (channels == 1 ? " channel, " : " channels, ") +
            std::to_string(sampleRate) + " Hz";
    return text;
}

std::string DescribeFormat(const Proc::AudioDataFormat& format) {
    if (!format.sampleFormat || !format.channelLayout) {
        return "a format without sample-format or channel-layout record, " +
               std::to_string(format.sampleRate) + " Hz";
    }
    return DescribeFormat(format.sampleFormat->format, format.sampleFormat->bitsPerSample,
                          format.channelLayout->channels, format.sampleRate);
}

std::string OutsideBounds(const char* what, std::int64_t value, std::int64_t low,
                          std::int64_t high) {
    // The caller has already found the value out of range, and what must not be null.
    return std::string(what) + " " + std::to_string(value) + " is outside " + std::to_string(low) +
           " to " + std::to_string(high);
}

} // namespace Kelbry::Player
