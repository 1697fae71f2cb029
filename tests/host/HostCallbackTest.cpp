// A host that calls the renderer back from inside its listener and its provider, and one that
// throws, while other threads keep calling in. Every row runs under a watchdog.
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "../../Player/Renderers/AudioRendererSDL/AudioRendererSDL.h"
#include "../../engine/Exception.h"
#include "../../engine/SDLManager.h"
#include "../../interfaces/IAudioOutputDevice.h"
#include "DiskDevice.h"
#include "TestStream.h"
#include "ThreadCount.h"
#include "Watchdog.h"
#include "tests/support/PollUntil.h"

using namespace Kelbry::Player;
using namespace KelbryTest;
using namespace std::chrono_literals;

namespace {

const Format StreamFormat{44100, 1, 2};
constexpr unsigned FrameBytes = 4;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    return Kelbry::Player::Test::PollUntil(done, limit, 5ms);
}

struct EngineError : Kelbry::Exception {};

// The world a row acts on: one renderer, a first stream and a second that continues the first's
// bytes, so that a capture of both reads as one stream.
struct World {
    World()
        : device(CreateAudioOutputDevice()), renderer(device->GetRenderer()),
          first(StreamFormat, FirstFrames, {1024}), second(StreamFormat, SecondFrames, {700}) {
        second.SeekTo(FirstFrames);
    }
    bool FirstEnded() const { return first.FramesServed() == FirstFrames; }
    bool SecondEnded() const { return second.FramesServed() == SecondFrames; }
    bool OnHostThread() const { return std::this_thread::get_id() == hostThread; }

    static constexpr std::uint64_t FirstFrames = 44100 * 2;
    static constexpr std::uint64_t SecondFrames = FirstFrames + 44100;
    boost::intrusive_ptr<IAudioOutputDevice> device;
    boost::intrusive_ptr<IAudioRenderer> renderer;
    StreamProvider first;
    StreamProvider second;
    RecordingListener firstListener;
    RecordingListener secondListener;
    // A stream from its start with a listener of its own, for a row's last track: until its
    // Initialize stops them, the streams before it may still read their providers and tell their
    // listeners.
    StreamProvider last{StreamFormat, SecondFrames, {700}};
    RecordingListener lastListener;
    std::atomic<bool> flag{false};
    // Set by a row's host side to let a waiting callback go on.
    std::atomic<bool> go{false};
    // Whatever a row counts from inside its callbacks.
    std::atomic<int> count{0};
    // Set by a row's host side once its call has returned.
    std::atomic<bool> returned{false};
    const std::thread::id hostThread = std::this_thread::get_id();
    // The capture of the current device.
    const DiskDevice* disk = nullptr;
};

struct HostCase {
    const char* name;
    // Arms the hooks before the first stream starts.
    std::function<void(World&)> arm;
    // Runs after Start; returns once the row's story is told. The renderer is then released and
    // the capture handed to `check`.
    std::function<void(World&)> drive;
    std::function<void(World&, const std::vector<unsigned char>&)> check;
    // The disk device's pace: 0 as fast as data comes, -1 about real time.
    int diskDelayMs = 0;
};

void PrintTo(const HostCase& c, std::ostream* out) {
    *out << c.name;
}

// How many bytes of the capture from `from` up to `to` are not silence. The device writes silence
// on while the buffer is stopped, as fast as it can: the range read is bounded.
std::uint64_t SoundBytes(const DiskDevice& disk, std::uint64_t from, std::uint64_t to) {
    std::ifstream in(disk.Path(), std::ios::binary);
    in.seekg(std::streamoff(from));
    std::vector<char> block(1 << 16);
    std::uint64_t sound = 0;
    while (from < to) {
        in.read(block.data(), std::streamsize(std::min<std::uint64_t>(block.size(), to - from)));
        const std::streamsize got = in.gcount();
        if (got <= 0) {
            break;
        }
        sound += std::uint64_t(
            std::count_if(block.begin(), block.begin() + got, [](char b) { return b != 0; }));
        from += std::uint64_t(got);
    }
    return sound;
}

// Holds a callback until the row's host side says go, then a little longer, so that the host's
// call has gone as far as it can meanwhile.
void HoldUntilGo(World& w) {
    EXPECT_TRUE(WaitFor([&] { return w.go.load(); }));
    std::this_thread::sleep_for(100ms);
}

// A second host thread's calls, looping until `stop`: pause, resume, the volume, the clock, and
// now and then a seek. The volume is left at full, so that a later capture holds the stream's
// bytes unchanged.
void Hammer(World& w, const std::atomic<bool>& stop) {
    boost::intrusive_ptr<IAudioRendererControl> control = w.device->GetControl();
    for (int i = 0; !stop; ++i) {
        switch (i % 5) {
        case 0:
            w.renderer->Stop();
            break;
        case 1:
            w.renderer->Start();
            break;
        case 2:
            control->SetVolume(i % 101);
            break;
        case 3:
            w.renderer->GetCurrentPosition();
            break;
        default:
            if (i % 50 == 4) {
                w.renderer->SetStartingPosition(0);
            }
        }
        std::this_thread::sleep_for(1ms);
    }
    control->SetVolume(100);
}

void ExpectOneStream(const std::vector<unsigned char>& capture, std::uint64_t frames) {
    EXPECT_EQ(CheckStream(capture, 0, FrameBytes, 0, frames * FrameBytes), "");
}

// The listener stops playback once the first stream has ended; `flag` tells the host side.
void StopAtTheFirstEnd(World& w) {
    w.firstListener.SetHook([&w](int) {
        // The listener is only ever called on the playback thread, one call at a time.
        if (w.FirstEnded() && !w.flag) {
            w.renderer->Stop();
            w.flag = true;
        }
    });
}

// The first stream whole, then after the seek back to its start whole again.
void ExpectTheFirstStreamTwice(World&, const std::vector<unsigned char>& capture) {
    const SeekCapture result =
        CheckSeekedStream(capture, 0, FrameBytes, 0, World::FirstFrames * FrameBytes, 0);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.oldBytes, World::FirstFrames * FrameBytes);
}

const HostCase Cases[] = {
    {"InitializeAndStartTheNextTrackFromOnRenderDone",
     [](World& w) {
         w.firstListener.SetHook([&w](int) {
             if (w.FirstEnded() && !w.flag.exchange(true)) {
                 EXPECT_TRUE(w.renderer->Initialize(&w.second, &w.secondListener));
                 w.renderer->Start();
             }
         });
     },
     [](World& w) {
         // The first stream's threads: one playback thread, and its device's.
         const int playingFirst = ThreadCount();
         ASSERT_TRUE(WaitFor([&] { return w.SecondEnded(); }));
         ASSERT_TRUE(w.secondListener.WaitForCalls(1, 20s));
         EXPECT_TRUE(w.renderer->IsPlaying());
         // As many for the second: the first stream's playback thread has ended rather than
         // running on beside the new one.
         EXPECT_EQ(ThreadCount(), playingFirst);
     },
     [](World&, const std::vector<unsigned char>& capture) {
         // The new stream opened a device of its own, which started the capture file afresh.
         EXPECT_EQ(CheckStream(capture, 0, FrameBytes, World::FirstFrames * FrameBytes,
                               (World::SecondFrames - World::FirstFrames) * FrameBytes),
                   "");
     }},
    {"StopFromOnRenderDoneThenSeekThenStartPlaysAgain", StopAtTheFirstEnd,
     [](World& w) {
         ASSERT_TRUE(WaitFor([&] { return w.flag.load(); }));
         EXPECT_FALSE(w.renderer->IsPlaying());
         std::this_thread::sleep_for(300ms); // let the unsuspended thread wake a few times
         w.first.SeekTo(0);
         w.renderer->SetStartingPosition(0);
         w.renderer->Start();
         EXPECT_TRUE(w.renderer->IsPlaying());
         ASSERT_TRUE(WaitFor([&] { return w.firstListener.Calls() >= 2 && w.FirstEnded(); }));
     },
     ExpectTheFirstStreamTwice},
    {"InitializeFromInsideReadAudioIsRefused",
     [](World& w) {
         w.first.SetHook([&w](int call) {
             if (call == 30) {
                 w.flag = w.renderer->Initialize(&w.second, &w.secondListener);
             }
         });
     },
     [](World& w) {
         ASSERT_TRUE(WaitFor([&] { return w.FirstEnded(); }));
         ASSERT_TRUE(w.firstListener.WaitForCalls(1, 20s));
         EXPECT_FALSE(w.flag);
         EXPECT_EQ(w.second.Calls(), 0);
     },
     [](World&, const std::vector<unsigned char>& capture) {
         ExpectOneStream(capture, World::FirstFrames);
     }},
    {"SeekFromInsideReadAudioTakesEffectForTheDataAfterIt",
     [](World& w) {
         w.first.SetHook([&w](int call) {
             if (call == 30) {
                 w.renderer->SetStartingPosition(1500000);
                 w.first.SeekTo(44100 * 3 / 2);
             }
         });
     },
     [](World& w) {
         ASSERT_TRUE(WaitFor([&] { return w.FirstEnded() && w.firstListener.Calls() > 0; }));
         EXPECT_GE(w.renderer->GetCurrentPosition(), 2000000 - 1);
     },
     [](World&, const std::vector<unsigned char>& capture) {
         const SeekCapture result = CheckSeekedStream(capture, 0, FrameBytes, 44100 * 3 / 2 * 4,
                                                      World::FirstFrames * FrameBytes, 0);
         EXPECT_EQ(result.error, "");
     }},
    {"StopFromInsideReadAudioPausesAndStartResumes",
     [](World& w) {
         w.first.SetHook([&w](int call) {
             if (call == 30) {
                 w.renderer->Stop();
                 w.flag = true;
             }
         });
     },
     [](World& w) {
         ASSERT_TRUE(WaitFor([&] { return w.flag.load(); }));
         ASSERT_TRUE(WaitFor([&] { return !w.renderer->IsPlaying(); }));
         w.renderer->Start();
         ASSERT_TRUE(WaitFor([&] { return w.FirstEnded() && w.firstListener.Calls() > 0; }));
     },
     [](World&, const std::vector<unsigned char>& capture) {
         ExpectOneStream(capture, World::FirstFrames);
     }},
    {"StopFromInsideReadAudioWhileAHostThreadStopsToo",
     [](World& w) {
         w.first.SetHook([&w](int call) {
             // The host's Stop holds threadMutex and waits for the fill's dataMutex: the
             // provider's own Stop must not wait for threadMutex in turn.
             if (call >= 30 && !w.OnHostThread() && !w.flag.exchange(true)) {
                 HoldUntilGo(w);
                 w.renderer->Stop();
             }
         });
     },
     [](World& w) {
         ASSERT_TRUE(WaitFor([&] { return w.flag.load(); }));
         std::thread stopper([&w] {
             w.go = true;
             w.renderer->Stop();
         });
         stopper.join();
         EXPECT_FALSE(w.renderer->IsPlaying());
         w.renderer->Start();
         ASSERT_TRUE(WaitFor([&] { return w.FirstEnded() && w.firstListener.Calls() > 0; }));
     },
     [](World&, const std::vector<unsigned char>& capture) {
         ExpectOneStream(capture, World::FirstFrames);
     }},
    {"EngineExceptionFromReadAudioEndsThePlaybackThreadAndStartPlaysOn",
     [](World& w) {
         w.first.SetHook([&w](int call) {
             if (call == 30) {
                 w.flag = true;
                 throw EngineError();
             }
         });
     },
     [](World& w) {
         ASSERT_TRUE(WaitFor([&] { return w.flag && !w.renderer->IsPlaying(); }));
         w.renderer->Start();
         EXPECT_TRUE(w.renderer->IsPlaying());
         ASSERT_TRUE(WaitFor([&] { return w.FirstEnded() && w.firstListener.Calls() > 0; }));
     },
     [](World&, const std::vector<unsigned char>& capture) {
         ExpectOneStream(capture, World::FirstFrames);
     }},
    {"ForeignExceptionFromReadAudioNeverEndsTheProcess",
     [](World& w) {
         w.first.SetHook([&w](int call) {
             if (call == 30) {
                 w.flag = true;
                 throw std::runtime_error("decoder failed");
             }
         });
     },
     [](World& w) {
         ASSERT_TRUE(WaitFor([&] { return w.flag && !w.renderer->IsPlaying(); }));
         w.renderer->Start();
         ASSERT_TRUE(WaitFor([&] { return w.FirstEnded() && w.firstListener.Calls() > 0; }));
     },
     [](World&, const std::vector<unsigned char>& capture) {
         ExpectOneStream(capture, World::FirstFrames);
     }},
    {"ListenerStopsAndStartsWhileAnotherThreadHammers",
     [](World& w) {
         w.firstListener.SetHook([&w](int call) {
             if (call % 2 == 0) {
                 w.renderer->Stop();
             }
             w.renderer->Start();
         });
     },
     [](World& w) {
         std::atomic<bool> stop{false};
         std::thread hammer([&] { Hammer(w, stop); });
         std::this_thread::sleep_for(2s);
         stop = true;
         hammer.join();
         // Still a working renderer: a new stream plays whole.
         w.second.SeekTo(0);
         ASSERT_TRUE(w.renderer->Initialize(&w.second, &w.secondListener));
         w.renderer->Start();
         ASSERT_TRUE(WaitFor([&] { return w.second.FramesServed() == World::SecondFrames; }));
         ASSERT_TRUE(w.secondListener.WaitForCalls(1, 20s));
     },
     nullptr},
    {"StopFromOnRenderDoneThenSeekStaysStoppedUntilTheNextStart", StopAtTheFirstEnd,
     [](World& w) {
         ASSERT_TRUE(WaitFor([&] { return w.flag.load(); }));
         w.first.SeekTo(0);
         w.renderer->SetStartingPosition(0);
         const int reads = w.first.Calls();
         const std::uint64_t mark = w.disk->Size();
         std::this_thread::sleep_for(300ms); // three refill periods
         // The listener's Stop holds: nothing read, refilled or played of the new data.
         EXPECT_FALSE(w.renderer->IsPlaying());
         EXPECT_EQ(w.first.Calls(), reads);
         EXPECT_EQ(SoundBytes(*w.disk, mark, w.disk->Size()), 0u);
         w.renderer->Start();
         EXPECT_TRUE(w.renderer->IsPlaying());
         ASSERT_TRUE(WaitFor([&] { return w.firstListener.Calls() >= 2 && w.FirstEnded(); }));
     },
     ExpectTheFirstStreamTwice},
    {"InitializeWhileAFillWaitsInReadAudioLeavesTheNewProviderToTheNewThread",
     [](World& w) {
         w.first.SetHook([&w](int call) {
             // Mid-fill on the playback thread: the half has room for more chunks after this one.
             if (call >= 30 && !w.OnHostThread() && !w.flag.exchange(true)) {
                 HoldUntilGo(w);
             }
         });
         w.second.SetHook([&w](int) {
             // Until Start, the new stream has no thread of its own: a read elsewhere than on
             // the host's thread is the old thread's.
             if (!w.OnHostThread() && !w.returned) {
                 ++w.count;
             }
         });
     },
     [](World& w) {
         ASSERT_TRUE(WaitFor([&] { return w.flag.load(); }));
         w.go = true;
         ASSERT_TRUE(w.renderer->Initialize(&w.second, &w.secondListener));
         w.returned = true;
         w.renderer->Start();
         ASSERT_TRUE(WaitFor([&] { return w.SecondEnded(); }));
         ASSERT_TRUE(w.secondListener.WaitForCalls(1, 20s));
         // The old thread finished its fill from the old provider.
         EXPECT_EQ(w.count, 0);
     },
     [](World&, const std::vector<unsigned char>& capture) {
         EXPECT_EQ(CheckStream(capture, 0, FrameBytes, World::FirstFrames * FrameBytes,
                               (World::SecondFrames - World::FirstFrames) * FrameBytes),
                   "");
     }},
    {"InitializeWhileTheOldStreamEndsKeepsItsEndNoticeFromTheNewListener",
     [](World& w) {
         w.first.SetHook([&w](int) {
             // A fill after the end, on the playback thread: the pass that follows tells the end.
             if (!w.OnHostThread() && w.FirstEnded() && w.firstListener.Calls() > 0 &&
                 !w.flag.exchange(true)) {
                 HoldUntilGo(w);
             }
         });
         w.secondListener.SetHook([&w](int) {
             // The new stream's own notice comes only once all its data has been read.
             if (!w.SecondEnded()) {
                 ++w.count;
             }
         });
     },
     [](World& w) {
         ASSERT_TRUE(WaitFor([&] { return w.flag.load(); }));
         // A Stop on another host thread waits for the held fill, and Initialize queues behind
         // it: the old stream's last pass ends while Initialize is under way.
         std::atomic<bool> stopping{false};
         std::thread stopper([&] {
             stopping = true;
             w.renderer->Stop();
         });
         EXPECT_TRUE(WaitFor([&] { return stopping.load(); }));
         std::this_thread::sleep_for(100ms);
         w.go = true;
         const bool initialized = w.renderer->Initialize(&w.second, &w.secondListener);
         stopper.join();
         ASSERT_TRUE(initialized);
         w.renderer->Start();
         ASSERT_TRUE(WaitFor([&] { return w.SecondEnded(); }));
         ASSERT_TRUE(w.secondListener.WaitForCalls(1, 20s));
         EXPECT_EQ(w.count, 0);
     },
     [](World&, const std::vector<unsigned char>& capture) {
         EXPECT_EQ(CheckStream(capture, 0, FrameBytes, World::FirstFrames * FrameBytes,
                               (World::SecondFrames - World::FirstFrames) * FrameBytes),
                   "");
     }},
    {"ExceptionFromReadAudioInsideAFillLeavesTheClockRunningAfterStart",
     [](World& w) {
         w.first.SetHook([&w](int call) {
             // At device pace, the fill of the first half while the device plays the second.
             if (call == 50 && !w.OnHostThread()) {
                 w.flag = true;
                 throw EngineError();
             }
         });
     },
     [](World& w) {
         ASSERT_TRUE(WaitFor([&] { return w.flag && !w.renderer->IsPlaying(); }));
         w.renderer->Start();
         // The device plays on in the second half, which needs no fill for a while yet: a clock
         // that still took the first half for one being filled would stand still here.
         const long long before = w.renderer->GetCurrentPosition();
         std::this_thread::sleep_for(150ms);
         EXPECT_GT(w.renderer->GetCurrentPosition(), before + 50000);
         ASSERT_TRUE(WaitFor([&] { return w.FirstEnded() && w.firstListener.Calls() > 0; }));
     },
     [](World&, const std::vector<unsigned char>& capture) {
         ExpectOneStream(capture, World::FirstFrames);
     },
     -1},
    {"ReadAudioFromProviderOnAHostThreadWhileThePlaybackThreadFills", nullptr,
     [](World& w) {
         // A host that has the class declaration reaches the exported call through the most
         // derived object.
         auto* sdl = static_cast<AudioRendererSDL*>(dynamic_cast<void*>(w.renderer.get()));
         std::atomic<bool> stop{false};
         std::thread reader([&] {
             while (!stop) {
                 if (sdl->ReadAudioFromProvider()) {
                     ++w.count;
                 }
                 std::this_thread::sleep_for(3ms);
             }
         });
         EXPECT_TRUE(WaitFor([&] { return w.FirstEnded(); }));
         stop = true;
         reader.join();
         EXPECT_GT(w.count, 0);
         // The chunks the host took still count in the stream's duration: the stream ends.
         ASSERT_TRUE(w.firstListener.WaitForCalls(1, 20s));
     },
     nullptr,
     // At the device's own pace: as fast as the data comes, the playback thread, which refills
     // as soon as the device leaves a half, can take the whole stream before the host's first
     // read.
     -1},
    {"ListenerInitializesAndStartsTheNextTrackWhileAnotherThreadHammers",
     [](World& w) {
         // Each stream's end starts the other from its beginning, until the row says stop.
         auto next = [&w](StreamProvider& provider, std::uint64_t from,
                          RecordingListener& listener) {
             if (w.flag) {
                 return;
             }
             provider.SeekTo(from);
             if (w.renderer->Initialize(&provider, &listener)) {
                 w.renderer->Start();
                 ++w.count;
             }
         };
         w.firstListener.SetHook(
             [&w, next](int) { next(w.second, World::FirstFrames, w.secondListener); });
         w.secondListener.SetHook([&w, next](int) { next(w.first, 0, w.firstListener); });
     },
     [](World& w) {
         std::atomic<bool> stop{false};
         std::thread hammer([&] { Hammer(w, stop); });
         std::this_thread::sleep_for(1s);
         EXPECT_TRUE(WaitFor([&] { return w.count >= 3; }));
         stop = true;
         hammer.join();
         // No further switch; one in progress ends with its Start.
         w.flag = true;
         std::this_thread::sleep_for(300ms);
         w.firstListener.SetHook(nullptr);
         w.secondListener.SetHook(nullptr);
         // Still a working renderer: a new stream plays whole. The stream it replaces plays on
         // until Initialize, an ended one telling its end at every half change: the new one has
         // objects of its own, or the old thread could read its first chunks or tell its end.
         ASSERT_TRUE(w.renderer->Initialize(&w.last, &w.lastListener));
         w.renderer->Start();
         ASSERT_TRUE(WaitFor([&] { return w.last.FramesServed() == World::SecondFrames; }));
         ASSERT_TRUE(w.lastListener.WaitForCalls(1, 20s));
     },
     [](World&, const std::vector<unsigned char>& capture) {
         ExpectOneStream(capture, World::SecondFrames);
     }},
    {"HostReleasesTheRendererWhileItsListenerCallsStop",
     [](World& w) {
         IAudioRenderer* const renderer = w.renderer.get();
         w.firstListener.SetHook([&w, renderer](int) {
             if (w.flag.exchange(true)) {
                 return;
             }
             // Inside the listener while the host drops its last reference. By the end of the
             // wait the teardown waits for this thread, and this call must still get through.
             HoldUntilGo(w);
             std::this_thread::sleep_for(100ms);
             renderer->Stop();
         });
     },
     [](World& w) {
         ASSERT_TRUE(WaitFor([&] { return w.flag.load(); }));
         w.go = true;
         w.renderer.reset();
         w.device.reset();
     },
     nullptr},
    {"HostReleasesTheRendererWhileItsListenerStartsTheNextTrack",
     [](World& w) {
         IAudioRenderer* const renderer = w.renderer.get();
         w.firstListener.SetHook([&w, renderer](int) {
             if (w.flag.exchange(true)) {
                 return;
             }
             // The renderer is being torn down: a new stream must not come up in it, or its
             // thread and device would outlive the renderer.
             HoldUntilGo(w);
             std::this_thread::sleep_for(100ms);
             w.returned = renderer->Initialize(&w.second, &w.secondListener);
             renderer->Start();
             w.count = renderer->IsPlaying() ? 1 : 0;
         });
     },
     [](World& w) {
         ASSERT_TRUE(WaitFor([&] { return w.flag.load(); }));
         w.go = true;
         w.renderer.reset();
         w.device.reset();
         EXPECT_FALSE(w.returned) << "Initialize during the teardown";
         EXPECT_EQ(0, w.count.load()) << "playing during the teardown";
         EXPECT_EQ(0, w.second.Calls()) << "the next track was read";
     },
     nullptr},
};

class HostCallbacks : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostCallbacks, NoDeadlockNoSecondThreadNoLostAudio) {
    const HostCase& c = GetParam();
    Watchdog watchdog(45s, c.name);
    DiskDevice disk(c.diskDelayMs);
    const int threadsBefore = ThreadCount();
    {
        World world;
        world.disk = &disk;
        if (c.arm) {
            c.arm(world);
        }
        ASSERT_TRUE(world.renderer->Initialize(&world.first, &world.firstListener));
        world.renderer->Start();
        c.drive(world);
        world.first.SetHook(nullptr);
        world.firstListener.SetHook(nullptr);
        world.renderer.reset();
        world.device.reset();
        if (c.check) {
            c.check(world, disk.Read());
        }
    }
    // Every playback thread, the first stream's included, has ended.
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

INSTANTIATE_TEST_SUITE_P(Rows, HostCallbacks, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<HostCase>& info) {
                             return std::string(info.param.name);
                         });

// The host drops its last reference from inside one of its callbacks, and may throw after it:
// the renderer goes once the callback has returned, its thread and device with it, and nothing of
// it is touched after that (the AddressSanitizer build watches).
struct LastDrop {
    const char* name;
    enum Where { InOnRenderDone, InReadAudioOnThePlaybackThread, InReadAudioInInitialize } where;
    enum Throw { Nothing, AnEngineError, AForeignException } then;
};

void PrintTo(const LastDrop& c, std::ostream* out) {
    *out << c.name;
}

class LastReferenceDropped : public ::testing::TestWithParam<LastDrop> {};

TEST_P(LastReferenceDropped, InsideACallbackDestroysTheRendererOnceItReturns) {
    const LastDrop& c = GetParam();
    Watchdog watchdog(30s, c.name);
    DiskDevice disk(0);
    const int threadsBefore = ThreadCount();
    const int devicesBefore = SDLManager::Get()->DeviceCount();
    World w;
    std::atomic<bool> dropped{false};
    const auto drop = [&w, &c, &dropped] {
        const bool onHost = w.OnHostThread();
        if ((c.where == LastDrop::InReadAudioInInitialize) != onHost || dropped.exchange(true)) {
            return;
        }
        w.renderer.reset();
        w.device.reset();
        if (c.then == LastDrop::AnEngineError) {
            throw EngineError();
        }
        if (c.then == LastDrop::AForeignException) {
            throw std::runtime_error("host failed");
        }
    };
    if (c.where == LastDrop::InOnRenderDone) {
        w.firstListener.SetHook([drop](int) { drop(); });
    } else {
        w.first.SetHook([drop, &c](int call) {
            if (call >= 30 || c.where == LastDrop::InReadAudioInInitialize) {
                drop();
            }
        });
    }
    IAudioRenderer* const renderer = w.renderer.get();
    if (c.where == LastDrop::InReadAudioInInitialize) {
        renderer->Initialize(&w.first, &w.firstListener);
    } else {
        ASSERT_TRUE(renderer->Initialize(&w.first, &w.firstListener));
        renderer->Start();
    }
    ASSERT_TRUE(WaitFor([&] { return dropped.load(); }));
    // The renderer's last act is to withdraw its device; its thread ends right after.
    EXPECT_TRUE(WaitFor([&] { return SDLManager::Get()->DeviceCount() == devicesBefore; }));
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() == threadsBefore; }));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LastReferenceDropped,
    ::testing::Values(LastDrop{"InOnRenderDone", LastDrop::InOnRenderDone, LastDrop::Nothing},
                      LastDrop{"InOnRenderDoneThenAnEngineError", LastDrop::InOnRenderDone,
                               LastDrop::AnEngineError},
                      LastDrop{"InOnRenderDoneThenAForeignException", LastDrop::InOnRenderDone,
                               LastDrop::AForeignException},
                      LastDrop{"InReadAudioOnThePlaybackThread",
                               LastDrop::InReadAudioOnThePlaybackThread, LastDrop::Nothing},
                      LastDrop{"InReadAudioOnThePlaybackThreadThenAnEngineError",
                               LastDrop::InReadAudioOnThePlaybackThread, LastDrop::AnEngineError},
                      LastDrop{"InReadAudioInInitialize", LastDrop::InReadAudioInInitialize,
                               LastDrop::Nothing}),
    [](const ::testing::TestParamInfo<LastDrop>& info) { return std::string(info.param.name); });

TEST(HostCallbacksOnTheHostThread, ExceptionInsideInitializeReachesTheCallerWithLocksReleased) {
    Watchdog watchdog(20s, "Initialize with a throwing provider");
    DiskDevice disk(0);
    World world;
    world.first.SetHook([](int call) {
        if (call == 0) {
            throw EngineError();
        }
    });
    EXPECT_THROW(world.renderer->Initialize(&world.first, &world.firstListener), EngineError);
    EXPECT_FALSE(world.renderer->IsPlaying());
    world.renderer->SetStartingPosition(0); // would hang on a lock left held
    ASSERT_TRUE(world.renderer->Initialize(&world.first, &world.firstListener));
    world.renderer->Start();
    EXPECT_TRUE(world.renderer->IsPlaying());
}

} // namespace
