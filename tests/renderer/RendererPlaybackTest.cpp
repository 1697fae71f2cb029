// The renderer through the plug-in's exported factory, playing into SDL's disk driver: what the
// capture holds is exactly what a listener would have heard.
#include <chrono>
#include <ostream>
#include <thread>

#include <gtest/gtest.h>

#include "../../interfaces/IAudioOutputDevice.h"
#include "../../interfaces/IAudioRendererTiming.h"
#include "DiskDevice.h"
#include "TestStream.h"

using namespace Kelbry::Player;
using namespace KelbryTest;
using namespace std::chrono_literals;

namespace {

constexpr auto DoneTimeout = 30s;

// One host: a device, its renderer, a provider and a listener.
struct Host {
    Host(Format format, std::uint64_t frames, std::vector<unsigned> chunks)
        : provider(format, frames, std::move(chunks)), frames(frames) {
        device = CreateAudioOutputDevice();
        renderer = device->GetRenderer();
        control = device->GetControl();
        // A provider that has nothing for a moment looks like the end to the renderer, which
        // tells the listener each time; the real end is a notice once everything was served.
        listener.SetHook([this](int) {
            if (!ended && provider.FramesServed() == this->frames) {
                positionAtEnd = renderer->GetCurrentPosition();
                ended = true;
            }
        });
    }
    bool WaitForEnd() {
        const auto deadline = std::chrono::steady_clock::now() + DoneTimeout;
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            listener.WaitForCalls(listener.Calls() + 1, 100ms);
        }
        return ended;
    }
    // Closes the device, so the capture is complete.
    void Release() {
        control.reset();
        renderer.reset();
        device.reset();
    }
    std::uint64_t StreamBytes() const { return frames * provider.format.FrameBytes(); }
    std::uint64_t FrameTime(std::uint64_t frame) const {
        return frame * 1000000 / provider.format.rate;
    }

    StreamProvider provider;
    RecordingListener listener;
    const std::uint64_t frames;
    std::atomic<bool> ended{false};
    std::atomic<long long> positionAtEnd{0};
    boost::intrusive_ptr<IAudioOutputDevice> device;
    boost::intrusive_ptr<IAudioRenderer> renderer;
    boost::intrusive_ptr<IAudioRendererControl> control;
};

struct StreamCase {
    const char* name;
    Format format;
    double seconds;
    std::vector<unsigned> chunkFrames;
};

// Test names and failure messages show the case, not its bytes.
void PrintTo(const StreamCase& c, std::ostream* out) {
    *out << c.name << " (" << c.format.Name() << ", " << c.seconds << " s, chunks of";
    for (unsigned frames : c.chunkFrames) {
        *out << " " << frames;
    }
    *out << " frames)";
}

class WholeStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(WholeStream, EveryByteComesOutOnceInOrder) {
    const StreamCase& c = GetParam();
    DiskDevice disk(0);
    Host host(c.format, std::uint64_t(c.seconds * c.format.rate), c.chunkFrames);
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    host.renderer->Start();
    EXPECT_TRUE(host.renderer->IsPlaying());
    ASSERT_TRUE(host.WaitForEnd());
    // Told only once the clock, and so the device's cursor, has passed the last byte.
    EXPECT_GE(host.positionAtEnd, std::int64_t(host.FrameTime(host.frames)) - 1);
    host.Release();
    EXPECT_EQ(
        CheckStream(disk.Read(), c.format.Silence(), c.format.FrameBytes(), 0, host.StreamBytes()),
        "");
}

INSTANTIATE_TEST_SUITE_P(
    Formats, WholeStream,
    ::testing::Values(StreamCase{"u8_mono_11025_odd_ring", {11025, 0, 1}, 2.5, {1, 7, 1024, 9000}},
                      StreamCase{"s16_stereo_44100", {44100, 1, 2}, 2.5, {1024}},
                      StreamCase{"s16_stereo_11025", {11025, 1, 2}, 2.5, {333, 1, 20000}},
                      StreamCase{"s32_6ch_48000", {48000, 2, 6}, 2.0, {4096, 100, 36000}},
                      StreamCase{"f32_8ch_96000", {96000, 3, 8}, 2.0, {512, 72000, 3}},
                      StreamCase{"f32_mono_1000_low_rate", {1000, 3, 1}, 2.5, {64, 1, 1500}}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// After the provider had nothing for a moment, the data resumes on the frame grid: an odd rate
// with 4-byte frames would otherwise restart mid-frame and play with swapped channels.
TEST(Playback, DataAfterAGapStaysOnTheFrameGrid) {
    DiskDevice disk(0);
    Host host({11025, 1, 2}, 11025 * 3, {1000});
    host.provider.AddGap(7000, 3);
    host.provider.AddGap(20000, 1);
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    host.renderer->Start();
    ASSERT_TRUE(host.WaitForEnd());
    host.Release();
    EXPECT_EQ(CheckStream(disk.Read(), 0, 4, 0, host.StreamBytes()), "");
}

TEST(Playback, PauseAndResumeInsertOnlySilenceAndFreezeTheClock) {
    DiskDevice disk(-1);
    Host host({44100, 1, 2}, 44100 * 2, {1024});
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    host.renderer->Start();
    std::this_thread::sleep_for(400ms);
    host.renderer->Stop();
    EXPECT_FALSE(host.renderer->IsPlaying());
    const long long paused = host.renderer->GetCurrentPosition();
    EXPECT_GT(paused, 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(host.renderer->GetCurrentPosition(), paused);
    host.renderer->Stop(); // a second Stop changes nothing
    host.renderer->Start();
    EXPECT_TRUE(host.renderer->IsPlaying());
    ASSERT_TRUE(host.WaitForEnd());
    host.Release();
    EXPECT_EQ(CheckStream(disk.Read(), 0, 4, 0, host.StreamBytes()), "");
}

// A seek as a careful host makes it: hold the decoder, tell the renderer, move the decoder.
void Seek(Host& host, std::uint64_t frame) {
    host.provider.Hold(true);
    host.renderer->SetStartingPosition(std::int64_t(host.FrameTime(frame)));
    host.provider.SeekTo(frame);
    host.provider.Hold(false);
}

TEST(Playback, SeekWhilePausedPlaysTheNewDataFromTheNextStart) {
    DiskDevice disk(-1);
    Host host({44100, 1, 2}, 44100 * 3, {1024});
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    host.renderer->Start();
    std::this_thread::sleep_for(300ms);
    host.renderer->Stop();
    const std::uint64_t target = 2 * 44100;
    Seek(host, target);
    EXPECT_EQ(host.renderer->GetCurrentPosition(), std::int64_t(host.FrameTime(target)));
    std::this_thread::sleep_for(200ms);
    const std::uint64_t mark = disk.Size();
    host.renderer->Start();
    ASSERT_TRUE(host.WaitForEnd());
    EXPECT_GE(host.renderer->GetCurrentPosition(), 3000000 - 1);
    host.Release();
    const SeekCapture result =
        CheckSeekedStream(disk.Read(), 0, 4, target * 4, host.StreamBytes(), mark);
    EXPECT_EQ(result.error, "");
    EXPECT_GT(result.oldBytes, 0u);
    EXPECT_EQ(result.oldBytesAfterMark, 0u);
}

TEST(Playback, SeekWhilePlayingSwitchesWithinARefillPeriod) {
    DiskDevice disk(-1);
    const Format format{44100, 1, 2};
    Host host(format, 44100 * 4, {1024});
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    host.renderer->Start();
    std::this_thread::sleep_for(700ms); // the cursor in the second half
    const std::uint64_t target = 3 * 44100;
    const std::uint64_t mark = disk.Size();
    Seek(host, target);
    const long long atSeek = host.renderer->GetCurrentPosition();
    EXPECT_GE(atSeek, std::int64_t(host.FrameTime(target)));
    EXPECT_LT(atSeek, std::int64_t(host.FrameTime(target)) + 200000);
    ASSERT_TRUE(host.WaitForEnd());
    EXPECT_TRUE(host.renderer->IsPlaying());
    host.Release();
    const SeekCapture result =
        CheckSeekedStream(disk.Read(), 0, 4, target * 4, host.StreamBytes(), mark);
    EXPECT_EQ(result.error, "");
    // About 150 ms of old output at most once the seek is made.
    EXPECT_LE(result.oldBytesAfterMark, 176400u * 150 / 1000 + 4096);
}

TEST(Playback, ClockFollowsTheAudioHeardAndNeverRunsAhead) {
    DiskDevice disk(-1);
    Host host({44100, 1, 2}, 44100 * 2, {1024});
    host.provider.AddGap(30000, 4); // a stretch of silence mid-stream
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    host.renderer->Start();
    long long previous = 0;
    const long long duration = std::int64_t(host.FrameTime(host.frames));
    while (!host.ended) {
        const long long position = host.renderer->GetCurrentPosition();
        const std::vector<unsigned char> heard = disk.Read();
        std::uint64_t heardBytes = 0;
        for (unsigned char b : heard) {
            heardBytes += b != 0;
        }
        EXPECT_GE(position, previous);
        EXPECT_LE(position, duration + 1);
        // The position may lead the file by the block being written and the block in the mixer.
        EXPECT_LE(position, std::int64_t((heardBytes + 2 * 4096) * 1000000 / 176400));
        previous = position;
        std::this_thread::sleep_for(25ms);
    }
    EXPECT_GE(host.renderer->GetCurrentPosition(), duration - 1);
    host.Release();
}

// Polled as a video would, the presentation clock never leads what the device was handed, trails
// it by at most the latency and the block in flight, stands while paused, is exactly the seek's
// position after a seek and reaches the stream's end.
// A host that reads the presentation position only once playback is paused finds it where the
// pause came, not where it last looked.
TEST(Playback, PresentationClockPausedUnreadStandsWhereThePauseCame) {
    DiskDevice disk(-1);
    Host host({44100, 1, 2}, 44100 * 2, {1024});
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    auto* timing = dynamic_cast<IAudioRendererTiming*>(host.renderer.get());
    ASSERT_NE(timing, nullptr);
    host.renderer->Start();
    std::this_thread::sleep_for(400ms);
    const long long handed = host.renderer->GetCurrentPosition();
    host.renderer->Stop();
    const long long paused = timing->GetPresentationPosition();
    EXPECT_GT(paused, 0);
    EXPECT_LE(paused, handed + 50000);
    EXPECT_GE(paused, handed - timing->GetOutputLatency() - 2 * timing->GetDeviceBlockDuration());
}

TEST(Playback, PresentationClockTrailsTheDeviceAndStandsWhereItShould) {
    DiskDevice disk(-1);
    Host host({44100, 1, 2}, 44100 * 2, {1024});
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    auto* timing = dynamic_cast<IAudioRendererTiming*>(host.renderer.get());
    ASSERT_NE(timing, nullptr);
    const long long latency = timing->GetOutputLatency();
    const long long block = timing->GetDeviceBlockDuration();
    EXPECT_EQ(block, 1024LL * 1000000 / 44100);
    EXPECT_EQ(latency, block) << "the disk driver holds nothing beyond the block";
    const long long duration = std::int64_t(host.FrameTime(host.frames));

    long long previous = 0;
    // Never ahead of what the device was handed, which GetCurrentPosition tells, except that
    // GetCurrentPosition repeats its last reading while a half is refilled and the presentation
    // clock runs on: a reading ahead of it is overtaken by it within a moment (a fill takes far
    // less than 100 ms).
    long long ahead = -1; // a reading of the presentation clock not yet overtaken
    auto aheadSince = std::chrono::steady_clock::now();
    auto poll = [&](const char* when) {
        const long long handedBefore = host.renderer->GetCurrentPosition();
        const long long heard = timing->GetPresentationPosition();
        const long long handedAfter = host.renderer->GetCurrentPosition();
        const auto now = std::chrono::steady_clock::now();
        EXPECT_GE(heard, previous) << when;
        if (ahead >= 0 && handedAfter >= ahead) {
            ahead = -1;
        }
        if (ahead < 0 && heard > handedAfter) {
            ahead = heard;
            aheadSince = now;
        }
        EXPECT_FALSE(ahead >= 0 && now - aheadSince > 100ms)
            << when << ": " << ahead << " us heard, never handed";
        EXPECT_GE(heard, handedBefore - latency - block) << when;
        previous = heard;
        return heard;
    };
    host.renderer->Start();
    const auto until = std::chrono::steady_clock::now() + 400ms;
    while (std::chrono::steady_clock::now() < until) {
        poll("playing");
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_GT(previous, 0);

    host.renderer->Stop();
    // Paused, the device plays out what it was handed: the clock runs on for at most the output
    // latency and then stands at the end of the last block, where the cursor stands.
    std::this_thread::sleep_for(std::chrono::microseconds(latency) + 20ms);
    const long long paused = timing->GetPresentationPosition();
    EXPECT_EQ(paused, host.renderer->GetCurrentPosition()) << "paused";
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(timing->GetPresentationPosition(), paused) << "paused";

    host.provider.SeekTo(44100);
    host.renderer->SetStartingPosition(1000000);
    EXPECT_EQ(timing->GetPresentationPosition(), 1000000) << "seek while paused";
    const auto started = std::chrono::steady_clock::now();
    host.renderer->Start();
    // The new audio is heard from its first byte on, no sooner than the device takes it: a
    // thread held up after Start (a loaded machine) may find the device already a little in.
    const long long atStart = timing->GetPresentationPosition();
    const long long sinceStart = std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now() - started)
                                     .count();
    EXPECT_GE(atStart, 1000000) << "after the seek";
    EXPECT_LE(atStart, 1000000 + std::min(sinceStart, block)) << "the new audio heard too soon";
    previous = atStart;
    while (!host.ended) {
        poll("after the seek");
        std::this_thread::sleep_for(1ms);
    }
    // The end notice comes once the last byte is handed over; the last byte is heard one
    // latency later.
    const auto deadline = std::chrono::steady_clock::now() + DoneTimeout;
    while (timing->GetPresentationPosition() < duration &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(timing->GetPresentationPosition(), duration);
    EXPECT_GE(host.renderer->GetCurrentPosition(), ahead);
    host.Release();
}

TEST(Playback, InitializeWhilePlayingStopsTheOldStreamAndPlaysTheNewWhole) {
    DiskDevice disk(0);
    // An hour: the device takes data as fast as it comes, and the first stream must not end
    // within the 200 ms it plays.
    Host host({44100, 1, 2}, 44100 * 3600, {1024});
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    host.renderer->Start();
    std::this_thread::sleep_for(200ms);
    StreamProvider second({22050, 2, 1}, 22050 * 2, {500});
    RecordingListener secondListener;
    ASSERT_TRUE(host.renderer->Initialize(&second, &secondListener));
    EXPECT_FALSE(host.renderer->IsPlaying());
    const int oldCalls = host.provider.Calls();
    host.renderer->Start();
    ASSERT_TRUE(secondListener.WaitForCalls(1, DoneTimeout));
    EXPECT_EQ(host.provider.Calls(), oldCalls); // the old provider is never asked again
    EXPECT_EQ(host.listener.Calls(), 0);
    host.Release();
}

} // namespace
