// The sound server's buffer a run of kelbry-play leaves it, on a private PulseAudio daemon: long
// (half a second) only when nothing can pause or seek the player, standard input being /dev/null
// with no terminal; short when commands can come; and what the user's PULSE_LATENCY_MSEC asks for
// stays. The unattended run still plays to its end by itself.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "PlayerProcess.h"
#include "PrivatePulse.h"
#include "TestAudioFiles.h"

namespace Kelbry::PlayTest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The largest buffer latency the server reports for a stream of ours over `span`, in ms; -1 if
// no stream was seen. With a buffer of B asked for it reads about B/2 (270 ms for 500, 770 for
// 1500); with the 46 ms default 35.
long LargestServerBufferMs(std::chrono::milliseconds span) {
    long largest = -1;
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
        std::string text;
        RunShell("pactl list sink-inputs 2>/dev/null", &text);
        const std::string key = "Buffer Latency: ";
        for (std::size_t at = text.find(key); at != std::string::npos;
             at = text.find(key, at + 1)) {
            largest = std::max(largest, std::atol(text.c_str() + at + key.size()) / 1000);
        }
        std::this_thread::sleep_for(50ms);
    }
    return largest;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ServerBuffer : public testing::Test {
protected:
    void SetUp() override {
        if (!daemon.Started()) {
            GTEST_SKIP() << "no private PulseAudio daemon can be started here";
        }
        WriteTestFile(dir.Path("in.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 44100 * 4});
    }

    // Starts the player in the background with standard input from /dev/null; the shell that
    // starts it holds none of RunShell's pipe, so RunShell returns at once.
    void StartUnattended() {
        ASSERT_TRUE(RunShell("(" + std::string(KELBRY_PLAY_PATH) + " --quiet --driver pulseaudio " +
                             dir.Path("in.wav") + " </dev/null >" + dir.Path("out") + " 2>" +
                             dir.Path("err") + "; echo $? >" + dir.Path("status") +
                             ") </dev/null >/dev/null 2>&1 &"));
    }

    // Waits for the background run to end; its exit status, or -1 after `limit`.
    int WaitForUnattended(std::chrono::seconds limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            const std::string status = ReadFile(dir.Path("status"));
            if (!status.empty() && status.back() == '\n') {
                return std::atoi(status.c_str());
            }
            std::this_thread::sleep_for(50ms);
        }
        return -1;
    }

    TempDir dir;
    PrivatePulse daemon{dir.Path("pulse")};
};

TEST_F(ServerBuffer, IsLongWhenNothingCanPauseThePlayerAndItStillPlaysToTheEnd) {
    const ScopedEnv unset("PULSE_LATENCY_MSEC", nullptr);
    StartUnattended();
    EXPECT_GE(LargestServerBufferMs(2500ms), 200);
    EXPECT_EQ(WaitForUnattended(20s), 0) << ReadFile(dir.Path("err"));
    EXPECT_NE(ReadFile(dir.Path("out")).find("final position 4.000 s"), std::string::npos)
        << ReadFile(dir.Path("out"));
}

TEST_F(ServerBuffer, StaysAsTheUserSetsIt) {
    const ScopedEnv set("PULSE_LATENCY_MSEC", "1500");
    StartUnattended();
    EXPECT_GE(LargestServerBufferMs(2500ms), 600);
    EXPECT_EQ(WaitForUnattended(20s), 0) << ReadFile(dir.Path("err"));
}

TEST_F(ServerBuffer, IsShortWhenCommandsCanCome) {
    const ScopedEnv unset("PULSE_LATENCY_MSEC", nullptr);
    PlayerProcess player({"--quiet", "--driver", "pulseaudio", dir.Path("in.wav")});
    const long largest = LargestServerBufferMs(2500ms);
    EXPECT_GT(largest, 0);
    EXPECT_LT(largest, 150);
    player.Write("quit\n");
    const auto result = player.Wait(10s);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0) << result.err;
}

} // namespace
} // namespace Kelbry::PlayTest
