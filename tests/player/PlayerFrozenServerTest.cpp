// kelbry-play against a sound server that stops answering (SIGSTOP of a private PulseAudio
// daemon): quit, SIGTERM and SIGINT end it at once while it plays, and one started against the
// stopped server ends by itself, leaving no file behind.
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "PlayerProcess.h"
#include "PrivatePulse.h"
#include "TestAudioFiles.h"

namespace Kelbry::PlayTest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How soon the player must end after quit or a signal, whatever the server does. A sanitized
// player takes a second or so more: the sanitizer's own work at exit.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr auto EndBound = 2500ms;
#else
constexpr auto EndBound = 500ms;
#endif

// Stops the daemon for the life of the object.
class FrozenDaemon {
public:
    explicit FrozenDaemon(pid_t pid) : pid(pid) { kill(pid, SIGSTOP); }
    ~FrozenDaemon() { kill(pid, SIGCONT); }
    FrozenDaemon(const FrozenDaemon&) = delete;
    FrozenDaemon& operator=(const FrozenDaemon&) = delete;

private:
    const pid_t pid;
};

// A FIFO for the player's standard input that the test holds open, so that the input never ends
// while the player runs: only the command or the signal of the case ends it.
class CommandFifo {
public:
    explicit CommandFifo(const std::string& path) : path(path) {
        mkfifo(path.c_str(), 0600);
        fd = open(path.c_str(), O_RDWR);
    }
    ~CommandFifo() {
        if (fd >= 0) {
            close(fd);
        }
    }
    CommandFifo(const CommandFifo&) = delete;
    CommandFifo& operator=(const CommandFifo&) = delete;
    void Write(const std::string& text) const { (void)!write(fd, text.data(), text.size()); }
    const std::string path;

private:
    int fd = -1;
};

struct EndCase {
    const char* name;
    int signal; // 0: the quit command
    int status;
};

void PrintTo(const EndCase& c, std::ostream* out) {
    *out << c.name;
}

class FrozenServerEnd : public testing::TestWithParam<EndCase> {};

TEST_P(FrozenServerEnd, EndsThePlayerAtOnceWhileItPlays) {
    TempDir dir;
    PrivatePulse daemon(dir.Path("pulse"));
    if (!daemon.Started()) {
        GTEST_SKIP() << "no private PulseAudio daemon can be started here (scripts/pulse-server)";
    }
    WriteTestFile(dir.Path("in.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 441000});
    CommandFifo commands(dir.Path("commands"));
    PlayerProcess player({"--quiet", "--driver", "pulseaudio", dir.Path("in.wav")}, dir.Root(),
                         commands.path);
    std::this_thread::sleep_for(1500ms);
    FrozenDaemon frozen(daemon.Pid());
    // Long enough for the device to be told lost, and for a close to hang if one were tried.
    std::this_thread::sleep_for(1500ms);
    const auto asked = Clock::now();
    if (GetParam().signal == 0) {
        commands.Write("quit\n");
    } else {
        player.Signal(GetParam().signal);
    }
    const auto result = player.Wait(10s);
    const auto took = Clock::now() - asked;
    EXPECT_TRUE(result.exited) << "the player froze";
    EXPECT_EQ(result.status, GetParam().status) << result.err;
    EXPECT_LT(took, EndBound) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                              << " ms";
}

INSTANTIATE_TEST_SUITE_P(Ways, FrozenServerEnd,
                         testing::Values(EndCase{"Quit", 0, 0}, EndCase{"Sigterm", SIGTERM, 143},
                                         EndCase{"Sigint", SIGINT, 130}),
                         [](const testing::TestParamInfo<EndCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(FrozenServerStart, ThePlayerEndsBySelfAndLeavesNoFallbackFile) {
    TempDir dir;
    PrivatePulse daemon(dir.Path("pulse"));
    if (!daemon.Started()) {
        GTEST_SKIP() << "no private PulseAudio daemon can be started here (scripts/pulse-server)";
    }
    FrozenDaemon frozen(daemon.Pid());
    CommandFifo commands(dir.Path("commands"));
    // No driver named: without a device the player falls back to rendering a file, which cannot
    // start either while SDL's audio subsystem waits for the server.
    PlayerProcess player({"--quiet"}, dir.Root(), commands.path);
    const auto result = player.Wait(10s);
    EXPECT_TRUE(result.exited) << "the player froze";
    EXPECT_NE(result.status, 0) << result.err;
    EXPECT_FALSE(std::filesystem::exists(dir.Path("kelbry-play-out.wav")))
        << "an empty fallback file was left";
}

} // namespace
} // namespace Kelbry::PlayTest
