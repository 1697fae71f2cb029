/*
 * Maps decoded formats to played ones, words the difference for messages and runs the conversion
 * through a libswresample context. Describe and the constructor both take the output speakers from
 * OutputLayout, so the text names the layout the converter uses. Samples go in through Push, then
 * Flush at the end, and Convert appends the result to `pending`; Take copies out from the byte
 * offset `taken`, and a later Convert drops what was taken. Reset empties the buffer and restarts
 * the context, so that one converter can go on after a seek.
 */
#include "decode/FormatConverter.h"

#include <algorithm>
#include <bitset>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace Kelbry::Play {

namespace {

// How each packed sample format a decoder may give plays, and its name in messages.
struct SampleRow {
    AVSampleFormat packed;
    Proc::AudioSampleFormatIndex played;
    const char* name;
};

constexpr SampleRow SampleRows[] = {
    {AV_SAMPLE_FMT_U8, Proc::SampleFormatU8, "unsigned 8-bit"},
    {AV_SAMPLE_FMT_S16, Proc::SampleFormatS16, "signed 16-bit"},
    {AV_SAMPLE_FMT_S32, Proc::SampleFormatS32, "signed 32-bit"},
    {AV_SAMPLE_FMT_FLT, Proc::SampleFormatF32, "32-bit float"},
    {AV_SAMPLE_FMT_DBL, Proc::SampleFormatF32, "64-bit float"},
    {AV_SAMPLE_FMT_S64, Proc::SampleFormatS32, "signed 64-bit"},
};

// The FFmpeg sample format of each played one, in the order of Proc::AudioSampleFormatIndex.
constexpr AVSampleFormat PlayedSampleFormats[] = {AV_SAMPLE_FMT_U8, AV_SAMPLE_FMT_S16,
                                                  AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_FLT};

// The speakers FFmpeg has names for in its native order (front left up to top back right).
constexpr unsigned NamedSpeakers = 18;

// A planar format is looked up by its packed twin, so AV_SAMPLE_FMT_FLTP finds the
// AV_SAMPLE_FMT_FLT row. Null for a format without a row, which callers must check.
const SampleRow* FindRow(int sampleFormat) {
    const AVSampleFormat packed = av_get_packed_sample_fmt(AVSampleFormat(sampleFormat));
    for (const SampleRow& row : SampleRows) {
        if (row.packed == packed) {
            return &row;
        }
    }
    return nullptr;
}

std::string SampleFormatName(int sampleFormat) {
    const SampleRow* row = FindRow(sampleFormat);
    if (row) {
        return row->name;
    }
    const char* name = av_get_sample_fmt_name(AVSampleFormat(sampleFormat));
    return name ? name : "an unknown sample format";
}

std::string ErrorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

// A mask of 0 means the speakers are unknown and never fits. Otherwise it needs one bit per
// channel: 0x3 fits 2 channels but not 6.
bool MaskFits(std::uint64_t mask, unsigned channels) {
    return mask != 0 && std::bitset<64>(mask).count() == channels;
}

// The speakers of `channels` channels: the mask when it fits, else FFmpeg's default for the
// count, else, for counts FFmpeg has no default for, the first named speakers in order (what a
// WAVE file without a channel mask means). Past the named speakers the order stays unknown,
// which libswresample converts only to the same count.
AVChannelLayout LayoutOf(unsigned channels, std::uint64_t mask) {
    AVChannelLayout layout{};
    if (MaskFits(mask, channels)) {
        av_channel_layout_from_mask(&layout, mask);
        return layout;
    }
    av_channel_layout_default(&layout, int(channels));
    // Nine channels, if the default gives them no native order, get (1 << 9) - 1 = 0x1FF, the
    // lowest nine speaker bits.
    if (layout.order != AV_CHANNEL_ORDER_NATIVE && channels <= NamedSpeakers) {
        av_channel_layout_uninit(&layout);
        av_channel_layout_from_mask(&layout, (std::uint64_t(1) << channels) - 1);
    }
    return layout;
}

// The output's speakers: the target's mask when it has one, the input's when the count stays,
// 7.1 for a downmix to eight, else FFmpeg's default for the count.
AVChannelLayout OutputLayout(const DecodedFormat& from, const StreamFormat& to) {
    if (MaskFits(to.channelMask, to.channels)) {
        return LayoutOf(to.channels, to.channelMask);
    }
    if (to.channels == from.channels) {
        return LayoutOf(from.channels, from.channelMask);
    }
    return LayoutOf(to.channels, to.channels == MaxChannels ? AV_CH_LAYOUT_7POINT1 : 0);
}

std::string LayoutName(const AVChannelLayout& layout) {
    char name[64] = {};
    // A layout of unknown order would be described by its channel count alone, which Describe
    // writes anyway.
    if (layout.order != AV_CHANNEL_ORDER_NATIVE ||
        av_channel_layout_describe(&layout, name, sizeof name) < 0) {
        return "";
    }
    return name;
}

std::string ChannelsText(unsigned channels) {
    return std::to_string(channels) + (channels == 1 ? " channel" : " channels");
}

} // namespace

bool FormatConverter::Playable(const DecodedFormat& from) {
    const SampleRow* row = FindRow(from.sampleFormat);
    // Signed 64-bit has a row so that Nearest can pick signed 32-bit for it, but it is refused
    // here; 64-bit float passes.
    return row && row->packed != AV_SAMPLE_FMT_S64 && from.sampleRate >= MinSampleRate &&
           from.sampleRate <= MaxSampleRate && from.channels >= MinChannels &&
           from.channels <= MaxChannels;
}

StreamFormat FormatConverter::Nearest(const DecodedFormat& from) {
    const SampleRow* row = FindRow(from.sampleFormat);
    if (!row) {
        throw PlayError("its samples are " + SampleFormatName(from.sampleFormat) +
                        ", which the player cannot convert");
    }
    StreamFormat to;
    to.sampleFormat = row->played;
    to.sampleRate = std::clamp(from.sampleRate, MinSampleRate, MaxSampleRate);
    if (from.channels > MaxChannels) {
        to.channels = MaxChannels;
        to.channelMask = AV_CH_LAYOUT_7POINT1;
    } else {
        to.channels = from.channels;
        // Keeps the 18 low bits. Two channels with mask 0x60000000 end up with 0, and OutputLayout
        // then falls back to the input's own mask because the count is unchanged.
        to.channelMask = std::uint32_t(from.channelMask & 0x3FFFF);
    }
    return to;
}

std::string FormatConverter::DescribeDecoded(const DecodedFormat& format) {
    return std::to_string(format.sampleRate) + " Hz, " + ChannelsText(format.channels) + ", " +
           SampleFormatName(format.sampleFormat);
}

std::string FormatConverter::Describe(const DecodedFormat& from, const StreamFormat& to) {
    std::vector<std::string> parts;
    if (from.sampleRate != to.sampleRate) {
        parts.push_back(std::to_string(from.sampleRate) + " Hz converted to " +
                        std::to_string(to.sampleRate) + " Hz");
    }
    if (from.channels != to.channels) {
        AVChannelLayout layout = OutputLayout(from, to);
        const std::string name = LayoutName(layout);
        av_channel_layout_uninit(&layout);
        parts.push_back(ChannelsText(from.channels) +
                        (from.channels > to.channels ? " downmixed to " : " converted to ") +
                        ChannelsText(to.channels) + (name.empty() ? "" : " (" + name + ")"));
    }
    const SampleRow* row = FindRow(from.sampleFormat);
    // Comparing packed formats leaves a change from planar to interleaved out of the text, since
    // it alters no sample value.
    if (!row || row->packed != PlayedSampleFormats[to.sampleFormat]) {
        const int fromBits = av_get_bytes_per_sample(AVSampleFormat(from.sampleFormat)) * 8;
        const bool narrower = row && row->packed != AV_SAMPLE_FMT_DBL &&
                              row->packed != AV_SAMPLE_FMT_S64 && fromBits > to.Row().bitsPerSample;
        parts.push_back(SampleFormatName(from.sampleFormat) + " converted to " + to.Row().name +
                        (narrower ? " (fewer bits: precision is lost)" : ""));
    }
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : ", ") + part;
    }
    return text;
}

FormatConverter::FormatConverter(const DecodedFormat& from, const StreamFormat& to)
    : from(from), to(to) {
    AVChannelLayout in = LayoutOf(from.channels, from.channelMask);
    AVChannelLayout out = OutputLayout(from, to);
    // The output format is a packed one, which is why Convert can pass a single output pointer.
    // The context keeps its own copies of the layouts, so both are released whatever the result.
    int result = swr_alloc_set_opts2(&context, &out, PlayedSampleFormats[to.sampleFormat],
                                     int(to.sampleRate), &in, AVSampleFormat(from.sampleFormat),
                                     int(from.sampleRate), 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (result >= 0) {
        result = swr_init(context);
    }
    if (result < 0) {
        // The destructor does not run when the constructor throws, so the context has to be freed
        // here.
        swr_free(&context);
        throw PlayError("cannot convert " + DescribeDecoded(from) + " to " + to.Describe() + ": " +
                        ErrorText(result));
    }
}

FormatConverter::~FormatConverter() {
    swr_free(&context);
}

int FormatConverter::Convert(const std::uint8_t* const* planes, int frames) {
    // An upper bound on the frames this call can give, counting input the resampler still holds;
    // the real number is known only after swr_convert.
    const int room = swr_get_out_samples(context, frames);
    if (room <= 0) {
        return 0;
    }
    // What was taken goes first, so that the buffer holds no more than one push's output.
    pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(taken));
    taken = 0;
    const std::size_t frameBytes = to.BytesPerFrame();
    const std::size_t before = pending.size();
    pending.resize(before + std::size_t(room) * frameBytes);
    std::uint8_t* out = pending.data() + before;
    const int got =
        swr_convert(context, &out, room, const_cast<const std::uint8_t**>(planes), frames);
    if (got < 0) {
        // Without this, Available would count the unused room as converted frames.
        pending.resize(before);
        throw PlayError("converting to " + to.Describe() + " failed: " + ErrorText(got));
    }
    // Cuts the buffer back to what was written: with room for 1100 frames of 4 bytes and 1024
    // given, the 4400 added bytes shrink to 4096.
    pending.resize(before + std::size_t(got) * frameBytes);
    return got;
}

void FormatConverter::Push(const std::uint8_t* const* planes, int frames) {
    // An empty push must not reach Convert, where null planes and 0 frames mean the end of the
    // input.
    if (frames > 0) {
        Convert(planes, frames);
    }
}

void FormatConverter::Flush() {
    // One call may not give everything the resampler holds, so calls go on until one gives
    // nothing. Results not yet taken stay in `pending` meanwhile.
    while (Convert(nullptr, 0) > 0) {
    }
}

std::size_t FormatConverter::Take(unsigned char* out, std::size_t frames) {
    const std::size_t frameBytes = to.BytesPerFrame();
    const std::size_t count = std::min(frames, Available());
    if (count == 0) {
        return 0; // `out` may be null then
    }
    std::memcpy(out, pending.data() + taken, count * frameBytes);
    // `taken` counts bytes: taking 300 of 1000 pending 4-byte frames sets it to 1200 and leaves
    // 700 available. The bytes stay in place until a later Convert, so small reads do not shift
    // the buffer.
    taken += count * frameBytes;
    return count;
}

void FormatConverter::Reset() {
    // swr_close drops the samples the resampler holds but keeps its settings, so swr_init alone
    // sets it going again.
    swr_close(context);
    const int result = swr_init(context);
    if (result < 0) {
        throw PlayError("restarting the conversion to " + to.Describe() +
                        " failed: " + ErrorText(result));
    }
    // Both are reset together: a `taken` larger than `pending` would wrap Available's unsigned
    // subtraction.
    pending.clear();
    taken = 0;
}

} // namespace Kelbry::Play
