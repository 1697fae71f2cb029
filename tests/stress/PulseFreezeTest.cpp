// A sound server that stops answering (SIGSTOP of the private PulseAudio daemon) while a host plays
// through it, or before the host sets up a stream: no call of the host's waits for it, the device
// is told lost once it takes no blocks, and all is as before once the server goes on (SIGCONT).
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "../../interfaces/IAudioOutputDeviceSelection.h"
#include "../../interfaces/IAudioRendererTiming.h"
#include "ProofHost.h"
#include "PulseServer.h"
#include "ThreadCount.h"
#include "Watchdog.h"

using namespace Kelbry::Player;
using namespace KelbryTest;
using namespace KelbryTest::Pulse;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Events = RecordingListener::Events;

namespace {

::testing::Environment* const server = ::testing::AddGlobalTestEnvironment(new PulseServer);

const Format Stereo{44100, 1, 2};

// Stops the daemon for the life of the object, or until Continue.
class FrozenServer {
public:
    FrozenServer() : pid(DaemonPid(PulseServer::dir)) {
        if (pid > 0) {
            kill(pid, SIGSTOP);
        }
    }
    ~FrozenServer() { Continue(); }
    FrozenServer(const FrozenServer&) = delete;
    FrozenServer& operator=(const FrozenServer&) = delete;
    void Continue() {
        if (pid > 0) {
            kill(pid, SIGCONT);
            pid = -1;
        }
    }
    bool Frozen() const { return pid > 0; }

private:
    pid_t pid;
};

template <class Call> std::chrono::milliseconds TimeOf(Call call) {
    const auto start = Clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Waits until the process runs no more than `threads` threads; false when `limit` passed first.
bool WaitForThreads(int threads, std::chrono::milliseconds limit) {
    return WaitUntil([&] { return ThreadCount() <= threads; }, limit);
}

class PulseFreeze : public ::testing::Test {
protected:
    void SetUp() override {
        sink.emplace("kelbry_freeze", Stereo);
        ASSERT_TRUE(sink->loaded);
    }
    // Plays until the clock is past half a second.
    void Play(ProofHost& host) {
        ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
        host.renderer->Start();
        ASSERT_TRUE(WaitUntil([&] { return host.renderer->GetCurrentPosition() > 500000; }, 10s));
    }
    std::optional<NullSink> sink;
};

TEST_F(PulseFreeze, HostCallsReturnAtOnceAndTheStalledDeviceIsToldLostThenRecovers) {
    Watchdog watchdog(60s, "a frozen server");
    ProofHost host(Stereo, 44100 * 60, {1024});
    Play(host);
    auto* timing = dynamic_cast<IAudioRendererTiming*>(host.renderer.get());
    ASSERT_NE(timing, nullptr);
    FrozenServer frozen;
    ASSERT_TRUE(frozen.Frozen());
    const auto frozenAt = Clock::now();
    std::this_thread::sleep_for(100ms);
    EXPECT_LT(TimeOf([&] { host.renderer->GetCurrentPosition(); }), 100ms);
    EXPECT_LT(TimeOf([&] { timing->GetPresentationPosition(); }), 100ms);
    EXPECT_LT(TimeOf([&] { host.renderer->IsPlaying(); }), 100ms);
    EXPECT_LT(TimeOf([&] { host.control->SetVolume(80); }), 100ms);
    ASSERT_TRUE(host.listener.WaitForEvents([](const Events& e) { return e.lost > 0; }, 10s));
    const auto toldAfter = std::chrono::duration_cast<std::chrono::milliseconds>(
        host.listener.Seen().lostAt - frozenAt);
    RecordProperty("LossToldAfterFreezeMs", int(toldAfter.count()));
    EXPECT_NE(host.listener.Seen().lossReason.find("does not answer"), std::string::npos)
        << host.listener.Seen().lossReason;
    EXPECT_FALSE(host.renderer->IsPlaying());
    // Pause and resume while lost: neither waits for the server.
    EXPECT_LT(TimeOf([&] { host.renderer->Stop(); }), 500ms);
    EXPECT_LT(TimeOf([&] { host.renderer->Start(); }), 500ms);
    // Reopen attempts while the server stays stopped: still one loss.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(host.listener.Seen().lost, 1);
    EXPECT_EQ(host.listener.Seen().recovered, 0);
    const long long lostAt = host.renderer->GetCurrentPosition();

    frozen.Continue();
    ASSERT_TRUE(host.listener.WaitForEvents([](const Events& e) { return e.recovered > 0; }, 10s));
    EXPECT_TRUE(
        WaitUntil([&] { return host.renderer->GetCurrentPosition() > lostAt + 300000; }, 10s))
        << "playback did not go on";
    EXPECT_EQ(host.listener.Seen().lost, 1);
    std::printf("loss told %lld ms after the freeze\n", static_cast<long long>(toldAfter.count()));
}

TEST_F(PulseFreeze, TheLastReleaseReturnsAtOnceAndNoThreadIsLeftOnceTheServerGoesOn) {
    Watchdog watchdog(60s, "a release with the server frozen");
    const int threadsBefore = ThreadCount();
    {
        ProofHost host(Stereo, 44100 * 60, {1024});
        Play(host);
        FrozenServer frozen;
        ASSERT_TRUE(frozen.Frozen());
        std::this_thread::sleep_for(200ms);
        EXPECT_LT(TimeOf([&] { host.renderer->Stop(); }), 500ms);
        EXPECT_LT(TimeOf([&] { host.Release(); }), 1s);
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_TRUE(WaitForThreads(threadsBefore, 10s))
        << ThreadCount() << " threads, " << threadsBefore << " before";
    // The next stream plays as usual.
    ProofHost next(Stereo, 44100 * 2, {1024});
    Play(next);
}

TEST_F(PulseFreeze, InitializeAgainstAStoppedServerFailsInTimeWithAReasonAndWorksOnceItGoesOn) {
    Watchdog watchdog(60s, "a stream set up with the server frozen");
    const int threadsBefore = ThreadCount();
    {
        ProofHost host(Stereo, 44100 * 5, {1024});
        FrozenServer frozen;
        ASSERT_TRUE(frozen.Frozen());
        bool initialized = true;
        EXPECT_LT(TimeOf([&] {
                      initialized = host.renderer->Initialize(&host.provider, &host.listener);
                  }),
                  2s);
        EXPECT_FALSE(initialized);
        auto* selection = dynamic_cast<IAudioOutputDeviceSelection*>(host.renderer.get());
        ASSERT_NE(selection, nullptr);
        EXPECT_NE(selection->LastFailure().find("does not answer"), std::string::npos)
            << selection->LastFailure();
        // A second attempt while the first open still waits: refused at once.
        EXPECT_LT(TimeOf([&] { host.renderer->Initialize(&host.provider, &host.listener); }), 2s);
        frozen.Continue();
        // Once the abandoned open has returned, a stream opens again.
        EXPECT_TRUE(WaitUntil(
            [&] {
                host.provider.SeekTo(0);
                return host.renderer->Initialize(&host.provider, &host.listener);
            },
            10s));
        host.renderer->Start();
        EXPECT_TRUE(WaitUntil([&] { return host.renderer->GetCurrentPosition() > 300000; }, 10s));
    }
    EXPECT_TRUE(WaitForThreads(threadsBefore, 10s))
        << ThreadCount() << " threads, " << threadsBefore << " before";
}

TEST_F(PulseFreeze, ADeviceMadeWhileTheServerIsStoppedComesAtOnceAndPlaysOnceItGoesOn) {
    Watchdog watchdog(60s, "a device made with the server frozen");
    const int threadsBefore = ThreadCount();
    {
        // No renderer lives: SDL's audio subsystem starts with this one, and its PulseAudio
        // driver connects to the server as it does.
        std::optional<FrozenServer> frozen(std::in_place);
        ASSERT_TRUE(frozen->Frozen());
        std::optional<ProofHost> host;
        EXPECT_LT(TimeOf([&] { host.emplace(Stereo, 44100 * 2, std::vector<unsigned>{1024}); }),
                  1s);
        bool initialized = true;
        EXPECT_LT(TimeOf([&] {
                      initialized = host->renderer->Initialize(&host->provider, &host->listener);
                  }),
                  2s);
        EXPECT_FALSE(initialized);
        auto* selection = dynamic_cast<IAudioOutputDeviceSelection*>(host->renderer.get());
        ASSERT_NE(selection, nullptr);
        EXPECT_NE(selection->LastFailure().find("does not answer"), std::string::npos)
            << selection->LastFailure();
        frozen.reset();
        EXPECT_TRUE(WaitUntil(
            [&] {
                host->provider.SeekTo(0);
                return host->renderer->Initialize(&host->provider, &host->listener);
            },
            10s));
        host->renderer->Start();
        EXPECT_TRUE(WaitUntil([&] { return host->renderer->GetCurrentPosition() > 300000; }, 10s));
    }
    EXPECT_TRUE(WaitForThreads(threadsBefore, 10s))
        << ThreadCount() << " threads, " << threadsBefore << " before";
}

// The host of FrozenServerHost.cpp, as a process of its own: it loads the plug-in with dlopen.
int RunHost(const char* mode, std::chrono::seconds limit) {
    const pid_t daemon = DaemonPid(PulseServer::dir);
    const pid_t child = fork();
    if (child == 0) {
        // What the PulseAudio client library keeps for the life of the process, and the races
        // ThreadSanitizer reports inside it (it is not instrumented), are not ours.
        const auto append = [](const char* name, const std::string& option) {
            const char* old = std::getenv(name);
            setenv(name, (std::string(old ? old : "") + " " + option).c_str(), 1);
        };
        append("LSAN_OPTIONS", "suppressions=" KELBRY_PULSE_LSAN_SUPPRESSIONS);
        append("TSAN_OPTIONS", "suppressions=" KELBRY_PULSE_TSAN_SUPPRESSIONS);
        execl(KELBRY_FROZEN_SERVER_HOST, KELBRY_FROZEN_SERVER_HOST, KELBRY_PLUGIN_PATH,
              std::to_string(daemon).c_str(), mode, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    const auto deadline = Clock::now() + limit;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            kill(daemon, SIGCONT);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    kill(daemon, SIGCONT);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(PulseFreeze, AHostThatUnloadsThePluginWhileACloseIsPendingDoesNotCrash) {
    EXPECT_EQ(RunHost("unload", 30s), 0);
}

TEST_F(PulseFreeze, AProcessExitsCleanlyWhileACloseIsPending) {
    EXPECT_EQ(RunHost("exit", 30s), 0);
}

} // namespace
