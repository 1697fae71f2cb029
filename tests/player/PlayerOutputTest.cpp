// kelbry-play --out end to end: a render never harms a file that was there, survives a crash
// as a WAV that readers open, holds the stream exactly (its silence too), and writes WAV or
// FLAC by the name's extension.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "PlayerProcess.h"
#include "TestAudioFiles.h"

namespace Kelbry::PlayTest {
namespace {

using namespace std::chrono_literals;

constexpr auto RunTimeout = 30s;

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

bool IsPartial(const std::string& name) {
    return name.find(".partial-") != std::string::npos;
}

// ---------------------------------------------------------------------------------------------
// A run that cannot render leaves every file as it was, and makes none.

struct RefusalCase {
    const char* name;
    // Prepares the folder; returns the arguments before the input, which is in.wav unless they
    // end in an empty one.
    std::vector<std::string> (*prepare)(const TempDir& dir);
    const char* says; // in the one error line on standard error, after any notes
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class OutputRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(OutputRefusal, ChangesNothingThatWasThere) {
    const RefusalCase& c = GetParam();
    TempDir dir;
    WriteTestFile(dir.Path("in.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 20000});
    std::vector<std::string> args = c.prepare(dir);
    args.insert(args.begin(), {"--fast", "--quiet"});
    if (args.back() == "") {
        args.pop_back(); // the case names its own input
    } else {
        args.push_back(dir.Path("in.wav"));
    }
    const auto before = FilesIn(dir.Root());
    std::vector<std::vector<unsigned char>> contents;
    const auto read = [&](const std::string& name) {
        return std::filesystem::is_regular_file(dir.Path(name)) ? ReadFileBytes(dir.Path(name))
                                                                : std::vector<unsigned char>{};
    };
    for (const std::string& name : before) {
        contents.push_back(read(name));
    }

    const auto result = RunPlayer(args);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 1);
    const auto lines = Lines(result.err);
    ASSERT_GE(lines.size(), 1u) << result.err;
    for (std::size_t n = 0; n + 1 < lines.size(); ++n) {
        EXPECT_EQ(lines[n].rfind("kelbry-play: note: ", 0), 0u) << result.err;
    }
    EXPECT_NE(lines.back().find(c.says), std::string::npos) << result.err;
    EXPECT_EQ(FilesIn(dir.Root()), before);
    std::size_t i = 0;
    for (const std::string& name : before) {
        EXPECT_EQ(read(name), contents[i++]) << name << " changed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputRefusal,
    testing::Values(
        RefusalCase{"OutputIsTheInput",
                    [](const TempDir& dir) -> std::vector<std::string> {
                        return {"--out", dir.Path("in.wav")};
                    },
                    "it is the file being played"},
        RefusalCase{"OutputIsALinkToTheInput",
                    [](const TempDir& dir) -> std::vector<std::string> {
                        std::filesystem::create_symlink("in.wav", dir.Path("link.wav"));
                        return {"--out", dir.Path("link.wav")};
                    },
                    "it is the file being played"},
        RefusalCase{"OutputIsAFifo",
                    [](const TempDir& dir) -> std::vector<std::string> {
                        mkfifo(dir.Path("pipe.wav").c_str(), 0600);
                        return {"--out", dir.Path("pipe.wav")};
                    },
                    "a FIFO"},
        RefusalCase{"OutputIsADirectory",
                    [](const TempDir& dir) -> std::vector<std::string> {
                        std::filesystem::create_directory(dir.Path("d.wav"));
                        return {"--out", dir.Path("d.wav")};
                    },
                    "a directory"},
        RefusalCase{"OutputIsADanglingLink",
                    [](const TempDir& dir) -> std::vector<std::string> {
                        std::filesystem::create_symlink("nowhere.wav", dir.Path("link.wav"));
                        return {"--out", dir.Path("link.wav")};
                    },
                    "missing file"},
        RefusalCase{"NameOfAnotherFormat",
                    [](const TempDir& dir) -> std::vector<std::string> {
                        return {"--out", dir.Path("out.mp3")};
                    },
                    "not .mp3"},
        // Decoding fails after the render has begun (a chained Ogg stream whose
        // second link has another channel count): the file already there stays as
        // it was, and the render's own file goes.
        RefusalCase{"RenderFailsOverAnExistingFile",
                    [](const TempDir& dir) -> std::vector<std::string> {
                        WriteText(dir.Path("out.wav"), "precious");
                        const int vorbis = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
                        WriteToneFile(dir.Path("one.ogg"), {vorbis, 1, 44100, 88200}, {440});
                        WriteToneFile(dir.Path("two.ogg"), {vorbis, 2, 44100, 44100}, {440, 660});
                        auto chain = ReadFileBytes(dir.Path("one.ogg"));
                        const auto two = ReadFileBytes(dir.Path("two.ogg"));
                        chain.insert(chain.end(), two.begin(), two.end());
                        std::ofstream(dir.Path("chain.ogg"), std::ios::binary)
                            .write(reinterpret_cast<const char*>(chain.data()),
                                   std::streamsize(chain.size()));
                        return {"--out", dir.Path("out.wav"), dir.Path("chain.ogg"), ""};
                    },
                    "change within the track"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Standard input redirected from the target is the file being played, as a named input is;
// "--out -" names no file: both are refused, and nothing changes in the folder.
TEST(OutputTarget, StandardInputFromTheTargetAndADashAreRefused) {
    TempDir dir;
    WriteTestFile(dir.Path("in.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 88200});
    const auto before = ReadFileBytes(dir.Path("in.wav"));
    PlayerProcess player({"--fast", "--quiet", "--out", "in.wav", "--length", "1", "-"}, dir.Root(),
                         dir.Path("in.wav"));
    auto result = player.Wait(60s);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("it is the file being played"), std::string::npos) << result.err;
    EXPECT_EQ(ReadFileBytes(dir.Path("in.wav")), before) << "the input was overwritten";

    result = RunPlayer({"--fast", "--quiet", "--out", "-", "in.wav"}, "", dir.Root());
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("not standard output"), std::string::npos) << result.err;
    EXPECT_EQ(FilesIn(dir.Root()), std::set<std::string>{"in.wav"});
}

// The output's folder is removed while the render runs: the run fails in one line, which names
// no partial file, since that went with the folder.
TEST(OutputTarget, AFolderRemovedDuringTheRenderIsToldWithoutAFileThatIsGone) {
    TempDir dir;
    WriteTestFile(dir.Path("in.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 8000});
    std::filesystem::create_directory(dir.Path("renders"));
    PlayerProcess player({"--quiet", "--out", dir.Path("renders/out.wav"), dir.Path("in.wav")});
    std::this_thread::sleep_for(300ms);
    std::filesystem::remove_all(dir.Path("renders"));
    const auto result = player.Wait(20s);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 1);
    const auto lines = Lines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_NE(lines[0].find("renders/out.wav"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find(".partial-"), std::string::npos) << lines[0];
}

// Devices are refused by name before anything is opened: /dev/full stays a device.
TEST(OutputTarget, ADeviceIsRefusedAndStaysADevice) {
    TempDir dir;
    WriteTestFile(dir.Path("in.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 8000});
    const auto result = RunPlayer({"--fast", "--quiet", "--out", "/dev/full", dir.Path("in.wav")});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("a device"), std::string::npos) << result.err;
    struct stat info {};
    ASSERT_EQ(stat("/dev/full", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

// A successful render replaces what was there, as sox does; through a symbolic link it replaces
// the file the link names, and the link stays.
TEST(OutputTarget, ASuccessfulRenderReplacesTheFileALinkNames) {
    TempDir dir;
    const ExpectedStream in =
        WriteTestFile(dir.Path("in.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 20000});
    WriteText(dir.Path("real.wav"), "old");
    chmod(dir.Path("real.wav").c_str(), 0640);
    std::filesystem::create_symlink("real.wav", dir.Path("link.wav"));
    const auto result =
        RunPlayer({"--fast", "--quiet", "--out", dir.Path("link.wav"), dir.Path("in.wav")});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(std::filesystem::is_symlink(dir.Path("link.wav")));
    EXPECT_EQ(ReadWavData(dir.Path("real.wav")).bytes, in.bytes);
    struct stat info {};
    ASSERT_EQ(stat(dir.Path("real.wav").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u) << "the replaced file's permissions are kept";
    EXPECT_EQ(FilesIn(dir.Root()), (std::set<std::string>{"in.wav", "link.wav", "real.wav"}));
}

// Without a device the player renders to kelbry-play-out.wav, but never over a file of that
// name: not over the one it was asked to play.
TEST(OutputTarget, TheFallbackTakesAFreeName) {
    TempDir dir;
    const ExpectedStream in = WriteTestFile(dir.Path("kelbry-play-out.wav"),
                                            {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 8000});
    const auto before = ReadFileBytes(dir.Path("kelbry-play-out.wav"));
    const ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
    const auto result = RunPlayer({"--fast", "--quiet", "kelbry-play-out.wav"}, {}, dir.Root());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("rendering to kelbry-play-out-2.wav"), std::string::npos)
        << result.err;
    EXPECT_EQ(ReadFileBytes(dir.Path("kelbry-play-out.wav")), before);
    EXPECT_EQ(ReadWavData(dir.Path("kelbry-play-out-2.wav")).bytes, in.bytes);
}

// ---------------------------------------------------------------------------------------------
// kill -9 in the middle of a render: what was at the target is untouched, and the render's own
// file, under its visible name, is a WAV that libsndfile and ffprobe open, holding the audio up
// to about a second before the kill.

std::int64_t FfprobeFrames(const std::string& path) {
    const std::string command = "ffprobe -v error -select_streams a:0 -count_packets "
                                "-show_entries stream=nb_read_packets,sample_rate -of csv=p=0 '" +
                                path + "' 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return -1;
    }
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    const int status = pclose(pipe);
    return read && status == 0 ? std::atoll(line) : -1;
}

TEST(RenderCrash, KillLeavesAReadableWavAndTheTargetAsItWas) {
    TempDir dir;
    const ExpectedStream in =
        WriteTestFile(dir.Path("in.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 44100 * 8});
    WriteText(dir.Path("out.wav"), "precious");
    PlayerProcess player({"--quiet", "--out", dir.Path("out.wav"), dir.Path("in.wav")});
    double position = 0;
    while (position < 2.5) {
        player.Write("position\n");
        const auto line = player.ReadLine(10s);
        ASSERT_TRUE(line) << "no answer to 'position'";
        position = std::stod(*line);
        std::this_thread::sleep_for(50ms);
    }
    player.Signal(SIGKILL);
    player.Wait(10s);

    const std::vector<unsigned char> precious{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'};
    EXPECT_EQ(ReadFileBytes(dir.Path("out.wav")), precious);
    std::string partial;
    for (const std::string& name : FilesIn(dir.Root())) {
        EXPECT_NE(name[0], '.') << "a hidden file was left: " << name;
        if (IsPartial(name)) {
            partial = name;
        }
    }
    ASSERT_FALSE(partial.empty()) << "no render file was left";
    EXPECT_EQ(FilesIn(dir.Root()), (std::set<std::string>{"in.wav", "out.wav", partial}));
    const WavData wav = ReadWavData(dir.Path(partial));
    const auto atLeast = std::int64_t((position - 1.0) * 44100);
    EXPECT_GE(wav.info.frames, atLeast);
    EXPECT_LE(wav.info.frames, std::int64_t((position + 1.0) * 44100));
    ASSERT_LE(wav.bytes.size(), in.bytes.size());
    EXPECT_TRUE(std::equal(wav.bytes.begin(), wav.bytes.end(), in.bytes.begin()))
        << "the render is not the start of the file";
    EXPECT_GE(FfprobeFrames(dir.Path(partial)), 1) << "ffprobe cannot read " << partial;
}

// ---------------------------------------------------------------------------------------------
// A render is the stream, frame for frame: the input's own digital silence is kept.

struct ExactCase {
    const char* name;
    int subtype;
    int channels;
    int rate;
    std::vector<unsigned char> (*bytes)();
};

void PrintTo(const ExactCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<unsigned char> NoiseBetweenSilence() {
    std::vector<unsigned char> bytes(8000 * 2 * 5, 0); // 16-bit mono, 8 kHz, 5 s
    std::uint32_t state = 7;
    for (std::size_t i = 8000 * 2; i < 8000 * 2 * 4; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<unsigned char>(state >> 24);
    }
    return bytes;
}

std::vector<unsigned char> SineFromSampleZero() {
    std::vector<unsigned char> bytes; // 16-bit stereo, 44.1 kHz, 1 s: sin(0) = 0 first
    for (int i = 0; i < 44100; ++i) {
        const auto v = std::int16_t(std::lround(16000 * std::sin(2 * M_PI * 440 * i / 44100)));
        for (int c = 0; c < 2; ++c) {
            bytes.push_back(static_cast<unsigned char>(v & 0xFF));
            bytes.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
        }
    }
    return bytes;
}

class ExactRender : public testing::TestWithParam<ExactCase> {};

TEST_P(ExactRender, HoldsTheInputsSamplesSilenceIncluded) {
    const ExactCase& c = GetParam();
    TempDir dir;
    const std::vector<unsigned char> bytes = c.bytes();
    WriteWavBytes(dir.Path("in.wav"), c.subtype, c.channels, c.rate, bytes);
    const auto result =
        RunPlayer({"--fast", "--quiet", "--out", dir.Path("out.wav"), dir.Path("in.wav")});
    EXPECT_EQ(result.status, 0) << result.err;
    const WavData wav = ReadWavData(dir.Path("out.wav"));
    EXPECT_EQ(wav.bytes.size(), bytes.size());
    EXPECT_TRUE(wav.bytes == bytes) << "the render differs from the input";
    const std::size_t frames =
        bytes.size() / std::size_t(wav.info.channels) / (c.subtype == SF_FORMAT_PCM_U8 ? 1 : 2);
    char summary[128];
    std::snprintf(summary, sizeof summary, "%zu frames played, final position %.3f s", frames,
                  double(frames) / c.rate);
    EXPECT_NE(result.out.find(summary), std::string::npos) << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ExactRender,
    testing::Values(
        ExactCase{"NoiseBetweenSecondsOfSilence", SF_FORMAT_PCM_16, 1, 8000, &NoiseBetweenSilence},
        ExactCase{"AllSilent", SF_FORMAT_PCM_U8, 1, 11025,
                  [] { return std::vector<unsigned char>(11025 * 2, 0x80); }},
        ExactCase{"SineFromSampleZero", SF_FORMAT_PCM_16, 2, 44100, &SineFromSampleZero}),
    [](const testing::TestParamInfo<ExactCase>& info) { return std::string(info.param.name); });

// A decoder that falls behind a --fast render (a loaded machine) adds nothing to the render: here
// the input comes through a FIFO in bursts of half a second with a pause before each, far faster
// than it plays, but slower than the render takes it. The header comes with the first burst, and
// the end of the file right after the last.
class BurstPipe : public InputFifo {
public:
    static constexpr std::size_t Bursts = 6;
    static constexpr auto Pause = 50ms;

    BurstPipe(const TempDir& dir, std::vector<unsigned char> file, std::size_t burstBytes)
        : InputFifo(dir.Path("pipe.wav"),
                    [file = std::move(file), burstBytes](int fd, const std::atomic<bool>& done) {
                        std::size_t at = 0;
                        std::size_t end = file.size() - (Bursts - 1) * burstBytes;
                        while (at < file.size() && !done) {
                            if (at > 0) {
                                std::this_thread::sleep_for(Pause);
                            }
                            if (write(fd, file.data() + at, end - at) != ssize_t(end - at)) {
                                return;
                            }
                            at = end;
                            end += burstBytes;
                        }
                    }) {}
};

TEST(ExactRenderOfASlowDecoder, AddsNoSilenceWhereTheDecoderWasBehind) {
    TempDir dir;
    constexpr std::size_t BurstBytes = 44100 * 4 / 2; // half a second, 16-bit stereo
    std::vector<unsigned char> bytes(BurstBytes * BurstPipe::Bursts);
    std::uint32_t state = 11;
    for (unsigned char& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(state >> 24);
    }
    WriteWavBytes(dir.Path("in.wav"), SF_FORMAT_PCM_16, 2, 44100, bytes);
    const std::vector<unsigned char> file = ReadFileBytes(dir.Path("in.wav"));
    BurstPipe pipe(dir, file, BurstBytes);
    const auto result = RunPlayer({"--fast", "--quiet", "--out", dir.Path("out.wav"), pipe.path});
    EXPECT_EQ(result.status, 0) << result.err;
    const WavData wav = ReadWavData(dir.Path("out.wav"));
    EXPECT_EQ(wav.bytes.size(), bytes.size());
    EXPECT_TRUE(wav.bytes == bytes) << "the render differs from the input";
}

// ---------------------------------------------------------------------------------------------
// The name's extension chooses the format: .flac is FLAC, holding the same samples.

TEST(OutputFormat, FlacByNameWithTheSameSamples) {
    TempDir dir;
    const ExpectedStream in =
        WriteTestFile(dir.Path("in.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 30000});
    const auto result =
        RunPlayer({"--fast", "--quiet", "--out", dir.Path("out.flac"), dir.Path("in.wav")});
    EXPECT_EQ(result.status, 0) << result.err;
    SF_INFO info{};
    SNDFILE* file = sf_open(dir.Path("out.flac").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    std::vector<short> samples(std::size_t(info.frames) * 2);
    EXPECT_EQ(sf_readf_short(file, samples.data(), info.frames), info.frames);
    sf_close(file);
    ASSERT_EQ(samples.size() * 2, in.bytes.size());
    EXPECT_EQ(std::memcmp(samples.data(), in.bytes.data(), in.bytes.size()), 0);
}

// A 5.1 input keeps its speakers: the WAV's channel mask is the input's (0x3F, "5.1" to ffprobe).
TEST(OutputFormat, WavKeepsTheInputsChannelMask) {
    TempDir dir;
    ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "sine=r=48000:d=0.5", "-af",
                           "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", "-c:a", "pcm_s16le",
                           dir.Path("in.wav")}));
    const auto result =
        RunPlayer({"--fast", "--quiet", "--out", dir.Path("out.wav"), dir.Path("in.wav")});
    EXPECT_EQ(result.status, 0) << result.err;
    std::string layout;
    std::FILE* probe = popen(("ffprobe -v error -show_entries stream=channel_layout -of csv=p=0 '" +
                              dir.Path("out.wav") + "'")
                                 .c_str(),
                             "r");
    ASSERT_NE(probe, nullptr);
    char line[64] = {};
    if (std::fgets(line, sizeof line, probe)) {
        layout = line;
    }
    pclose(probe);
    EXPECT_EQ(layout, "5.1\n");
    const std::vector<unsigned char> file = ReadFileBytes(dir.Path("out.wav"));
    ASSERT_GT(file.size(), 0x5Cu);
    // The mask sits 20 bytes into the 40-byte fmt chunk, which follows the 36-byte JUNK chunk.
    EXPECT_EQ(file[12 + 36 + 8 + 20], 0x3F);
}

// 8-bit mono with an odd number of frames has an odd number of data bytes: the chunk gets its pad
// byte, so that the file is the RIFF size and 8 bytes long, and even, as readers expect.
TEST(OutputFormat, WavPadsAnOddDataChunk) {
    TempDir dir;
    const ExpectedStream in =
        WriteTestFile(dir.Path("in.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8000, 1001});
    const auto result =
        RunPlayer({"--fast", "--quiet", "--out", dir.Path("out.wav"), dir.Path("in.wav")});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ReadWavData(dir.Path("out.wav")).bytes, in.bytes);
    const std::vector<unsigned char> file = ReadFileBytes(dir.Path("out.wav"));
    ASSERT_GT(file.size(), 8u);
    const std::uint32_t riffBytes = std::uint32_t(file[4]) | std::uint32_t(file[5]) << 8 |
                                    std::uint32_t(file[6]) << 16 | std::uint32_t(file[7]) << 24;
    EXPECT_EQ(file.size(), 8u + riffBytes);
    EXPECT_EQ(file.size() % 2, 0u) << "no pad byte after the odd data chunk";
}

TEST(OutputFormat, FlacRefusesFloatBeforeWriting) {
    TempDir dir;
    WriteTestFile(dir.Path("in.wav"), {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 8000, 8000});
    const auto result =
        RunPlayer({"--fast", "--quiet", "--out", dir.Path("out.flac"), dir.Path("in.wav")});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("FLAC holds integer samples"), std::string::npos) << result.err;
    EXPECT_EQ(FilesIn(dir.Root()), std::set<std::string>{"in.wav"});
}

} // namespace
} // namespace Kelbry::PlayTest
