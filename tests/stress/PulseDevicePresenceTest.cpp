// Where a stream's device exists on a real sound server. SDL 2 hands a running device's driver a
// block at every turn of its audio thread, paused or not, and the server plays what it was handed
// in order: a device running from the stream's set-up would queue silence there ahead of the
// first audio, up to the server's whole buffer, and one running through a pause keeps the server
// serving silence for as long as it lasts. Nothing of the renderer's plays on the server before
// the first Start or through a pause once what was handed over has been heard; the stream is
// heard whole from its first byte, nothing lost or repeated across the pause, the presentation
// clock standing through it. A server gone between the set-up and the Start is a loss the host
// hears of like any other.
#include <chrono>
#include <optional>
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

// Waits until no stream of the process plays on the server, then a while more in which none
// comes back; false with the count seen otherwise.
::testing::AssertionResult NoStreamPlays() {
    // A device being closed goes once the server next asks it for data and two blocks more.
    if (!WaitUntil([] { return PlayingSinkInputs() == 0; }, 3s)) {
        return ::testing::AssertionFailure() << PlayingSinkInputs() << " streams play";
    }
    std::this_thread::sleep_for(300ms);
    const int playing = PlayingSinkInputs();
    if (playing != 0) {
        return ::testing::AssertionFailure() << playing << " streams came back";
    }
    return ::testing::AssertionSuccess();
}

// Once the stream has played to its end: the sink heard all of it from its first byte, once, with
// at least `pauses` stretches of silence inside.
void ExpectHeardWhole(ProofHost& host, MonitorCapture& capture, int pauses) {
    ASSERT_TRUE(host.WaitForEnd());
    ASSERT_TRUE(host.listener.WaitForEvents(
        [](const RecordingListener::Events& e) { return e.drained > 0; }, 10s));
    std::this_thread::sleep_for(CaptureTime);
    capture.Stop();
    host.Release();
    const PausedRun heard = FindStreamRunWithPauses(capture.Read(), host.StreamBytes(), 0);
    EXPECT_EQ(heard.run.error, "");
    EXPECT_EQ(heard.run.firstByte, 0u);
    EXPECT_EQ(heard.run.byteCount, host.StreamBytes());
    EXPECT_GE(heard.pauses, pauses);
}

struct BufferCase {
    const char* name;
    const char* serverBufferMs; // PULSE_LATENCY_MSEC, null for the server's own choice
};

void PrintTo(const BufferCase& c, std::ostream* out) {
    *out << c.name;
}

// A null sink with a capture of its monitor, under the case's server buffer.
class PulsePresence : public ::testing::TestWithParam<BufferCase> {
protected:
    void SetUp() override {
        if (GetParam().serverBufferMs != nullptr) {
            environment.Set("PULSE_LATENCY_MSEC", GetParam().serverBufferMs);
        }
        ASSERT_TRUE(sink.loaded);
        ASSERT_TRUE(capture.WaitForData());
    }

    Watchdog watchdog{60s, "device presence"};
    Kelbry::Player::Test::ScopedEnvironment environment;
    NullSink sink{"kelbry_presence", Stereo};
    MonitorCapture capture{sink, Stereo};
};

TEST_P(PulsePresence, NothingPlaysOnTheServerBeforeStartAndTheStreamIsHeardFromItsFirstByte) {
    ProofHost host(Stereo, 44100 / 2, {1024});
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    // The set-up's device goes once it has shown that the stream opens.
    EXPECT_TRUE(NoStreamPlays()) << "before the first Start";
    host.renderer->Start();
    ExpectHeardWhole(host, capture, 0);
    EXPECT_EQ(host.listener.Seen().lost, 0);
}

TEST_P(PulsePresence, TheStreamLeavesTheServerWhilePausedAndPlaysOnWithNothingLostOrRepeated) {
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
    EXPECT_TRUE(NoStreamPlays()) << "while paused";
    EXPECT_EQ(timing->GetPresentationPosition(), pausedAt);
    host.renderer->Start();
    ASSERT_TRUE(host.WaitForEnd());
    ASSERT_TRUE(host.listener.WaitForEvents(
        [](const RecordingListener::Events& e) { return e.drained > 0; }, 10s));
    EXPECT_EQ(timing->GetPresentationPosition(), host.FrameTime(host.frames));
    ExpectHeardWhole(host, capture, 1);
    EXPECT_EQ(host.listener.Seen().lost, 0);
}

INSTANTIATE_TEST_SUITE_P(ServerBuffers, PulsePresence,
                         ::testing::Values(BufferCase{"ServersOwn", nullptr},
                                           BufferCase{"HalfASecond", "500"}),
                         [](const ::testing::TestParamInfo<BufferCase>& info) {
                             return std::string(info.param.name);
                         });

// The server dies after the set-up: the first Start cannot open the device that plays. It returns
// within its bound, the host hears of the loss with the driver's reason, and once a server is back
// the stream plays from its first byte, told as recovered.
TEST(PulsePresenceLoss, AServerGoneBeforeStartIsToldAndTheStreamPlaysWholeOnceItIsBack) {
    Watchdog watchdog(60s, "a server gone before start");
    // A long server buffer: the new server's stream never runs dry on a loaded machine.
    Kelbry::Player::Test::ScopedEnvironment environment;
    environment.Set("PULSE_LATENCY_MSEC", "500");
    // SDL's driver starts with the renderer and needs a sink then.
    std::optional<NullSink> sink(std::in_place, "kelbry_gone_before_start", Stereo);
    ASSERT_TRUE(sink->loaded);
    ProofHost host(Stereo, 44100 / 2, {1024});
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    PulseServer::Kill();
    sink.reset(); // the server that had it is gone
    const auto startedAt = std::chrono::steady_clock::now();
    host.renderer->Start();
    // A generous bound that only an open waiting for the dead server would break.
    EXPECT_LT(std::chrono::steady_clock::now() - startedAt, 1s);
    ASSERT_TRUE(host.listener.WaitForEvents(
        [](const RecordingListener::Events& e) { return e.lost > 0; }, 10s));
    EXPECT_NE(host.listener.Seen().lossReason.find("pulseaudio"), std::string::npos)
        << host.listener.Seen().lossReason;
    RecordProperty("LossReason", host.listener.Seen().lossReason);
    EXPECT_FALSE(host.renderer->IsPlaying());

    ASSERT_TRUE(PulseServer::Start());
    NullSink again("kelbry_gone_before_start", Stereo);
    ASSERT_TRUE(again.loaded);
    MonitorCapture capture(again, Stereo);
    ASSERT_TRUE(capture.WaitForData());
    ASSERT_TRUE(host.listener.WaitForEvents(
        [](const RecordingListener::Events& e) { return e.recovered > 0; }, 10s));
    ExpectHeardWhole(host, capture, 0);
    EXPECT_EQ(host.listener.Seen().lost, 1);
    EXPECT_EQ(host.listener.Seen().recovered, 1);
}

} // namespace
