// The re-entrant engine mutex: its owner may lock it again, and others stay out until it has
// unlocked as often as it locked.
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/PlayerMutex.h"

namespace Kelbry::Player::Test {
namespace {

TEST(PlayerMutex, OwnerRelocksAndOthersWaitForTheLastUnlock) {
    PlayerMutex mutex;
    EventPtr acquired = MakeEvent();
    std::optional<PlayerMutexLock> outer;
    std::optional<PlayerMutexLock> inner;
    outer.emplace(&mutex, 0);
    inner.emplace(&mutex, 0); // a plain mutex deadlocks here

    std::thread other([&] {
        PlayerMutexLock lock(&mutex, 0);
        PlayerSetEvent(acquired.get());
    });
    EXPECT_EQ(0u, PlayerWaitForSingleObject(acquired.get(), BriefWindow));
    inner.reset();
    EXPECT_EQ(0u, PlayerWaitForSingleObject(acquired.get(), BriefWindow));
    outer.reset();
    EXPECT_NE(0u, PlayerWaitForSingleObject(acquired.get(), GenerousWait));
    other.join();
}

// Nested locks from several threads still exclude one another: the plain counter comes out exact
// (and ThreadSanitizer sees no race on it).
TEST(PlayerMutex, NestedLocksExcludeOtherThreads) {
    constexpr int Threads = 6;
    constexpr int Rounds = 5000;
    PlayerMutex mutex;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < Rounds; ++i) {
                PlayerMutexLock outer(&mutex, 0);
                PlayerMutexLock inner(&mutex, 0);
                ++counter;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(long(Threads) * Rounds, counter);
}

} // namespace
} // namespace Kelbry::Player::Test
