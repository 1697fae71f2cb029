// kelbry-play end to end, on what lies either side of the plug-in: lossy files written by
// libsndfile's own encoders (Opus, MP3) play in the format the player maps them to and still
// hold the tone that went in; and the SDL audio driver named with --driver is the one SDL uses.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "PlayerProcess.h"
#include "TestAudioFiles.h"

namespace Kelbry::PlayTest {
namespace {

// The frame count of the summary line "kelbry-play: N frames played, ...", or -1.
long long SummaryFrames(const std::string& out) {
    for (const std::string& line : Lines(out)) {
        long long frames = -1;
        if (std::sscanf(line.c_str(), "kelbry-play: %lld frames played,", &frames) == 1) {
            return frames;
        }
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Lossy encodings: no byte-exact check, but the format, the length and the tone of each channel.

struct LossyCase {
    const char* name;
    FileDesc desc;
    const char* file;
    const char* note; // the conversion note the player prints once
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LossyCase& c, std::ostream* out) {
    *out << c.name;
}

// A channel of float samples: its level and the pitch of the sine in it.
struct ChannelTone {
    double rms = 0;
    double hertz = 0; // from upward zero crossings; 0 when there are fewer than two
};

ChannelTone MeasureChannel(const std::vector<unsigned char>& bytes, int channels, int channel,
                           int sampleRate) {
    const std::size_t frames = bytes.size() / (4 * std::size_t(channels));
    auto sample = [&](std::size_t frame) {
        float value;
        std::memcpy(&value, bytes.data() + 4 * (frame * std::size_t(channels) + channel), 4);
        return double(value);
    };
    ChannelTone tone;
    double sum = 0;
    // Upward crossings with hysteresis, so that coding noise near zero adds none.
    std::optional<std::size_t> first;
    std::size_t last = 0;
    std::size_t crossings = 0;
    bool below = false;
    for (std::size_t i = 0; i < frames; ++i) {
        const double v = sample(i);
        sum += v * v;
        if (v < -0.1) {
            below = true;
        } else if (below && v > 0.1) {
            below = false;
            if (!first) {
                first = i;
            } else {
                ++crossings;
                last = i;
            }
        }
    }
    tone.rms = frames > 0 ? std::sqrt(sum / double(frames)) : 0;
    if (first && crossings > 0) {
        tone.hertz = double(crossings) * sampleRate / double(last - *first);
    }
    return tone;
}

class LossyInput : public testing::TestWithParam<LossyCase> {};

TEST_P(LossyInput, PlaysAsFloatHoldingTheToneThatWentIn) {
    const LossyCase& c = GetParam();
    TempDir dir;
    // A different pitch on each channel: a swap or a mix-up of the interleaving shows.
    const std::vector<double> tones{440, 660};
    const std::vector<double> used(tones.begin(), tones.begin() + c.desc.channels);
    if (!WriteToneFile(dir.Path(c.file), c.desc, used)) {
        GTEST_SKIP() << "the installed libsndfile cannot write " << c.name << " files";
    }
    const std::string out = dir.Path("out.wav");
    // In real time: with --fast a decoder slowed down by a busy machine leaves silence in the
    // render, which lengthens it and lowers the pitch measured across it.
    const auto result = RunPlayer({"--out", out, "--quiet", dir.Path(c.file)});
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0) << result.err;
    const auto errLines = Lines(result.err);
    ASSERT_EQ(errLines.size(), 1u) << result.err;
    EXPECT_NE(errLines[0].find(c.note), std::string::npos) << errLines[0];

    // Encoder delay and padding may move the length a little.
    const double written = double(c.desc.frames);
    EXPECT_NEAR(double(SummaryFrames(result.out)), written, 0.02 * written) << result.out;
    const WavData wav = ReadWavData(out);
    EXPECT_EQ(FormatIndexOfSubtype(wav.info.format & SF_FORMAT_SUBMASK), 3) << "not 32-bit float";
    EXPECT_EQ(wav.info.samplerate, c.desc.sampleRate);
    ASSERT_EQ(wav.info.channels, c.desc.channels);
    EXPECT_NEAR(double(wav.info.frames), written, 0.05 * written);

    for (int channel = 0; channel < c.desc.channels; ++channel) {
        SCOPED_TRACE("channel " + std::to_string(channel));
        const ChannelTone tone =
            MeasureChannel(wav.bytes, wav.info.channels, channel, wav.info.samplerate);
        // A sine at half scale has an RMS of 0.354.
        EXPECT_GT(tone.rms, 0.25) << "too quiet for the tone written";
        EXPECT_LT(tone.rms, 0.45) << "louder than the tone written";
        EXPECT_NEAR(tone.hertz, used[std::size_t(channel)], 0.02 * used[std::size_t(channel)]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, LossyInput,
    testing::Values(LossyCase{"Opus",
                              {SF_FORMAT_OGG | SF_FORMAT_OPUS, 2, 48000, 48000},
                              "a.opus",
                              "Opus plays as 32-bit float"},
                    LossyCase{"Mp3",
                              {SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 44100, 44100},
                              "a.mp3",
                              "MP3 plays as 32-bit float"}),
    [](const testing::TestParamInfo<LossyCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// --driver NAME: SDL opens that driver, whatever SDL_AUDIODRIVER says.

struct DriverCase {
    const char* name;
    const char* option;      // --driver's value, null for none
    const char* environment; // SDL_AUDIODRIVER for the player, null for none
    enum { Opens, FallsBack, Fails } outcome;
};

// Names the case in test listings instead of dumping its fields.
void PrintTo(const DriverCase& c, std::ostream* out) {
    *out << c.name;
}

class DriverOption : public testing::TestWithParam<DriverCase> {};

// A driver named with --driver opens or the run fails, naming it, with SDL's reason and the
// drivers SDL has; only SDL's own choice (SDL_AUDIODRIVER included) falls back to rendering a
// file. Nothing a driver's libraries print comes through.
TEST_P(DriverOption, OpensTheNamedDriverOrSaysWhy) {
    const DriverCase& c = GetParam();
    TempDir dir;
    const ScopedEnv driver("SDL_AUDIODRIVER", c.environment);
    // The demo's last second, in real time through the driver: the dummy driver opens on every
    // machine; a driver SDL does not know never opens.
    std::vector<std::string> args{"--quiet", "--start", "3"};
    if (c.option) {
        args.insert(args.begin(), {"--driver", c.option});
    }
    const auto result = RunPlayer(args, {}, dir.Root());
    EXPECT_TRUE(result.exited);
    const auto files = FilesIn(dir.Root());
    const auto errLines = Lines(result.err);
    switch (c.outcome) {
    case DriverCase::Opens:
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(SummaryFrames(result.out), 44100) << result.out;
        EXPECT_EQ(result.err, "") << "the driver did not open";
        EXPECT_TRUE(files.empty()) << "a file was written: " << *files.begin();
        break;
    case DriverCase::FallsBack: {
        EXPECT_EQ(result.status, 0) << result.err;
        ASSERT_EQ(errLines.size(), 1u) << result.err;
        EXPECT_NE(errLines[0].find("no audio device"), std::string::npos) << errLines[0];
        EXPECT_NE(errLines[0].find("Audio target 'no-such-driver' not available"),
                  std::string::npos)
            << errLines[0];
        EXPECT_EQ(files, std::set<std::string>{"kelbry-play-out.wav"});
        const WavData wav = ReadWavData(dir.Path("kelbry-play-out.wav"));
        EXPECT_EQ(wav.info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
        EXPECT_EQ(wav.info.channels, 2);
        EXPECT_EQ(wav.info.frames, 44100);
        break;
    }
    case DriverCase::Fails:
        EXPECT_EQ(result.status, 1);
        ASSERT_EQ(errLines.size(), 1u) << result.err;
        EXPECT_NE(errLines[0].find(std::string("'") + c.option + "'"), std::string::npos)
            << errLines[0];
        EXPECT_NE(errLines[0].find("not available"), std::string::npos) << errLines[0];
        EXPECT_NE(errLines[0].find("SDL has: "), std::string::npos) << errLines[0];
        EXPECT_NE(errLines[0].find("dummy"), std::string::npos) << errLines[0];
        EXPECT_TRUE(files.empty()) << "a file was written: " << *files.begin();
        break;
    }
}

// On a machine without a sound card, ALSA's library prints its complaints while SDL probes it:
// none of them comes through, only the player's one line.
TEST(DriverNoise, AFailingAlsaSaysOneLine) {
    TempDir dir;
    const auto result = RunPlayer({"--driver", "alsa", "--quiet", "--start", "3"}, {}, dir.Root());
    if (result.status == 0) {
        GTEST_SKIP() << "ALSA opens a device on this machine";
    }
    const auto lines = Lines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_NE(lines[0].find("cannot use the SDL audio driver 'alsa'"), std::string::npos)
        << lines[0];
}

// SDL's own choice opens a driver whose device does not open (ALSA without a sound card): the
// fallback says that no device could be opened and SDL's reason, not that the stream was refused.
TEST(DriverNoise, NoDeviceIsToldAsNoDeviceNotAsAFormatRefused) {
    TempDir dir;
    const ScopedEnv driver("SDL_AUDIODRIVER", "alsa");
    const auto result = RunPlayer({"--quiet", "--start", "3"}, {}, dir.Root());
    if (FilesIn(dir.Root()).empty()) {
        GTEST_SKIP() << "ALSA opens a device on this machine";
    }
    EXPECT_EQ(result.status, 0) << result.err;
    const auto lines = Lines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_NE(lines[0].find("no audio device could be opened (ALSA"), std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[0].find("cannot play"), std::string::npos) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, DriverOption,
    testing::Values(DriverCase{"DummyOpens", "dummy", nullptr, DriverCase::Opens},
                    // SDL's disk driver leaves no sdlaudio.raw in the folder.
                    DriverCase{"DiskOpensAndLeavesNoFile", "disk", nullptr, DriverCase::Opens},
                    DriverCase{"DummyOverridesTheEnvironment", "dummy", "no-such-driver",
                               DriverCase::Opens},
                    DriverCase{"NamedUnknownFailsOverADummyEnvironment", "no-such-driver", "dummy",
                               DriverCase::Fails},
                    DriverCase{"UnknownInTheEnvironmentFallsBackToAFile", nullptr, "no-such-driver",
                               DriverCase::FallsBack}),
    [](const testing::TestParamInfo<DriverCase>& info) { return std::string(info.param.name); });

// --list-devices prints the driver's devices, --device plays on one of them, and a name the
// driver does not offer fails the run with the plug-in's reason, writing nothing.
TEST(DeviceOption, ListsTheDriversDevicesPlaysOnOneAndRefusesAnUnknownName) {
    TempDir dir;
    const auto listed = RunPlayer({"--driver", "dummy", "--list-devices"}, {}, dir.Root());
    EXPECT_EQ(listed.status, 0) << listed.err;
    const auto names = Lines(listed.out);
    ASSERT_EQ(names.size(), 1u) << listed.out; // the dummy driver's one default device

    const auto chosen = RunPlayer(
        {"--driver", "dummy", "--device", names[0], "--quiet", "--start", "3.5"}, {}, dir.Root());
    EXPECT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_EQ(chosen.err, "");

    const auto refused = RunPlayer(
        {"--driver", "dummy", "--device", "Kelbry Missing Speakers", "--quiet"}, {}, dir.Root());
    EXPECT_EQ(refused.status, 1);
    const auto errLines = Lines(refused.err);
    ASSERT_EQ(errLines.size(), 1u) << refused.err;
    EXPECT_NE(errLines[0].find("no output device named \"Kelbry Missing Speakers\""),
              std::string::npos)
        << errLines[0];
    EXPECT_TRUE(FilesIn(dir.Root()).empty());
}

} // namespace
} // namespace Kelbry::PlayTest
