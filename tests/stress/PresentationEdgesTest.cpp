// The presentation clock at the edges of playback, on SDL's disk driver (no queue in front of the
// callback's block, so what was heard is what the device took): while the device is lost it
// stands at what was heard and goes on from there once another opens, and at a pause it runs on
// to the end of the last block handed over and goes on from there at the resume, without a step.

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../interfaces/IAudioRendererTiming.h"
#include "DiskDevice.h"
#include "FileSizeLimit.h"
#include "ProofHost.h"
#include "Watchdog.h"

using namespace Kelbry::Player;
using namespace KelbryTest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Events = RecordingListener::Events;

namespace {

const Format Stereo{44100, 1, 2};
// The renderer's own block at 44.1 kHz, in microseconds.
constexpr long long BlockUs = 1024 * 1000000LL / 44100;

// A reading and the moments just before and just after it: a thread preempted between a moment
// and the reading it stamps would otherwise show a step the clock never made.
struct Reading {
    Clock::time_point before;
    long long position;
    Clock::time_point after;
};

// Reads the presentation clock about every millisecond for `span`.
void Sample(IAudioRendererTiming* timing, std::chrono::milliseconds span,
            std::vector<Reading>* readings) {
    const auto until = Clock::now() + span;
    while (Clock::now() < until) {
        const auto before = Clock::now();
        const long long position = timing->GetPresentationPosition();
        readings->push_back({before, position, Clock::now()});
        std::this_thread::sleep_for(1ms);
    }
}

// The largest amount by which the clock moved further between two readings than the longest time
// there can have been between them, plus 1 ms; and whether it ever went back.
struct Steps {
    long long worstExcessUs = 0;
    bool wentBack = false;
};

Steps CheckSteps(const std::vector<Reading>& readings) {
    Steps steps;
    for (std::size_t i = 1; i < readings.size(); ++i) {
        const long long moved = readings[i].position - readings[i - 1].position;
        const long long between = std::chrono::duration_cast<std::chrono::microseconds>(
                                      readings[i].after - readings[i - 1].before)
                                      .count();
        steps.wentBack = steps.wentBack || moved < 0;
        steps.worstExcessUs = std::max(steps.worstExcessUs, moved - between - 1000);
    }
    return steps;
}

// The disk driver at its own pace, about real time.
class PresentationEdges : public ::testing::Test {
protected:
    void Play(ProofHost& host) {
        timing = dynamic_cast<IAudioRendererTiming*>(host.renderer.get());
        ASSERT_NE(timing, nullptr);
        ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
        host.renderer->Start();
    }
    DiskDevice disk{-1};
    IAudioRendererTiming* timing = nullptr;
};

TEST_F(PresentationEdges, WhileTheDeviceIsLostItStandsAtWhatWasHeardAndGoesOnFromThereOnceBack) {
    Watchdog watchdog(60s, "the clock across a loss");
    ProofHost host(Stereo, 44100 * 6, {1024});
    std::optional<FileSizeLimit> limit(std::in_place, 256 * 1024);
    ASSERT_NO_FATAL_FAILURE(Play(host));
    // Not read before the loss: the clock must know what was heard by itself.
    ASSERT_TRUE(host.listener.WaitForEvents([](const Events& e) { return e.lost > 0; }, 5s));
    // The notice may come while the last block taken is still being heard: once it has been, the
    // clock stands.
    std::this_thread::sleep_for(std::chrono::microseconds(2 * BlockUs));
    const long long lost = timing->GetPresentationPosition();
    // The file took 256 KiB; the device also took the block whose write failed, and the one the
    // driver's stdio buffer held.
    const long long written = 256 * 1024 * 1000000LL / (44100 * Stereo.FrameBytes());
    EXPECT_GE(lost, written - BlockUs);
    EXPECT_LE(lost, written + 2 * BlockUs + 1000);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(timing->GetPresentationPosition(), lost) << "the clock ran on without a device";

    limit.reset();
    std::vector<Reading> readings;
    const auto before = Clock::now();
    const long long position = timing->GetPresentationPosition();
    readings.push_back({before, position, Clock::now()});
    ASSERT_TRUE(host.listener.WaitForEvents([](const Events& e) { return e.recovered > 0; }, 5s));
    Sample(timing, 500ms, &readings);
    const Steps steps = CheckSteps(readings);
    EXPECT_FALSE(steps.wentBack);
    EXPECT_LE(steps.worstExcessUs, 0) << "a step at the recovery";
    EXPECT_GT(readings.back().position, lost + 200000) << "the clock did not go on";
}

TEST_F(PresentationEdges, AtAPauseItRunsToTheEndOfTheLastBlockAndGoesOnWithoutAStepAtTheResume) {
    Watchdog watchdog(60s, "the clock across a pause");
    ProofHost host(Stereo, 44100 * 10, {1024});
    ASSERT_NO_FATAL_FAILURE(Play(host));
    ASSERT_TRUE(WaitUntil([&] { return host.renderer->GetCurrentPosition() > 1000000; }, 10s));
    for (int pause = 0; pause < 5; ++pause) {
        std::vector<Reading> readings;
        Sample(timing, 100ms, &readings);
        host.renderer->Stop();
        Sample(timing, 300ms, &readings);
        // Every block handed over has been played: the clock stands at the cursor.
        const long long paused = readings.back().position;
        EXPECT_EQ(timing->GetPresentationPosition(), paused);
        EXPECT_NEAR(paused, host.renderer->GetCurrentPosition(), 1000);
        host.renderer->Start();
        Sample(timing, 200ms, &readings);
        const Steps steps = CheckSteps(readings);
        EXPECT_FALSE(steps.wentBack) << "pause " << pause;
        EXPECT_LE(steps.worstExcessUs, 0) << "a step at the resume, pause " << pause;
        EXPECT_GT(readings.back().position, paused + 100000) << "pause " << pause;
    }
}

} // namespace
