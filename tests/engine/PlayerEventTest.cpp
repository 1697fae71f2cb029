// Events: auto and manual reset, sets that come before the wait, wake-ups across threads and the
// unit of the time-out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/SmartTimer.h"

namespace Kelbry::Player::Test {
namespace {

struct ResetCase {
    const char* name;
    bool manualReset;
    bool initialState;
    int setsBeforeWaiting;
    std::vector<unsigned> waitResults; // of successive waits that do not block
};

const ResetCase ResetCases[] = {
    {"auto, never set", false, false, 0, {0}},
    {"auto, created set", false, true, 0, {1, 0}},
    {"auto, set before the wait", false, false, 1, {1, 0}},
    {"auto, set twice counts once", false, false, 2, {1, 0}},
    {"manual, set stays set", true, false, 1, {1, 1, 1}},
    {"manual, created set", true, true, 0, {1, 1}},
};

// The two ways to set an event, which must look the same to a waiter.
struct Setter {
    const char* name;
    void (*set)(PlayerEvent*);
};
const Setter Setters[] = {
    {"PlayerSetEvent", PlayerSetEvent},
    {"PlayerSetEventFromCallback", PlayerSetEventFromCallback},
};

TEST(PlayerEvent, WaitsConsumeAutoResetSetsOnly) {
    for (const Setter& setter : Setters) {
        for (const ResetCase& c : ResetCases) {
            SCOPED_TRACE(std::string(setter.name) + ", " + c.name);
            EventPtr event(PlayerCreateEvent(c.manualReset, c.initialState));
            ASSERT_TRUE(event);
            for (int i = 0; i < c.setsBeforeWaiting; ++i) {
                setter.set(event.get());
            }
            std::vector<unsigned> results;
            for (std::size_t i = 0; i < c.waitResults.size(); ++i) {
                results.push_back(PlayerWaitForSingleObject(event.get(), 0) != 0 ? 1 : 0);
            }
            EXPECT_EQ(c.waitResults, results);
        }
    }
}

TEST(PlayerEvent, ResetClearsAManualEventAndAPost) {
    EventPtr event(PlayerCreateEvent(true, true));
    PlayerResetEvent(event.get());
    EXPECT_EQ(0u, PlayerWaitForSingleObject(event.get(), 0));
    PlayerSetEventFromCallback(event.get());
    PlayerResetEvent(event.get());
    EXPECT_EQ(0u, PlayerWaitForSingleObject(event.get(), 0));
}

// Two threads hand a token back and forth; most sets find the other side already asleep. A lost
// wake-up leaves a wait to run out.
// The partner sets with each setter in turn.
TEST(PlayerEvent, PingPongLosesNoWakeUp) {
    for (const Setter& setter : Setters) {
        SCOPED_TRACE(setter.name);
        constexpr int Rounds = 2000;
        EventPtr ping = MakeEvent();
        EventPtr pong = MakeEvent();
        int missedByPartner = 0;
        std::thread partner([&] {
            for (int i = 0; i < Rounds; ++i) {
                if (PlayerWaitForSingleObject(ping.get(), GenerousWait) == 0) {
                    ++missedByPartner;
                }
                setter.set(pong.get());
            }
        });
        int missed = 0;
        for (int i = 0; i < Rounds; ++i) {
            setter.set(ping.get());
            if (PlayerWaitForSingleObject(pong.get(), GenerousWait) == 0) {
                ++missed;
            }
        }
        partner.join();
        EXPECT_EQ(0, missed);
        EXPECT_EQ(0, missedByPartner);
    }
}

// A waiter asleep until the next tick of a slow schedule wakes at the post, not at the tick.
TEST(PlayerEvent, PostWakesAWaiterBetweenTicks) {
    EventPtr event = MakeEvent();
    SmartTimer timer(20000, event.get(), nullptr, SmartTimerPeriodic | SmartTimerSetEvent);
    std::atomic<bool> asleep{false};
    std::thread poster([&] {
        while (!asleep) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        PlayerSetEventFromCallback(event.get());
    });
    asleep = true;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(0u, PlayerWaitForSingleObject(event.get(), PlayerInfinite));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    poster.join();
}

TEST(PlayerEvent, ManualSetReleasesEveryWaiter) {
    constexpr int Waiters = 6;
    EventPtr event = MakeEvent(true);
    std::atomic<int> started{0};
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < Waiters; ++i) {
        waiters.emplace_back([&] {
            ++started;
            // Without a limit: a waiter that misses the wake-up hangs the test (ctest's deadline
            // ends it), where a timed wait would run out and still find the event set.
            if (PlayerWaitForSingleObject(event.get(), PlayerInfinite) != 0) {
                ++released;
            }
        });
    }
    // Set once the waiters are (very likely) asleep, so that the set itself must wake them all.
    while (started < Waiters) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    PlayerSetEvent(event.get());
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(Waiters, released);
}

// The unit is 25 ms: 4 units must not run out before 100 ms have passed.
TEST(PlayerEvent, TimeOutCountsInItsUnit) {
    EventPtr event = MakeEvent();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0u, PlayerWaitForSingleObject(event.get(), 4));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(4 * PlayerTimeoutUnitMs));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST(PlayerEvent, NullEventIsRefused) {
    PlayerSetEvent(nullptr);
    PlayerResetEvent(nullptr);
    EXPECT_EQ(0u, PlayerWaitForSingleObject(static_cast<PlayerEvent*>(nullptr), 0));
    PlayerCloseHandle(static_cast<PlayerEvent*>(nullptr));
}

} // namespace
} // namespace Kelbry::Player::Test
