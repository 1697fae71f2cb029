// The audio callback called directly, on the test's thread, while the test holds the device's
// lock so that SDL's own audio thread cannot run it: its guards and that it allocates nothing.
#include <chrono>
#include <cstdint>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "Player/Renderers/AudioRendererSDL/PlayerDevices.h"
#include "ReplacedAllocation.h"
#include "SdlAudioSession.h"
#include "SoundTestSupport.h"
#include "engine/PlayerEvent.h"

namespace Kelbry::Player::Test {
namespace {

// Holds the device's lock for the scope; SDL's lock is recursive, so Play and Stop still work.
class HeldDevice {
public:
    explicit HeldDevice(SDL_AudioDeviceID device) : device(device) { SDL_LockAudioDevice(device); }
    ~HeldDevice() { SDL_UnlockAudioDevice(device); }

private:
    SDL_AudioDeviceID device;
};

class DirectCallback : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.IsUp());
        buffer = CreateBuffer(*lib, format, ring);
        ASSERT_TRUE(buffer);
        held = std::make_unique<HeldDevice>(buffer->DeviceId());
    }
    // Release the lock before the buffer: closing the device waits for SDL's thread.
    void TearDown() override { held.reset(); }

    std::vector<Uint8> Call(std::size_t len, Uint8 stale = 0x11) {
        std::vector<Uint8> stream(len, stale);
        SoundBufferSDL20::SDL_Callback(buffer.get(), stream.data(), static_cast<int>(len));
        return stream;
    }

    const BufferFormat format{0, 1, 8000}; // unsigned 8-bit: silence is 0x80, not 0
    const unsigned block = format.BlockBytes();
    const unsigned ring = block * 5 / 2;
    SdlAudioSession session{"dummy"};
    boost::intrusive_ptr<ISoundLib> lib = CreateSoundLib();
    boost::intrusive_ptr<SoundBufferSDL20> buffer;
    std::unique_ptr<HeldDevice> held;
};

TEST_F(DirectCallback, WritesSilenceOverStaleBytesWhenItCannotPlay) {
    ASSERT_TRUE(WriteRange(*buffer, 0, CounterSignal(format.index, ring)));
    const std::vector<Uint8> silence(block, 0x80);
    EXPECT_EQ(Call(block), silence) << "stopped";

    ASSERT_EQ(buffer->Play(1), 0);
    for (std::size_t len : {std::size_t{ring}, std::size_t{ring} + 1}) {
        EXPECT_EQ(Call(len), std::vector<Uint8>(len, 0x80)) << "block of " << len << " bytes";
    }
    EXPECT_EQ(CursorOf(*buffer), 0u);
    EXPECT_EQ(buffer->RegionCount(), 1u);
    SoundBufferSDL20::SDL_Callback(buffer.get(), nullptr, static_cast<int>(block));
    Uint8 untouched = 0x11;
    SoundBufferSDL20::SDL_Callback(buffer.get(), &untouched, -1);
    EXPECT_EQ(untouched, 0x11) << "a negative length is no block";
}

TEST_F(DirectCallback, AtVolumeZeroPlaysSilenceYetAdvancesAndRetires) {
    ASSERT_TRUE(WriteRange(*buffer, 0, CounterSignal(format.index, 2 * block)));
    buffer->SetVolume(0);
    ASSERT_EQ(buffer->Play(1), 0);
    EXPECT_EQ(Call(block), std::vector<Uint8>(block, 0x80));
    EXPECT_EQ(Call(block), std::vector<Uint8>(block, 0x80));
    EXPECT_EQ(CursorOf(*buffer), 2 * block);
    EXPECT_EQ(buffer->RegionCount(), 0u);
}

// The steady clock in microseconds, the time base of the block record.
std::int64_t SteadyNow() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TEST_F(DirectCallback, RecordsEachBlockTakenFromTheRingAndNoOther) {
    SoundBlockTiming taken{};
    EXPECT_FALSE(buffer->GetLastBlock(&taken)) << "no block yet";
    EXPECT_FALSE(buffer->GetLastBlock(nullptr));
    ASSERT_TRUE(WriteRange(*buffer, 0, CounterSignal(format.index, 2 * block)));
    Call(block);
    EXPECT_FALSE(buffer->GetLastBlock(&taken)) << "a stopped buffer's block is silence";

    ASSERT_EQ(buffer->Play(1), 0);
    for (unsigned n = 1; n <= 2; ++n) {
        const std::int64_t before = SteadyNow();
        Call(block);
        const std::int64_t after = SteadyNow();
        ASSERT_TRUE(buffer->GetLastBlock(&taken));
        EXPECT_EQ(taken.blocks, n);
        EXPECT_EQ(taken.cursor, n * block);
        EXPECT_GE(taken.takenAt, before);
        EXPECT_LE(taken.takenAt, after);
    }
    // The third block is not written: after its bounded wait it stays silent and unrecorded.
    const SoundBlockTiming last = taken;
    Call(block);
    ASSERT_TRUE(buffer->GetLastBlock(&taken));
    EXPECT_EQ(taken.blocks, last.blocks);
    EXPECT_EQ(taken.cursor, last.cursor);
}

TEST_F(DirectCallback, SetsTheCrossingEventAsTheCursorLeavesEachPart) {
    PlayerEvent* event = PlayerCreateEvent(false, false);
    ASSERT_NE(event, nullptr);
    // Parts of the ring: [0, 1.5 blocks) and [1.5 blocks, 2.5 blocks).
    buffer->SetCrossingEvent(event, block * 3 / 2);
    ASSERT_TRUE(WriteRange(*buffer, 0, CounterSignal(format.index, ring)));
    ASSERT_EQ(buffer->Play(1), 0);
    const struct {
        unsigned len;
        bool set;
    } blocks[] = {
        {block, false},    // to 1 block
        {block, true},     // to 2 blocks: left the first part
        {block / 2, true}, // to the ring's end: left the second
        {block, true},     // waits for bytes not written again: the writer is due
    };
    for (const auto& b : blocks) {
        Call(b.len);
        EXPECT_EQ(PlayerWaitForSingleObject(event, 0) != 0, b.set)
            << "cursor " << CursorOf(*buffer);
    }
    buffer->SetCrossingEvent(nullptr, 0);
    PlayerCloseHandle(event);
}

TEST_F(DirectCallback, AllocatesNothingOnAnyPath) {
    const Bytes signal = CounterSignal(format.index, ring);
    ASSERT_TRUE(WriteRange(*buffer, 0, signal));
    ASSERT_EQ(buffer->Play(1), 0);
    std::vector<Uint8> stream(block);
    const auto call = [&] {
        SoundBufferSDL20::SDL_Callback(buffer.get(), stream.data(), static_cast<int>(block));
    };

    const std::uint64_t before = KelbryTest::ThreadAllocations();
    call(); // full volume: copied
    buffer->SetVolume(50);
    call(); // mixed
    call(); // crosses the ring's end: the first part plays, the second waits out its bound
    buffer->Stop();
    call(); // stopped
    EXPECT_EQ(KelbryTest::ThreadAllocations(), before);
    EXPECT_EQ(buffer->UnderrunBlocks(), 1u);
}

// SDL never calls back without a buffer here; if it did, there would be no format to take silence
// from: zeros over the whole block, and nothing written where there is no block.
TEST(CallbackWithoutBuffer, WritesZerosOverTheWholeBlock) {
    for (int len : {1, 7, 4096}) {
        std::vector<Uint8> stream(static_cast<std::size_t>(len), 0x11);
        const std::uint64_t before = KelbryTest::ThreadAllocations();
        SoundBufferSDL20::SDL_Callback(nullptr, stream.data(), len);
        EXPECT_EQ(KelbryTest::ThreadAllocations(), before);
        EXPECT_EQ(stream, std::vector<Uint8>(static_cast<std::size_t>(len), 0)) << len << " bytes";
    }
    for (int len : {0, -1}) {
        Uint8 untouched = 0x11;
        SoundBufferSDL20::SDL_Callback(nullptr, &untouched, len);
        EXPECT_EQ(untouched, 0x11) << "a length of " << len << " is no block";
    }
    SoundBufferSDL20::SDL_Callback(nullptr, nullptr, 16);
}

} // namespace
} // namespace Kelbry::Player::Test
