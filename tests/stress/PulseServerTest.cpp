// The renderer playing into a real sound server: a private PulseAudio daemon with a null sink in
// the stream's format, whose monitor is captured with parec. The capture must hold the played
// stream exactly, after some silence; and two renderers play into the server at once, each on a
// device of its own, so that releasing one leaves the other playing to its end.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ProofHost.h"
#include "PulseServer.h"
#include "Watchdog.h"

extern char** environ;

using namespace KelbryTest;
using namespace KelbryTest::Pulse;
using namespace std::chrono_literals;

namespace {
// The stream's last bytes may still be on their way to the sink when the end is told.
constexpr auto DrainTime = 600ms;

class PulseFidelity : public ::testing::TestWithParam<Format> {};

TEST_P(PulseFidelity, TheSinkHearsThePlayedStreamExactly) {
    const Format format = GetParam();
    Watchdog watchdog(60s, "playing into PulseAudio");
    NullSink sink("kelbry_" + format.Name(), format);
    ASSERT_TRUE(sink.loaded) << "the server refused a null sink in " << format.Name();
    MonitorCapture capture(sink, format);
    ASSERT_TRUE(capture.Running()) << "parec did not start";
    ASSERT_TRUE(capture.WaitForData()) << "the sink's monitor delivers nothing";
    ProofHost host(format, format.rate * 3 / 2, VariedChunkFrames(format.rate, 1));
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    host.renderer->Start();
    EXPECT_TRUE(host.renderer->IsPlaying());
    ASSERT_TRUE(host.WaitForEnd());
    std::this_thread::sleep_for(DrainTime);
    capture.Stop();
    host.Release();
    const StreamRun run = FindStreamRun(capture.Read(), format.Silence(), host.StreamBytes());
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.firstByte, 0u);
    EXPECT_EQ(run.byteCount, host.StreamBytes());
}

INSTANTIATE_TEST_SUITE_P(Pulse, PulseFidelity,
                         ::testing::Values(Format{44100, 1, 2}, Format{22050, 0, 1},
                                           Format{48000, 3, 6}, Format{96000, 2, 2}),
                         [](const ::testing::TestParamInfo<Format>& info) {
                             return info.param.Name();
                         });

TEST(PulseTwoRenderers, BothReachTheServerAndReleasingOneLeavesTheOtherPlaying) {
    Watchdog watchdog(60s, "two renderers in PulseAudio");
    const Format format{44100, 1, 2};
    NullSink sink("kelbry_two", format);
    ASSERT_TRUE(sink.loaded);
    MonitorCapture capture(sink, format);
    ASSERT_TRUE(capture.Running());
    ASSERT_TRUE(capture.WaitForData());
    // The first plays silence (volume 0), so that the sink's mix is the second stream alone and
    // the capture can show that the second plays whole, across the first one's release.
    ProofHost first(format, 44100 * 4, {1024});
    ProofHost second(format, 44100 * 5 / 2, {700});
    first.control->SetVolume(0);
    ASSERT_TRUE(first.renderer->Initialize(&first.provider, &first.listener));
    ASSERT_TRUE(second.renderer->Initialize(&second.provider, &second.listener));
    first.renderer->Start();
    second.renderer->Start();
    ASSERT_TRUE(WaitUntil(
        [&] {
            return first.renderer->GetCurrentPosition() > 300000 &&
                   second.renderer->GetCurrentPosition() > 300000;
        },
        10s));
    EXPECT_TRUE(first.renderer->IsPlaying());
    EXPECT_TRUE(second.renderer->IsPlaying());
    // Each buffer has a device of its own: two streams at the server, both running.
    EXPECT_EQ(PlayingSinkInputs(), 2);
    const long long secondAtRelease = second.renderer->GetCurrentPosition();
    first.Release();
    EXPECT_TRUE(WaitUntil([] { return PlayingSinkInputs() == 1; }, 5s));
    EXPECT_TRUE(second.renderer->IsPlaying());
    ASSERT_TRUE(second.WaitForEnd());
    EXPECT_GT(second.positionAtEnd, secondAtRelease);
    EXPECT_TRUE(second.renderer->IsPlaying());
    std::this_thread::sleep_for(DrainTime);
    capture.Stop();
    second.Release();
    const StreamRun run = FindStreamRun(capture.Read(), format.Silence(), second.StreamBytes());
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.firstByte, 0u);
    EXPECT_EQ(run.byteCount, second.StreamBytes());
}

// A shell that only sleeps: a live process that is not a PulseAudio daemon, though its command
// line may name a folder's server script. In a process group of its own, with its sleep.
class Impostor {
public:
    explicit Impostor(const std::string& named) {
        const char* argv[] = {"sh", "-c", "sleep 60; :", named.c_str(), nullptr};
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (posix_spawnp(&pid, "sh", nullptr, &attributes, const_cast<char**>(argv), environ) !=
            0) {
            pid = -1;
        }
        posix_spawnattr_destroy(&attributes);
    }
    ~Impostor() {
        if (pid > 0) {
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    Impostor(const Impostor&) = delete;
    Impostor& operator=(const Impostor&) = delete;

    pid_t pid = -1;
};

// A pid whose process has ended and been reaped.
pid_t EndedPid() {
    const char* argv[] = {"true", nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "true", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
        waitpid(pid, nullptr, 0);
    }
    return pid;
}

// Folders as runs leave them, in a scratch parent: only those of ended runs go, and a pid file
// stops nothing but the pulseaudio started for its own folder. The suite's own daemon, whose pid
// one stale folder names, must keep serving.
TEST(LeftoverDaemons, OnlyEndedRunsAreClearedAndOnlyTheirOwnDaemonIsStopped) {
    // ::Run: inside a test body, plain Run names testing::Test::Run.
    char parentName[] = "/tmp/kelbry-leftover-XXXXXX";
    ASSERT_NE(mkdtemp(parentName), nullptr);
    const fs::path parent = parentName;
    // Its command line names the second folder's server script, as that folder's daemon's would.
    Impostor impostor((parent / "kelbry-pulse-endedRunImpostorPid" / "server.pa").string());
    ASSERT_GT(impostor.pid, 0);
    const pid_t suiteDaemon = DaemonPid(PulseServer::dir);
    ASSERT_TRUE(IsRunning(suiteDaemon));
    const std::string ended = std::to_string(EndedPid()) + " 1";
    const std::string reused = std::to_string(getpid()) + " 1"; // our pid, another start time

    enum class Daemon { Own, Impostor, SuiteDaemon };
    struct Row {
        const char* name;
        std::string owner; // "" = no owner file
        bool old;          // written long ago
        Daemon daemon;
        bool kept;
    };
    const Row rows[] = {
        {"kelbry-pulse-endedRunsDaemon", ended, false, Daemon::Own, false},
        {"kelbry-pulse-endedRunImpostorPid", ended, false, Daemon::Impostor, false},
        {"kelbry-pulse-reusedPidSuiteDaemonPid", reused, false, Daemon::SuiteDaemon, false},
        {"kelbry-pulse-ownerlessOld", "", true, Daemon::Impostor, false},
        {"kelbry-pulse-ownerlessNew", "", false, Daemon::Impostor, true},
        {"kelbry-pulse-runGoingOn", OwnerLine(), true, Daemon::Impostor, true},
        {"other-endedRun", ended, true, Daemon::Impostor, true},
    };
    pid_t ownDaemon = -1;
    for (const Row& row : rows) {
        const fs::path folder = parent / row.name;
        fs::create_directories(folder / "runtime");
        if (row.daemon == Daemon::Own) {
            ASSERT_TRUE(::Run(std::string(KELBRY_PULSE_SERVER_SCRIPT) + " start " +
                              folder.string() + " >/dev/null"));
            ownDaemon = DaemonPid(folder);
        } else {
            const pid_t pid = row.daemon == Daemon::Impostor ? impostor.pid : suiteDaemon;
            std::ofstream(folder / "runtime" / "pid") << pid << "\n";
        }
        if (!row.owner.empty()) {
            std::ofstream(folder / "owner") << row.owner << "\n";
        }
        if (row.old) {
            fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(1));
        }
    }
    ASSERT_TRUE(IsRunning(ownDaemon));

    EXPECT_EQ(StopLeftoverDaemons(parent), 1);

    EXPECT_FALSE(IsRunning(ownDaemon)) << "the ended run's daemon is still running";
    EXPECT_TRUE(IsRunning(impostor.pid)) << "a process that is no daemon was stopped";
    EXPECT_TRUE(IsRunning(suiteDaemon)) << "another folder's daemon was stopped";
    EXPECT_TRUE(::Run("pactl info >/dev/null 2>&1")) << "the suite's daemon no longer answers";
    for (const Row& row : rows) {
        EXPECT_EQ(fs::exists(parent / row.name), row.kept) << row.name;
    }
    if (IsRunning(ownDaemon)) {
        ::Run(std::string(KELBRY_PULSE_SERVER_SCRIPT) + " stop " +
              (parent / rows[0].name).string());
    }
    std::error_code error;
    fs::remove_all(parent, error);
}

} // namespace

int main(int argc, char** argv) {
    // SDL asks the server to hold one device block of the stream (21 ms at 96 kHz), of which the
    // sink keeps a quarter: on a loaded machine SDL's audio thread comes late now and then, the
    // sink plays silence meanwhile and the stream goes on after it (the daemon's log shows an
    // underrun of the stream while the plug-in's callback had every block on time). These rows
    // check what reaches the server, so the renderer's streams get a server buffer (libpulse's
    // override, read when a stream opens) that no scheduling delay drains, well inside
    // DrainTime; the captures keep their own. Set before any thread starts.
    setenv("PULSE_LATENCY_MSEC", "200", 1);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new PulseServer);
    return RUN_ALL_TESTS();
}
