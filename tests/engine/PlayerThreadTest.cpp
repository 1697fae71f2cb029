// Engine threads: the pause handshake, the start gate, stop and close without a resume, a close
// from the thread itself, a dropped handle, exceptions leaving the body, priorities.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>

#include "EngineTestSupport.h"
#include "engine/Exception.h"
#include "engine/PlayerThread.h"

namespace Kelbry::Player::Test {
namespace {

// Shared between a test and a Stepper body.
struct Probe {
    EventPtr go = MakeEvent();     // lets the body start its next pass
    EventPtr passed = MakeEvent(); // set by the body after each pass
    std::atomic<bool> entered{false};
    std::atomic<int> passes{0};
    std::atomic<bool> returned{false};
};

// Honours the pause, counts a pass, then waits for `go`; ends once stopped.
unsigned Stepper(PlayerThread* self) {
    Probe* probe = static_cast<Probe*>(self->userData);
    probe->entered = true;
    for (;;) {
        self->block_while_paused();
        if (self->stop_requested()) {
            break;
        }
        ++probe->passes;
        PlayerSetEvent(probe->passed.get());
        PlayerWaitForSingleObject(probe->go.get(), PlayerInfinite);
    }
    probe->returned = true;
    return 0;
}

class PlayerThreadTest : public ::testing::Test {
protected:
    void StartStepper(unsigned flags) {
        thread = PlayerCreateThread(0, Stepper, &probe, flags, nullptr);
        ASSERT_TRUE(thread);
    }

    // Starts a stepper and leaves it paused, blocked in block_while_paused after one pass.
    void StartPausedAfterOnePass() {
        StartStepper(0);
        ASSERT_NE(0u, PlayerWaitForSingleObject(probe.passed.get(), GenerousWait));
        ASSERT_EQ(0, PlayerSuspendThread(thread));
        PlayerSetEvent(probe.go.get());
        // Given its chance, the body must not pass block_while_paused.
        ASSERT_EQ(0u, PlayerWaitForSingleObject(probe.passed.get(), BriefWindow));
        ASSERT_EQ(1, probe.passes);
    }

    void TearDown() override {
        if (thread) {
            thread->request_stop();
            PlayerSetEvent(probe.go.get());
            PlayerCloseHandle(thread);
        }
    }

    Probe probe;
    std::shared_ptr<PlayerThread> thread;
};

TEST_F(PlayerThreadTest, SuspendedThreadWaitsInBlockWhilePausedUntilResumed) {
    StartPausedAfterOnePass();
    EXPECT_TRUE(thread->is_paused());
    // A second suspend meets the thread already paused.
    EXPECT_EQ(0, PlayerSuspendThread(thread));

    ASSERT_EQ(0, PlayerResumeThread(thread));
    EXPECT_FALSE(thread->is_paused());
    ASSERT_NE(0u, PlayerWaitForSingleObject(probe.passed.get(), GenerousWait));
    EXPECT_EQ(2, probe.passes);
    // A resume of a running thread changes nothing.
    EXPECT_EQ(0, PlayerResumeThread(thread));
}

TEST_F(PlayerThreadTest, CreatedPausedEntersItsBodyOnlyOnResume) {
    StartStepper(1);
    EXPECT_TRUE(thread->is_paused());
    EXPECT_EQ(0u, PlayerWaitForSingleObject(probe.passed.get(), BriefWindow));
    EXPECT_FALSE(probe.entered);

    ASSERT_EQ(0, PlayerResumeThread(thread));
    ASSERT_NE(0u, PlayerWaitForSingleObject(probe.passed.get(), GenerousWait));
    EXPECT_EQ(1, probe.passes);
}

// Close alone must end the pause: nothing else releases the body.
TEST_F(PlayerThreadTest, CloseEndsAPausedThreadWithoutResume) {
    for (const unsigned flags : {0u, 1u}) {
        SCOPED_TRACE(flags == 1 ? "created paused" : "paused after a pass");
        probe.passes = 0;
        probe.returned = false;
        if (flags == 1) {
            StartStepper(1);
        } else {
            StartPausedAfterOnePass();
        }
        PlayerCloseHandle(thread);
        EXPECT_FALSE(thread);
        EXPECT_TRUE(probe.returned);
        EXPECT_EQ(flags == 1 ? 0 : 1, probe.passes);
    }
}

TEST_F(PlayerThreadTest, StopRequestReleasesAPausedThread) {
    StartPausedAfterOnePass();
    EXPECT_EQ(0u, PlayerWaitForSingleObject(thread, BriefWindow));

    thread->request_stop();
    EXPECT_TRUE(thread->stop_requested());
    ASSERT_NE(0u, PlayerWaitForSingleObject(thread, GenerousWait));
    EXPECT_TRUE(probe.returned);
    EXPECT_EQ(1, probe.passes);
}

// The stop request is sticky: a pause marked after it does not hold the thread either.
TEST_F(PlayerThreadTest, PauseAfterStopRequestDoesNotHold) {
    StartStepper(0);
    ASSERT_NE(0u, PlayerWaitForSingleObject(probe.passed.get(), GenerousWait));
    // The body now waits for `go`, outside block_while_paused.
    thread->request_stop();
    ASSERT_EQ(0, PlayerSuspendThread(thread));
    PlayerSetEvent(probe.go.get());
    ASSERT_NE(0u, PlayerWaitForSingleObject(thread, GenerousWait));
    EXPECT_TRUE(probe.returned);
    EXPECT_EQ(1, probe.passes);
}

TEST_F(PlayerThreadTest, EndedThreadAndEmptyHandleRefuseEverything) {
    thread = PlayerCreateThread(
        0, [](PlayerThread*) { return 0u; }, nullptr, 0, nullptr);
    ASSERT_TRUE(thread);
    ASSERT_NE(0u, PlayerWaitForSingleObject(thread, GenerousWait));
    EXPECT_EQ(-1, PlayerResumeThread(thread));
    EXPECT_EQ(-1, PlayerSuspendThread(thread));
    EXPECT_EQ(-1, PlayerSetThreadPriority(thread, 3));

    std::shared_ptr<PlayerThread> empty;
    EXPECT_EQ(-1, PlayerResumeThread(empty));
    EXPECT_EQ(-1, PlayerSuspendThread(empty));
    EXPECT_EQ(-1, PlayerSetThreadPriority(empty, 3));
    EXPECT_EQ(0u, PlayerWaitForSingleObject(empty, 0));
    PlayerCloseHandle(empty);
    EXPECT_FALSE(PlayerCreateThread(0, nullptr, nullptr, 0, nullptr));
}

struct IdProbe {
    boost::thread::id written; // filled in by PlayerCreateThread
    boost::thread::id seenByBody;
    boost::thread::id ownId;
};

// Without the start gate the body reads the id before it is written: a mismatch, and a data race
// that ThreadSanitizer reports.
TEST(PlayerThreadStart, IdIsWrittenBeforeTheBodyRuns) {
    for (int round = 0; round < 20; ++round) {
        IdProbe ids;
        auto thread = PlayerCreateThread(
            0,
            [](PlayerThread* self) {
                IdProbe* ids = static_cast<IdProbe*>(self->userData);
                ids->seenByBody = ids->written;
                ids->ownId = PlayerGetCurrentThreadId();
                return 0u;
            },
            &ids, 0, &ids.written);
        ASSERT_TRUE(thread);
        ASSERT_NE(0u, PlayerWaitForSingleObject(thread, GenerousWait));
        EXPECT_NE(boost::thread::id(), ids.ownId);
        EXPECT_EQ(ids.ownId, ids.seenByBody);
        EXPECT_EQ(ids.ownId, ids.written);
        EXPECT_EQ(ids.ownId, thread->Id());
        EXPECT_NE(PlayerGetCurrentThreadId(), ids.ownId);
        PlayerCloseHandle(thread);
    }
}

struct SelfCloser {
    std::shared_ptr<PlayerThread> handle; // the only handle; the body closes it
    unsigned selfWait = 99;
    bool emptied = false;
    bool stopSeen = false;
    EventPtr done = MakeEvent();
};

// The body waits for itself and closes its own only handle: neither may wait, and the object
// must outlive the body's remaining use of it (AddressSanitizer sees a use after free).
TEST(PlayerThreadClose, FromItsOwnBodyDoesNotWait) {
    SelfCloser closer;
    std::weak_ptr<PlayerThread> watch;
    {
        auto thread = PlayerCreateThread(
            0,
            [](PlayerThread* self) {
                SelfCloser* closer = static_cast<SelfCloser*>(self->userData);
                closer->selfWait = PlayerWaitForSingleObject(closer->handle, PlayerInfinite);
                PlayerSuspendThread(closer->handle);
                PlayerCloseHandle(closer->handle);
                closer->emptied = !closer->handle;
                self->block_while_paused();
                closer->stopSeen = self->stop_requested();
                PlayerSetEvent(closer->done.get());
                return 0u;
            },
            &closer, 1, nullptr);
        ASSERT_TRUE(thread);
        closer.handle = thread;
        watch = thread;
        ASSERT_EQ(0, PlayerResumeThread(thread));
    }
    ASSERT_NE(0u, PlayerWaitForSingleObject(closer.done.get(), GenerousWait));
    EXPECT_EQ(0u, closer.selfWait);
    EXPECT_TRUE(closer.emptied);
    EXPECT_TRUE(closer.stopSeen);
    EXPECT_TRUE(ExpiresWithin(watch));
}

// Dropping the last handle of a running thread neither waits nor frees what the body still uses.
TEST(PlayerThreadClose, DroppedHandleKeepsTheObjectUntilTheBodyReturns) {
    Probe probe;
    std::weak_ptr<PlayerThread> watch;
    {
        auto thread = PlayerCreateThread(0, Stepper, &probe, 0, nullptr);
        ASSERT_TRUE(thread);
        watch = thread;
        ASSERT_NE(0u, PlayerWaitForSingleObject(probe.passed.get(), GenerousWait));
    }
    ASSERT_FALSE(watch.expired());
    if (auto thread = watch.lock()) {
        thread->request_stop();
    }
    PlayerSetEvent(probe.go.get());
    EXPECT_TRUE(ExpiresWithin(watch));
    EXPECT_TRUE(probe.returned);
}

struct Thrower {
    const char* name;
    std::function<void()> raise;
};

struct TestError : Kelbry::Player::PlayerException {};

// Any exception leaving the body ends that thread only; one escaping would terminate the tests.
TEST(PlayerThreadBody, ExceptionOfAnyTypeEndsOnlyTheThread) {
    const Thrower throwers[] = {
        {"int", [] { throw 42; }},
        {"std::string", [] { throw std::string("not an exception class"); }},
        {"std::runtime_error", [] { throw std::runtime_error("runtime"); }},
        {"engine exception", [] { throw TestError(); }},
    };
    for (const Thrower& thrower : throwers) {
        SCOPED_TRACE(thrower.name);
        Thrower copy = thrower;
        auto thread = PlayerCreateThread(
            0,
            [](PlayerThread* self) {
                static_cast<Thrower*>(self->userData)->raise();
                return 0u;
            },
            &copy, 0, nullptr);
        ASSERT_TRUE(thread);
        EXPECT_NE(0u, PlayerWaitForSingleObject(thread, GenerousWait));
        EXPECT_EQ(-1, PlayerResumeThread(thread));
        PlayerCloseHandle(thread);
    }
}

// Normal and lower levels are always allowed; higher ones may be refused without harm.
TEST_F(PlayerThreadTest, PriorityRefusalIsHarmless) {
    StartStepper(0);
    ASSERT_NE(0u, PlayerWaitForSingleObject(probe.passed.get(), GenerousWait));
    for (int level = 0; level <= 7; ++level) {
        SCOPED_TRACE(level);
        const int result = PlayerSetThreadPriority(thread, level);
        if (level <= 3) {
            EXPECT_EQ(0, result);
        } else {
            EXPECT_TRUE(result == 0 || result == -1);
        }
    }
    EXPECT_EQ(-1, PlayerSetThreadPriority(thread, -1));
    EXPECT_EQ(-1, PlayerSetThreadPriority(thread, 8));
    EXPECT_EQ(0, PlayerSetThreadPriority(thread, 3));
    PlayerSetEvent(probe.go.get());
    ASSERT_NE(0u, PlayerWaitForSingleObject(probe.passed.get(), GenerousWait));
    EXPECT_EQ(2, probe.passes);
}

} // namespace
} // namespace Kelbry::Player::Test
