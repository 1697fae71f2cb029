// A Start that fails at its last step, the creation of the refill timer, with the playback thread
// already running and the buffer playing: the start is undone and a later one plays the stream.
// The failure is an allocation that fails, injected through this test program's replaced global
// operator new. The timer is recognised by its size: the first allocation of that size a Start
// makes is the timer.
#include <chrono>
#include <functional>
#include <new>
#include <thread>

#include <gtest/gtest.h>

#include "../../engine/SmartTimer.h"
#include "../../interfaces/IAudioOutputDevice.h"
#include "DiskDevice.h"
#include "TestStream.h"
#include "ThreadCount.h"
#include "Watchdog.h"
#include "tests/support/PollUntil.h"
#include "tests/support/ReplacedAllocation.h"

namespace {

using namespace Kelbry::Player;
using namespace KelbryTest;
using namespace std::chrono_literals;

const Format StreamFormat{44100, 1, 2};
constexpr std::uint64_t StreamFrames = 44100 * 2;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    return Kelbry::Player::Test::PollUntil(done, limit, 5ms);
}

TEST(StartFailure, AFailedRefillTimerUndoesTheStartAndALaterStartPlaysTheStreamWhole) {
    Watchdog watchdog(45s, "a Start whose refill timer cannot be created");
    DiskDevice disk(0);
    const int threadsBefore = ThreadCount();
    {
        boost::intrusive_ptr<IAudioOutputDevice> device = CreateAudioOutputDevice();
        boost::intrusive_ptr<IAudioRenderer> renderer = device->GetRenderer();
        StreamProvider stream(StreamFormat, StreamFrames, {1024});
        RecordingListener listener;
        ASSERT_TRUE(renderer->Initialize(&stream, &listener));
        const int idle = ThreadCount();

        FailNextAllocationOfSize(sizeof(SmartTimer));
        EXPECT_THROW(renderer->Start(), std::bad_alloc);
        FailNextAllocationOfSize(0);
        ASSERT_EQ(InjectedFailures(), 1);
        // It failed after the prefill, which read the first half second.
        EXPECT_GE(stream.FramesServed(), StreamFormat.rate / 2);
        // Undone: the buffer is stopped and the playback thread has ended.
        EXPECT_FALSE(renderer->IsPlaying());
        EXPECT_EQ(ThreadCount(), idle);

        // The next start goes on from where the failed one left the ring.
        renderer->Start();
        EXPECT_TRUE(renderer->IsPlaying());
        EXPECT_TRUE(WaitFor([&] { return stream.FramesServed() == StreamFrames; }, 10s));
        EXPECT_TRUE(listener.WaitForCalls(1, 10s));
        renderer.reset();
        device.reset();
        EXPECT_EQ(CheckStream(disk.Read(), 0, StreamFormat.FrameBytes(), 0,
                              StreamFrames * StreamFormat.FrameBytes()),
                  "");
    }
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

} // namespace
