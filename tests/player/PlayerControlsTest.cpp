// kelbry-play end to end, the controls: --end and --length cut each track (and the cut tracks
// still follow each other without a gap), relative seeks, mute, the status line, --version and
// the line at each track's start.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "PlayerProcess.h"
#include "TestAudioFiles.h"

namespace Kelbry::PlayTest {
namespace {

// The renders that are compared frame by frame run in real time, not with --fast: with --fast
// SDL's disk driver takes blocks as fast as it can, and a decoder slowed down by a busy machine
// leaves silence in the render, which is kept as played.

using namespace std::chrono_literals;

constexpr int Rate = 8000;

class PlayerControls : public testing::Test {
protected:
    // Five seconds of 16-bit mono: long enough for commands to land mid-play.
    void SetUp() override {
        source = WriteTestFile(input, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, Rate, 5 * Rate});
    }
    std::vector<unsigned char> Frames(std::size_t first, std::size_t end) const {
        return {source.bytes.begin() + std::ptrdiff_t(first * 2),
                source.bytes.begin() + std::ptrdiff_t(end * 2)};
    }
    // The answer to `command`, the first line starting with `start`.
    static std::string Ask(PlayerProcess& player, const std::string& command,
                           const std::string& start) {
        player.Write(command + "\n");
        while (const auto line = player.ReadLine(20s)) {
            if (line->rfind(start, 0) == 0) {
                return *line;
            }
        }
        ADD_FAILURE() << "no answer to '" << command << "'";
        return {};
    }

    TempDir dir;
    const std::string input = dir.Path("in.wav");
    const std::string out = dir.Path("out.wav");
    ExpectedStream source;
};

TEST_F(PlayerControls, EndAndLengthCutEveryTrackAndTheCutsFollowWithoutAGap) {
    struct Row {
        std::vector<std::string> options;
        std::size_t first, end; // frames kept of each track
    };
    const Row rows[] = {
        {{"--end", "1.5"}, 0, 12000},
        {{"--start", "0.25", "--length", "0.5"}, 2000, 6000},
        {{"--length", "0.5", "--start", "4.75"}, 38000, 40000}, // cut short by the file's end
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.options));
        std::vector<std::string> args{"--out", out, "--quiet"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.insert(args.end(), {input, input});
        const auto result = RunPlayer(args);
        EXPECT_EQ(result.status, 0) << result.err;
        auto want = Frames(row.first, row.end);
        want.insert(want.end(), want.begin(), want.end());
        EXPECT_TRUE(ReadWavData(out).bytes == want) << "not the two cuts one after the other";
    }
}

TEST_F(PlayerControls, RelativeSeeksMoveFromThePositionAndStopAtTheEnds) {
    PlayerProcess player({"--out", out, "--quiet", input});
    EXPECT_EQ(Ask(player, "pause\nseek 2\nseek +0.5\nposition", ""), "2.500");
    EXPECT_EQ(Ask(player, "seek -1.25\nposition", ""), "1.250");
    EXPECT_EQ(Ask(player, "seek -5\nposition", ""), "0.000");
    const std::string status = Ask(player, "seek +4.5\nstatus", "position=");
    EXPECT_EQ(status, "position=4.500 duration=5.000 volume=100 muted=no paused=yes shuffle=no "
                      "track=1/1 title=\"\" artist=\"\" album=\"\" file=" +
                          input);
    player.Write("seek +60\nresume\n"); // past the end of the only track: the run is over
    const auto result = player.Wait(20s);
    EXPECT_EQ(result.status, 0) << result.err;
}

// After a jump the summary counts what was heard before it and after it: its frames are the
// render's, and its final position is the end of the track jumped to. The part jumped to
// begins with silence of the track's own, which the render keeps: only the device's silence
// before the stream is trimmed.
TEST_F(PlayerControls, AfterASeekOrNextTheSummaryAndTheRenderCountWhatWasPlayedFromThere) {
    // Two seconds of mono whose third quarter of a second is silent, as a second track.
    std::vector<unsigned char> quiet = Frames(0, 2 * Rate);
    std::fill(quiet.begin() + Rate, quiet.begin() + Rate + Rate / 2, 0);
    const std::string second = dir.Path("quiet.wav");
    WriteWavBytes(second, SF_FORMAT_PCM_16, 1, Rate, quiet);
    struct Row {
        const char* commands;
        std::vector<std::string> files;
        std::size_t tailFrames; // the render ends with the last frames of `second`
        const char* finalPosition;
    };
    const Row rows[] = {
        {"pause\nseek 1\nresume\n", {second}, std::size_t(Rate), "final position 2.000 s"},
        {"pause\nnext\nseek 1\nresume\n",
         {input, second},
         std::size_t(Rate),
         "final position 2.000 s"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.commands);
        std::vector<std::string> args{"--out", out};
        args.insert(args.end(), row.files.begin(), row.files.end());
        // Half a second in, so that something was heard before the jump too.
        PlayerProcess player(args);
        ASSERT_TRUE(player.ReadLine(20s)) << "no start line";
        // By the clock, not by the test's time: a loaded machine may start the player slowly.
        for (int i = 0; i < 500 && std::stod(Ask(player, "position", "")) < 0.5; ++i) {
            std::this_thread::sleep_for(20ms);
        }
        player.Write(row.commands);
        const auto result = player.Wait(20s);
        ASSERT_EQ(result.status, 0) << result.err;
        const auto rendered = ReadWavData(out).bytes;
        const std::size_t frames = rendered.size() / 2;
        ASSERT_GE(frames, row.tailFrames);
        EXPECT_TRUE(std::equal(rendered.end() - std::ptrdiff_t(row.tailFrames * 2), rendered.end(),
                               quiet.end() - std::ptrdiff_t(row.tailFrames * 2)))
            << "the render does not end with what follows the jump, its silence included";
        // Counted by the clock: what the device had taken before the jump but not played out
        // is in the render, less than a block.
        const auto at = result.out.find(" frames played");
        ASSERT_NE(at, std::string::npos) << result.out;
        const long long played = std::atoll(result.out.c_str() + result.out.rfind(' ', at - 1));
        // (A block at 8 kHz is 512 frames, the largest power of two within 1/8 s; on a loaded
        // machine the clock's reading of the jump may lag the device's by part of another: 662
        // frames were seen under AddressSanitizer.)
        EXPECT_NEAR(double(played), double(frames), 2 * 512)
            << "the render holds " << frames << " frames: " << result.out;
        EXPECT_GT(played, (int(row.tailFrames) + Rate / 4)) << "what came before the jump is lost";
        EXPECT_NE(result.out.find(row.finalPosition), std::string::npos) << result.out;
    }
}

TEST_F(PlayerControls, MuteSilencesEverySampleUntilUnmutedAndKeepsTheVolume) {
    PlayerProcess player({"--out", out, "--quiet", input});
    // Some sound first: a stretch muted before a render's first sound is left out. A quarter of
    // a second played is in the render by then, however slow the machine.
    for (int i = 0; i < 200 && std::stod(Ask(player, "position", "")) < 0.25; ++i) {
        std::this_thread::sleep_for(20ms);
    }
    const std::string muted = Ask(player, "mute\nstatus", "position=");
    EXPECT_NE(muted.find("volume=100 muted=yes"), std::string::npos) << muted;
    std::this_thread::sleep_for(300ms);
    player.Write("mute\n");
    const auto result = player.Wait(20s);
    EXPECT_EQ(result.status, 0) << result.err;
    // The file's samples, then nothing but silence, then the file's samples at full volume
    // again, each in its place: muting changes no timing.
    const WavData wav = ReadWavData(out);
    ASSERT_EQ(wav.bytes.size(), source.bytes.size());
    auto sample = [](const std::vector<unsigned char>& bytes, std::size_t i) {
        return int(std::int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8));
    };
    const std::size_t samples = source.bytes.size() / 2;
    std::size_t i = 0;
    while (i < samples && sample(wav.bytes, i) == sample(source.bytes, i)) {
        ++i;
    }
    const std::size_t silenceStart = i;
    while (i < samples && sample(wav.bytes, i) == 0) {
        ++i;
    }
    EXPECT_GE(i - silenceStart, std::size_t(Rate / 10)) << "no stretch of silence";
    for (; i < samples; ++i) {
        ASSERT_EQ(sample(wav.bytes, i), sample(source.bytes, i)) << "sample " << i;
    }
}

TEST_F(PlayerControls, EachTrackStartsWithALineGivingItsFormatAndDuration) {
    const std::string flac = dir.Path("b.flac");
    ASSERT_TRUE(RunFfmpeg({"-i", input, "-c:a", "flac", flac}));
    const auto result = RunPlayer({"--out", out, "--fast", input, flac});
    EXPECT_EQ(result.status, 0) << result.err;
    const auto lines = Lines(result.out);
    const std::vector<std::string> want{
        "kelbry-play: playing 1/2 " + input + ": PCM, 8000 Hz, 1 channel, signed 16-bit, 00:05.0",
        "kelbry-play: playing 2/2 " + flac + ": FLAC, 8000 Hz, 1 channel, signed 16-bit, 00:05.0"};
    std::vector<std::string> starts;
    std::copy_if(
        lines.begin(), lines.end(), std::back_inserter(starts),
        [](const std::string& line) { return line.rfind("kelbry-play: playing", 0) == 0; });
    EXPECT_EQ(starts, want) << result.out;
}

TEST(PlayerVersion, NamesTheVersionAndTheFfmpegLibraries) {
    const auto result = RunPlayer({"--version"});
    EXPECT_EQ(result.status, 0);
    // The first line is "kelbry-play MAJOR.MINOR.PATCH".
    unsigned major = 0, minor = 0, patch = 0;
    char end = 0;
    EXPECT_EQ(
        std::sscanf(result.out.c_str(), "kelbry-play %u.%u.%u%c", &major, &minor, &patch, &end), 4)
        << result.out;
    EXPECT_EQ(end, '\n') << result.out;
    EXPECT_NE(result.out.find("libavformat "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("libavcodec "), std::string::npos) << result.out;
}

} // namespace
} // namespace Kelbry::PlayTest
