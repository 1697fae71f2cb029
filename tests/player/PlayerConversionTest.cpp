// kelbry-play end to end on what the plug-in cannot take as it is: a rate it does not play and
// more channels than it plays come out converted, with a line that says so; a render of a list
// in mixed formats holds every track, converted as ffmpeg itself converts it, and the tracks
// already in the file's format stay sample for sample; --out-format chooses the file's format.
// Rendered in real time, not with --fast: a decoder slowed by a busy machine would leave
// silence in a fast render, which is kept as played.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "PlayerProcess.h"
#include "TestAudioFiles.h"

namespace Kelbry::PlayTest {
namespace {

struct ConvertCase {
    const char* name;
    const char* file;
    std::string source; // ffmpeg's lavfi source of a 1 kHz tone
    int playedRate;
    int playedChannels;
    const char* note;
};

void PrintTo(const ConvertCase& c, std::ostream* out) {
    *out << c.name;
}

std::string Tones(int channels) {
    std::string expressions;
    for (int c = 0; c < channels; ++c) {
        expressions += (c ? "|" : "") + std::string("0.5*sin(1000*2*PI*t)");
    }
    return "aevalsrc=" + expressions;
}

class ConvertedFile : public testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertedFile, PlaysConvertedWithItsToneAndLengthAndSaysSo) {
    const ConvertCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.Path(c.file);
    ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", c.source, "-c:a", "pcm_s16le", path}));
    const auto result = RunPlayer({"--out", dir.Path("out.wav"), path});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find(std::string("note: ") + path + ": " + c.note), std::string::npos)
        << result.err;
    EXPECT_NE(result.out.find("(converted from "), std::string::npos) << result.out;
    const WavData wav = ReadWavData(dir.Path("out.wav"));
    ASSERT_EQ(wav.info.samplerate, c.playedRate);
    ASSERT_EQ(wav.info.channels, c.playedChannels);
    const double seconds = double(wav.info.frames) / c.playedRate;
    EXPECT_NEAR(seconds, 1.0, 0.01);
    const std::vector<double> left = ChannelSamples(wav.bytes, 1, c.playedChannels, 0);
    EXPECT_NEAR(ToneFrequency(left, std::uint32_t(c.playedRate)), 1000.0, 5.0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ConvertedFile,
    testing::Values(ConvertCase{"OneMegahertzMono", "r1M.wav", "sine=f=1000:r=1000000:d=1", 768000,
                                1, "1000000 Hz converted to 768000 Hz"},
                    ConvertCase{"TwelveChannels", "c12.wav", Tones(12) + ":s=48000:d=1", 48000, 8,
                                "12 channels downmixed to 8 channels (7.1)"}),
    [](const testing::TestParamInfo<ConvertCase>& info) { return std::string(info.param.name); });

// The samples of `bytes` (`formatIndex`, `channels`) as doubles, all channels interleaved.
std::vector<double> AllSamples(const std::vector<unsigned char>& bytes, int formatIndex) {
    return ChannelSamples(bytes, formatIndex, 1, 0);
}

double LargestDifference(const std::vector<double>& a, const std::vector<double>& b) {
    double largest = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        largest = std::max(largest, std::abs(a[i] - b[i]));
    }
    return largest;
}

// Three tracks in three formats: the file takes the first one's rate and channels and the
// widest sample format of the list (signed 32-bit), and holds all three in order.
TEST(MixedRender, HoldsEveryTrackConvertedAsFfmpegConvertsIt) {
    TempDir dir;
    const ExpectedStream a =
        WriteTestFile(dir.Path("a.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 22050});
    ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "sine=f=1000:r=48000:d=0.5", "-c:a", "pcm_s16le",
                           dir.Path("b.wav")}));
    ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", Tones(2) + ":s=96000:d=0.5", "-c:a", "pcm_s32le",
                           dir.Path("c.wav")}));
    const auto result = RunPlayer(
        {"--out", dir.Path("out.wav"), dir.Path("a.wav"), dir.Path("b.wav"), dir.Path("c.wav")});
    ASSERT_EQ(result.status, 0) << result.err;
    for (const char* line : {"a.wav: signed 16-bit converted to signed 32-bit",
                             "b.wav: 48000 Hz converted to 44100 Hz, 1 channel converted to 2 "
                             "channels (stereo), signed 16-bit converted to signed 32-bit",
                             "c.wav: 96000 Hz converted to 44100 Hz"}) {
        EXPECT_NE(result.err.find(line), std::string::npos) << line << "\n" << result.err;
    }
    const WavData wav = ReadWavData(dir.Path("out.wav"));
    ASSERT_EQ(wav.info.samplerate, 44100);
    ASSERT_EQ(wav.info.channels, 2);
    ASSERT_EQ(FormatIndexOfSubtype(wav.info.format & SF_FORMAT_SUBMASK), 2);

    // ffmpeg's own conversion of each track into the file's format.
    std::vector<unsigned char> want;
    for (const char* track : {"a.wav", "b.wav", "c.wav"}) {
        const std::string raw = dir.Path(std::string(track) + ".raw");
        ASSERT_TRUE(
            RunFfmpeg({"-i", dir.Path(track), "-ar", "44100", "-ac", "2", "-f", "s32le", raw}));
        const auto bytes = ReadFileBytes(raw);
        want.insert(want.end(), bytes.begin(), bytes.end());
    }
    ASSERT_EQ(wav.bytes.size(), want.size());
    // Widened from 16 bits, the first track is its own samples exactly.
    const std::size_t aBytes = a.bytes.size() * 2;
    EXPECT_TRUE(std::equal(want.begin(), want.begin() + std::ptrdiff_t(aBytes), wav.bytes.begin()));
    // The others within the resampler's precision.
    EXPECT_LT(LargestDifference(AllSamples(wav.bytes, 2), AllSamples(want, 2)), 1e-4);
}

// --out-format: every track that differs is converted; one already in the format, and the joins
// between such tracks, stay sample for sample.
TEST(MixedRender, OutFormatConvertsOnlyTheTracksThatDiffer) {
    TempDir dir;
    const ExpectedStream a =
        WriteTestFile(dir.Path("a.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 12000});
    ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "sine=f=1000:r=44100:d=0.5", "-c:a", "pcm_s16le",
                           dir.Path("b.wav")}));
    const auto result = RunPlayer({"--out", dir.Path("out.wav"), "--out-format", "48000:2:s16",
                                   dir.Path("a.wav"), dir.Path("a.wav"), dir.Path("b.wav")});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err.find("a.wav:"), std::string::npos) << result.err;
    const WavData wav = ReadWavData(dir.Path("out.wav"));
    ASSERT_EQ(wav.info.samplerate, 48000);
    ASSERT_EQ(wav.info.channels, 2);
    std::vector<unsigned char> want = a.bytes;
    want.insert(want.end(), a.bytes.begin(), a.bytes.end());
    const std::string raw = dir.Path("b.raw");
    ASSERT_TRUE(
        RunFfmpeg({"-i", dir.Path("b.wav"), "-ar", "48000", "-ac", "2", "-f", "s16le", raw}));
    const auto b = ReadFileBytes(raw);
    ASSERT_EQ(wav.bytes.size(), want.size() + b.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), wav.bytes.begin()));
    const std::vector<unsigned char> bPart(wav.bytes.begin() + std::ptrdiff_t(want.size()),
                                           wav.bytes.end());
    EXPECT_LT(LargestDifference(AllSamples(bPart, 1), AllSamples(b, 1)), 2.0 / 32768);

    const auto refused = RunPlayer({"--out-format", "48000:2:s16", dir.Path("a.wav")});
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find("--out-format needs --out"), std::string::npos) << refused.err;
    const auto bad =
        RunPlayer({"--out", dir.Path("x.wav"), "--out-format", "48000:9:s16", dir.Path("a.wav")});
    EXPECT_NE(bad.err.find("RATE:CHANNELS:FORMAT"), std::string::npos) << bad.err;
}

} // namespace
} // namespace Kelbry::PlayTest
