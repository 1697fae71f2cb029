// What SDL buffers play, read back from SDL's disk driver: every written byte once, in order, in
// all four formats and across the end of the ring; silence while stopped; the volume; a starved
// callback's bounded wait; two buffers side by side; a cursor move during a block.
#include <sys/resource.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "DiskAudioCapture.h"
#include "Player/Renderers/AudioRendererSDL/PlayerDevices.h"
#include "PollUntil.h"
#include "SdlAudioSession.h"
#include "SoundTestSupport.h"

namespace Kelbry::Player::Test {
namespace {

using std::chrono::milliseconds;

Bytes Concat(const Bytes& a, const Bytes& b) {
    Bytes joined = a;
    joined.insert(joined.end(), b.begin(), b.end());
    return joined;
}

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

// SDL's own mix of `signal` into silence at `level`: what the device must have played.
Bytes SdlMix(const BufferFormat& f, const Bytes& signal, int level) {
    static const SDL_AudioFormat formats[] = {AUDIO_U8, AUDIO_S16LSB, AUDIO_S32LSB, AUDIO_F32LSB};
    Bytes mixed(signal.size(), f.Silence());
    SDL_MixAudioFormat(mixed.data(), signal.data(), formats[f.index],
                       static_cast<Uint32>(signal.size()), level);
    return mixed;
}

class DiskOutput : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(session.IsUp()); }

    // The device writes its file through stdio: only a closed device's file is complete.
    static Bytes CloseAndRead(boost::intrusive_ptr<SoundBufferSDL20>& buffer,
                              const DiskAudioCapture& from) {
        buffer.reset();
        return from.Read();
    }
    Bytes CloseAndRead(boost::intrusive_ptr<SoundBufferSDL20>& buffer) {
        return CloseAndRead(buffer, capture);
    }

    DiskAudioCapture capture{1};
    SdlAudioSession session;
    boost::intrusive_ptr<ISoundLib> lib = CreateSoundLib();
};

// A ring of 2.5 blocks, written as two halves, played twice through: the third block crosses the
// end of the ring and the fifth ends exactly on it. The second pass is written by a writer whose
// Locks wait until the callback has played each half, as the renderer's refills do.
class EveryFormat : public DiskOutput, public ::testing::WithParamInterface<BufferFormat> {};

TEST_P(EveryFormat, PlaysEveryWrittenByteOnceInOrder) {
    const BufferFormat f = GetParam();
    const std::size_t frame = f.FrameBytes();
    const auto ringFrames = static_cast<unsigned>(SoundBufferSDL20::BlockFramesFor(f.rate) * 5 / 2);
    const auto ring = static_cast<unsigned>(ringFrames * frame);
    const auto half = static_cast<unsigned>(ringFrames / 2 * frame);
    auto buffer = CreateBuffer(*lib, f, ring);
    ASSERT_TRUE(buffer);

    const std::size_t samplesPerPass = ring / SampleBytes(f.index);
    const Bytes firstPass = CounterSignal(f.index, ring);
    const Bytes secondPass = CounterSignal(f.index, ring, samplesPerPass);
    ASSERT_TRUE(WriteRange(*buffer, 0, Slice(firstPass, 0, half)));
    ASSERT_TRUE(WriteRange(*buffer, half, Slice(firstPass, half, ring)));
    ASSERT_EQ(buffer->Play(1), 0);

    auto writer = std::async(std::launch::async, [&] {
        return WriteRange(*buffer, 0, Slice(secondPass, 0, half)) &&
               WriteRange(*buffer, half, Slice(secondPass, half, ring));
    });
    if (writer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the writer's Lock was not woken when its range had played";
        buffer->ResetBuffer();
        buffer->Stop(); // wakes every wait on the regions
    }
    EXPECT_TRUE(writer.get());
    ASSERT_TRUE(PollUntil([&] { return buffer->UnderrunBlocks() >= 1; }))
        << "the callback never ran out of data";
    EXPECT_EQ(CursorOf(*buffer), 0u) << "the last block ended on the ring's end";
    EXPECT_EQ(buffer->RegionCount(), 0u) << "every played region is retired";

    EXPECT_TRUE(PlaysInOrderWithinSilence(CloseAndRead(buffer), {Concat(firstPass, secondPass)},
                                          f.Silence()));
}

const BufferFormat OutputFormats[] = {
    {0, 1, 11025},
    {1, 2, 44100},
    {2, 3, 8000},
    {3, 8, 1000},
};

INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat, ::testing::ValuesIn(OutputFormats),
                         [](const auto& info) { return Name(info.param); });

class WhileStopped : public DiskOutput, public ::testing::WithParamInterface<BufferFormat> {};

TEST_P(WhileStopped, DevicePlaysSilenceAndKeepsCursorAndRegions) {
    const BufferFormat f = GetParam();
    const unsigned ring = f.BlockBytes() * 4;
    auto buffer = CreateBuffer(*lib, f, ring);
    ASSERT_TRUE(buffer);
    buffer->SetCurrentPosition(f.BlockBytes());
    ASSERT_TRUE(WriteRange(*buffer, 0, CounterSignal(f.index, ring)));

    // Enough blocks to pass the driver's stdio buffer a few times over.
    ASSERT_TRUE(PollUntil([&] { return capture.Size() >= 8u * ring; }));
    EXPECT_FALSE(buffer->IsPlaying());
    EXPECT_EQ(CursorOf(*buffer), f.BlockBytes());
    EXPECT_EQ(buffer->RegionCount(), 1u);
    EXPECT_TRUE(PlaysInOrderWithinSilence(CloseAndRead(buffer), {}, f.Silence()));
}

TEST_P(WhileStopped, StopFreezesTheCursorAndPlayResumesFromIt) {
    const BufferFormat f = GetParam();
    const unsigned block = f.BlockBytes();
    const unsigned ring = block * 4;
    auto buffer = CreateBuffer(*lib, f, ring);
    ASSERT_TRUE(buffer);
    const Bytes signal = CounterSignal(f.index, ring);
    // Only the first half is written: the cursor stops at its end, waiting, however late this
    // thread looks.
    ASSERT_TRUE(WriteRange(*buffer, 0, Slice(signal, 0, 2 * block)));

    ASSERT_EQ(buffer->Play(1), 0);
    ASSERT_TRUE(PollUntil([&] { return CursorOf(*buffer) >= block; }));
    buffer->Stop();
    const unsigned stoppedAt = CursorOf(*buffer);
    const auto written = capture.Size();
    ASSERT_TRUE(WriteRange(*buffer, 2 * block, Slice(signal, 2 * block, ring)));
    ASSERT_TRUE(PollUntil([&] { return capture.Size() >= written + 8u * ring; }));
    EXPECT_EQ(CursorOf(*buffer), stoppedAt);
    EXPECT_FALSE(buffer->IsPlaying());

    ASSERT_EQ(buffer->Play(1), 0);
    ASSERT_TRUE(PollUntil([&] { return buffer->RegionCount() == 0; }));
    EXPECT_TRUE(PlaysInOrderWithinSilence(
        CloseAndRead(buffer), {Slice(signal, 0, stoppedAt), Slice(signal, stoppedAt, ring)},
        f.Silence()));
}

INSTANTIATE_TEST_SUITE_P(Formats, WhileStopped, ::testing::ValuesIn(OutputFormats),
                         [](const auto& info) { return Name(info.param); });

struct VolumeCase {
    BufferFormat format;
    int volume;
};

void PrintTo(const VolumeCase& c, std::ostream* out) {
    *out << c.format << " at volume " << c.volume;
}

class AtVolume : public DiskOutput, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(AtVolume, PlaysWhatSdlMixesAtTheLevel) {
    const BufferFormat f = GetParam().format;
    const unsigned ring = f.BlockBytes() * 3;
    auto buffer = CreateBuffer(*lib, f, ring);
    ASSERT_TRUE(buffer);
    buffer->SetVolume(GetParam().volume);
    const Bytes signal = CounterSignal(f.index, ring);
    ASSERT_TRUE(WriteRange(*buffer, 0, signal));
    ASSERT_EQ(buffer->Play(1), 0);
    ASSERT_TRUE(PollUntil([&] { return buffer->RegionCount() == 0; }))
        << "the region was not played through";
    const Bytes expected = SdlMix(f, signal, buffer->MixVolume());
    EXPECT_TRUE(PlaysInOrderWithinSilence(CloseAndRead(buffer), {expected}, f.Silence()));
}

std::vector<VolumeCase> VolumeCases() {
    std::vector<VolumeCase> cases;
    for (const BufferFormat& f : OutputFormats) {
        for (int volume : {0, 50, 99}) {
            cases.push_back({f, volume});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Levels, AtVolume, ::testing::ValuesIn(VolumeCases()),
                         [](const auto& info) {
                             return Name(info.param.format) + "Volume" +
                                    std::to_string(info.param.volume);
                         });

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A playing buffer with nothing written: each block waits for data on a condition variable up
// to its bound, then plays silence and counts an underrun; the cursor and the list stay.
TEST_F(DiskOutput, StarvedCallbackWaitsItsBoundWithoutSpinning) {
    const BufferFormat f{1, 2, 44100};
    auto buffer = CreateBuffer(*lib, f, f.BlockBytes() * 8);
    ASSERT_TRUE(buffer);
    ASSERT_EQ(buffer->Play(1), 0);
    ASSERT_TRUE(PollUntil([&] { return buffer->UnderrunBlocks() >= 1; }));

    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = ProcessCpuSeconds();
    const auto underrunsStart = buffer->UnderrunBlocks();
    ASSERT_TRUE(PollUntil([&] { return buffer->UnderrunBlocks() >= underrunsStart + 3; },
                          std::chrono::seconds(10), milliseconds(20)));
    const double cpu = ProcessCpuSeconds() - cpuStart;
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wallStart;

    // A resource check, not a timing one: a spinning wait would use a whole core.
    EXPECT_LT(cpu, 0.25 * wall.count()) << cpu << " s of CPU in " << wall.count() << " s";
    // Each counted wait lasted its bound; load only makes waits longer, never shorter.
    const auto waits = buffer->UnderrunBlocks() - underrunsStart;
    const double bound = std::chrono::duration<double>(SoundBufferSDL20::CallbackWaitBound).count();
    EXPECT_LE((waits - 1) * bound, wall.count()) << waits << " waits in " << wall.count() << " s";
    EXPECT_EQ(CursorOf(*buffer), 0u);
    EXPECT_TRUE(PlaysInOrderWithinSilence(CloseAndRead(buffer), {}, f.Silence()));
}

// The callback's wait for a block not yet written is bounded in absolute terms: it outlasts a
// block a little late (50 ms here, half the renderer's refill period), and gives a block that
// never comes up well within a second, so a stalled writer costs the device one short gap.
TEST_F(DiskOutput, StarvedCallbackWaitsForALateBlockButGivesUpWithinASecond) {
    const BufferFormat f{1, 2, 44100};
    const unsigned block = f.BlockBytes();
    auto buffer = CreateBuffer(*lib, f, block * 8);
    ASSERT_TRUE(buffer);
    const Bytes signal = CounterSignal(f.index, block);
    ASSERT_EQ(buffer->Play(1), 0);
    std::this_thread::sleep_for(milliseconds(50));
    ASSERT_TRUE(WriteRange(*buffer, 0, signal));
    ASSERT_TRUE(PollUntil([&] { return CursorOf(*buffer) >= block; }));
    EXPECT_EQ(buffer->UnderrunBlocks(), 0u) << "the late block was given up";
    EXPECT_TRUE(PollUntil([&] { return buffer->UnderrunBlocks() >= 1; }, milliseconds(1000)))
        << "the next block is waited for beyond a second";
    EXPECT_TRUE(PlaysInOrderWithinSilence(CloseAndRead(buffer), {signal}, f.Silence()));
}

// Stop must end a waiting callback's wait at once rather than wait for it with the device lock:
// a wait that ran to its bound would have counted one more underrun.
TEST_F(DiskOutput, StopEndsAStarvedCallbacksWaitAtOnce) {
    const BufferFormat f{1, 2, 44100};
    auto buffer = CreateBuffer(*lib, f, f.BlockBytes() * 8);
    ASSERT_TRUE(buffer);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(buffer->Play(1), 0);
        // After an underrun the driver writes the block out and calls back within a few ms, and
        // the callback waits again; the pause lands the Stop inside that wait.
        const auto before = buffer->UnderrunBlocks();
        ASSERT_TRUE(PollUntil([&] { return buffer->UnderrunBlocks() > before; }));
        std::this_thread::sleep_for(SoundBufferSDL20::CallbackWaitBound / 6);
        const auto waiting = buffer->UnderrunBlocks();
        buffer->Stop();
        EXPECT_EQ(buffer->UnderrunBlocks(), waiting) << "round " << round;
        EXPECT_FALSE(buffer->IsPlaying());
    }
    const auto stopped = buffer->UnderrunBlocks();
    const auto written = capture.Size();
    ASSERT_TRUE(PollUntil([&] { return capture.Size() >= written + 16u * f.BlockBytes(); }));
    EXPECT_EQ(buffer->UnderrunBlocks(), stopped) << "a stopped buffer does not wait for data";
}

// Dropping a buffer closes its device, and closing takes the device lock, which a callback
// waiting for data holds: the destructor must end that wait at once, not sit out its bound.
TEST_F(DiskOutput, DestroyingEndsAStarvedCallbacksWaitAtOnce) {
    // SDL's close also lets two blocks drain: blocks of a millisecond keep that small.
    auto* timing = dynamic_cast<ISoundLibTiming*>(lib.get());
    ASSERT_NE(timing, nullptr);
    ASSERT_TRUE(timing->SetBlockDuration(ISoundLibTiming::MinBlockDuration));
    const BufferFormat f{1, 2, 192000};
    for (int round = 0; round < 3; ++round) {
        auto buffer = CreateBuffer(*lib, f, f.BlockBytes() * 8);
        ASSERT_TRUE(buffer);
        ASSERT_EQ(buffer->Play(1), 0);
        // The wait under way when the buffer goes began after the first underrun, which came
        // after the last look that saw none: it cannot end before that look plus the bound, so
        // a destruction that sat it out cannot either, however slow the machine.
        auto beforeUnderrun = std::chrono::steady_clock::now();
        const auto giveUp = beforeUnderrun + std::chrono::seconds(10);
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            if (buffer->UnderrunBlocks() >= 1) {
                break;
            }
            ASSERT_TRUE(now < giveUp) << "no underrun within 10 s";
            beforeUnderrun = now;
            std::this_thread::sleep_for(milliseconds(1));
        }
        // As in the Stop test: the pause lands the destruction inside the next wait.
        std::this_thread::sleep_for(SoundBufferSDL20::CallbackWaitBound / 6);
        const auto start = std::chrono::steady_clock::now();
        buffer.reset();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        const std::chrono::duration<double> waitLeft =
            beforeUnderrun + SoundBufferSDL20::CallbackWaitBound - start;
        EXPECT_LT(took.count(), waitLeft.count())
            << "round " << round << ": closed in " << took.count()
            << " s, while the wait had at least " << waitLeft.count() << " s left";
    }
}

// A cursor move that lands while the callback waits to play a block is kept: the callback's
// advance from its old position must not overwrite it.
TEST_F(DiskOutput, CursorMoveDuringABlockIsKept) {
    const BufferFormat f{1, 1, 8000};
    const unsigned block = f.BlockBytes();
    auto buffer = CreateBuffer(*lib, f, block * 4);
    ASSERT_TRUE(buffer);
    void* data = nullptr;
    unsigned locked = 0;
    ASSERT_EQ(buffer->Lock(0, 2 * block, &data, &locked), 0);
    ASSERT_EQ(buffer->Play(1), 0);
    // After an underrun the callback soon waits again, for the locked block at 0, up to its
    // bound. The pause puts the move inside that wait, where an overwrite would lose it; wherever
    // the move lands, the outcome must be the same.
    ASSERT_TRUE(PollUntil([&] { return buffer->UnderrunBlocks() >= 1; }));
    std::this_thread::sleep_for(SoundBufferSDL20::CallbackWaitBound / 6);
    const unsigned moved = block / 2;
    buffer->SetCurrentPosition(moved);
    ASSERT_EQ(buffer->Unlock(data, locked), 0);

    // From `moved` one block plays; the next would end beyond the written range and starves.
    const auto underruns = buffer->UnderrunBlocks();
    ASSERT_TRUE(PollUntil([&] { return buffer->UnderrunBlocks() > underruns; }));
    EXPECT_EQ(CursorOf(*buffer), moved + block);
    EXPECT_EQ(buffer->RegionCount(), 1u);
}

// The disk driver opens a device per buffer, each into the file named when it opened: two
// buffers play at once, each exactly its own bytes, and releasing one leaves the other playing.
TEST_F(DiskOutput, TwoBuffersPlaySideBySideUndisturbed) {
    const BufferFormat f{1, 2, 44100};
    const unsigned ring = f.BlockBytes() * 3;
    auto first = CreateBuffer(*lib, f, ring);
    ASSERT_TRUE(first);
    DiskAudioCapture secondCapture{1};
    auto second = CreateBuffer(*lib, f, ring);
    ASSERT_TRUE(second);
    EXPECT_NE(first->DeviceId(), second->DeviceId());

    const Bytes firstSignal = CounterSignal(f.index, 2 * ring);
    const Bytes secondSignal = CounterSignal(f.index, ring, 1000000);
    ASSERT_TRUE(WriteRange(*first, 0, Slice(firstSignal, 0, ring)));
    ASSERT_TRUE(WriteRange(*second, 0, secondSignal));
    ASSERT_EQ(first->Play(1), 0);
    ASSERT_EQ(second->Play(1), 0);
    ASSERT_TRUE(PollUntil([&] { return first->RegionCount() == 0 && second->RegionCount() == 0; }));

    EXPECT_TRUE(PlaysInOrderWithinSilence(CloseAndRead(second, secondCapture), {secondSignal},
                                          f.Silence()));
    first->SetCurrentPosition(0);
    ASSERT_TRUE(WriteRange(*first, 0, Slice(firstSignal, ring, 2 * ring)));
    ASSERT_TRUE(PollUntil([&] { return first->RegionCount() == 0; }))
        << "the first buffer stopped playing when the second was released";
    EXPECT_TRUE(PlaysInOrderWithinSilence(
        CloseAndRead(first), {Slice(firstSignal, 0, ring), Slice(firstSignal, ring, 2 * ring)},
        f.Silence()));
}

} // namespace
} // namespace Kelbry::Player::Test
