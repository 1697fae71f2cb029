// A Start that fails at its last step, the creation of the refill timer, with the playback thread
// already running and the buffer playing: the start is undone and a later one plays the stream.
// The failure is an allocation that fails, injected by replacing the global operator new of this
// test program.
#include <atomic>
#include <chrono>
#include <cstdlib>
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

namespace {

// While nonzero, the next allocation of this many bytes on this thread throws std::bad_alloc. The
// timer is recognised by its size: the first allocation of that size a Start makes is the timer.
thread_local std::size_t failingSize = 0;
std::atomic<int> failedAllocations{0};

void* Allocate(std::size_t size) {
    if (failingSize != 0 && size == failingSize) {
        failingSize = 0;
        ++failedAllocations;
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size != 0 ? size : 1)) {
        return memory;
    }
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}

void* operator new[](std::size_t size) {
    return Allocate(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete[](void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}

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

        failingSize = sizeof(SmartTimer);
        EXPECT_THROW(renderer->Start(), std::bad_alloc);
        failingSize = 0;
        ASSERT_EQ(failedAllocations, 1);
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
