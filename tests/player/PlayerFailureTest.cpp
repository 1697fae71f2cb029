// kelbry-play when things go wrong around it: an input pipe that stalls (in a real-time and in a
// fast render), a sound server that dies, a disk that fills. Each run ends on time, says what
// happened in one line, and leaves no file it made but a complete one.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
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

double Position(PlayerProcess& player) {
    player.Write("position\n");
    const auto line = player.ReadLine(10s);
    return line ? std::atof(line->c_str()) : -1;
}

// Asks for the position until it reaches `seconds`; false when it never does within `limit`.
bool WaitForPosition(PlayerProcess& player, double seconds, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (Position(player) >= seconds) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---------------------------------------------------------------------------------------------
// A FIFO whose writer sends a WAV header and one second of audio, then holds it open: the
// decoder blocks in read(). Playback starts on that second, and a quit ends the run at once,
// with the summary and the render complete.

class StalledPipe : public InputFifo {
public:
    explicit StalledPipe(const TempDir& dir)
        : InputFifo(dir.Path("pipe.wav"),
                    [head = Head(dir)](int fd, const std::atomic<bool>& done) {
                        (void)!write(fd, head.data(), head.size());
                        while (!done) {
                            std::this_thread::sleep_for(10ms);
                        }
                    }) {}

private:
    // The header and the first second of ten.wav, which it writes.
    static std::vector<unsigned char> Head(const TempDir& dir) {
        const ExpectedStream ten = WriteTestFile(
            dir.Path("ten.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 441000});
        std::vector<unsigned char> head = ReadFileBytes(dir.Path("ten.wav"));
        head.resize(head.size() - ten.bytes.size() + 44100 * 4);
        return head;
    }
};

struct QuitCase {
    const char* name;
    int signal; // 0: the quit command
    int status;
};

void PrintTo(const QuitCase& c, std::ostream* out) {
    *out << c.name;
}

class StalledInput : public testing::TestWithParam<QuitCase> {};

TEST_P(StalledInput, QuitEndsTheRunAtOnceWithTheRenderComplete) {
    const QuitCase& c = GetParam();
    TempDir dir;
    StalledPipe pipe(dir);
    const auto started = Clock::now();
    // With a command socket, which goes too although the process ends without waiting for the
    // decoder.
    PlayerProcess player({"--quiet", "--out", dir.Path("out.wav"), "--input-ipc-server",
                          dir.Path("kp.sock"), pipe.path});
    // Real time: the second that came plays at once, without waiting for more.
    ASSERT_TRUE(WaitForPosition(player, 0.95, 4s)) << "the second that came did not play";
    EXPECT_LT(SecondsSince(started), 3.0) << "playback waited for more than the pipe had";
    const auto asked = Clock::now();
    if (c.signal) {
        player.Signal(c.signal);
    } else {
        player.Write("quit\n");
    }
    const auto result = player.Wait(5s);
    const double took = SecondsSince(asked);
    EXPECT_TRUE(result.exited) << "killed at the deadline: the quit hung";
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_LT(took, 1.5) << "the quit took " << took << " s";
    RecordProperty("quit_seconds", std::to_string(took));
    EXPECT_NE(result.out.find("frames played"), std::string::npos) << result.out;
    const WavData wav = ReadWavData(dir.Path("out.wav"));
    EXPECT_GE(wav.info.frames, 39690); // the 0.9 s and more that played before the quit
    EXPECT_LE(wav.info.frames, 44100);
    EXPECT_EQ(FilesIn(dir.Root()), (std::set<std::string>{"out.wav", "pipe.wav", "ten.wav"}));
}

// Without a sound card the player renders to a file instead, and sets the stream up a second
// time for it: that wait, too, starts on what the stalled pipe sent and answers a quit at once.
TEST(StalledInputWithoutADevice, TheFallbackRenderStartsOnWhatCameAndQuitsAtOnce) {
    TempDir dir;
    StalledPipe pipe(dir);
    const ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
    PlayerProcess player({"--quiet", pipe.path}, dir.Root());
    ASSERT_TRUE(WaitForPosition(player, 0.5, 4s)) << "the second that came did not play";
    const auto asked = Clock::now();
    player.Write("quit\n");
    const auto result = player.Wait(10s);
    const double took = SecondsSince(asked);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_LT(took, 1.5) << "the quit took " << took << " s";
    EXPECT_NE(result.out.find("wrote kelbry-play-out.wav"), std::string::npos) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Ways, StalledInput,
                         testing::Values(QuitCase{"QuitCommand", 0, 0},
                                         QuitCase{"Sigint", SIGINT, 128 + SIGINT},
                                         QuitCase{"Sigterm", SIGTERM, 128 + SIGTERM}),
                         [](const testing::TestParamInfo<QuitCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// A fast render goes as fast as the decoder while the input plays, and takes the device's silence
// in real time: an input that stalls, a pause and the wait of a jump each leave about as much
// silence as they lasted (at the disk's speed it would be many times the run's length), and no
// frame is lost or repeated around them. The input, a FIFO, sends one second of three and stalls
// until the test releases the rest.

class FastRenderOfAStall : public testing::Test {
protected:
    static constexpr std::size_t SecondBytes = 44100 * 4;

    void SetUp() override {
        in = WriteTestFile(dir.Path("in.wav"),
                           {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 3 * 44100});
        file = ReadFileBytes(dir.Path("in.wav"));
        pipe.emplace(dir.Path("pipe.wav"), [this](int fd, const std::atomic<bool>& done) {
            const std::size_t head = file.size() - in.bytes.size() + SecondBytes;
            if (write(fd, file.data(), head) != ssize_t(head)) {
                return;
            }
            while (!release && !done) {
                std::this_thread::sleep_for(5ms);
            }
            if (!done) {
                (void)!write(fd, file.data() + head, file.size() - head);
            }
        });
    }

    // Renders the FIFO, then `more`, and waits until the stall: the clock stands still at the end
    // of what was decoded (the decoder keeps the last bytes of an unfinished packet) once the
    // device has taken it all. Returns where it stands.
    double RenderUntilTheStall(const std::vector<std::string>& more = {}) {
        started = Clock::now();
        std::vector<std::string> args{"--fast", "--quiet", "--out", dir.Path("out.wav"),
                                      pipe->path};
        args.insert(args.end(), more.begin(), more.end());
        player.emplace(args);
        EXPECT_TRUE(WaitForPosition(*player, 0.9, 10s)) << "the second that came did not play";
        double stalledAt = Position(*player);
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(50ms);
            const double now = Position(*player);
            if (now == stalledAt) {
                break;
            }
            stalledAt = now;
        }
        return stalledAt;
    }

    // Waits for the end, and checks the render: the input up to where it stalled, at
    // `stalledAt`, then only silence, of at least `minSilence` seconds, then `tail(k)` for the k
    // bytes of the input before it.
    void
    ExpectStallSilenceTail(double stalledAt, double minSilence,
                           const std::function<std::vector<unsigned char>(std::size_t)>& tail) {
        const auto result = player->Wait(30s);
        const double took = SecondsSince(started);
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.status, 0) << result.err;
        const std::vector<unsigned char> out = ReadWavData(dir.Path("out.wav")).bytes;
        const auto k = std::size_t(
            std::mismatch(in.bytes.begin(), in.bytes.end(), out.begin(), out.end()).first -
            in.bytes.begin());
        EXPECT_GE(double(k) / SecondBytes, stalledAt - 0.001) << "the render differs before it";
        ASSERT_LE(k, SecondBytes) << "the render differs before the stall";
        const std::vector<unsigned char> end = tail(k);
        ASSERT_GE(out.size(), k + end.size()) << "audio went missing";
        const std::size_t silence = out.size() - k - end.size();
        const auto gap = out.begin() + std::ptrdiff_t(k);
        EXPECT_TRUE(std::all_of(gap, gap + std::ptrdiff_t(silence), [](unsigned char b) {
            return b == 0;
        })) << "not silence where the input stalled";
        EXPECT_TRUE(std::equal(end.begin(), end.end(), gap + std::ptrdiff_t(silence)))
            << "what came after the stall differs";
        const double silentSeconds = double(silence) / SecondBytes;
        RecordProperty("silent_seconds", std::to_string(silentSeconds));
        // At most the run's own length, plus the renderer's one-second ring and the blocks
        // around it.
        EXPECT_GE(silentSeconds, minSilence);
        EXPECT_LE(silentSeconds, took + 1.5) << "the run took " << took << " s";
    }

    TempDir dir;
    ExpectedStream in;
    std::vector<unsigned char> file;
    std::atomic<bool> release{false};
    std::optional<InputFifo> pipe;
    std::optional<PlayerProcess> player; // ends before the FIFO's writer
    Clock::time_point started;
};

TEST_F(FastRenderOfAStall, HoldsTheStallAndAPauseInRealTimeAndEveryFrame) {
    const double stalledAt = RenderUntilTheStall();
    player->Write("pause\n");
    EXPECT_EQ(Position(*player), stalledAt); // answered once paused
    release = true;
    std::this_thread::sleep_for(300ms); // paused, the rest of the input there
    player->Write("resume\n");
    // At least the pause after the input came back.
    ExpectStallSilenceTail(stalledAt, 0.25, [this](std::size_t k) {
        return std::vector<unsigned char>(in.bytes.begin() + std::ptrdiff_t(k), in.bytes.end());
    });
}

TEST_F(FastRenderOfAStall, HoldsTheWaitOfAJumpInRealTimeAndThenTheNextTrack) {
    const ExpectedStream next = WriteTestFile(
        dir.Path("next.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 44100 / 2});
    const double stalledAt = RenderUntilTheStall({dir.Path("next.wav")});
    // The jump stops playback and waits for the decoder, which the stalled input holds until
    // the rest comes.
    player->Write("next\n");
    std::this_thread::sleep_for(300ms);
    release = true;
    ExpectStallSilenceTail(stalledAt, 0.25, [&](std::size_t) { return next.bytes; });
}

// ---------------------------------------------------------------------------------------------
// The sound server dies in the middle: the player says so in one line, answers meanwhile with its
// clock standing, and plays on from there once a server is back, saying so in one more line.

// Whether `pid` runs: it exists and is not a zombie waiting to be reaped.
bool Alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t name = text.rfind(')');
    return name != std::string::npos && name + 2 < text.size() && text[name + 2] != 'Z';
}

struct LossCase {
    const char* name;
    int signal; // sent to the daemon
};

void PrintTo(const LossCase& c, std::ostream* out) {
    *out << c.name;
}

class SoundServerLoss : public testing::TestWithParam<LossCase> {};

TEST_P(SoundServerLoss, IsToldInOneLineAndPlaybackGoesOnOnceTheServerIsBack) {
    TempDir dir;
    PrivatePulse daemon(dir.Path("pulse"));
    if (!daemon.Started()) {
        GTEST_SKIP() << "no private PulseAudio daemon can be started here (scripts/pulse-server)";
    }
    WriteTestFile(dir.Path("in.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 441000});

    PlayerProcess player({"--quiet", "--driver", "pulseaudio", dir.Path("in.wav")});
    ASSERT_TRUE(WaitForPosition(player, 0.5, 10s)) << "nothing played through the daemon";
    const pid_t pid = daemon.Pid();
    ASSERT_GT(pid, 0);
    kill(pid, GetParam().signal);
    // The player answers while the server is away, its clock standing.
    std::this_thread::sleep_for(1s);
    const double away = Position(player);
    EXPECT_GE(away, 0.5) << "the player froze";
    std::this_thread::sleep_for(500ms);
    EXPECT_NEAR(Position(player), away, 0.05) << "the clock ran on without a device";
    // A killed daemon not reaped yet leaves a pid file that the next one would take for its own.
    const auto gone = Clock::now() + 3s;
    while (Alive(pid) && Clock::now() < gone) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(daemon.Restart());
    EXPECT_TRUE(WaitForPosition(player, away + 0.5, 10s)) << "playback did not go on";
    player.Write("quit\n");
    const auto result = player.Wait(10s);
    daemon.Stop();

    EXPECT_TRUE(result.exited) << "the player froze";
    EXPECT_EQ(result.status, 0) << result.err;
    const auto lines = Lines(result.err);
    ASSERT_EQ(lines.size(), 2u) << result.err;
    EXPECT_NE(lines[0].find("lost"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("pulseaudio"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("back"), std::string::npos) << lines[1];
}

INSTANTIATE_TEST_SUITE_P(Signals, SoundServerLoss,
                         testing::Values(LossCase{"Sigterm", SIGTERM},
                                         LossCase{"Sigkill", SIGKILL}),
                         [](const testing::TestParamInfo<LossCase>& info) {
                             return std::string(info.param.name);
                         });

// The server is gone when the next track, in another format, is set up (here at a `next`): the
// same loss, told once; the run goes on with that track once the server is back, and ends well.
TEST(SoundServerLossAtAFormatChange, IsWaitedForAndTheNextTrackPlaysOnceTheServerIsBack) {
    TempDir dir;
    PrivatePulse daemon(dir.Path("pulse"));
    if (!daemon.Started()) {
        GTEST_SKIP() << "no private PulseAudio daemon can be started here (scripts/pulse-server)";
    }
    WriteTestFile(dir.Path("long.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 441000});
    WriteTestFile(dir.Path("mono.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 22050, 11025});

    PlayerProcess player({"--driver", "pulseaudio", dir.Path("long.wav"), dir.Path("mono.wav")});
    ASSERT_TRUE(WaitForPosition(player, 0.3, 10s)) << "nothing played through the daemon";
    const pid_t pid = daemon.Pid();
    ASSERT_GT(pid, 0);
    kill(pid, SIGKILL);
    const auto gone = Clock::now() + 3s;
    while (Alive(pid) && Clock::now() < gone) {
        std::this_thread::sleep_for(10ms);
    }
    player.Write("next\n");
    std::this_thread::sleep_for(1s);
    // It waits, and answers meanwhile about the track that waits.
    player.Write("status\n");
    std::optional<std::string> status;
    while ((status = player.ReadLine(10s)) && status->rfind("position=", 0) != 0) {
    }
    ASSERT_TRUE(status) << "the player stopped answering";
    EXPECT_NE(status->find("track=2/2"), std::string::npos) << *status;
    ASSERT_TRUE(daemon.Restart());
    std::optional<std::string> line;
    while ((line = player.ReadLine(15s)) && line->find("playing 2/2") == std::string::npos) {
    }
    EXPECT_TRUE(line) << "the next track never played";
    const auto result = player.Wait(20s);
    daemon.Stop();

    EXPECT_TRUE(result.exited) << "the player froze";
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("frames played"), std::string::npos) << result.out;
    std::size_t lost = 0, back = 0;
    for (const std::string& text : Lines(result.err)) {
        lost += text.find("lost") != std::string::npos;
        back += text.find("device is back") != std::string::npos;
        EXPECT_EQ(text.find("cannot play"), std::string::npos) << text;
    }
    EXPECT_EQ(lost, 1u) << result.err;
    EXPECT_EQ(back, 1u) << result.err;
}

// ---------------------------------------------------------------------------------------------
// The disk fills under a render: one line naming the file and the reason, exit 1, no file left
// of the render, the file already at the target as it was. A small tmpfs, mounted as root.

class SmallDisk {
public:
    explicit SmallDisk(const std::string& path, const char* size) : path(path) {
        std::filesystem::create_directory(path);
        mounted = geteuid() == 0 && mount("tmpfs", path.c_str(), "tmpfs", 0,
                                          (std::string("size=") + size).c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted) {
            umount(path.c_str());
        }
    }
    bool Mounted() const { return mounted; }
    const std::string path;

private:
    bool mounted = false;
};

struct FullCase {
    const char* name;
    bool fullFromTheStart;
    bool stalledInput; // the input is a pipe that stalls: the run ends without its decoder
};

void PrintTo(const FullCase& c, std::ostream* out) {
    *out << c.name;
}

class FullDisk : public testing::TestWithParam<FullCase> {};

TEST_P(FullDisk, FailsInOneLineAndLeavesWhatWasThere) {
    TempDir dir;
    const ExpectedStream in =
        WriteTestFile(dir.Path("in.wav"), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 441000});
    SmallDisk disk(dir.Path("small"), "512k");
    if (!disk.Mounted()) {
        GTEST_SKIP() << "a full disk needs a small tmpfs, which only root can mount here";
    }
    std::ofstream(disk.path + "/out.wav") << "precious";
    if (GetParam().fullFromTheStart) {
        std::ofstream filler(disk.path + "/filler", std::ios::binary);
        const std::vector<char> block(4096, 'x');
        while (filler.write(block.data(), std::streamsize(block.size()))) {
        }
    }
    const auto before = FilesIn(disk.path);
    std::optional<StalledPipe> pipe;
    if (GetParam().stalledInput) {
        pipe.emplace(dir);
    }
    const auto result = RunPlayer({"--fast", "--quiet", "--out", disk.path + "/out.wav",
                                   pipe ? pipe->path : dir.Path("in.wav")});
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 1) << result.out;
    const auto lines = Lines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_NE(lines[0].find("out.wav"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("No space left on device"), std::string::npos) << lines[0];
    EXPECT_EQ(result.out.find("wrote"), std::string::npos) << result.out;
    EXPECT_EQ(FilesIn(disk.path), before);
    const std::vector<unsigned char> precious{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'};
    EXPECT_EQ(ReadFileBytes(disk.path + "/out.wav"), precious);
}

INSTANTIATE_TEST_SUITE_P(Cases, FullDisk,
                         testing::Values(FullCase{"FillsDuringTheRender", false, false},
                                         FullCase{"FullFromTheStart", true, false},
                                         FullCase{"FillsWhileTheInputStalls", false, true}),
                         [](const testing::TestParamInfo<FullCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace Kelbry::PlayTest
