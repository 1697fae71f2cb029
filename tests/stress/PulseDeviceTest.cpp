// A renderer on a real sound server, a private PulseAudio daemon for each case: the device a host
// chooses by name is the one that hears the stream.
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "../../engine/SDLManager.h"
#include "../../interfaces/IAudioOutputDeviceSelection.h"
#include "ProofHost.h"
#include "PulseServer.h"
#include "Watchdog.h"

using namespace Kelbry::Player;
using namespace KelbryTest;
using namespace KelbryTest::Pulse;
using namespace std::chrono_literals;

namespace {

::testing::Environment* const server = ::testing::AddGlobalTestEnvironment(new PulseServer);

const Format Stereo{44100, 1, 2};
constexpr std::uint64_t BlockBytes = 1024 * 4;
// The stream's last bytes may still be on their way to the sink when the end is told.
constexpr auto DrainTime = 600ms;

IAudioOutputDeviceSelection* Selection(const ProofHost& host) {
    return dynamic_cast<IAudioOutputDeviceSelection*>(host.renderer.get());
}

TEST(PulseDeviceChoice, TheSinkChosenByNameHearsTheStreamAndTheDefaultStaysSilent) {
    Watchdog watchdog(60s, "a chosen sink");
    NullSink standard("kelbry_default", Stereo, "KelbryDefault");
    NullSink chosen("kelbry_chosen", Stereo, "KelbryChosen", false);
    ASSERT_TRUE(standard.loaded && chosen.loaded);
    MonitorCapture standardCapture(standard, Stereo);
    MonitorCapture chosenCapture(chosen, Stereo);
    ASSERT_TRUE(standardCapture.WaitForData() && chosenCapture.WaitForData());

    ProofHost host(Stereo, 44100, VariedChunkFrames(44100, 3));
    IAudioOutputDeviceSelection* selection = Selection(host);
    ASSERT_NE(selection, nullptr);
    const std::vector<std::string> names = selection->ListOutputDevices();
    EXPECT_NE(std::find(names.begin(), names.end(), "KelbryDefault"), names.end());
    ASSERT_NE(std::find(names.begin(), names.end(), "KelbryChosen"), names.end());
    EXPECT_FALSE(selection->SelectOutputDevice("KelbryNoSuchSink"));
    EXPECT_NE(selection->LastFailure().find("KelbryNoSuchSink"), std::string::npos);
    ASSERT_TRUE(selection->SelectOutputDevice("KelbryChosen"));

    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener))
        << selection->LastFailure();
    host.renderer->Start();
    ASSERT_TRUE(host.WaitForEnd());
    std::this_thread::sleep_for(DrainTime);
    standardCapture.Stop();
    chosenCapture.Stop();
    host.Release();

    const StreamRun run = FindStreamRun(chosenCapture.Read(), 0, host.StreamBytes());
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.firstByte, 0u);
    EXPECT_EQ(run.byteCount, host.StreamBytes());
    const std::vector<unsigned char> other = standardCapture.Read();
    EXPECT_GT(other.size(), 4096u);
    EXPECT_EQ(std::count(other.begin(), other.end(), 0), std::ptrdiff_t(other.size()))
        << "the default sink heard something";
}

// The host releases the renderer inside the drained notice, as a player that moves on to its next
// file does: the sink has heard the whole stream, its last blocks included.
TEST(PulseDrained, AReleaseInsideTheNoticeLeavesTheWholeStreamInTheCapture) {
    Watchdog watchdog(60s, "release inside drained");
    NullSink sink("kelbry_drained", Stereo);
    ASSERT_TRUE(sink.loaded);
    MonitorCapture capture(sink, Stereo);
    ASSERT_TRUE(capture.WaitForData());
    ProofHost host(Stereo, 44100 * 3 / 2, VariedChunkFrames(44100, 7));
    host.listener.SetDrainedHook([&] { host.Release(); });
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    host.renderer->Start();
    ASSERT_TRUE(host.listener.WaitForEvents(
        [](const RecordingListener::Events& e) { return e.drained > 0; }, 30s));
    // The renderer goes on the playback thread once the notice returns, closing its stream.
    ASSERT_TRUE(WaitUntil([] { return SDLManager::Get()->DeviceCount() == 0; }, 10s));
    // What the sink played is on its way to parec.
    std::this_thread::sleep_for(300ms);
    capture.Stop();
    const StreamRun run = FindStreamRun(capture.Read(), 0, host.StreamBytes());
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.firstByte, 0u);
    EXPECT_EQ(run.byteCount, host.StreamBytes())
        << "the capture misses the last " << (host.StreamBytes() - run.byteCount) << " bytes";
}

std::uint64_t ByteAt(long long positionUs) {
    return std::uint64_t(positionUs) * Stereo.rate / 1000000 * Stereo.FrameBytes();
}

// The server dies mid-play and comes back a second later: the host hears of both, once each, and
// the new server's sink hears the stream go on where the old one stopped, nothing repeated.
TEST(PulseLoss, AKilledServerIsToldAndTheNewServerHearsTheRestWithoutARepeat) {
    Watchdog watchdog(90s, "a killed server");
    std::optional<NullSink> sink(std::in_place, "kelbry_loss", Stereo);
    ASSERT_TRUE(sink->loaded);
    MonitorCapture before(*sink, Stereo, "-before");
    ASSERT_TRUE(before.WaitForData());
    ProofHost host(Stereo, 44100 * 5, {1024});
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    host.renderer->Start();
    ASSERT_TRUE(WaitUntil([&] { return host.renderer->GetCurrentPosition() > 1500000; }, 10s));

    const auto killedAt = std::chrono::steady_clock::now();
    PulseServer::Kill();
    ASSERT_TRUE(host.listener.WaitForEvents(
        [](const RecordingListener::Events& e) { return e.lost > 0; }, 10s));
    const auto toldAfter = std::chrono::duration_cast<std::chrono::milliseconds>(
        host.listener.Seen().lostAt - killedAt);
    RecordProperty("LossToldAfterKillMs", int(toldAfter.count()));
    EXPECT_NE(host.listener.Seen().lossReason.find("pulseaudio"), std::string::npos);
    EXPECT_FALSE(host.renderer->IsPlaying());
    before.Stop();
    sink.reset(); // the server that had it is gone
    const long long lostAt = host.renderer->GetCurrentPosition();
    std::this_thread::sleep_for(1s);

    ASSERT_TRUE(PulseServer::Start());
    NullSink again("kelbry_loss", Stereo);
    ASSERT_TRUE(again.loaded);
    MonitorCapture after(again, Stereo, "-after");
    ASSERT_TRUE(host.listener.WaitForEvents(
        [](const RecordingListener::Events& e) { return e.recovered > 0; }, 10s));
    ASSERT_TRUE(host.WaitForEnd());
    std::this_thread::sleep_for(DrainTime);
    after.Stop();
    host.Release();
    EXPECT_EQ(host.listener.Seen().lost, 1);
    EXPECT_EQ(host.listener.Seen().recovered, 1);

    const StreamRun first = FindStreamRun(before.Read(), 0, host.StreamBytes());
    EXPECT_EQ(first.error, "");
    EXPECT_EQ(first.firstByte, 0u);
    const std::uint64_t heard = first.byteCount;
    const std::uint64_t cursorByte = ByteAt(lostAt);
    const StreamRun rest =
        FindStreamRun(after.Read(), 0, host.StreamBytes(), std::min(heard, cursorByte));
    EXPECT_EQ(rest.error, "");
    EXPECT_EQ(rest.firstByte + rest.byteCount, host.StreamBytes());
    std::printf("loss told %lld ms after the kill; %llu stream bytes heard before it, the cursor "
                "stood at %llu, the new server heard from %llu\n",
                static_cast<long long>(toldAfter.count()), static_cast<unsigned long long>(heard),
                static_cast<unsigned long long>(cursorByte),
                static_cast<unsigned long long>(rest.firstByte));
    EXPECT_GE(rest.firstByte, heard) << "audio heard before the loss was played again";
    // Missing: what the old server still held when it died, and the block in flight.
    EXPECT_LE(rest.firstByte, heard + 2 * BlockBytes);
    // The ring went on from its cursor.
    EXPECT_LE(rest.firstByte, cursorByte + BlockBytes);
    EXPECT_LT(toldAfter, 1500ms);
}

} // namespace
