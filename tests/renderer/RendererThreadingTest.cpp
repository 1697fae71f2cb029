// The renderer's threads against a sound library without a device: what the host's calls wait
// for while a fill, a device open or a close is under way, and what the playback thread does
// between passes, a device that goes away among it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../Player/Renderers/AudioRendererSDL/AudioRendererSDL.h"
#include "../../engine/DataAudio.h"
#include "../../engine/Exception.h"
#include "FakeSoundLib.h"
#include "TestStream.h"
#include "Watchdog.h"
#include "tests/support/PollUntil.h"

using namespace Kelbry;
using namespace Kelbry::Player;
using namespace KelbryTest;
using namespace std::chrono_literals;

namespace {

const Format Stereo{44100, 1, 2};

struct EngineError : Kelbry::Exception {};

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    return Kelbry::Player::Test::PollUntil(done, limit, 2ms);
}

class RendererThreading : public ::testing::Test {
public:
    void SetUp() override { FakeSound() = FakeSoundLibControl(); }
    void TearDown() override {
        renderer.reset();
        FakeSound() = FakeSoundLibControl();
    }
    FakeSoundBuffer& Buffer() { return *FakeSound().lastBuffer; }
    bool OnTestThread() const { return std::this_thread::get_id() == testThread; }

    StreamProvider provider{Stereo, 44100 * 20, {1024}};
    StreamProvider next{Stereo, 44100 * 20, {1024}};
    RecordingListener listener;
    const std::thread::id testThread = std::this_thread::get_id();
    // Declared last, so that it goes first: its thread may still be calling the provider.
    boost::intrusive_ptr<AudioRendererSDL> renderer{new AudioRendererSDL()};
};

// Holds the first call that enters it until the test opens it, or for `limit` at most.
class Gate {
public:
    explicit Gate(std::chrono::milliseconds limit) : limit(limit) {}
    void Hold() {
        std::unique_lock<std::mutex> lock(mutex);
        if (entered) {
            return;
        }
        entered = holding = true;
        changed.notify_all();
        changed.wait_for(lock, limit, [this] { return open; });
        holding = false;
    }
    bool WaitEntered() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 10s, [this] { return entered; });
    }
    bool Holding() {
        std::lock_guard<std::mutex> lock(mutex);
        return holding;
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }

private:
    const std::chrono::milliseconds limit;
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool holding = false;
    bool open = false;
};

// A call that takes as long as it likes while the first stream plays: the provider in a refill
// or in the next stream's Initialize, or the device's open or close there.
struct SlowCall {
    const char* name;
    // Puts the gate in the call's way; returns whether the call is the next stream's Initialize,
    // which the test then makes on another thread.
    bool (*arm)(RendererThreading& t, Gate& gate);
};

void PrintTo(const SlowCall& c, std::ostream* out) {
    *out << c.name;
}

class HostQueries : public RendererThreading, public ::testing::WithParamInterface<SlowCall> {};

TEST_P(HostQueries, NeverWaitForTheProviderNorTheDevice) {
    Watchdog watchdog(30s, GetParam().name);
    ASSERT_TRUE(renderer->Initialize(&provider, &listener));
    renderer->Start();
    ASSERT_TRUE(renderer->IsPlaying());
    // Long enough that a query waiting for the held call shows, short enough to end the test.
    Gate gate(3s);
    std::thread other;
    if (GetParam().arm(*this, gate)) {
        other = std::thread([this] { renderer->Initialize(&next, &listener); });
    }
    EXPECT_TRUE(gate.WaitEntered());
    const auto started = std::chrono::steady_clock::now();
    renderer->IsPlaying();
    renderer->GetCurrentPosition();
    renderer->SetVolume(55);
    EXPECT_EQ(renderer->GetVolume(), 55);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    EXPECT_TRUE(gate.Holding()) << "the queries took " << took.count() << " ms";
    gate.Open();
    if (other.joinable()) {
        other.join();
    }
    // The buffer playing now, the new stream's included, has the last volume set.
    EXPECT_EQ(Buffer().volume, 55);
    renderer.reset();
}

INSTANTIATE_TEST_SUITE_P(
    While, HostQueries,
    ::testing::Values(SlowCall{"TheProviderFillsAHalf",
                               [](RendererThreading& t, Gate& gate) {
                                   t.provider.SetHook([&t, &gate](int) {
                                       if (!t.OnTestThread()) {
                                           gate.Hold();
                                       }
                                   });
                                   return false;
                               }},
                      SlowCall{"TheProviderReadsInInitialize",
                               [](RendererThreading& t, Gate& gate) {
                                   t.next.SetHook([&gate](int) { gate.Hold(); });
                                   return true;
                               }},
                      SlowCall{"TheDeviceOpensInInitialize",
                               [](RendererThreading&, Gate& gate) {
                                   FakeSound().onCreateBuffer = [&gate] { gate.Hold(); };
                                   return true;
                               }},
                      SlowCall{"TheDeviceClosesInInitialize",
                               [](RendererThreading& t, Gate& gate) {
                                   // The renderer's reference is the last: the close happens in the
                                   // release.
                                   t.Buffer().onDestroy = [&gate] { gate.Hold(); };
                                   FakeSound().lastBuffer.reset();
                                   return true;
                               }}),
    [](const ::testing::TestParamInfo<SlowCall>& info) { return std::string(info.param.name); });

// Start applies the volume while another thread sets a new one: the last one set stays.
TEST_F(RendererThreading, AVolumeSetWhileStartAppliesItIsNotOverwritten) {
    Watchdog watchdog(30s, "volume during Start");
    ASSERT_TRUE(renderer->Initialize(&provider, &listener));
    FakeSoundBuffer& buffer = Buffer();
    std::atomic<int> applications{0};
    std::atomic<bool> setterDone{false};
    std::thread setter;
    buffer.onSetVolume = [&](int) {
        if (applications++ != 0) {
            return;
        }
        // Start has the value it applies in hand: a change now must not be undone by it.
        setter = std::thread([&] {
            renderer->SetVolume(80);
            setterDone = true;
        });
        Kelbry::Player::Test::PollUntil([&] { return setterDone.load(); }, 300ms);
    };
    renderer->Start();
    setter.join();
    EXPECT_EQ(buffer.volume, 80);
    EXPECT_EQ(renderer->GetVolume(), 80);
    renderer.reset();
}

// A seek while playing: the thread's next pass stops the buffer, refills the first half from the
// new data and plays it from the ring's start. Here the device had played 30 000 bytes of the old
// data by the time the pass stopped it, and the host's code acts during the restart.
struct RestartCase {
    const char* name;
    // Arms the row's hooks; each runs on the playback thread during the restart only.
    void (*arm)(RendererThreading& t, std::atomic<bool>& done);
    void (*check)(RendererThreading& t);
};

void PrintTo(const RestartCase& c, std::ostream* out) {
    *out << c.name;
}

class SeekWhilePlaying : public RendererThreading,
                         public ::testing::WithParamInterface<RestartCase> {
public:
    static constexpr long long SeekTo = 2000000;
    std::atomic<bool> armed{false};
    bool InRestart() const { return armed && !OnTestThread(); }
};

TEST_P(SeekWhilePlaying, RestartsFromTheNewDataAtTheRingsStart) {
    Watchdog watchdog(30s, GetParam().name);
    ASSERT_TRUE(renderer->Initialize(&provider, &listener));
    auto& t = static_cast<SeekWhilePlaying&>(*this);
    Buffer().lockable = false; // no refill but the restart's
    Buffer().onCall = [&t](const FakeSoundBuffer::Call& call) {
        if (t.InRestart() && call.kind == FakeSoundBuffer::Call::Stop) {
            t.Buffer().cursor = 30000; // where the device stood
        }
    };
    std::atomic<bool> done{false};
    GetParam().arm(*this, done);
    renderer->Start();
    ASSERT_TRUE(renderer->IsPlaying());
    armed = true;
    renderer->SetStartingPosition(SeekTo);
    EXPECT_TRUE(WaitFor([&] { return done.load(); }));
    std::this_thread::sleep_for(200ms); // whatever the pass does after the row's moment
    armed = false;
    GetParam().check(*this);
    renderer.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SeekWhilePlaying,
    ::testing::Values(
        RestartCase{"AHostQueryDuringTheRestartLeavesTheClockAtTheNewPosition",
                    [](RendererThreading& t, std::atomic<bool>& done) {
                        auto& s = static_cast<SeekWhilePlaying&>(t);
                        s.Buffer().onCall = [&s, &done, stop = s.Buffer().onCall](
                                                const FakeSoundBuffer::Call& call) {
                            stop(call);
                            if (s.InRestart()) {
                                s.renderer->GetCurrentPosition(); // at each of the buffer's calls
                                done = done || call.kind == FakeSoundBuffer::Call::Play;
                            }
                        };
                    },
                    [](RendererThreading& t) {
                        EXPECT_EQ(t.Buffer().cursor, 0u);
                        EXPECT_EQ(t.renderer->GetCurrentPosition(), SeekWhilePlaying::SeekTo);
                    }},
        RestartCase{"AStopFromTheProviderDuringTheRestartHolds",
                    [](RendererThreading& t, std::atomic<bool>& done) {
                        auto& s = static_cast<SeekWhilePlaying&>(t);
                        s.provider.SetHook([&s, &done](int) {
                            if (s.InRestart() && !done.exchange(true)) {
                                s.renderer->Stop();
                            }
                        });
                    },
                    [](RendererThreading& t) { EXPECT_FALSE(t.renderer->IsPlaying()); }},
        RestartCase{"AProviderErrorDuringTheRestartLosesNoneOfTheNewData",
                    [](RendererThreading& t, std::atomic<bool>& done) {
                        auto& s = static_cast<SeekWhilePlaying&>(t);
                        s.provider.SetHook([&s, &done](int) {
                            // Two chunks of the new data are in the half by now.
                            static thread_local int reads = 0;
                            if (s.InRestart() && !done && ++reads == 3) {
                                done = true;
                                throw EngineError();
                            }
                        });
                    },
                    [](RendererThreading& t) {
                        EXPECT_FALSE(t.renderer->IsPlaying());
                        t.renderer->Start();
                        EXPECT_TRUE(t.renderer->IsPlaying());
                        // The restart plays the half from its first byte, the new data's first.
                        EXPECT_EQ(t.Buffer().cursor, 0u);
                        EXPECT_EQ(t.renderer->GetCurrentPosition(), SeekWhilePlaying::SeekTo);
                    }}),
    [](const ::testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });

// The playback thread's end-of-data pass while a host thread stops it: the stop is requested
// during the pass, which finds the end all the same; the listener is not told.
TEST_F(RendererThreading, AStopRequestedDuringTheLastPassSkipsTheListener) {
    Watchdog watchdog(30s, "stop during the last pass");
    StreamProvider quarter(Stereo, 11025, {1024}); // all of it goes into the prefill
    ASSERT_TRUE(renderer->Initialize(&quarter, &listener));
    std::atomic<bool> stopping{false};
    std::thread stopper;
    quarter.SetHook([&](int) {
        if (OnTestThread() || stopper.joinable()) {
            return;
        }
        Buffer().cursor = 60000; // past the audio: the clock has reached its end
        stopper = std::thread([&] { renderer->StopThread(true); });
        stopping = true;
        std::this_thread::sleep_for(300ms); // the stop is requested, and waits for this pass
    });
    renderer->Start();
    ASSERT_TRUE(WaitFor([&] { return stopping.load(); }));
    stopper.join();
    EXPECT_EQ(listener.Calls(), 0);
    renderer.reset();
}

// Serves one chunk without samples after each Rewind: a stream that ends at once.
class EmptyStream : public IAudioDataProvider {
public:
    boost::intrusive_ptr<Proc::IDataAudio> ReadAudio() override {
        if (served.exchange(true)) {
            return nullptr;
        }
        return Proc::DataAudio::Create(44100, Proc::SampleFormatS16, 16, 2, 0);
    }
    void Rewind() { served = false; }

private:
    std::atomic<bool> served{false};
};

// A listener that starts the next track from each end notice retires its thread each time; the
// threads that have ended since are closed at the next stop, not kept to the renderer's end.
TEST_F(RendererThreading, ThreadsRetiredByTheListenerAreClosedOnceEnded) {
    Watchdog watchdog(30s, "retired threads");
    EmptyStream empty;
    std::atomic<int> tracks{0};
    listener.SetHook([&](int) {
        if (tracks < 6) {
            empty.Rewind();
            renderer->Initialize(&empty, &listener);
            renderer->Start();
            ++tracks;
        }
    });
    ASSERT_TRUE(renderer->Initialize(&empty, &listener));
    renderer->Start();
    ASSERT_TRUE(WaitFor([&] { return tracks == 6; }));
    // The one retired last, and perhaps the one before it, had it not quite ended by then.
    EXPECT_LE(renderer->RetiredThreadCount(), 2u);
    renderer.reset();
}

// Stopping the thread wakes it: it does not wait out its wake-up's time-out (the timer is gone),
// which would hold every teardown and every new stream for that long.
TEST_F(RendererThreading, StopThreadWakesTheThreadRatherThanWaitForItsTimeOut) {
    Watchdog watchdog(30s, "StopThread's wake-up");
    ASSERT_TRUE(renderer->Initialize(&provider, &listener));
    auto quickest = std::chrono::milliseconds::max();
    for (int round = 0; round < 3; ++round) {
        renderer->Start();
        ASSERT_TRUE(renderer->HasThread());
        const auto started = std::chrono::steady_clock::now();
        renderer->StopThread(true);
        quickest = std::min(quickest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - started));
    }
    // A thread left to its time-out takes 200 ms to see the stop.
    EXPECT_LT(quickest.count(), 100);
    renderer.reset();
}

// While paused the thread is suspended: it stops waking, and asks the buffer nothing.
TEST_F(RendererThreading, PauseSuspendsTheThread) {
    Watchdog watchdog(30s, "pause");
    ASSERT_TRUE(renderer->Initialize(&provider, &listener));
    FakeSoundBuffer& buffer = Buffer();
    renderer->Start();
    ASSERT_TRUE(WaitFor([&] { return buffer.playingQueries > 3; })); // a few passes
    renderer->Stop();
    const unsigned long queries = buffer.playingQueries;
    std::this_thread::sleep_for(350ms); // three refill periods
    EXPECT_EQ(buffer.playingQueries, queries);
    renderer.reset();
}

// A provider that seeks from inside ReadAudio and has nothing at the new position yet: the pass
// it was called from belongs to the old position and tells no end.
TEST_F(RendererThreading, ASeekInsideReadAudioThatReturnsNothingTellsNoEnd) {
    Watchdog watchdog(30s, "seek inside ReadAudio");
    ASSERT_TRUE(renderer->Initialize(&provider, &listener));
    std::atomic<bool> seeked{false};
    // The playback thread calls in through its own copy of the pointer: the test's reset of the
    // fixture's pointer at the end must not race with a read of it.
    AudioRendererSDL* const seeker = renderer.get();
    provider.SetHook([&seeked, seeker, this](int) {
        if (!OnTestThread() && !seeked.exchange(true)) {
            seeker->SetStartingPosition(0);
            provider.AddGap(0, 1); // this read returns nothing
        }
    });
    renderer->Start();
    ASSERT_TRUE(WaitFor([&] { return seeked.load(); }));
    std::this_thread::sleep_for(300ms); // the restart and a few passes
    EXPECT_EQ(listener.Calls(), 0);
    renderer.reset();
}

// A provider error ends the thread; a Start while it is ending (here, while it stops the buffer
// on its way out) replaces it, so that the stream is refilled again.
TEST_F(RendererThreading, AStartWhileTheFailedThreadEndsReplacesIt) {
    Watchdog watchdog(30s, "Start while the thread ends");
    ASSERT_TRUE(renderer->Initialize(&provider, &listener));
    std::atomic<bool> failed{false};
    std::atomic<bool> started{false};
    std::thread starter;
    provider.SetHook([&](int call) {
        if (!OnTestThread() && call >= 30 && !failed.exchange(true)) {
            throw EngineError();
        }
    });
    Buffer().onCall = [&](const FakeSoundBuffer::Call& call) {
        // Only the failing thread stops the buffer here.
        if (call.kind == FakeSoundBuffer::Call::Stop && failed && !OnTestThread() &&
            !starter.joinable()) {
            starter = std::thread([&] { renderer->Start(); });
            started = true;
            std::this_thread::sleep_for(200ms); // Start has seen the thread and waits for it
        }
    };
    renderer->Start();
    ASSERT_TRUE(WaitFor([&] { return started.load(); }));
    starter.join();
    const int reads = provider.Calls();
    EXPECT_TRUE(WaitFor([&] { return provider.Calls() > reads; }, 2s)) << "nothing refills";
    EXPECT_TRUE(renderer->IsPlaying());
    renderer.reset();
}

// GetPresentationPosition reads the starting position and the clock under the same lock as a seek
// changes them: a reading taken while another thread seeks over and over belongs to one seek, at
// or after its position, no further past it than the time since that seek began, and not below an
// earlier reading of the same seek. The device takes a block after each restart, so that every
// seek resets a clock that has run.
TEST_F(RendererThreading, APresentationReadingDuringRepeatedSeeksBelongsToOneSeek) {
    Watchdog watchdog(60s, "presentation readings during seeks");
    using Clock = std::chrono::steady_clock;
    const auto micros = [](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    };
    constexpr int Seeks = 60;
    // Far apart, so that a reading's seek is never in doubt.
    const auto position = [](int seek) { return seek * 1000000000LL; };
    std::vector<std::atomic<long long>> seekStartUs(Seeks + 1);
    std::atomic<int> started{0};
    std::atomic<int> done{0};
    std::atomic<bool> reading{true};
    ASSERT_TRUE(renderer->Initialize(&provider, &listener));
    FakeSoundBuffer& buffer = Buffer();
    buffer.lockable = false; // no refill but each seek's restart
    seekStartUs[0] = micros(Clock::now());
    renderer->Start();

    long long readings = 0;
    std::string firstStray;
    int strays = 0;
    std::thread reader([&] {
        std::vector<long long> highest(Seeks + 1, 0);
        while (reading) {
            const int from = done;
            const long long read = renderer->GetPresentationPosition();
            const long long now = micros(Clock::now());
            const int to = started;
            ++readings;
            int belongsTo = -1;
            for (int seek = from; seek <= to && belongsTo < 0; ++seek) {
                const long long into = read - position(seek);
                if (into >= 0 && into <= now - seekStartUs[seek]) {
                    belongsTo = seek;
                }
            }
            // Within one seek the clock never runs back.
            const bool stray = belongsTo < 0 || read < highest[belongsTo];
            if (belongsTo >= 0) {
                highest[belongsTo] = std::max(highest[belongsTo], read);
            }
            if (stray && strays++ == 0) {
                firstStray = std::to_string(read) + " us read between seeks " +
                             std::to_string(from) + " and " + std::to_string(to);
            }
        }
    });
    // The block leaves the clock 5 ms into the new data, and it runs on from there: never
    // ahead of the time since the seek, which began at least 10 ms before.
    const unsigned blockCursor =
        unsigned((buffer.latency + 5000) * Stereo.rate / 1000000) * Stereo.FrameBytes();
    for (int seek = 1; seek <= Seeks; ++seek) {
        seekStartUs[seek] = micros(Clock::now());
        started = seek;
        provider.SeekTo(0); // as a host's decoder does: the new data starts at the stream's start
        renderer->SetStartingPosition(position(seek));
        done = seek;
        // The playback thread's restart from the new data ends with Play.
        bool restarted = false;
        ASSERT_TRUE(WaitFor([&] {
            for (const FakeSoundBuffer::Call& call : buffer.TakeCalls()) {
                restarted = restarted || call.kind == FakeSoundBuffer::Call::Play;
            }
            return restarted;
        }));
        std::this_thread::sleep_for(10ms);
        buffer.TakeBlock(blockCursor, 0);
        std::this_thread::sleep_for(10ms);
    }
    reading = false;
    reader.join();
    EXPECT_EQ(strays, 0) << "of " << readings << " readings; the first: " << firstStray;
    EXPECT_GT(renderer->GetPresentationPosition(), position(Seeks));
    renderer.reset();
}

// The device notices so far, 'L' for a loss and 'R' for a recovery, once at least `count` came.
bool WaitForDeviceNotices(RecordingListener& listener, std::size_t count) {
    return listener.WaitForEvents(
        [&](const RecordingListener::Events& e) { return e.deviceOrder.size() >= count; }, 10s);
}

// A reopened device that dies again before the next pass (a server that takes a stream and
// drops it, a disk that fills after a few blocks) is still the first loss: nothing is told until
// a reopened device outlives a pass. One that plays a while and then dies is a new loss, told
// after its recovery. The host sees loss, recovery, loss, recovery, never two of a kind in a row.
TEST_F(RendererThreading, LossesAndRecoveriesStrictlyAlternateWhenAReopenedDeviceDiesAgain) {
    Watchdog watchdog(60s, "a reopened device that dies again");
    ASSERT_TRUE(renderer->Initialize(&provider, &listener));
    // Attempts 0 to 2 follow the first loss, 3 and 4 the second.
    Buffer().onReopen = [](int attempt) {
        using Reopen = FakeSoundBuffer::Reopen;
        static const Reopen script[] = {Reopen::DiesAtOnce, Reopen::Fails, Reopen::Opens,
                                        Reopen::DiesAtOnce, Reopen::Opens};
        return attempt < 5 ? script[attempt] : Reopen::Opens;
    };
    renderer->Start();
    Buffer().lost = true;
    ASSERT_TRUE(WaitForDeviceNotices(listener, 2)) << listener.Seen().deviceOrder;
    EXPECT_EQ(listener.Seen().deviceOrder, "LR");
    EXPECT_EQ(Buffer().ReopenAttempts().size(), 3u);
    EXPECT_TRUE(renderer->IsPlaying());

    // The recovered device plays a while, then goes away too.
    std::this_thread::sleep_for(300ms);
    Buffer().lost = true;
    ASSERT_TRUE(WaitForDeviceNotices(listener, 4)) << listener.Seen().deviceOrder;
    std::this_thread::sleep_for(300ms); // a few passes more, with the device playing
    EXPECT_EQ(listener.Seen().deviceOrder, "LRLR");
    EXPECT_EQ(Buffer().ReopenAttempts().size(), 5u);
    EXPECT_TRUE(renderer->IsPlaying());
    renderer.reset();
}

// While the device is lost the playback thread keeps passing every 100 ms, but opens a device at
// most every 500 ms: each attempt may cost a round trip to a sound server, with the data lock
// held, which a host's Stop, Start or seek waits for.
TEST_F(RendererThreading, ALostDeviceIsTriedAgainEveryHalfSecondNotAtEveryPass) {
    Watchdog watchdog(60s, "the reopen rate");
    ASSERT_TRUE(renderer->Initialize(&provider, &listener));
    Buffer().onReopen = [](int) { return FakeSoundBuffer::Reopen::Fails; };
    renderer->Start();
    Buffer().lost = true;
    ASSERT_TRUE(WaitFor([&] { return Buffer().ReopenAttempts().size() >= 5; }, 15s));
    const std::vector<std::chrono::steady_clock::time_point> attempts = Buffer().ReopenAttempts();
    for (std::size_t i = 1; i < attempts.size(); ++i) {
        const auto apart =
            std::chrono::duration_cast<std::chrono::milliseconds>(attempts[i] - attempts[i - 1]);
        // The period, less a margin for where in its pass each attempt is timed; a busy machine
        // only makes it longer.
        EXPECT_GE(apart.count(), 450) << "attempts " << i - 1 << " and " << i;
    }
    EXPECT_EQ(listener.Seen().deviceOrder, "L");
    EXPECT_FALSE(renderer->IsPlaying());
    renderer.reset();
}

} // namespace
