// kelbry-play end to end on the formats of a music library, each file made by ffmpeg in the
// test: lossless encodings (FLAC, ALAC, WavPack, in their own containers and beside a video
// track) come back bit-exact in their own sample format; lossy ones (AAC, MP3, Vorbis, Opus)
// come back as ffmpeg itself decodes them. Also what the player does with a file cut short and
// with audio on standard input.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "PlayerProcess.h"
#include "TestAudioFiles.h"

namespace Kelbry::PlayTest {
namespace {

// The renders that are compared frame by frame run in real time, not with --fast: with --fast
// SDL's disk driver takes blocks as fast as it can, and a decoder slowed down by a busy machine
// leaves silence in the render, which is kept as played.

struct FormatCase {
    const char* name;
    // The lossless cases encode a noise file of this libsndfile subtype and must give back its
    // samples; 0: a lossy case, encoding a two-tone WAV, compared with ffmpeg's own decode.
    int sourceSubtype;
    int channels;
    int sampleRate;
    const char* file;
    std::vector<std::string> encode; // ffmpeg's arguments between the input and the output
    const char* rawFormat;           // the raw format of the player's output, for ffmpeg
    const char* note;                // the conversion note, "" for none
};

// Names the case in test listings instead of dumping its fields.
void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.name;
}

// `bytes` without its leading and trailing frames of digital silence, which a render leaves out.
std::vector<unsigned char> WithoutSilentEnds(const std::vector<unsigned char>& bytes,
                                             std::size_t bytesPerFrame) {
    auto silentAt = [&](std::size_t frame) {
        return std::all_of(bytes.begin() + std::ptrdiff_t(frame * bytesPerFrame),
                           bytes.begin() + std::ptrdiff_t((frame + 1) * bytesPerFrame),
                           [](unsigned char b) { return b == 0; });
    };
    std::size_t first = 0;
    std::size_t end = bytes.size() / bytesPerFrame;
    while (first < end && silentAt(first)) {
        ++first;
    }
    while (end > first && silentAt(end - 1)) {
        --end;
    }
    return {bytes.begin() + std::ptrdiff_t(first * bytesPerFrame),
            bytes.begin() + std::ptrdiff_t(end * bytesPerFrame)};
}

class LibraryFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(LibraryFormat, PlaysWhatItHoldsInItsOwnFormat) {
    const FormatCase& c = GetParam();
    TempDir dir;
    const std::string source = dir.Path("source.wav");
    std::vector<unsigned char> want;
    int wantFormat = 3;
    if (c.sourceSubtype != 0) {
        const ExpectedStream expected =
            WriteTestFile(source, {SF_FORMAT_WAV | c.sourceSubtype, c.channels, c.sampleRate,
                                   std::int64_t(c.sampleRate) * 6 / 10});
        want = expected.bytes;
        wantFormat = expected.formatIndex;
    } else {
        ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i",
                               "aevalsrc=0.5*sin(440*2*PI*t)|0.5*sin(660*2*PI*t):s=" +
                                   std::to_string(c.sampleRate) + ":d=0.6",
                               source}));
    }
    std::vector<std::string> args{"-i", source};
    args.insert(args.end(), c.encode.begin(), c.encode.end());
    args.push_back(dir.Path(c.file));
    ASSERT_TRUE(RunFfmpeg(args));
    if (c.sourceSubtype == 0) {
        want = FfmpegDecode(dir.Path(c.file), c.rawFormat);
        ASSERT_FALSE(want.empty());
    }

    const std::string out = dir.Path("out.wav");
    const auto result = RunPlayer({"--out", out, "--quiet", dir.Path(c.file)});
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0) << result.err;
    const auto errLines = Lines(result.err);
    if (*c.note) {
        ASSERT_EQ(errLines.size(), 1u) << result.err;
        EXPECT_NE(errLines[0].find(c.note), std::string::npos) << errLines[0];
    } else {
        EXPECT_TRUE(errLines.empty()) << result.err;
    }
    const WavData wav = ReadWavData(out);
    EXPECT_EQ(FormatIndexOfSubtype(wav.info.format & SF_FORMAT_SUBMASK), wantFormat);
    EXPECT_EQ(wav.info.samplerate, c.sampleRate);
    ASSERT_EQ(wav.info.channels, c.channels);
    const std::size_t bytesPerFrame =
        wav.bytes.size() / std::size_t(std::max<sf_count_t>(wav.info.frames, 1));
    const auto expected = WithoutSilentEnds(want, bytesPerFrame);
    ASSERT_EQ(wav.bytes.size(), expected.size());
    const auto diff = std::mismatch(wav.bytes.begin(), wav.bytes.end(), expected.begin());
    EXPECT_TRUE(diff.first == wav.bytes.end())
        << "differs from frame " << std::size_t(diff.first - wav.bytes.begin()) / bytesPerFrame;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, LibraryFormat,
    testing::Values(
        FormatCase{"Flac16", SF_FORMAT_PCM_16, 2, 44100, "a.flac", {"-c:a", "flac"}, "", ""},
        FormatCase{"Flac24",
                   SF_FORMAT_PCM_24,
                   2,
                   96000,
                   "a.flac",
                   {"-c:a", "flac"},
                   "",
                   "24-bit FLAC plays as signed 32-bit"},
        FormatCase{"AlacInM4a16", SF_FORMAT_PCM_16, 2, 44100, "a.m4a", {"-c:a", "alac"}, "", ""},
        FormatCase{"AlacInM4a24",
                   SF_FORMAT_PCM_24,
                   2,
                   48000,
                   "a.m4a",
                   {"-c:a", "alac"},
                   "",
                   "24-bit ALAC plays as signed 32-bit"},
        FormatCase{"WavPack16", SF_FORMAT_PCM_16, 3, 44100, "a.wv", {"-c:a", "wavpack"}, "", ""},
        FormatCase{"WavPack24",
                   SF_FORMAT_PCM_24,
                   2,
                   48000,
                   "a.wv",
                   // Without it ffmpeg's encoder stores 24-bit input as 32-bit WavPack.
                   {"-c:a", "wavpack", "-bits_per_raw_sample", "24"},
                   "",
                   "24-bit WavPack plays as signed 32-bit"},
        FormatCase{"FlacBesideVideoInMatroska",
                   SF_FORMAT_PCM_16,
                   6,
                   48000,
                   "a.mkv",
                   {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:d=1", "-map", "1:v", "-map",
                    "0:a", "-c:v", "mpeg4", "-c:a", "flac"},
                   "",
                   ""},
        FormatCase{"AacInM4a",
                   0,
                   2,
                   44100,
                   "a.m4a",
                   {"-c:a", "aac"},
                   "f32le",
                   "AAC plays as 32-bit float"},
        FormatCase{"Mp3",
                   0,
                   2,
                   44100,
                   "a.mp3",
                   {"-c:a", "libmp3lame"},
                   "f32le",
                   "MP3 plays as 32-bit float"},
        FormatCase{"VorbisInOgg",
                   0,
                   2,
                   48000,
                   "a.ogg",
                   {"-c:a", "libvorbis"},
                   "f32le",
                   "Vorbis plays as 32-bit float"},
        FormatCase{"Opus",
                   0,
                   2,
                   48000,
                   "a.opus",
                   {"-c:a", "libopus"},
                   "f32le",
                   "Opus plays as 32-bit float"},
        FormatCase{"AacBesideVideoInMp4",
                   0,
                   2,
                   44100,
                   "a.mp4",
                   {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:d=1", "-map", "1:v", "-map",
                    "0:a", "-c:v", "mpeg4", "-c:a", "aac"},
                   "f32le",
                   "AAC plays as 32-bit float"}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

TEST(DamagedAndPipedInput, CutShortFilePlaysWhatIsThereWithAWarning) {
    TempDir dir;
    const ExpectedStream expected =
        WriteTestFile(dir.Path("a.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, 8000});
    const auto fileSize = std::filesystem::file_size(dir.Path("a.wav"));
    std::filesystem::resize_file(dir.Path("a.wav"), fileSize - 4 * 3000);
    const auto result = RunPlayer({"--out", dir.Path("out.wav"), "--quiet", dir.Path("a.wav")});
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("cut short"), std::string::npos) << result.err;
    const WavData wav = ReadWavData(dir.Path("out.wav"));
    EXPECT_EQ(wav.bytes, std::vector<unsigned char>(expected.bytes.begin(),
                                                    expected.bytes.begin() + 5000 * 4));
}

TEST(DamagedAndPipedInput, FilesWithoutPlayableAudioAreRefusedSayingWhy) {
    TempDir dir;
    ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:d=1", "-c:v", "mpeg4",
                           dir.Path("silent.mp4")}));
    std::ofstream(dir.Path("empty.flac")).flush();
    struct Row {
        const char* file;
        const char* reason;
    };
    for (const Row& row :
         {Row{"silent.mp4", "holds no audio track"}, Row{"empty.flac", "the file is empty"}}) {
        const auto result =
            RunPlayer({"--out", dir.Path("out.wav"), "--quiet", dir.Path(row.file)});
        EXPECT_EQ(result.status, 1) << row.file;
        const auto lines = Lines(result.err);
        ASSERT_EQ(lines.size(), 1u) << result.err;
        EXPECT_NE(lines[0].find(dir.Path(row.file)), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(row.reason), std::string::npos) << lines[0];
    }
}

TEST(DamagedAndPipedInput, DashReadsTheFileFromStandardInput) {
    TempDir dir;
    const ExpectedStream expected =
        WriteTestFile(dir.Path("a.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, 4000});
    ASSERT_TRUE(RunFfmpeg({"-i", dir.Path("a.wav"), "-c:a", "flac", dir.Path("a.flac")}));
    const auto bytes = ReadFileBytes(dir.Path("a.flac"));
    const auto result = RunPlayer({"--out", dir.Path("out.wav"), "--quiet", "-"},
                                  std::string(bytes.begin(), bytes.end()));
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ReadWavData(dir.Path("out.wav")).bytes, expected.bytes);
}

} // namespace
} // namespace Kelbry::PlayTest
