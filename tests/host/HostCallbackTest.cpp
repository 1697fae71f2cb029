// A host that calls the renderer back from inside its listener and its provider, and one that
// throws, while other threads keep calling in. Every row runs under a watchdog.
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "../../engine/Exception.h"
#include "../../interfaces/IAudioOutputDevice.h"
#include "DiskDevice.h"
#include "TestStream.h"
#include "ThreadCount.h"
#include "Watchdog.h"

using namespace Kelbry::Player;
using namespace KelbryTest;
using namespace std::chrono_literals;

namespace {

const Format StreamFormat{44100, 1, 2};
constexpr unsigned FrameBytes = 4;

template <class Predicate> bool WaitFor(Predicate done, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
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

    static constexpr std::uint64_t FirstFrames = 44100 * 2;
    static constexpr std::uint64_t SecondFrames = FirstFrames + 44100;
    boost::intrusive_ptr<IAudioOutputDevice> device;
    boost::intrusive_ptr<IAudioRenderer> renderer;
    StreamProvider first;
    StreamProvider second;
    RecordingListener firstListener;
    RecordingListener secondListener;
    std::atomic<bool> flag{false};
};

struct HostCase {
    const char* name;
    // Arms the hooks before the first stream starts.
    std::function<void(World&)> arm;
    // Runs after Start; returns once the row's story is told. The renderer is then released and
    // the capture handed to `check`.
    std::function<void(World&)> drive;
    std::function<void(World&, const std::vector<unsigned char>&)> check;
};

void ExpectOneStream(const std::vector<unsigned char>& capture, std::uint64_t frames) {
    EXPECT_EQ(CheckStream(capture, 0, FrameBytes, 0, frames * FrameBytes), "");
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
         ASSERT_TRUE(WaitFor([&] { return w.second.FramesServed() == World::SecondFrames; }));
         ASSERT_TRUE(w.secondListener.WaitForCalls(1, 20s));
         EXPECT_TRUE(w.renderer->IsPlaying());
     },
     [](World&, const std::vector<unsigned char>& capture) {
         // The new stream opened a device of its own, which started the capture file afresh.
         EXPECT_EQ(CheckStream(capture, 0, FrameBytes, World::FirstFrames * FrameBytes,
                               (World::SecondFrames - World::FirstFrames) * FrameBytes),
                   "");
     }},
    {"StopFromOnRenderDoneThenSeekThenStartPlaysAgain",
     [](World& w) {
         w.firstListener.SetHook([&w](int) {
             // The listener is only ever called on the playback thread, one call at a time.
             if (w.FirstEnded() && !w.flag) {
                 w.renderer->Stop();
                 w.flag = true;
             }
         });
     },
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
     [](World&, const std::vector<unsigned char>& capture) {
         const SeekCapture result =
             CheckSeekedStream(capture, 0, FrameBytes, 0, World::FirstFrames * FrameBytes, 0);
         EXPECT_EQ(result.error, "");
         EXPECT_EQ(result.oldBytes, World::FirstFrames * FrameBytes);
     }},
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
         boost::intrusive_ptr<IAudioRendererControl> control = w.device->GetControl();
         std::atomic<bool> stop{false};
         std::thread hammer([&] {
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
         });
         std::this_thread::sleep_for(2s);
         stop = true;
         hammer.join();
         // Still a working renderer: a new stream plays whole.
         w.second.SeekTo(0);
         ASSERT_TRUE(w.renderer->Initialize(&w.second, &w.secondListener));
         control->SetVolume(100);
         w.renderer->Start();
         ASSERT_TRUE(WaitFor([&] { return w.second.FramesServed() == World::SecondFrames; }));
         ASSERT_TRUE(w.secondListener.WaitForCalls(1, 20s));
     },
     nullptr},
};

class HostCallbacks : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostCallbacks, NoDeadlockNoSecondThreadNoLostAudio) {
    const HostCase& c = GetParam();
    Watchdog watchdog(45s, c.name);
    DiskDevice disk(0);
    const int threadsBefore = ThreadCount();
    {
        World world;
        c.arm(world);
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
