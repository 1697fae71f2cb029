// A renderer on a real sound server, a private PulseAudio daemon for each case: the device a host
// chooses by name is the one that hears the stream.
#include <algorithm>
#include <atomic>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "../../engine/SDLManager.h"
#include "../../interfaces/IAudioOutputDeviceSelection.h"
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

::testing::Environment* const server = ::testing::AddGlobalTestEnvironment(new PulseServer);

const Format Stereo{44100, 1, 2};
// The renderer's own block at 44.1 kHz.
constexpr std::uint64_t BlockBytes = 1024 * 4;
// What the sink played is on its way to parec.
constexpr auto CaptureTime = 300ms;

// SDL asks the server to hold one device block of the stream, and writes the next block only as
// the server asks for it. With the renderer's own block (23 ms) a late wake of SDL's audio thread
// on a loaded machine drains that buffer now and then: the sink plays silence inside the stream
// (the daemon's log shows the stream's underrun) while the plug-in's callback had every block on
// time. A host that needs the stream unbroken asks for the longest block instead, 8192 frames
// (186 ms) at 44.1 kHz, which SDL hands the server as the stream's buffer; the output latency the
// renderer reports, and with it the drained notice and the presentation clock, count that block.
constexpr long long LongBlockDuration = 250000;
constexpr std::int64_t LongBlockFrames = 8192;

IAudioOutputDeviceSelection* Selection(const ProofHost& host) {
    return dynamic_cast<IAudioOutputDeviceSelection*>(host.renderer.get());
}

IAudioRendererTiming* Timing(const ProofHost& host) {
    return dynamic_cast<IAudioRendererTiming*>(host.renderer.get());
}

// Asks for the long block, before Initialize; false when the renderer refused it.
bool ChooseLongBlocks(const ProofHost& host) {
    IAudioRendererTiming* timing = Timing(host);
    return timing != nullptr && timing->SetDeviceBlockDuration(LongBlockDuration);
}

// The stream has the long block, and the output latency the renderer reports counts it and the
// server's buffer of one more.
void ExpectLongBlocks(const ProofHost& host) {
    IAudioRendererTiming* timing = Timing(host);
    ASSERT_NE(timing, nullptr);
    const long long block = LongBlockFrames * 1000000 / Stereo.rate;
    EXPECT_EQ(timing->GetDeviceBlockDuration(), block);
    EXPECT_GE(timing->GetOutputLatency(), 2 * block);
}

// After the end of the stream was told: the drained notice comes once the device has played the
// last byte; the capture then takes what the sink played.
bool WaitUntilPlayedOut(ProofHost& host) {
    if (!host.WaitForEnd() ||
        !host.listener.WaitForEvents(
            [](const RecordingListener::Events& e) { return e.drained > 0; }, 10s)) {
        return false;
    }
    std::this_thread::sleep_for(CaptureTime);
    return true;
}

// Waits until the capture holds the stream up to its last byte (a paused stream ends later than
// the renderer could know), at most `limit`; then what the capture holds.
PausedRun WaitForStreamEnd(const MonitorCapture& capture, std::uint64_t streamBytes,
                           std::uint64_t searchFrom, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        PausedRun found = FindStreamRunWithPauses(capture.Read(), streamBytes, searchFrom);
        if (found.run.firstByte + found.run.byteCount == streamBytes || !found.run.error.empty() ||
            std::chrono::steady_clock::now() > deadline) {
            return found;
        }
        std::this_thread::sleep_for(100ms);
    }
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
    ASSERT_TRUE(ChooseLongBlocks(host));

    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener))
        << selection->LastFailure();
    ExpectLongBlocks(host);
    host.renderer->Start();
    ASSERT_TRUE(WaitUntilPlayedOut(host));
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

// The chosen sink goes away while it plays (its module unloaded, as an unplugged card's sink is):
// the host hears of the loss and of a recovery onto the default device, as the renderer promises
// for a chosen device that cannot be opened again, and the default sink hears the stream go on
// to its end.
TEST(PulseDeviceChoice, AChosenSinkThatGoesAwayRecoversOntoTheDefaultDevice) {
    Watchdog watchdog(60s, "a chosen sink that goes away");
    NullSink standard("kelbry_default", Stereo, "KelbryDefault");
    std::optional<NullSink> chosen(std::in_place, "kelbry_chosen", Stereo, "KelbryChosen", false);
    ASSERT_TRUE(standard.loaded && chosen->loaded);
    MonitorCapture standardCapture(standard, Stereo);
    ASSERT_TRUE(standardCapture.WaitForData());

    ProofHost host(Stereo, 44100 * 3, {1024});
    IAudioOutputDeviceSelection* selection = Selection(host);
    ASSERT_NE(selection, nullptr);
    ASSERT_TRUE(selection->SelectOutputDevice("KelbryChosen")) << selection->LastFailure();
    ASSERT_TRUE(ChooseLongBlocks(host));
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener))
        << selection->LastFailure();
    host.renderer->Start();
    ASSERT_TRUE(WaitUntil([&] { return host.renderer->GetCurrentPosition() > 500000; }, 10s));
    chosen.reset();
    ASSERT_TRUE(host.listener.WaitForEvents(
        [](const RecordingListener::Events& e) { return e.recovered > 0; }, 10s))
        << "notices: " << host.listener.Seen().deviceOrder;
    const RecordingListener::Events seen = host.listener.Seen();
    EXPECT_EQ(seen.deviceOrder, "LR");
    EXPECT_NE(seen.lossReason.find("KelbryChosen"), std::string::npos) << seen.lossReason;
    EXPECT_EQ(seen.recoveredDevice, "") << "the default device";
    EXPECT_EQ(selection->SelectedOutputDevice(), "KelbryChosen") << "the host's choice stays";
    EXPECT_TRUE(host.renderer->IsPlaying());
    ASSERT_TRUE(WaitUntilPlayedOut(host));
    standardCapture.Stop();
    host.Release();

    // The default sink heard the stream from near where the chosen one stopped to its end.
    const PausedRun rest = FindStreamRunWithPauses(standardCapture.Read(), host.StreamBytes(), 0);
    EXPECT_EQ(rest.run.error, "");
    EXPECT_GT(rest.run.firstByte, 0u);
    EXPECT_EQ(rest.run.firstByte + rest.run.byteCount, host.StreamBytes());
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
    ASSERT_TRUE(ChooseLongBlocks(host));
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    ExpectLongBlocks(host);
    host.renderer->Start();
    ASSERT_TRUE(host.listener.WaitForEvents(
        [](const RecordingListener::Events& e) { return e.drained > 0; }, 30s));
    // The renderer goes on the playback thread once the notice returns, closing its stream.
    ASSERT_TRUE(WaitUntil([] { return SDLManager::Get()->DeviceCount() == 0; }, 10s));
    std::this_thread::sleep_for(CaptureTime);
    capture.Stop();
    const StreamRun run = FindStreamRun(capture.Read(), 0, host.StreamBytes());
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.firstByte, 0u);
    EXPECT_EQ(run.byteCount, host.StreamBytes())
        << "the capture misses the last " << (host.StreamBytes() - run.byteCount) << " bytes";
}

// A user's PULSE_LATENCY_MSEC can give the stream a server buffer longer than half the ring: the
// device then takes whole halves of silence after the end before the last byte is heard. The
// notice still comes once the sink has played the whole stream, and the clock stands at its end.
TEST(PulseDrained, ComesAfterAServerBufferLongerThanHalfTheRingIsHeardOut) {
    Watchdog watchdog(60s, "a long server buffer");
    NullSink sink("kelbry_long_buffer", Stereo);
    ASSERT_TRUE(sink.loaded);
    MonitorCapture capture(sink, Stereo);
    ASSERT_TRUE(capture.WaitForData());
    Kelbry::Player::Test::ScopedEnvironment environment;
    environment.Set("PULSE_LATENCY_MSEC", "1500");
    ProofHost host(Stereo, 44100, VariedChunkFrames(44100, 7));
    std::atomic<long long> positionAtNotice{-1};
    host.listener.SetDrainedHook(
        [&] { positionAtNotice = Timing(host)->GetPresentationPosition(); });
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    EXPECT_GE(Timing(host)->GetOutputLatency(), 1500000);
    host.renderer->Start();
    ASSERT_TRUE(host.listener.WaitForEvents(
        [](const RecordingListener::Events& e) { return e.drained > 0; }, 30s))
        << "the clock stopped at " << Timing(host)->GetPresentationPosition() << " us";
    EXPECT_EQ(positionAtNotice.load(), 1000000);
    host.renderer->Stop();
    host.Release();
    std::this_thread::sleep_for(CaptureTime);
    capture.Stop();
    const StreamRun run = FindStreamRun(capture.Read(), 0, host.StreamBytes());
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.byteCount, host.StreamBytes())
        << "the capture misses the last " << (host.StreamBytes() - run.byteCount) << " bytes";
}

std::uint64_t ByteAt(long long positionUs) {
    return std::uint64_t(positionUs) * Stereo.rate / 1000000 * Stereo.FrameBytes();
}

// The server dies mid-play and comes back a second later: the host hears of both, once each, and
// the new server's sink hears the stream go on where the old one stopped, nothing repeated. In the
// renderer's own block, whose bound on the gap this checks; its stream may pause in silence while
// the server's buffer of one such block runs dry, which repeats and skips nothing, so the captures
// are checked for order without a repeat rather than for an unbroken run.
// A row for the renderer's own block and one for the long block, whose server buffer holds far
// more of the stream when it dies.
class PulseLoss : public ::testing::TestWithParam<bool> {};

TEST_P(PulseLoss, AKilledServerIsToldAndTheNewServerHearsTheRestWithoutARepeat) {
    Watchdog watchdog(90s, "a killed server");
    const bool longBlocks = GetParam();
    std::optional<NullSink> sink(std::in_place, "kelbry_loss", Stereo);
    ASSERT_TRUE(sink->loaded);
    MonitorCapture before(*sink, Stereo, "-before");
    ASSERT_TRUE(before.WaitForData());
    ProofHost host(Stereo, 44100 * 5, {1024});
    if (longBlocks) {
        ASSERT_TRUE(ChooseLongBlocks(host));
    }
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    const std::uint64_t blockBytes =
        longBlocks ? LongBlockFrames * Stereo.FrameBytes() : BlockBytes;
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
    const PausedRun beforeRun = FindStreamRunWithPauses(before.Read(), host.StreamBytes(), 0);
    const StreamRun& first = beforeRun.run;
    EXPECT_EQ(first.error, "");
    EXPECT_EQ(first.firstByte, 0u);
    const std::uint64_t heard = first.byteCount;
    const std::uint64_t cursorByte = ByteAt(lostAt);
    const std::uint64_t searchFrom = std::min(heard, cursorByte);
    // Once the end is heard, a while more, in which nothing may follow it.
    WaitForStreamEnd(after, host.StreamBytes(), searchFrom, 10s);
    std::this_thread::sleep_for(CaptureTime);
    after.Stop();
    host.Release();
    EXPECT_EQ(host.listener.Seen().lost, 1);
    EXPECT_EQ(host.listener.Seen().recovered, 1);

    const std::vector<unsigned char> afterCapture = after.Read();
    const PausedRun afterRun =
        FindStreamRunWithPauses(afterCapture, host.StreamBytes(), searchFrom);
    const StreamRun& rest = afterRun.run;
    EXPECT_EQ(rest.error, "");
    EXPECT_EQ(rest.firstByte + rest.byteCount, host.StreamBytes());
    std::printf("loss told %lld ms after the kill; %llu stream bytes heard before it, the cursor "
                "stood at %llu, the new server heard from %llu; pauses %d before, %d after\n",
                static_cast<long long>(toldAfter.count()), static_cast<unsigned long long>(heard),
                static_cast<unsigned long long>(cursorByte),
                static_cast<unsigned long long>(rest.firstByte), beforeRun.pauses, afterRun.pauses);
    EXPECT_GE(rest.firstByte, heard) << "audio heard before the loss was played again";
    // Missing: what the old server still held when it died, and the block in flight. The new
    // server's capture starts as the renderer reopens its stream, every 500 ms, and now and then
    // parec comes a moment after the stream: a capture that was recording before the stream went
    // on begins with the sink's silence; one that begins with sound cannot show the gap.
    if (!afterCapture.empty() && afterCapture.front() == 0) {
        EXPECT_LE(rest.firstByte, heard + 2 * blockBytes);
    } else {
        std::printf("the new server's capture began after its stream; the gap is not shown\n");
    }
    // The ring went on from its cursor.
    EXPECT_LE(rest.firstByte, cursorByte + blockBytes);
    EXPECT_LT(toldAfter, 1500ms);
}

INSTANTIATE_TEST_SUITE_P(Blocks, PulseLoss, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "LongBlocks" : "OwnBlocks";
                         });

} // namespace
