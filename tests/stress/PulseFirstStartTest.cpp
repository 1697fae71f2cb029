// A stream's first Start on a real sound server. SDL 2 hands a running device's driver a block at
// every turn of its audio thread, paused or not, and the server plays what it was handed in
// order: a device running from the stream's set-up would queue silence there ahead of the first
// audio, up to the server's whole buffer. Nothing of the renderer's plays on the server before
// the host's first Start, and a server gone between the set-up and the Start is a loss the host
// hears of like any other.
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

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

// Once the stream has played to its end: the sink heard all of it, from its first byte, once.
void ExpectHeardWhole(ProofHost& host, MonitorCapture& capture) {
    ASSERT_TRUE(host.WaitForEnd());
    ASSERT_TRUE(host.listener.WaitForEvents(
        [](const RecordingListener::Events& e) { return e.drained > 0; }, 10s));
    std::this_thread::sleep_for(CaptureTime);
    capture.Stop();
    host.Release();
    const StreamRun run = FindStreamRun(capture.Read(), 0, host.StreamBytes());
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.firstByte, 0u);
    EXPECT_EQ(run.byteCount, host.StreamBytes());
}

struct StartCase {
    const char* name;
    const char* serverBufferMs; // PULSE_LATENCY_MSEC, null for the server's own choice
};

void PrintTo(const StartCase& c, std::ostream* out) {
    *out << c.name;
}

class PulseFirstStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(PulseFirstStart, NothingPlaysOnTheServerBeforeStartAndTheStreamIsHeardFromItsFirstByte) {
    Watchdog watchdog(60s, "first start");
    Kelbry::Player::Test::ScopedEnvironment environment;
    if (GetParam().serverBufferMs != nullptr) {
        environment.Set("PULSE_LATENCY_MSEC", GetParam().serverBufferMs);
    }
    NullSink sink("kelbry_first_start", Stereo);
    ASSERT_TRUE(sink.loaded);
    MonitorCapture capture(sink, Stereo);
    ASSERT_TRUE(capture.WaitForData());
    ProofHost host(Stereo, 44100 / 2, {1024});
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    // The set-up's device goes once it has shown that the stream opens (its close takes the
    // server's next request and two blocks), and none comes in its place until Start.
    EXPECT_TRUE(WaitUntil([] { return PlayingSinkInputs() == 0; }, 2s))
        << PlayingSinkInputs() << " streams play before the first Start";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(PlayingSinkInputs(), 0);
    host.renderer->Start();
    ExpectHeardWhole(host, capture);
    EXPECT_EQ(host.listener.Seen().lost, 0);
}

INSTANTIATE_TEST_SUITE_P(ServerBuffers, PulseFirstStart,
                         ::testing::Values(StartCase{"ServersOwn", nullptr},
                                           StartCase{"HalfASecond", "500"}),
                         [](const ::testing::TestParamInfo<StartCase>& info) {
                             return std::string(info.param.name);
                         });

// The server dies after the set-up: the first Start cannot open the device that plays. It returns
// within its bound, the host hears of the loss with the driver's reason, and once a server is back
// the stream plays from its first byte, told as recovered.
TEST(PulseFirstStartLoss, AServerGoneBeforeStartIsToldAndTheStreamPlaysWholeOnceItIsBack) {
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
    ExpectHeardWhole(host, capture);
    EXPECT_EQ(host.listener.Seen().lost, 1);
    EXPECT_EQ(host.listener.Seen().recovered, 1);
}

} // namespace
