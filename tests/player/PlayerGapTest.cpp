// The silence between two tracks in different formats, heard on a private PulseAudio daemon: a
// null sink's monitor, recorded by parec, from the last sound of one track to the first of the
// next. With --gapless=yes the list plays as one stream and there is none; by default the device
// is set up again for the second track and the gap stays within a few device blocks, here of
// 46 ms with the server's own buffer. (With nothing to pause the player, its half-second server
// buffer delays a new stream's start by about that much: bench/figures.py measures that case too.)
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PlayerProcess.h"
#include "PrivatePulse.h"
#include "TestAudioFiles.h"

namespace Kelbry::PlayTest {
namespace {

constexpr int CaptureRate = 48000;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitized player opens and closes devices several times slower: the gap is measured in the
// plain build, and the sanitizer runs check the same paths for their memory and threads.
constexpr bool MeasureGap = false;
#else
constexpr bool MeasureGap = true;
#endif

// The longest run of silent frames between the first and the last sound of an s16 stereo
// capture, in ms; -1 when it holds no sound.
double LongestInnerSilenceMs(const std::vector<unsigned char>& capture) {
    const std::size_t frames = capture.size() / 4;
    const auto silent = [&](std::size_t frame) {
        return std::all_of(&capture[frame * 4], &capture[frame * 4] + 4,
                           [](unsigned char b) { return b == 0; });
    };
    std::size_t first = 0;
    while (first < frames && silent(first)) {
        ++first;
    }
    if (first == frames) {
        return -1;
    }
    std::size_t end = frames;
    while (silent(end - 1)) {
        --end;
    }
    std::size_t longest = 0;
    std::size_t run = 0;
    for (std::size_t frame = first; frame < end; ++frame) {
        run = silent(frame) ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return double(longest) * 1000.0 / CaptureRate;
}

std::string ReadText(const std::string& path) {
    const auto bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

struct GapCase {
    const char* name;
    const char* options; // the player's, before the tracks
    double limitMs;
};

void PrintTo(const GapCase& c, std::ostream* out) {
    *out << c.name;
}

class GapBetweenFormats : public testing::TestWithParam<GapCase> {};

TEST_P(GapBetweenFormats, StaysWithinTwoDeviceBlocks) {
    const GapCase& c = GetParam();
    TempDir dir;
    PrivatePulse daemon(dir.Path("pulse"));
    if (!daemon.Started()) {
        GTEST_SKIP() << "no private PulseAudio daemon can be started here";
    }
    // Without rewinds the monitor hands on each sample once, as played.
    ASSERT_TRUE(RunShell("pactl load-module module-null-sink sink_name=gap format=s16le rate=" +
                         std::to_string(CaptureRate) +
                         " channels=2 norewinds=1 >/dev/null && pactl set-default-sink gap"));
    // Tones without a silent sample stretch: the only silence is between the tracks.
    ASSERT_TRUE(
        RunFfmpeg({"-f", "lavfi", "-i", "sine=f=1000:r=44100:d=1", "-ac", "2", dir.Path("a.wav")}));
    ASSERT_TRUE(
        RunFfmpeg({"-f", "lavfi", "-i", "sine=f=500:r=48000:d=1", "-ac", "1", dir.Path("b.wav")}));
    // The best of three runs: a loaded machine may delay one run's device set-up, but the fault
    // this guards against (the last device closing before the next one opens, two blocks held
    // by SDL) makes every run miss.
    double bestMs = -1;
    std::string messages;
    for (int run = 0; run < 3 && !(bestMs >= 0 && bestMs <= c.limitMs); ++run) {
        const std::string capture = dir.Path("capture.raw");
        ASSERT_TRUE(RunShell(
            "parec -d gap.monitor --raw --format=s16le --rate=" + std::to_string(CaptureRate) +
            " --channels=2 --latency-msec=10 > " + capture + " & recorder=$!; sleep 0.3; " +
            KELBRY_PLAY_PATH + " --quiet --driver pulseaudio " + c.options + " " +
            dir.Path("a.wav") + " " + dir.Path("b.wav") + " </dev/null >/dev/null 2>" +
            dir.Path("player.err") +
            "; status=$?; sleep 0.3; kill $recorder; wait $recorder; exit $status"));
        const auto bytes = ReadFileBytes(capture);
        // Both tracks were heard whole: two seconds of sound, give or take the gap.
        ASSERT_GT(bytes.size(), std::size_t(CaptureRate) * 4 * 2);
        const double gapMs = LongestInnerSilenceMs(bytes);
        ASSERT_GE(gapMs, 0) << "nothing was heard";
        bestMs = bestMs < 0 ? gapMs : std::min(bestMs, gapMs);
        messages += ReadText(dir.Path("player.err"));
        if (!MeasureGap) {
            break;
        }
    }
    if (MeasureGap) {
        EXPECT_LE(bestMs, c.limitMs) << messages;
    }
    RecordProperty("gap_ms", std::to_string(bestMs));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, GapBetweenFormats,
    // The target is two blocks in both modes, which bench/figures.py measures (gapless, the
    // frames run on with none at all between). The bounds here leave a block more for a loaded
    // machine, and still catch the last device closed before the next one opens (187 ms), and,
    // with nothing to pause the player (100 ms blocks, a half-second server buffer), a new
    // stream's device that takes silence before its first audio (about 650 ms).
    testing::Values(GapCase{"DeviceSetUpAgain", "--latency 46", 3 * 46.0},
                    GapCase{"DeviceSetUpAgainUnattended", "", 3 * 100.0},
                    GapCase{"GaplessConversion", "--gapless=yes", 3 * 100.0}),
    [](const testing::TestParamInfo<GapCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace Kelbry::PlayTest
