// The drained notice on SDL's disk driver: once per end of the data, after the device has played
// the last byte, so that a host that releases the renderer inside it loses nothing; never during a
// stall of a provider that says where its stream ends; with another provider, once per stall long
// enough to be heard out and once at the end.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "../../engine/SDLManager.h"
#include "../../interfaces/IAudioStreamEnd.h"
#include "DiskDevice.h"
#include "ProofHost.h"
#include "Watchdog.h"

using namespace Kelbry::Player;
using namespace KelbryTest;
using namespace std::chrono_literals;
using Events = RecordingListener::Events;

namespace {

const Format Stereo{44100, 1, 2};

// The test stream, from a provider that also says when it has ended: once every frame is served.
class EndingProvider : public StreamProvider, public IAudioStreamEnd {
public:
    EndingProvider(Format format, std::uint64_t frames, std::vector<unsigned> chunkFrames)
        : StreamProvider(format, frames, std::move(chunkFrames)), frames(frames) {}
    bool IsStreamEnded() override { return FramesServed() == frames; }

private:
    const std::uint64_t frames;
};

bool WaitForDrained(ProofHost& host, int count) {
    return host.listener.WaitForEvents([&](const Events& e) { return e.drained >= count; }, 30s);
}

TEST(Drained, AHostThatReleasesInsideItLosesNothingAndItComesOnce) {
    Watchdog watchdog(60s, "release inside drained");
    DiskDevice disk(-1);
    ProofHost host(Stereo, 44100 * 3 / 2, VariedChunkFrames(44100, 5));
    std::atomic<std::uint64_t> writtenAtDrained{0};
    host.listener.SetDrainedHook([&] {
        writtenAtDrained = disk.Size();
        host.Release();
    });
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    host.renderer->Start();
    ASSERT_TRUE(WaitForDrained(host, 1));
    // The renderer goes on the playback thread once the notice returns.
    ASSERT_TRUE(WaitUntil([] { return SDLManager::Get()->DeviceCount() == 0; }, 10s));
    EXPECT_EQ(host.listener.Seen().drained, 1);
    // Everything had reached the device's output before the notice.
    EXPECT_GE(writtenAtDrained.load(), host.StreamBytes());
    EXPECT_EQ(CheckStream(disk.Read(), 0, Stereo.FrameBytes(), 0, host.StreamBytes()), "");
}

TEST(Drained, ComesOnceWhileOnRenderDoneRepeatsInTheSilenceAfterTheEnd) {
    Watchdog watchdog(60s, "drained once");
    DiskDevice disk(-1);
    ProofHost host(Stereo, 0, {1024});
    EndingProvider provider(Stereo, 44100 / 2, {1024});
    ASSERT_TRUE(host.renderer->Initialize(&provider, &host.listener));
    host.renderer->Start();
    ASSERT_TRUE(WaitForDrained(host, 1));
    ASSERT_TRUE(host.listener.WaitForCalls(3, 10s));
    EXPECT_EQ(host.listener.Seen().drained, 1);
    // A seek starts a new end of the data.
    provider.SeekTo(0);
    host.renderer->SetStartingPosition(0);
    ASSERT_TRUE(WaitForDrained(host, 2));
    EXPECT_EQ(host.listener.Seen().drained, 2);
    host.Release();
}

struct Stall {
    const char* name;
    bool providerSaysWhereItEnds;
    int drainedNotices; // by the end of the stream
};

void PrintTo(const Stall& c, std::ostream* out) {
    *out << c.name;
}

class DrainedAcrossAStall : public ::testing::TestWithParam<Stall> {};

// Half a second of audio, a stall of two seconds (longer than the ring and the device hold),
// then half a second more.
TEST_P(DrainedAcrossAStall, ComesAtTheEndAndDuringTheStallOnlyWhenTheProviderCannotTell) {
    const Stall& c = GetParam();
    Watchdog watchdog(60s, c.name);
    DiskDevice disk(-1);
    ProofHost host(Stereo, 0, {1024});
    EndingProvider ending(Stereo, 44100, {1024});
    StreamProvider plain(Stereo, 44100, {1024});
    StreamProvider& provider = c.providerSaysWhereItEnds ? ending : plain;
    ASSERT_TRUE(host.renderer->Initialize(&provider, &host.listener));
    host.renderer->Start();
    ASSERT_TRUE(WaitUntil([&] { return provider.FramesServed() >= 44100 / 2; }, 10s));
    provider.Hold(true);
    std::this_thread::sleep_for(2s);
    const int duringStall = host.listener.Seen().drained;
    provider.Hold(false);
    ASSERT_TRUE(WaitForDrained(host, c.drainedNotices));
    EXPECT_EQ(duringStall, c.drainedNotices - 1);
    // Nothing more comes while the renderer plays on in silence.
    ASSERT_TRUE(host.listener.WaitForCalls(host.listener.Calls() + 2, 10s));
    EXPECT_EQ(host.listener.Seen().drained, c.drainedNotices);
    EXPECT_EQ(provider.FramesServed(), 44100u);
    host.Release();
}

INSTANTIATE_TEST_SUITE_P(Providers, DrainedAcrossAStall,
                         ::testing::Values(Stall{"ProviderSaysWhereItsStreamEnds", true, 1},
                                           Stall{"ProviderCannotTellAStallFromTheEnd", false, 2}),
                         [](const ::testing::TestParamInfo<Stall>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
