// A pause on a real sound server. While the host has the stream stopped, its device leaves the
// server once what it was handed has been heard, so that neither SDL's audio thread nor the server
// goes on serving blocks of silence for as long as the pause lasts; the next Start plays on from
// where the pause stopped, nothing lost or repeated, and the presentation clock stands meanwhile.
#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "../../interfaces/IAudioRendererTiming.h"
#include "ProofHost.h"
#include "PulseServer.h"
#include "ScopedEnvironment.h"
#include "Watchdog.h"

using namespace Kelbry::Player;
using namespace KelbryTest;
using namespace KelbryTest::Pulse;
using namespace std::chrono_literals;

namespace {

const Format Stereo{44100, 1, 2};
// What the sink played is on its way to parec.
constexpr auto CaptureTime = 300ms;

struct PauseCase {
    const char* name;
    const char* serverBufferMs; // PULSE_LATENCY_MSEC, null for the server's own choice
};

void PrintTo(const PauseCase& c, std::ostream* out) {
    *out << c.name;
}

class PulsePause : public ::testing::TestWithParam<PauseCase> {};

TEST_P(PulsePause, TheStreamLeavesTheServerWhilePausedAndPlaysOnWithNothingLostOrRepeated) {
    Watchdog watchdog(60s, "a pause");
    Kelbry::Player::Test::ScopedEnvironment environment;
    if (GetParam().serverBufferMs != nullptr) {
        environment.Set("PULSE_LATENCY_MSEC", GetParam().serverBufferMs);
    }
    NullSink sink("kelbry_pause", Stereo);
    ASSERT_TRUE(sink.loaded);
    MonitorCapture capture(sink, Stereo);
    ASSERT_TRUE(capture.WaitForData());
    ProofHost host(Stereo, 44100 * 3 / 2, {1024});
    auto* timing = dynamic_cast<IAudioRendererTiming*>(host.renderer.get());
    ASSERT_NE(timing, nullptr);
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    host.renderer->Start();
    ASSERT_TRUE(WaitUntil([&] { return timing->GetPresentationPosition() > 500000; }, 10s));
    host.renderer->Stop();
    // What the device was handed is heard within the output latency: the clock stands from then.
    std::this_thread::sleep_for(std::chrono::microseconds(timing->GetOutputLatency()) + 50ms);
    const long long pausedAt = timing->GetPresentationPosition();
    EXPECT_TRUE(WaitUntil([] { return PlayingSinkInputs() == 0; }, 3s))
        << PlayingSinkInputs() << " streams still play while paused";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(PlayingSinkInputs(), 0);
    EXPECT_EQ(timing->GetPresentationPosition(), pausedAt);
    host.renderer->Start();
    ASSERT_TRUE(host.WaitForEnd());
    ASSERT_TRUE(host.listener.WaitForEvents(
        [](const RecordingListener::Events& e) { return e.drained > 0; }, 10s));
    EXPECT_EQ(timing->GetPresentationPosition(), host.FrameTime(host.frames));
    std::this_thread::sleep_for(CaptureTime);
    capture.Stop();
    host.Release();
    const PausedRun heard = FindStreamRunWithPauses(capture.Read(), host.StreamBytes(), 0);
    EXPECT_EQ(heard.run.error, "");
    EXPECT_EQ(heard.run.firstByte, 0u);
    EXPECT_EQ(heard.run.byteCount, host.StreamBytes());
    EXPECT_GE(heard.pauses, 1);
    EXPECT_EQ(host.listener.Seen().lost, 0);
}

INSTANTIATE_TEST_SUITE_P(ServerBuffers, PulsePause,
                         ::testing::Values(PauseCase{"ServersOwn", nullptr},
                                           PauseCase{"HalfASecond", "500"}),
                         [](const ::testing::TestParamInfo<PauseCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
