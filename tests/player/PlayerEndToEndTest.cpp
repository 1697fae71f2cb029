// kelbry-play end to end: files of every sample format rendered through the plug-in and SDL's
// disk driver come back byte for byte; commands on standard input do what they say; bad input
// ends with one line on standard error and status 1.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "PlayerProcess.h"
#include "TestAudioFiles.h"

namespace Kelbry::PlayTest {
namespace {

using namespace std::chrono_literals;

constexpr auto LineTimeout = 20s;

bool AllSilent(const std::vector<unsigned char>& bytes, std::size_t begin, std::size_t end,
               unsigned char silence) {
    return std::all_of(bytes.begin() + std::ptrdiff_t(begin), bytes.begin() + std::ptrdiff_t(end),
                       [&](unsigned char b) { return b == silence; });
}

// Bytes from the start of `a` that equal the bytes of `b` from its start.
std::size_t CommonPrefix(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    const auto diff = std::mismatch(
        a.begin(), a.begin() + std::ptrdiff_t(std::min(a.size(), b.size())), b.begin());
    return std::size_t(diff.first - a.begin());
}

// Bytes at the end of `a` that equal the bytes at the end of `b`.
std::size_t CommonSuffix(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    const auto diff = std::mismatch(
        a.rbegin(), a.rbegin() + std::ptrdiff_t(std::min(a.size(), b.size())), b.rbegin());
    return std::size_t(diff.first - a.rbegin());
}

// The rendered WAV holds the file from `offset` to its end, byte for byte and nothing more: the
// device's silence before and after is not kept.
void ExpectFileFrom(const std::vector<unsigned char>& data, const ExpectedStream& expected,
                    std::size_t offset) {
    const std::vector<unsigned char> want(expected.bytes.begin() + std::ptrdiff_t(offset),
                                          expected.bytes.end());
    const std::size_t same = CommonPrefix(data, want);
    EXPECT_EQ(same, want.size()) << "the rendered audio differs from the file at frame "
                                 << (offset + same) / std::size_t(expected.bytesPerFrame);
    EXPECT_EQ(data.size(), want.size());
}

// A render with a pause or a seek in it: the file's first k bytes (k may be 0), silence, then
// the file from `resumeOffset` on (from k on when not given, after a pause). Returns k.
std::size_t ExpectHeadSilenceTail(const std::vector<unsigned char>& data,
                                  const ExpectedStream& expected,
                                  std::optional<std::size_t> resumeOffset) {
    const std::size_t fileBytes = expected.bytes.size();
    std::size_t k = 0;
    std::size_t tail = 0;
    if (resumeOffset) {
        tail = fileBytes - *resumeOffset;
        EXPECT_GE(CommonSuffix(data, expected.bytes), tail) << "the end is not the file's end";
        if (data.size() < tail) {
            return 0;
        }
        k = CommonPrefix({data.begin(), data.end() - std::ptrdiff_t(tail)}, expected.bytes);
    } else {
        // Nothing lost or repeated: the data is the whole file with silence put in somewhere.
        EXPECT_GE(data.size(), fileBytes) << "audio went missing";
        tail = std::min(CommonSuffix(data, expected.bytes), fileBytes);
        k = fileBytes - tail;
        EXPECT_GE(CommonPrefix(data, expected.bytes), k) << "the start is not the file's start";
    }
    if (data.size() >= k + tail) {
        EXPECT_TRUE(AllSilent(data, k, data.size() - tail, expected.SilenceByte()))
            << "not silence between byte " << k << " and byte " << data.size() - tail;
    }
    return k;
}

// "kelbry-play: N frames played, final position S s..." from standard output.
struct Summary {
    long long frames = -1;
    double positionSeconds = -1;
};
Summary ParseSummary(const std::string& out) {
    Summary summary;
    for (const std::string& line : Lines(out)) {
        char tail[3] = {};
        if (std::sscanf(line.c_str(), "kelbry-play: %lld frames played, final position %lf %2s",
                        &summary.frames, &summary.positionSeconds, tail) == 3 &&
            tail[0] == 's') {
            return summary;
        }
    }
    return Summary{};
}

// "12.345": seconds with exactly three decimals.
bool IsPositionLine(const std::string& line) {
    const auto dot = line.find('.');
    return dot != std::string::npos && dot > 0 && line.size() == dot + 4 &&
           std::count(line.begin(), line.end(), '.') == 1 &&
           std::all_of(line.begin(), line.end(),
                       [](char c) { return c == '.' || std::isdigit(c); });
}

// Checks a finished run: status 0 and the expected lines on standard error.
void ExpectSuccess(const PlayerProcess::Result& result, std::size_t stderrLines = 0) {
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Lines(result.err).size(), stderrLines) << result.err;
}

// ---------------------------------------------------------------------------------------------
// Every sample format, rendered with --out, comes back byte for byte. In real time: with --fast a
// decoder slowed down by a busy machine leaves silence in the render, which is kept as played.

struct FormatCase {
    const char* name;
    FileDesc desc;
    const char* file;
    const char* note; // expected in the one note line, or null for no line
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.name;
}

class RenderFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(RenderFormat, ComesBackByteExactInThePlayedFormat) {
    const FormatCase& c = GetParam();
    TempDir dir;
    const ExpectedStream expected = WriteTestFile(dir.Path(c.file), c.desc);
    const std::string out = dir.Path("out.wav");

    // Standard input at its end from the start: playback must go on to the end regardless.
    const auto result = RunPlayer({"--out", out, "--quiet", dir.Path(c.file)});
    ExpectSuccess(result, c.note ? 1 : 0);
    if (c.note) {
        EXPECT_NE(result.err.find(c.note), std::string::npos) << result.err;
    }
    EXPECT_EQ(ParseSummary(result.out).frames, expected.Frames()) << result.out;

    const WavData wav = ReadWavData(out);
    EXPECT_EQ(FormatIndexOfSubtype(wav.info.format & SF_FORMAT_SUBMASK), expected.formatIndex);
    // WAVEX is libsndfile's name for a WAV with the extensible header (over 2 channels or
    // 16 bits).
    const int container = wav.info.format & SF_FORMAT_TYPEMASK;
    EXPECT_TRUE(container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX) << container;
    EXPECT_EQ(wav.info.channels, expected.channels);
    EXPECT_EQ(wav.info.samplerate, expected.sampleRate);
    ExpectFileFrom(wav.bytes, expected, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RenderFormat,
    testing::Values(
        FormatCase{
            "U8Mono11025", {SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 11025, 16000}, "a.wav", nullptr},
        FormatCase{"S16Stereo44100",
                   {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 50000},
                   "a.wav",
                   nullptr},
        FormatCase{"S32Stereo48000",
                   {SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, 48000, 50000},
                   "a.wav",
                   nullptr},
        FormatCase{
            "FloatMono22050", {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 22050, 30000}, "a.wav", nullptr},
        FormatCase{"S16SixChannels",
                   {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6, 48000, 30000},
                   "a.wav",
                   nullptr},
        FormatCase{"FloatEightChannels",
                   {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8, 8000, 12000},
                   "a.wav",
                   nullptr},
        FormatCase{"S24ToS32",
                   {SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000, 40000},
                   "a.wav",
                   "24-bit PCM plays as signed 32-bit"},
        FormatCase{"DoubleToFloat",
                   {SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 2, 44100, 40000},
                   "a.wav",
                   "64-bit float plays as 32-bit float"},
        FormatCase{"S8ToU8",
                   {SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 1, 22050, 30000},
                   "a.aiff",
                   "signed 8-bit PCM (offset by 128) plays as unsigned 8-bit"},
        FormatCase{"BigEndianAiffS16",
                   {SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 32000, 40000},
                   "a.aiff",
                   nullptr},
        FormatCase{
            "Flac16", {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, 40000}, "a.flac", nullptr}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Options that shape the render.

class PlayerRender : public testing::Test {
protected:
    // Five seconds of 16-bit mono at 8 kHz: long enough for commands to land mid-play.
    void SetUp() override {
        source = WriteTestFile(input, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 40000});
    }
    std::size_t ByteAt(double seconds) const {
        return std::size_t(seconds * source.sampleRate) * std::size_t(source.bytesPerFrame);
    }
    // In real time, not with --fast: a fast render of the five seconds is over in a few dozen
    // milliseconds, before a command written at once may have been read, and a decoder slowed
    // down by a busy machine leaves silence in it, which is kept as played.
    std::vector<std::string> RenderArgs(std::vector<std::string> extra = {}) const {
        std::vector<std::string> args{"--out", out, "--quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(input);
        return args;
    }

    TempDir dir;
    const std::string input = dir.Path("in.wav");
    const std::string out = dir.Path("out.wav");
    ExpectedStream source;
};

TEST_F(PlayerRender, StartOptionBeginsAtThatFrame) {
    const auto result = RunPlayer(RenderArgs({"--start", "1.25"}));
    ExpectSuccess(result);
    ExpectFileFrom(ReadWavData(out).bytes, source, ByteAt(1.25));
    const Summary summary = ParseSummary(result.out);
    EXPECT_EQ(summary.frames, source.Frames() - 10000);
    EXPECT_GE(summary.positionSeconds, 5.0) << "the end of the file lies at 5 s";
}

TEST_F(PlayerRender, VolumeOptionScalesEverySample) {
    ExpectSuccess(RunPlayer(RenderArgs({"--volume", "50"})));
    const WavData wav = ReadWavData(out);
    ASSERT_GE(wav.bytes.size(), source.bytes.size());
    for (std::size_t i = 0; i + 1 < source.bytes.size(); i += 2) {
        const int in = std::int16_t(source.bytes[i] | source.bytes[i + 1] << 8);
        const int played = std::int16_t(wav.bytes[i] | wav.bytes[i + 1] << 8);
        ASSERT_NEAR(played, in / 2.0, 1.0) << "sample " << i / 2;
    }
}

TEST_F(PlayerRender, BuiltInDemoPlaysWithoutAFile) {
    const auto result = RunPlayer({"--out", out, "--fast", "--quiet"});
    ExpectSuccess(result);
    const WavData wav = ReadWavData(out);
    EXPECT_EQ(wav.info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    EXPECT_EQ(wav.info.channels, 2);
    EXPECT_EQ(wav.info.samplerate, 44100);
    EXPECT_EQ(ParseSummary(result.out).frames, 4 * 44100);
    // The demo's chord starts and fades out at zero: those silent frames are the demo's own.
    EXPECT_EQ(wav.info.frames, 4 * 44100);
}

TEST_F(PlayerRender, FallsBackToAFileWhenNoDeviceOpens) {
    // An SDL driver that does not exist stands for a machine without sound.
    const ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
    const auto result = RunPlayer({"--fast", "--quiet", input}, {}, dir.Root());
    ExpectSuccess(result, 1);
    EXPECT_NE(result.err.find("no audio device"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("kelbry-play-out.wav"), std::string::npos) << result.err;
    ExpectFileFrom(ReadWavData(dir.Path("kelbry-play-out.wav")).bytes, source, 0);
}

// ---------------------------------------------------------------------------------------------
// Commands on standard input.

class PlayerScript : public PlayerRender {
protected:
    double Position(PlayerProcess& player) {
        player.Write("position\n");
        const auto line = player.ReadLine(LineTimeout);
        EXPECT_TRUE(line) << "no answer to 'position'";
        EXPECT_TRUE(line && IsPositionLine(*line)) << line.value_or("");
        return line ? std::stod(*line) : -1;
    }
};

TEST_F(PlayerScript, PauseHoldsThePositionAndResumeGoesOnWithoutLoss) {
    PlayerProcess player(RenderArgs());
    player.Write("pause\n");
    // The clock runs on to the end of the block the device was playing at the pause, then
    // stands: the position once two readings 100 ms apart agree.
    double paused = Position(player);
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(100ms);
        const double now = Position(player);
        if (now == paused) {
            break;
        }
        paused = now;
    }
    // Let the device play silence for a while; the position must not move.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Position(player), paused);
    player.Write("resume\n");
    const auto result = player.Wait(60s);
    ExpectSuccess(result);
    EXPECT_LT(paused, 5.0);
    // The file's start, the pause's silence, then the rest of the file: nothing lost or repeated.
    ExpectHeadSilenceTail(ReadWavData(out).bytes, source, std::nullopt);
}

TEST_F(PlayerScript, SeekWhilePausedLandsOnTheFrame) {
    PlayerProcess player(RenderArgs());
    player.Write("pause\nseek 3.5\n");
    EXPECT_EQ(Position(player), 3.5);
    player.Write("seek 1.25\n");
    EXPECT_EQ(Position(player), 1.25);
    player.Write("resume\n");
    ExpectSuccess(player.Wait(60s));
    ExpectHeadSilenceTail(ReadWavData(out).bytes, source, ByteAt(1.25));
}

TEST_F(PlayerScript, SeekWhilePlayingContinuesFromThere) {
    PlayerProcess player(RenderArgs());
    player.Write("seek 4\n");
    const auto result = player.Wait(60s);
    ExpectSuccess(result);
    ExpectHeadSilenceTail(ReadWavData(out).bytes, source, ByteAt(4));
    EXPECT_GE(ParseSummary(result.out).positionSeconds, 5.0);
}

TEST_F(PlayerScript, PositionNeverGoesBackWhilePlaying) {
    PlayerProcess player(RenderArgs());
    double last = 0;
    for (int i = 0; i < 5; ++i) {
        const double now = Position(player);
        EXPECT_GE(now, last);
        last = now;
    }
    ExpectSuccess(player.Wait(60s));
}

TEST_F(PlayerScript, VolumeChangesTheSamplesFromThenOn) {
    PlayerProcess player(RenderArgs());
    player.Write("volume 25\n");
    ExpectSuccess(player.Wait(60s));
    // Every sample plays at full volume up to the command and at a quarter from then on.
    const WavData wav = ReadWavData(out);
    ASSERT_EQ(wav.bytes.size(), source.bytes.size());
    auto sample = [](const std::vector<unsigned char>& bytes, std::size_t i) {
        return int(std::int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8));
    };
    const std::size_t samples = source.bytes.size() / 2;
    std::size_t change = 0;
    while (change < samples && sample(wav.bytes, change) == sample(source.bytes, change)) {
        ++change;
    }
    EXPECT_LT(change, samples) << "the volume never changed";
    for (std::size_t i = change; i < samples; ++i) {
        ASSERT_NEAR(sample(wav.bytes, i), sample(source.bytes, i) / 4.0, 1.0)
            << "sample " << i << " after the change at " << change;
    }
}

TEST_F(PlayerScript, QuitStopsAtOnceWithTheSummary) {
    // A minute of audio: far more than plays before the command is read.
    source = WriteTestFile(input, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 480000});
    const auto result = RunPlayer(RenderArgs(), "quit\n");
    ExpectSuccess(result);
    EXPECT_GE(ParseSummary(result.out).frames, 0) << result.out;
    if (result.out.find("wrote") == std::string::npos) {
        // The quit came before the decoder had the start: nothing played, nothing was written.
        EXPECT_FALSE(std::filesystem::exists(out));
        return;
    }
    const WavData wav = ReadWavData(out);
    EXPECT_LT(wav.bytes.size(), source.bytes.size() / 2);
    EXPECT_EQ(CommonPrefix(wav.bytes, source.bytes), wav.bytes.size())
        << "what played before the quit is not the file's start";
}

TEST_F(PlayerScript, QuitSignalStopsAtOnceWithTheSummary) {
    // A minute of audio played in real time: far more than plays before the signal.
    source = WriteTestFile(input, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 480000});
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        PlayerProcess player({"--out", out, "--quiet", input});
        Position(player); // answered from the main loop: the signal handlers are in place
        // With its input at an end and nothing drawn, only the signal can wake the player.
        player.CloseInput();
        player.Signal(signal);
        const auto result = player.Wait(10s);
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.status, 128 + signal) << result.err;
        EXPECT_GE(ParseSummary(result.out).frames, 0) << result.out;
        const WavData wav = ReadWavData(out);
        EXPECT_LT(wav.bytes.size(), source.bytes.size() / 2);
        EXPECT_EQ(CommonPrefix(wav.bytes, source.bytes), wav.bytes.size());
    }
}

TEST_F(PlayerScript, EndsAtTheFileEndWhileInputStaysOpen) {
    PlayerProcess player(RenderArgs());
    // Nothing comes on standard input and nothing is drawn: the renderer's end notice alone has
    // to bring the player to its end.
    std::optional<std::string> line;
    do {
        line = player.ReadLine(LineTimeout);
    } while (line && ParseSummary(*line).frames < 0);
    ASSERT_TRUE(line) << "no summary while standard input stayed open";
    EXPECT_EQ(ParseSummary(*line).frames, source.Frames());
    ExpectSuccess(player.Wait(60s));
    ExpectFileFrom(ReadWavData(out).bytes, source, 0);
}

TEST_F(PlayerScript, BadCommandIsReportedAndPlaybackGoesOn) {
    const auto result = RunPlayer(RenderArgs(), "louder\nvolume 500\n");
    ExpectSuccess(result, 2);
    EXPECT_NE(result.err.find("louder"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("volume"), std::string::npos) << result.err;
    ExpectFileFrom(ReadWavData(out).bytes, source, 0);
}

// A bad command that comes while the player still waits for the decoder's first audio (here an
// input pipe that sends nothing yet) is reported too, and the file then plays whole.
TEST_F(PlayerScript, BadCommandBeforeTheAudioComesIsReported) {
    const std::string pipe = dir.Path("late.wav");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);
    PlayerProcess player({"--out", out, "--quiet", pipe});
    player.Write("louder\n");
    // The pause lets the command arrive during the wait; wherever it lands it must be reported.
    std::this_thread::sleep_for(500ms);
    {
        std::ofstream writer(pipe, std::ios::binary);
        const auto bytes = ReadFileBytes(input);
        writer.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const auto result = player.Wait(60s);
    ExpectSuccess(result, 1);
    EXPECT_NE(result.err.find("louder"), std::string::npos) << result.err;
    ExpectFileFrom(ReadWavData(out).bytes, source, 0);
}

// ---------------------------------------------------------------------------------------------
// Bad input: one clear line on standard error, status 1, no output file left behind.

struct BadInputCase {
    const char* name;
    std::vector<std::string> args; // "@" stands for the test directory
    const char* message;           // must appear in the line
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BadInputCase& c, std::ostream* out) {
    *out << c.name;
}

class BadInput : public testing::TestWithParam<BadInputCase> {};

// A WAV whose format tag no decoder knows.
void WriteUnknownEncodingWav(const std::string& path) {
    const unsigned char header[] = {'R', 'I', 'F',  'F',  136, 0,   0,    0,    'W', 'A',  'V',
                                    'E', 'f', 'm',  't',  ' ', 16,  0,    0,    0,   0x34, 0x12,
                                    1,   0,   0x40, 0x1F, 0,   0,   0x80, 0x3E, 0,   0,    2,
                                    0,   16,  0,    'd',  'a', 't', 'a',  100,  0,   0,    0};
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(header), sizeof header);
    file << std::string(100, '\x11');
}

TEST_P(BadInput, GivesOneLineAndStatusOne) {
    TempDir dir;
    WriteTestFile(dir.Path("good.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 8000});
    std::ofstream(dir.Path("notes.wav")) << "These are not audio samples.\n";
    WriteUnknownEncodingWav(dir.Path("odd.wav"));

    std::vector<std::string> args;
    for (std::string arg : GetParam().args) {
        if (arg.front() == '@') {
            arg = dir.Path(arg.substr(1));
        }
        args.push_back(arg);
    }
    const auto result = RunPlayer(args);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 1);
    const auto lines = Lines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_EQ(lines[0].rfind("kelbry-play: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(GetParam().message), std::string::npos) << lines[0];
    EXPECT_FALSE(std::filesystem::exists(dir.Path("out.wav"))) << "a failed run left its output";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    testing::Values(
        BadInputCase{"MissingFile", {"--out", "@out.wav", "@missing.wav"}, "missing.wav"},
        BadInputCase{"Directory", {"--out", "@out.wav", "@"}, "is a directory"},
        BadInputCase{"TextFileNamedWav", {"--out", "@out.wav", "@notes.wav"}, "notes.wav"},
        BadInputCase{"UnknownEncoding", {"--out", "@out.wav", "@odd.wav"}, "odd.wav"},
        BadInputCase{
            "StartPastTheEnd", {"--out", "@out.wav", "--start", "2", "@good.wav"}, "past the end"},
        // Times too large for a frame count are past the end all the same, and so is the end.
        BadInputCase{"StartPastAnyFrameCount",
                     {"--out", "@out.wav", "--start", "1.2e15", "@good.wav"},
                     "past the end"},
        BadInputCase{
            "StartFarPast", {"--out", "@out.wav", "--start", "1e30", "@good.wav"}, "past the end"},
        BadInputCase{"StartOfTwentyDigits",
                     {"--out", "@out.wav", "--start", "99999999999999999999", "@good.wav"},
                     "past the end"},
        BadInputCase{"StartInHugeHours",
                     {"--out", "@out.wav", "--start", "2562047788015215:30:00", "@good.wav"},
                     "past the end"},
        BadInputCase{
            "StartAtTheEnd", {"--out", "@out.wav", "--start", "1", "@good.wav"}, "at the end"},
        BadInputCase{
            "UnwritableOutput", {"--out", "@no/such/dir/out.wav", "@good.wav"}, "cannot write"},
        BadInputCase{"UnknownOption", {"--loud", "@good.wav"}, "--loud"},
        BadInputCase{"VolumeTooHigh", {"--volume", "101", "@good.wav"}, "--volume"},
        BadInputCase{"VolumeNotANumber", {"--volume", "max", "@good.wav"}, "--volume"},
        BadInputCase{"NegativeStart", {"--start", "-1", "@good.wav"}, "--start"},
        BadInputCase{"MissingValue", {"@good.wav", "--out"}, "--out needs a value"},
        BadInputCase{"StandardInputTwice", {"-", "@good.wav", "-"}, "standard input"},
        BadInputCase{
            "DriverWithOut", {"--driver", "alsa", "--out", "@out.wav", "@good.wav"}, "--driver"}),
    [](const testing::TestParamInfo<BadInputCase>& info) { return std::string(info.param.name); });

// A WAV whose header gives 16-bit mono frames a block of 3 bytes: FFmpeg reports damage before
// the format is known, and the warning says where without dividing by a rate of 0.
TEST(DamagedInput, AWarningBeforeTheFormatIsKnownSaysWhereInWords) {
    TempDir dir;
    constexpr std::uint32_t DataBytes = 3001; // and a pad byte
    const auto le32 = [](std::uint32_t v) {
        return std::string{char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF),
                           char(v >> 24)};
    };
    std::string data;
    for (std::uint32_t i = 0; i < DataBytes; ++i) {
        data += char(i * 37 % 251);
    }
    // PCM, 1 channel, 8000 Hz, 24000 bytes a second, a block of 3 bytes, 16 bits.
    const std::string fmt = std::string("\x01\x00\x01\x00", 4) + le32(8000) + le32(24000) +
                            std::string("\x03\x00\x10\x00", 4);
    const std::string body = "WAVEfmt " + le32(16) + fmt + "data" + le32(DataBytes) + data + '\0';
    std::ofstream(dir.Path("odd.wav"), std::ios::binary)
        << "RIFF" << le32(std::uint32_t(body.size())) << body;
    const auto result =
        RunPlayer({"--fast", "--quiet", "--out", dir.Path("out.wav"), dir.Path("odd.wav")});
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.err.find("nan"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("damaged or cut short near its start"), std::string::npos)
        << result.err;
}

} // namespace
} // namespace Kelbry::PlayTest
