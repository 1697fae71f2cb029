// Faults of the device and of the host: a device that cannot open or that fails while playing, a
// provider that throws on the host's thread, a provider or listener that takes a second, a host
// that starts a new stream while its listener calls in. Nothing may hang, crash or leak, every
// call returns within its bound, and the renderer plays again.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "../../engine/Exception.h"
#include "../../engine/SDLManager.h"
#include "DiskDevice.h"
#include "ProofHost.h"
#include "ScopedEnvironment.h"
#include "ThreadCount.h"
#include "Watchdog.h"

using namespace Kelbry::Player;
using namespace KelbryTest;
using namespace std::chrono_literals;
using Kelbry::Player::Test::ScopedEnvironment;

namespace {

const Format Stereo{44100, 1, 2};

// Runs `call` under a watchdog: a call that has not returned within `limit` fails the test with a
// stack dump of every thread. Returns how long the call took.
template <class Call>
std::chrono::milliseconds Bounded(std::chrono::milliseconds limit, const std::string& what,
                                  Call call) {
    Watchdog watchdog(limit, what);
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

// A call that only takes locks held for a refill pass must return within this, with room for a
// loaded machine and the sanitizers.
constexpr auto CallLimit = 2s;

// Plays a fresh stream on `host`'s renderer to its end; the capture must hold it whole.
void ExpectPlaysWhole(ProofHost& host, const DiskDevice& disk) {
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    host.renderer->Start();
    EXPECT_TRUE(host.renderer->IsPlaying());
    ASSERT_TRUE(host.WaitForEnd());
    host.Release();
    EXPECT_EQ(CheckStream(disk.Read(), 0, Stereo.FrameBytes(), 0, host.StreamBytes()), "");
}

struct OpenFailure {
    const char* name;
    const char* driver;
    const char* file;
    // Whether the same renderer can open a device once the cause is gone. SDL's audio subsystem
    // does not come up at all without its driver, and it is brought up with the first renderer.
    bool sameRendererRecovers;
};

void PrintTo(const OpenFailure& c, std::ostream* out) {
    *out << c.name;
}

class DeviceCannotOpen : public ::testing::TestWithParam<OpenFailure> {};

TEST_P(DeviceCannotOpen, InitializeFailsCleanlyAndAWorkingDevicePlaysLater) {
    const OpenFailure& c = GetParam();
    Watchdog watchdog(60s, c.name);
    DiskDevice disk(0);
    {
        std::optional<ScopedEnvironment> broken(std::in_place);
        broken->Set("SDL_AUDIODRIVER", c.driver);
        broken->Set("SDL_DISKAUDIOFILE", c.file);
        ProofHost host(Stereo, 44100, {1024});
        EXPECT_FALSE(host.renderer->Initialize(&host.provider, &host.listener));
        EXPECT_FALSE(host.renderer->IsPlaying());
        EXPECT_TRUE(host.renderer->Start());
        EXPECT_FALSE(host.renderer->IsPlaying());
        host.renderer->Stop();
        host.control->SetVolume(70);
        host.renderer->SetStartingPosition(250000);
        EXPECT_EQ(host.renderer->GetCurrentPosition(), 250000);
        if (c.sameRendererRecovers) {
            broken.reset();
            ProofHost again(Stereo, 44100, {1024}, host.device);
            host.Release(); // `again` holds the renderer now: its release closes the device
            again.renderer->SetStartingPosition(0);
            again.control->SetVolume(100);
            ExpectPlaysWhole(again, disk);
        }
    }
    // Every renderer announced to SDL's owner was withdrawn again.
    EXPECT_EQ(SDLManager::Get()->DeviceCount(), 0);
    ProofHost fresh(Stereo, 44100, {700});
    ExpectPlaysWhole(fresh, disk);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DeviceCannotOpen,
    ::testing::Values(OpenFailure{"UnknownDriver", "kelbry-no-such-driver", "", false},
                      OpenFailure{"DiskFileInAMissingFolder", "disk",
                                  "/nonexistent-kelbry-folder/out.raw", true}),
    [](const ::testing::TestParamInfo<OpenFailure>& info) { return std::string(info.param.name); });

struct DeviceLoss {
    const char* name;
    // Makes the disk driver's writes fail: at once, or once some audio has been written.
    void (*breakWrites)(ScopedEnvironment& environment, const DiskDevice& disk);
    bool playsFirst; // whether some of the stream reaches the file before the failure
};

void PrintTo(const DeviceLoss& c, std::ostream* out) {
    *out << c.name;
}

// Writes beyond this many bytes fail with EFBIG (SIGXFSZ ignored): the disk fills mid-stream.
constexpr rlim_t FileSizeLimit = 256 * 1024;

class DeviceLost : public ::testing::TestWithParam<DeviceLoss> {
protected:
    void TearDown() override {
        rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        getrlimit(RLIMIT_FSIZE, &unlimited);
        unlimited.rlim_cur = unlimited.rlim_max;
        setrlimit(RLIMIT_FSIZE, &unlimited);
    }
};

TEST_P(DeviceLost, NothingHangsThePlayingStateTurnsFalseAndANewStreamPlays) {
    const DeviceLoss& c = GetParam();
    Watchdog watchdog(60s, c.name);
    DiskDevice disk(-1);
    std::optional<ScopedEnvironment> broken(std::in_place);
    c.breakWrites(*broken, disk);
    ProofHost host(Stereo, 44100 * 4, {1024});
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    host.renderer->Start();
    // SDL marks the device lost at its first failed write and goes on calling back into a
    // scratch buffer; the renderer reports that nothing plays any more.
    ASSERT_TRUE(WaitUntil([&] { return !host.renderer->IsPlaying(); }, 20s));
    const long long lostAt = host.renderer->GetCurrentPosition();
    if (c.playsFirst) {
        EXPECT_GT(lostAt, 0);
    }
    EXPECT_LT(lostAt, host.FrameTime(host.frames));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(host.renderer->GetCurrentPosition(), lostAt); // the clock stands still
    Bounded(CallLimit, "Stop on a lost device", [&] { host.renderer->Stop(); });
    Bounded(CallLimit, "seek on a lost device", [&] { host.renderer->SetStartingPosition(0); });
    Bounded(CallLimit, "Start on a lost device", [&] { host.renderer->Start(); });
    EXPECT_FALSE(host.renderer->IsPlaying());
    Bounded(CallLimit, "SetVolume on a lost device", [&] { host.control->SetVolume(90); });
    host.control->SetVolume(100);
    EXPECT_EQ(host.listener.Calls(), 0); // the data never played to its end
    // A new stream opens a new device, which works again.
    broken.reset();
    TearDown();
    ProofHost next(Stereo, 44100, {1024}, host.device);
    Bounded(CallLimit, "Initialize after a lost device",
            [&] { EXPECT_TRUE(next.renderer->Initialize(&next.provider, &next.listener)); });
    next.renderer->Start();
    EXPECT_TRUE(next.renderer->IsPlaying());
    ASSERT_TRUE(next.WaitForEnd());
    Bounded(CallLimit, "release", [&] {
        next.Release();
        host.Release();
    });
    EXPECT_EQ(CheckStream(disk.Read(), 0, Stereo.FrameBytes(), 0, next.StreamBytes()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DeviceLost,
    ::testing::Values(DeviceLoss{"DiskWritesToDevFull",
                                 [](ScopedEnvironment& environment, const DiskDevice&) {
                                     environment.Set("SDL_DISKAUDIOFILE", "/dev/full");
                                 },
                                 false},
                      DeviceLoss{"DiskFileReachesTheSizeLimitWhilePlaying",
                                 [](ScopedEnvironment&, const DiskDevice&) {
                                     signal(SIGXFSZ, SIG_IGN);
                                     rlimit limit{};
                                     getrlimit(RLIMIT_FSIZE, &limit);
                                     limit.rlim_cur = FileSizeLimit;
                                     setrlimit(RLIMIT_FSIZE, &limit);
                                 },
                                 true}),
    [](const ::testing::TestParamInfo<DeviceLoss>& info) { return std::string(info.param.name); });

struct EngineError : Kelbry::Exception {};

// Makes calls that take each of the renderer's locks from a second thread: with a lock left held
// by an exception they would hang, and the watchdog says so.
void ExpectLocksReleased(ProofHost& host) {
    Bounded(CallLimit, "calls from another thread after the exception", [&] {
        std::thread other([&] {
            host.renderer->Stop();
            host.control->SetVolume(100);
            host.renderer->GetCurrentPosition();
            EXPECT_FALSE(host.renderer->IsPlaying());
        });
        other.join();
    });
}

TEST(HostThreadExceptions, ForeignExceptionInsideInitializeReachesTheCaller) {
    Watchdog watchdog(30s, "a foreign exception inside Initialize");
    DiskDevice disk(0);
    ProofHost host(Stereo, 44100, {1024});
    host.provider.SetHook([](int call) {
        if (call == 0) {
            throw std::runtime_error("decoder failed");
        }
    });
    EXPECT_THROW(host.renderer->Initialize(&host.provider, &host.listener), std::runtime_error);
    ExpectLocksReleased(host);
    host.renderer->Start(); // no stream: does nothing
    EXPECT_FALSE(host.renderer->IsPlaying());
    ExpectPlaysWhole(host, disk);
}

// The first fill after Initialize runs inside Start, on the host's thread.
template <class Error> void ThrowInsideStart() {
    Watchdog watchdog(30s, "an exception inside Start");
    DiskDevice disk(0);
    ProofHost host(Stereo, 44100 * 2, {1024});
    host.provider.SetHook([](int call) {
        if (call == 3) {
            throw Error();
        }
    });
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    EXPECT_THROW(host.renderer->Start(), Error);
    EXPECT_FALSE(host.renderer->IsPlaying());
    ExpectLocksReleased(host);
    // The stream goes on where the failed fill left it: nothing lost, nothing repeated.
    host.renderer->Start();
    EXPECT_TRUE(host.renderer->IsPlaying());
    ASSERT_TRUE(host.WaitForEnd());
    host.Release();
    EXPECT_EQ(CheckStream(disk.Read(), 0, Stereo.FrameBytes(), 0, host.StreamBytes()), "");
}

struct DecoderError : std::runtime_error {
    DecoderError() : std::runtime_error("decoder failed") {}
};

TEST(HostThreadExceptions, EngineExceptionInsideStartReachesTheCallerAndStartPlaysOn) {
    ThrowInsideStart<EngineError>();
}

TEST(HostThreadExceptions, ForeignExceptionInsideStartReachesTheCallerAndStartPlaysOn) {
    ThrowInsideStart<DecoderError>();
}

// A host that takes a second: the provider inside a refill, or the listener inside its notice.
constexpr auto HostDelay = 1s;
// One refill period and the host's own time, with a margin for a loaded machine.
constexpr auto SlowHostCallLimit = HostDelay + 100ms + 1500ms;

TEST(SlowHost, StopFromAnotherThreadWaitsAtMostForTheProvidersOwnTime) {
    Watchdog watchdog(60s, "a provider that blocks");
    DiskDevice disk(-1);
    ProofHost host(Stereo, 44100 * 3, {1024});
    std::atomic<bool> blocking{false};
    host.provider.SetHook([&](int call) {
        if (call == 40) { // inside a refill on the playback thread
            blocking = true;
            std::this_thread::sleep_for(HostDelay);
            blocking = false;
        }
    });
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    host.renderer->Start();
    ASSERT_TRUE(WaitUntil([&] { return blocking.load(); }, 10s));
    // The clock and the volume need no lock that the refill holds.
    Bounded(CallLimit, "GetCurrentPosition during a blocked refill",
            [&] { host.renderer->GetCurrentPosition(); });
    Bounded(CallLimit, "GetVolume during a blocked refill", [&] { host.control->GetVolume(); });
    const auto took =
        Bounded(SlowHostCallLimit, "Stop during a blocked refill", [&] { host.renderer->Stop(); });
    RecordProperty("StopMs", int(took.count()));
    std::printf("Stop returned after %lld ms of a provider's %lld ms\n",
                static_cast<long long>(took.count()),
                static_cast<long long>(std::chrono::milliseconds(HostDelay).count()));
    EXPECT_FALSE(host.renderer->IsPlaying());
    host.renderer->Start();
    ASSERT_TRUE(host.WaitForEnd());
    host.Release();
    // The refill came late, so the device may have played silence meanwhile, but no byte is lost.
    EXPECT_EQ(CheckStream(disk.Read(), 0, Stereo.FrameBytes(), 0, host.StreamBytes()), "");
}

TEST(SlowHost, ASlowListenerHoldsUpNoCallAndTeardownWaitsOnlyForIt) {
    Watchdog watchdog(60s, "a listener that takes a second");
    DiskDevice disk(0);
    ProofHost host(Stereo, 44100, {1024});
    std::atomic<bool> inside{false};
    host.listener.SetHook([&](int) {
        if (host.provider.FramesServed() == host.frames) {
            inside = true;
            std::this_thread::sleep_for(HostDelay);
            inside = false;
            host.ended = true;
        }
    });
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    host.renderer->Start();
    ASSERT_TRUE(WaitUntil([&] { return inside.load(); }, 20s));
    // The notice comes with no renderer lock held: the host's calls go straight through.
    Bounded(CallLimit, "Stop while the listener sleeps", [&] { host.renderer->Stop(); });
    Bounded(CallLimit, "SetVolume while the listener sleeps",
            [&] { host.control->SetVolume(100); });
    Bounded(CallLimit, "Start while the listener sleeps", [&] { host.renderer->Start(); });
    // A new stream does not wait for the old thread, which is inside the listener: it leaves
    // once the listener returns. The last release waits for it, at most the listener's own time.
    ProofHost next(Stereo, 44100, {512}, host.device);
    host.Release();
    Bounded(CallLimit, "Initialize while the listener sleeps",
            [&] { ASSERT_TRUE(next.renderer->Initialize(&next.provider, &next.listener)); });
    next.renderer->Start();
    ASSERT_TRUE(next.WaitForEnd());
    Bounded(SlowHostCallLimit, "release", [&] { next.Release(); });
    EXPECT_EQ(CheckStream(disk.Read(), 0, Stereo.FrameBytes(), 0, next.StreamBytes()), "");
}

// What the listener does from inside its notice while the host's own thread starts a new stream.
struct ListenerCall {
    const char* name;
    void (*call)(IAudioRenderer& renderer, StreamProvider& next, RecordingListener& listener);
};

void PrintTo(const ListenerCall& c, std::ostream* out) {
    *out << c.name;
}

class HostInitializeRacesTheListener : public ::testing::TestWithParam<ListenerCall> {};

TEST_P(HostInitializeRacesTheListener, NeitherSideWaitsForTheOther) {
    const ListenerCall& c = GetParam();
    Watchdog watchdog(60s, c.name);
    DiskDevice disk(0);
    const int threadsBefore = ThreadCount();
    {
        ProofHost host(Stereo, 44100 / 4, {1024});
        StreamProvider listenersNext(Stereo, 44100 / 4, {1024});
        RecordingListener listenersNextListener;
        std::atomic<bool> inside{false};
        std::atomic<bool> hostCalling{false};
        std::atomic<bool> called{false};
        host.listener.SetHook([&](int) {
            if (inside.exchange(true)) {
                return;
            }
            // Call in while the host's Initialize is stopping this very thread.
            WaitUntil([&] { return hostCalling.load(); }, 10s);
            std::this_thread::sleep_for(50ms);
            c.call(*host.renderer, listenersNext, listenersNextListener);
            called = true;
        });
        ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
        host.renderer->Start();
        ASSERT_TRUE(WaitUntil([&] { return inside.load(); }, 20s));
        ProofHost next(Stereo, 44100, {1024}, host.device);
        hostCalling = true;
        Bounded(CallLimit, "the host's Initialize while the listener calls in",
                [&] { next.renderer->Initialize(&next.provider, &next.listener); });
        ASSERT_TRUE(WaitUntil([&] { return called.load(); }, CallLimit));
        host.listener.SetHook(nullptr);
        // Whichever call came last set the stream up; the renderer then plays a new one whole.
        ProofHost last(Stereo, 44100, {700}, host.device);
        host.Release();
        next.Release();
        ExpectPlaysWhole(last, disk);
    }
    // No playback thread is left behind, not even the one stopped inside its listener.
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threadsBefore; }, 5s));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HostInitializeRacesTheListener,
    ::testing::Values(ListenerCall{"Stop", [](IAudioRenderer& r, StreamProvider&,
                                              RecordingListener&) { r.Stop(); }},
                      ListenerCall{"Start", [](IAudioRenderer& r, StreamProvider&,
                                               RecordingListener&) { r.Start(); }},
                      ListenerCall{
                          "InitializeAndStart",
                          [](IAudioRenderer& r, StreamProvider& next, RecordingListener& listener) {
                              if (r.Initialize(&next, &listener)) {
                                  r.Start();
                              }
                          }},
                      ListenerCall{"Seek", [](IAudioRenderer& r, StreamProvider&,
                                              RecordingListener&) { r.SetStartingPosition(0); }}),
    [](const ::testing::TestParamInfo<ListenerCall>& info) {
        return std::string(info.param.name);
    });

} // namespace
