// The periodic timer: its event, its callback's arguments and deadlines, a one-shot, and above
// all its last tick: nothing fires once the destructor has returned.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/SmartTimer.h"
#include "tests/renderer/ThreadCount.h"

namespace Kelbry::Player::Test {
namespace {

using KelbryTest::ThreadCount;

using Clock = std::chrono::steady_clock;

// What a recording callback writes; reached only through the timer's `user` pointer.
struct Recorder {
    std::mutex mutex;
    std::condition_variable fired;
    std::vector<Clock::time_point> times; // guarded by mutex
    std::vector<unsigned long> timerIds;  // guarded by mutex

    static void Record(unsigned long timerId, unsigned, unsigned* user, unsigned*, unsigned*) {
        Recorder* recorder = reinterpret_cast<Recorder*>(user);
        std::lock_guard<std::mutex> lock(recorder->mutex);
        recorder->times.push_back(Clock::now());
        recorder->timerIds.push_back(timerId);
        recorder->fired.notify_all();
    }

    unsigned* User() { return reinterpret_cast<unsigned*>(this); }

    bool WaitForFires(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex);
        return fired.wait_for(lock, limit, [&] { return times.size() >= count; });
    }

    std::size_t Fires() {
        std::lock_guard<std::mutex> lock(mutex);
        return times.size();
    }
};

constexpr std::chrono::seconds Generous(10);

TEST(SmartTimer, ModeNineSetsItsEventEveryPeriod) {
    EventPtr event = MakeEvent();
    SmartTimer timer(10, event.get(), nullptr, SmartTimerPeriodic | SmartTimerSetEvent);
    for (int tick = 0; tick < 5; ++tick) {
        ASSERT_NE(0u, PlayerWaitForSingleObject(event.get(), GenerousWait)) << "tick " << tick;
    }
    EXPECT_GE(timer.Ticks(), 5u);
}

// An event timer keeps no thread: its event sets itself on the clock. A waiter that comes late
// finds the ticks it missed collapsed into one set, and the ticks go on on their grid.
TEST(SmartTimer, EventTicksCollapseWhileNobodyWaitsAndStayOnTheirGrid) {
    constexpr unsigned PeriodMs = 20;
    EventPtr event = MakeEvent();
    const int threadsBefore = ThreadCount();
    const Clock::time_point start = Clock::now();
    SmartTimer timer(PeriodMs, event.get(), nullptr, SmartTimerPeriodic | SmartTimerSetEvent);
    EXPECT_EQ(threadsBefore, ThreadCount());
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * PeriodMs + PeriodMs / 2));
    EXPECT_GE(timer.Ticks(), 5u);
    ASSERT_NE(0u, PlayerWaitForSingleObject(event.get(), 0)) << "the missed ticks count as a set";
    EXPECT_EQ(0u, PlayerWaitForSingleObject(event.get(), 0)) << "and only as one";
    ASSERT_NE(0u, PlayerWaitForSingleObject(event.get(), GenerousWait));
    EXPECT_GE(Clock::now(), start + std::chrono::milliseconds(6 * PeriodMs));
}

// A thread already waiting when the timer starts wakes at its first tick, not at its time-out.
TEST(SmartTimer, AWaiterAsleepBeforeTheTimerStartsWakesAtTheFirstTick) {
    EventPtr event = MakeEvent();
    std::atomic<bool> woken{false};
    std::thread waiter([&] { woken = PlayerWaitForSingleObject(event.get(), GenerousWait) != 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const Clock::time_point start = Clock::now();
    {
        SmartTimer timer(10, event.get(), nullptr, SmartTimerPeriodic | SmartTimerSetEvent);
        waiter.join();
    }
    EXPECT_TRUE(woken);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

// A manual-reset event wakes every waiter at a tick.
TEST(SmartTimer, AManualResetEventWakesEveryWaiterAtATick) {
    EventPtr event = MakeEvent(true);
    SmartTimer timer(10, event.get(), nullptr, SmartTimerSetEvent);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back(
            [&] { woken += PlayerWaitForSingleObject(event.get(), GenerousWait); });
    }
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(3, woken);
    EXPECT_EQ(1u, timer.Ticks()) << "without SmartTimerPeriodic it ticks once";
}

// A tick due before the destructor still counts; none comes after it, and a reset clears a due
// tick like a set.
TEST(SmartTimer, EventTicksEndWithTheTimerAndAResetClearsThem) {
    constexpr unsigned PeriodMs = 5;
    EventPtr event = MakeEvent();
    {
        SmartTimer timer(PeriodMs, event.get(), nullptr, SmartTimerPeriodic | SmartTimerSetEvent);
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * PeriodMs));
        PlayerResetEvent(event.get());
        EXPECT_EQ(0u, PlayerWaitForSingleObject(event.get(), 0));
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * PeriodMs));
    }
    EXPECT_NE(0u, PlayerWaitForSingleObject(event.get(), 0));
    EXPECT_EQ(0u, PlayerWaitForSingleObject(event.get(), BriefWindow));
}

// Fire k may come late but never before k periods have passed since construction.
TEST(SmartTimer, CallbackGetsItsArgumentsAndNoFireIsEarly) {
    constexpr unsigned PeriodMs = 10;
    constexpr std::size_t Fires = 6;
    Recorder recorder;
    const Clock::time_point start = Clock::now();
    auto timer = std::make_unique<SmartTimer>(PeriodMs, &Recorder::Record, recorder.User(),
                                              SmartTimerPeriodic);
    ASSERT_TRUE(recorder.WaitForFires(Fires, Generous));
    const unsigned long expectedId =
        static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(timer.get()));
    timer.reset();

    std::lock_guard<std::mutex> lock(recorder.mutex);
    for (std::size_t k = 0; k < recorder.times.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_GE(recorder.times[k], start + std::chrono::milliseconds(PeriodMs * (k + 1)));
        EXPECT_EQ(expectedId, recorder.timerIds[k]);
    }
}

TEST(SmartTimer, WithoutPeriodicModeFiresOnce) {
    Recorder recorder;
    SmartTimer timer(5, &Recorder::Record, recorder.User(), 0);
    ASSERT_TRUE(recorder.WaitForFires(1, Generous));
    EXPECT_FALSE(recorder.WaitForFires(2, std::chrono::milliseconds(100)));
    EXPECT_EQ(1u, timer.Ticks());
}

// The first fire blocks until the test lets it go; the destructor, started meanwhile on another
// thread, must still be waiting for it.
struct SlowFire {
    EventPtr entered = MakeEvent();
    EventPtr release = MakeEvent();
    std::atomic<int> fires{0};
    std::atomic<bool> firstDone{false};

    static void Fire(unsigned long, unsigned, unsigned* user, unsigned*, unsigned*) {
        SlowFire* slow = reinterpret_cast<SlowFire*>(user);
        if (++slow->fires == 1) {
            PlayerSetEvent(slow->entered.get());
            PlayerWaitForSingleObject(slow->release.get(), GenerousWait);
            slow->firstDone = true;
        }
    }
};

TEST(SmartTimer, DestructorWaitsForTheFireInProgress) {
    SlowFire slow;
    auto timer = std::make_unique<SmartTimer>(
        1, &SlowFire::Fire, reinterpret_cast<unsigned*>(&slow), SmartTimerPeriodic);
    ASSERT_NE(0u, PlayerWaitForSingleObject(slow.entered.get(), GenerousWait));

    EventPtr destroyed = MakeEvent();
    bool firstDoneWhenDestroyed = false;
    std::thread destroyer([&] {
        timer.reset();
        firstDoneWhenDestroyed = slow.firstDone;
        PlayerSetEvent(destroyed.get());
    });
    EXPECT_EQ(0u, PlayerWaitForSingleObject(destroyed.get(), BriefWindow));
    PlayerSetEvent(slow.release.get());
    destroyer.join();
    EXPECT_TRUE(firstDoneWhenDestroyed);
    EXPECT_EQ(1, slow.fires);
}

// Fires counted across all rounds: a fire after the destructor shows as a count that still moves,
// and under the sanitizers as a write into the freed recorder.
std::atomic<int> firesEver{0};

void RecordAndCount(unsigned long timerId, unsigned message, unsigned* user, unsigned* reserved1,
                    unsigned* reserved2) {
    Recorder::Record(timerId, message, user, reserved1, reserved2);
    ++firesEver;
}

TEST(SmartTimer, NothingFiresAfterTheDestructorReturned) {
    int firesAtDestruction = firesEver;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(firesAtDestruction, firesEver);
        auto recorder = std::make_unique<Recorder>();
        auto timer =
            std::make_unique<SmartTimer>(1, &RecordAndCount, recorder->User(), SmartTimerPeriodic);
        ASSERT_TRUE(recorder->WaitForFires(2, Generous));
        timer.reset();
        firesAtDestruction = firesEver;
        recorder.reset();
    }
    // Many periods for a stray fire to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(firesAtDestruction, firesEver);
}

} // namespace
} // namespace Kelbry::Player::Test
