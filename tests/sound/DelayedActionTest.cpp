// The delayed action alone: it runs once per deadline, a disarm or a later deadline wins over an
// earlier one, and Stop waits for an action under way and refuses later deadlines.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "Player/Renderers/AudioRendererSDL/DelayedAction.h"

using Kelbry::Player::DelayedAction;
using namespace std::chrono_literals;

namespace {

// Waits until `done` holds, at most `limit`.
template <class Predicate> bool PollUntil(Predicate done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(DelayedAction, RunsOncePerDeadlineAndADisarmOrALaterDeadlineWins) {
    std::atomic<int> runs{0};
    DelayedAction action([&] { ++runs; });
    ASSERT_TRUE(action.Arm(10ms));
    ASSERT_TRUE(PollUntil([&] { return runs == 1; }, 5000ms));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(runs, 1) << "one deadline, one run";

    // Disarmed long before its deadline: it never runs.
    ASSERT_TRUE(action.Arm(1000ms));
    action.Disarm();
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(runs, 1);

    // A later deadline replaces an earlier one: one run, not two, and not before the later one.
    const auto armed = std::chrono::steady_clock::now();
    ASSERT_TRUE(action.Arm(10ms));
    ASSERT_TRUE(action.Arm(150ms));
    ASSERT_TRUE(PollUntil([&] { return runs == 2; }, 5000ms));
    EXPECT_GE(std::chrono::steady_clock::now() - armed, 150ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(runs, 2);
}

TEST(DelayedAction, StopWaitsForTheActionUnderWayAndRefusesLaterDeadlines) {
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    // The action re-arms itself, as one that finds its work not yet due would.
    DelayedAction* self = nullptr;
    DelayedAction action([&] {
        inside = true;
        std::this_thread::sleep_for(100ms);
        self->Arm(1ms);
        finished = true;
    });
    self = &action;
    ASSERT_TRUE(action.Arm(1ms));
    ASSERT_TRUE(PollUntil([&] { return inside.load(); }, 5000ms));
    action.Stop();
    EXPECT_TRUE(finished) << "Stop returned while the action was still running";
    EXPECT_FALSE(action.Arm(1ms));
    // Never armed: Stop has no thread to end.
    DelayedAction unused([] {});
    unused.Stop();
}

} // namespace
