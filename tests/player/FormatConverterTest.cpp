// The format converter alone, fed a sine (1 kHz where the rate allows) in formats the plug-in
// cannot play: the tone keeps its pitch within 0.5 % and its length within 1 %, whatever the
// rate, the channels or the sample format.
#include <cmath>
#include <cstring>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include "TestAudioFiles.h"
#include "decode/FormatConverter.h"

using namespace Kelbry::Play;

namespace {

// Sine and ToneCase both default to this tone, so an input rate that cannot carry it must bring
// its own: at 800 Hz nothing from 400 Hz up survives, and that case uses 100 Hz.
constexpr double ToneHz = 1000.0;
constexpr double Pi = 3.14159265358979323846;

// `seconds` of a sine of `hz` at half scale on every channel, packed, in `format`.
std::vector<unsigned char> Sine(const DecodedFormat& format, double seconds, double hz = ToneHz) {
    // A fraction of a frame is cut off; 0.1 s at 1000000 Hz gives 100000 frames.
    const auto frames = std::size_t(seconds * format.sampleRate);
    const int bytes = av_get_bytes_per_sample(AVSampleFormat(format.sampleFormat));
    std::vector<unsigned char> out(frames * format.channels * std::size_t(bytes));
    for (std::size_t i = 0; i < frames; ++i) {
        // The phase comes from the frame index, not from a running sum, so rounding errors do not
        // build up over a million frames and bend the pitch.
        const double v = 0.5 * std::sin(2 * Pi * hz * double(i) / format.sampleRate);
        for (unsigned c = 0; c < format.channels; ++c) {
            // Packed layout: the channels of one frame lie side by side. Channel 1 of frame 3 in
            // 16-bit stereo starts at byte (3 * 2 + 1) * 2 = 14.
            unsigned char* at = out.data() + (i * format.channels + c) * std::size_t(bytes);
            // The default branch writes a 4-byte float whatever the format says, so a test with
            // another integer format needs a branch of its own here, and planar formats do not fit
            // this layout at all.
            switch (AVSampleFormat(format.sampleFormat)) {
            case AV_SAMPLE_FMT_S16: {
                const auto s = std::int16_t(std::lround(v * 32767));
                std::memcpy(at, &s, sizeof s);
                break;
            }
            case AV_SAMPLE_FMT_S64: {
                // The factor stays below the largest 64-bit value, about 9.223e18, so even a
                // full-scale sample would not overflow the conversion.
                const auto s = std::int64_t(std::llround(v * 9.2e18));
                std::memcpy(at, &s, sizeof s);
                break;
            }
            case AV_SAMPLE_FMT_DBL:
                std::memcpy(at, &v, sizeof v);
                break;
            default: {
                const auto s = float(v);
                std::memcpy(at, &s, sizeof s);
                break;
            }
            }
        }
    }
    return out;
}

// Pushes the whole input in pieces of `pieceFrames` and flushes: every frame converted.
std::vector<unsigned char> ConvertAll(FormatConverter& converter, const DecodedFormat& from,
                                      const std::vector<unsigned char>& input,
                                      std::size_t pieceFrames) {
    const std::size_t frameBytes =
        std::size_t(av_get_bytes_per_sample(AVSampleFormat(from.sampleFormat))) * from.channels;
    std::vector<unsigned char> out;
    const auto take = [&] {
        std::vector<unsigned char> part(converter.Available() * converter.Output().BytesPerFrame());
        const std::size_t got = converter.Take(part.data(), converter.Available());
        // Trimmed to the frames really taken; otherwise a short Take would leave zeros in the
        // output, which would lengthen it and disturb the tone.
        part.resize(got * converter.Output().BytesPerFrame());
        out.insert(out.end(), part.begin(), part.end());
    };
    for (std::size_t at = 0; at < input.size(); at += pieceFrames * frameBytes) {
        // One plane pointer is enough because Sine packs its channels; planar input would need one
        // pointer per channel.
        const std::uint8_t* planes[1] = {input.data() + at};
        // The last piece may be shorter: 48000 frames in pieces of 4096 make eleven full ones and
        // one of 2944.
        const std::size_t frames = std::min(pieceFrames, (input.size() - at) / frameBytes);
        converter.Push(planes, int(frames));
        take();
    }
    // Flushing comes before the last take, so that whatever it releases still reaches the output
    // and counts towards the length.
    converter.Flush();
    take();
    return out;
}

// One input format with the target that Nearest must choose and the exact words Describe must give
// for the pair. The name becomes part of the test's name, so it has to be unique and made of
// letters and digits.
struct ToneCase {
    const char* name;
    DecodedFormat from;
    std::uint32_t playedRate;
    unsigned playedChannels;
    Kelbry::Proc::AudioSampleFormatIndex playedFormat;
    const char* description;
    double toneHz = ToneHz; // below the input's Nyquist frequency
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in messages
// instead of the raw bytes of the struct.
void PrintTo(const ToneCase& c, std::ostream* out) {
    *out << c.name;
}

class ConvertedTone : public ::testing::TestWithParam<ToneCase> {};

TEST_P(ConvertedTone, StaysOneKilohertzAndKeepsItsLength) {
    const ToneCase& c = GetParam();
    // Each case must need conversion. The assertion stops one that does not, before its results
    // could pass for a test of the converter.
    ASSERT_FALSE(FormatConverter::Playable(c.from));
    const StreamFormat to = FormatConverter::Nearest(c.from);
    EXPECT_EQ(to.sampleRate, c.playedRate);
    EXPECT_EQ(to.channels, c.playedChannels);
    EXPECT_EQ(to.sampleFormat, c.playedFormat);
    EXPECT_EQ(FormatConverter::Describe(c.from, to), c.description);
    const double seconds = 1.0;
    FormatConverter converter(c.from, to);
    const std::vector<unsigned char> out =
        ConvertAll(converter, c.from, Sine(c.from, seconds, c.toneHz), 4096);
    const double frames = double(out.size()) / to.BytesPerFrame();
    // Bytes become frames, then seconds at the output rate. For one second at 768000 Hz, 7680
    // frames too many or too few are still accepted.
    EXPECT_NEAR(frames / to.sampleRate, seconds, seconds * 0.01);
    // Every channel that a downmix fills carries the tone.
    for (unsigned channel = 0; channel < to.channels; ++channel) {
        const std::vector<double> samples =
            Kelbry::PlayTest::ChannelSamples(out, to.sampleFormat, int(to.channels), int(channel));
        if (channel == 3 && to.channels == 8) {
            continue; // the low-frequency channel of 7.1, which a downmix leaves silent
        }
        // The pitch is measured at the output rate, so samples passed on without resampling would
        // show: 1000 Hz sampled at 1000000 Hz and read at 768000 Hz is 768 Hz, far outside the 5
        // Hz allowed.
        EXPECT_NEAR(Kelbry::PlayTest::ToneFrequency(samples, to.sampleRate), c.toneHz,
                    c.toneHz * 0.005)
            << "channel " << channel;
    }
}

// Each case leaves the playable range in one respect: rate, channel count or sample format. In the
// last one it is the rate, since doubles are playable in themselves, yet the converted output is
// 32-bit float and the description must name that change too.
INSTANTIATE_TEST_SUITE_P(
    Formats, ConvertedTone,
    ::testing::Values(
        ToneCase{"OneMegahertzMono",
                 {AV_SAMPLE_FMT_S16, 1000000, 1, AV_CH_LAYOUT_MONO},
                 768000,
                 1,
                 Kelbry::Proc::SampleFormatS16,
                 "1000000 Hz converted to 768000 Hz"},
        ToneCase{"BelowTheLowestRate",
                 {AV_SAMPLE_FMT_FLT, 800, 2, 0},
                 1000,
                 2,
                 Kelbry::Proc::SampleFormatF32,
                 "800 Hz converted to 1000 Hz",
                 100.0},
        ToneCase{"TwelveChannelsWithoutLayout",
                 {AV_SAMPLE_FMT_S16, 48000, 12, 0},
                 48000,
                 8,
                 Kelbry::Proc::SampleFormatS16,
                 "12 channels downmixed to 8 channels (7.1)"},
        ToneCase{"SixteenChannelsAt192k",
                 {AV_SAMPLE_FMT_FLT, 192000, 16, 0},
                 192000,
                 8,
                 Kelbry::Proc::SampleFormatF32,
                 "16 channels downmixed to 8 channels (7.1)"},
        ToneCase{"SixtyFourBitIntegers",
                 {AV_SAMPLE_FMT_S64, 44100, 2, AV_CH_LAYOUT_STEREO},
                 44100,
                 2,
                 Kelbry::Proc::SampleFormatS32,
                 "signed 64-bit converted to signed 32-bit"},
        ToneCase{"DoublesAtOneMegahertz",
                 {AV_SAMPLE_FMT_DBL, 1000000, 2, 0},
                 768000,
                 2,
                 Kelbry::Proc::SampleFormatF32,
                 "1000000 Hz converted to 768000 Hz, 64-bit float converted to 32-bit float"}),
    [](const ::testing::TestParamInfo<ToneCase>& info) { return std::string(info.param.name); });

// A play list's or a render's target format: a track converted to the first track's rate and
// channels, in small pieces, keeps its tone and length too; the words say what changed.
TEST(FormatConverter, ConvertsToAChosenFormatInSmallPieces) {
    const DecodedFormat from{AV_SAMPLE_FMT_FLT, 192000, 8, AV_CH_LAYOUT_7POINT1};
    StreamFormat to;
    to.sampleRate = 48000;
    to.channels = 2;
    to.sampleFormat = Kelbry::Proc::SampleFormatS16;
    // Rate, channels and sample format all differ, so the text must name three changes in this
    // order. The note on lost precision is expected here but not in the case from 64 to 32 bits.
    EXPECT_EQ(FormatConverter::Describe(from, to),
              "192000 Hz converted to 48000 Hz, 8 channels downmixed to 2 channels (stereo), "
              "32-bit float converted to signed 16-bit (fewer bits: precision is lost)");
    FormatConverter converter(from, to);
    // At 192000 to 48000 Hz a piece of 333 frames is worth 83.25 output frames, so the converter
    // has to carry fractions from one push to the next; losing them would shorten the output.
    const std::vector<unsigned char> out = ConvertAll(converter, from, Sine(from, 2.0), 333);
    EXPECT_NEAR(double(out.size()) / to.BytesPerFrame() / 48000, 2.0, 0.02);
    for (unsigned channel = 0; channel < 2; ++channel) {
        EXPECT_NEAR(Kelbry::PlayTest::ToneFrequency(
                        Kelbry::PlayTest::ChannelSamples(out, to.sampleFormat, int(to.channels),
                                                         int(channel)),
                        48000),
                    ToneHz, ToneHz * 0.005);
    }
}

// After a seek the converter starts afresh: nothing of the old input comes out after Reset.
TEST(FormatConverter, ResetForgetsTheInputSoFar) {
    const DecodedFormat from{AV_SAMPLE_FMT_S16, 1000000, 1, AV_CH_LAYOUT_MONO};
    FormatConverter converter(from, FormatConverter::Nearest(from));
    const std::vector<unsigned char> tone = Sine(from, 0.1);
    const std::uint8_t* planes[1] = {tone.data()};
    // A mono 16-bit frame is two bytes, so the size halved is the frame count.
    converter.Push(planes, int(tone.size() / 2));
    // Without output waiting here, the check after Reset would prove nothing.
    ASSERT_GT(converter.Available(), 0u);
    converter.Reset();
    EXPECT_EQ(converter.Available(), 0u);
    // The check above covers finished output; flushing also brings out input still held inside the
    // converter, which Reset must have dropped as well.
    converter.Flush();
    EXPECT_EQ(converter.Available(), 0u);
}

// Formats the plug-in plays need no converter; those FFmpeg cannot convert are refused by name.
TEST(FormatConverter, TellsPlayableFormatsAndRefusesUnknownOnes) {
    // These lines pin the limits: 1000 and 768000 Hz are both inside the range, 768001 Hz is not,
    // and eight channels still play. Planar layouts count like packed ones, so S16P passes and
    // S64P fails.
    EXPECT_TRUE(FormatConverter::Playable({AV_SAMPLE_FMT_S16P, 44100, 2, 0}));
    EXPECT_TRUE(FormatConverter::Playable({AV_SAMPLE_FMT_FLT, 768000, 8, 0}));
    EXPECT_TRUE(FormatConverter::Playable({AV_SAMPLE_FMT_DBL, 1000, 1, 0}));
    EXPECT_FALSE(FormatConverter::Playable({AV_SAMPLE_FMT_S32, 768001, 2, 0}));
    EXPECT_FALSE(FormatConverter::Playable({AV_SAMPLE_FMT_S64P, 48000, 2, 0}));
    EXPECT_THROW(FormatConverter::Nearest({AV_SAMPLE_FMT_NONE, 48000, 2, 0}), PlayError);
}

} // namespace
