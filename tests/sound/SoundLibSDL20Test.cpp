// The sound library and the buffer's operations on SDL's dummy driver: creation and refusals,
// the state of a new buffer, volume, cursor and Lock arguments, and a writer blocked in Lock.
#include <time.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "Player/Renderers/AudioRendererSDL/PlayerDevices.h"
#include "PollUntil.h"
#include "ScopedEnvironment.h"
#include "SdlAudioSession.h"
#include "SoundTestSupport.h"
#include "engine/SDLManager.h"

namespace Kelbry::Player::Test {
namespace {

TEST(SoundLib, EveryCallGivesADistinctLibraryWithOneReference) {
    const auto first = CreateSoundLib();
    const auto second = CreateSoundLib();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->GetRefCount(), 1);
    EXPECT_EQ(second->GetRefCount(), 1);
    EXPECT_NE(dynamic_cast<SoundLibSDL20*>(first.get()), nullptr);
}

TEST(SoundLib, SetCooperativeLevelIgnoresItsArguments) {
    const auto lib = CreateSoundLib();
    int handle = 0;
    EXPECT_EQ(lib->SetCooperativeLevel(nullptr, 0), 0);
    EXPECT_EQ(lib->SetCooperativeLevel(&handle, 7), 0);
}

// SDL's audio subsystem is up while any audio device of the engine's exists, and goes down with
// the last one, so that a host that has dropped every device leaves SDL as it found it.
TEST(SoundLib, SdlAudioGoesDownWithTheLastDevice) {
    ASSERT_EQ(SDLManager::Get()->DeviceCount(), 0);
    ScopedEnvironment environment;
    environment.Set("SDL_AUDIODRIVER", "dummy");
    ASSERT_EQ(SDLManager::Get()->OnAudioDeviceCreate(), 0);
    ASSERT_EQ(SDLManager::Get()->OnAudioDeviceCreate(), 0);
    EXPECT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    SDLManager::Get()->OnAudioDeviceDestroy();
    EXPECT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0u) << "one device is left";
    SDLManager::Get()->OnAudioDeviceDestroy();
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

class DummyDevice : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(session.IsUp()); }

    SdlAudioSession session{"dummy"};
    boost::intrusive_ptr<ISoundLib> lib = CreateSoundLib();
};

TEST_F(DummyDevice, NullDescriptionsAreRefused) {
    EXPECT_FALSE(lib->CreateSoundBuffer(nullptr));
    const SoundBufferDesc noFormat{1, 1000, nullptr};
    EXPECT_FALSE(lib->CreateSoundBuffer(&noFormat));
}

struct FormatCase {
    const char* name;
    std::int32_t index;
    std::uint16_t channels;
    std::uint32_t rate;
    bool opens;
};

void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.name;
}

class Formats : public DummyDevice, public ::testing::WithParamInterface<FormatCase> {};

// SDL would open the refused ones with its own substitutes (signed 16-bit, its default rate or
// channel count) and the bytes would play as noise: they must not get a buffer.
TEST_P(Formats, OpenOnlyWhatPlaysAsGiven) {
    const FormatCase& c = GetParam();
    const SoundFormatDesc format = MakeFormatDesc(c.index, c.channels, c.rate, 16);
    const SoundBufferDesc desc{1, 44100, &format};
    const auto buffer = lib->CreateSoundBuffer(&desc);
    EXPECT_EQ(static_cast<bool>(buffer), c.opens);
    if (buffer) {
        EXPECT_EQ(buffer->GetRefCount(), 1);
    }
}

const FormatCase FormatCases[] = {
    {"IndexMinus1", -1, 2, 44100, false},
    {"Index4", 4, 2, 44100, false},
    {"Rate0", 1, 2, 0, false},
    {"RateBeyondInt", 1, 2, 0x80000000u, false},
    {"Channels0", 1, 0, 44100, false},
    {"Channels9", 1, 9, 44100, false},
    {"Channels257", 1, 257, 44100, false}, // its low byte alone would read as mono
    {"U8Mono", 0, 1, 11025, true},
    {"S16Stereo", 1, 2, 44100, true},
    {"S32Three", 2, 3, 48000, true},
    {"F32Eight", 3, 8, 96000, true},
    {"Rate1", 1, 1, 1, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, Formats, ::testing::ValuesIn(FormatCases),
                         [](const auto& info) { return std::string(info.param.name); });

class NewBuffer : public DummyDevice, public ::testing::WithParamInterface<BufferFormat> {};

TEST_P(NewBuffer, IsStoppedAtZeroFullVolumeAndSilent) {
    const BufferFormat f = GetParam();
    const unsigned bytes = static_cast<unsigned>(f.FrameBytes()) * 1001;
    const auto buffer = CreateBuffer(*lib, f, bytes);
    ASSERT_TRUE(buffer);
    EXPECT_TRUE(buffer->IsOpen());
    EXPECT_FALSE(buffer->IsPlaying());
    EXPECT_EQ(CursorOf(*buffer), 0u);
    EXPECT_EQ(buffer->MixVolume(), SDL_MIX_MAXVOLUME);
    EXPECT_EQ(buffer->RegionCount(), 0u);

    void* data = nullptr;
    unsigned locked = 0;
    ASSERT_EQ(buffer->Lock(0, bytes, &data, &locked), 0);
    const auto* ring = static_cast<const unsigned char*>(data);
    EXPECT_EQ(std::vector<unsigned char>(ring, ring + bytes),
              std::vector<unsigned char>(bytes, f.Silence()));
}

const BufferFormat AllFormats[] = {
    {0, 1, 11025},
    {1, 2, 44100},
    {2, 6, 48000},
    {3, 8, 22050},
};

INSTANTIATE_TEST_SUITE_P(AllFormats, NewBuffer, ::testing::ValuesIn(AllFormats),
                         [](const auto& info) { return Name(info.param); });

TEST(SoundBufferBlock, IsAPowerOfTwoNearTheDurationWithinAQuarterOfTheRing) {
    const struct {
        std::uint32_t rate;
        std::int64_t duration; // microseconds, 0 for the default
        unsigned frames;
    } cases[] = {
        // The default: 1024 frames, fewer where that would exceed 1/8 s, more where it would last
        // less than 23 ms.
        {1, 0, 1},
        {16, 0, 2},
        {1000, 0, 64},
        {8191, 0, 512},
        {8192, 0, 1024},
        {44100, 0, 1024},
        {48000, 0, 1024},
        {66149, 0, 1024},
        {66150, 0, 2048},
        {96000, 0, 2048},
        {192000, 0, 4096},
        {768000, 0, 16384},
        // A chosen duration: the nearest power of two, within 1/4 s and SDL's 16-bit count.
        {44100, 5000, 256},
        {44100, 23220, 1024},
        {44100, 100000, 4096},
        {44100, 200000, 8192},
        {44100, 250000, 8192},
        {192000, 5000, 1024},
        {192000, 200000, 32768},
        {8000, 250000, 1024},
        {1000, 1000, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SoundBufferSDL20::BlockFramesFor(c.rate, c.duration), c.frames)
            << c.rate << " Hz, " << c.duration << " us";
    }
}

TEST_F(DummyDevice, ChosenBlockDurationReachesTheDeviceAndItsLatency) {
    auto* timing = dynamic_cast<ISoundLibTiming*>(lib.get());
    ASSERT_NE(timing, nullptr);
    EXPECT_FALSE(timing->SetBlockDuration(ISoundLibTiming::MinBlockDuration - 1));
    EXPECT_FALSE(timing->SetBlockDuration(ISoundLibTiming::MaxBlockDuration + 1));
    EXPECT_EQ(timing->GetBlockDuration(), 0);
    ASSERT_TRUE(timing->SetBlockDuration(100000));
    auto chosen = CreateBuffer(*lib, {1, 2, 44100}, 176400);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->GetBlockFrames(), 4096u);
    EXPECT_EQ(chosen->GetBlockDuration(), 4096LL * 1000000 / 44100);
    // The dummy driver takes a block at once: only the block itself is in flight.
    EXPECT_EQ(chosen->GetOutputLatency(), chosen->GetBlockDuration());
    chosen.reset();
    ASSERT_TRUE(timing->SetBlockDuration(0));
    const auto standard = CreateBuffer(*lib, {1, 2, 44100}, 176400);
    ASSERT_TRUE(standard);
    EXPECT_EQ(standard->GetBlockFrames(), 1024u);
}

TEST(SoundBufferLatency, CountsWhatTheDriverQueues) {
    const std::int64_t block = 23219;
    const struct {
        const char* driver;
        const char* pulseLatencyMs;
        std::int64_t queued;
    } cases[] =
        {
            {"disk", nullptr, 0},           {"dummy", "200", 0},
            {"pulseaudio", nullptr, block}, {"pulseaudio", "200", 200000},
            {"pulseaudio", "5", block}, // never less than the block SDL asked for
            {"pulseaudio", "lots", block},  {"pulseaudio", "", block},
            {"alsa", "200", block},         {nullptr, nullptr, block},
        };
    for (const auto& c : cases) {
        EXPECT_EQ(SoundBufferSDL20::DriverQueueFor(c.driver, c.pulseLatencyMs, block), c.queued)
            << (c.driver ? c.driver : "no driver") << ", "
            << (c.pulseLatencyMs ? c.pulseLatencyMs : "unset");
    }
}

TEST_F(DummyDevice, BufferOpensWithItsBlockSize) {
    const auto buffer = CreateBuffer(*lib, {1, 1, 1000}, 2000);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->BlockFrames(), 64u);
}

TEST_F(DummyDevice, SetVolumeMapsPercentToMixLevel) {
    const auto buffer = CreateBuffer(*lib, {1, 2, 44100}, 4000);
    ASSERT_TRUE(buffer);
    const struct {
        int volume;
        int level;
    } cases[] = {{0, 0},     {1, 1},     {50, 64}, {75, 96},       {99, 126},
                 {100, 128}, {101, 128}, {-1, 0},  {1000000, 128}, {-1000000, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(buffer->SetVolume(c.volume), 0);
        EXPECT_EQ(buffer->MixVolume(), c.level) << "volume " << c.volume;
    }
    for (int volume = 0; volume <= 100; ++volume) {
        buffer->SetVolume(volume);
        EXPECT_EQ(buffer->MixVolume(), volume * 128 / 100) << "volume " << volume;
    }
}

TEST_F(DummyDevice, SetCurrentPositionStaysInsideTheRing) {
    constexpr unsigned bytes = 4000;
    const auto buffer = CreateBuffer(*lib, {1, 2, 44100}, bytes);
    ASSERT_TRUE(buffer);
    buffer->SetCurrentPosition(bytes - 1);
    EXPECT_EQ(CursorOf(*buffer), bytes - 1);
    buffer->SetCurrentPosition(bytes);
    EXPECT_EQ(CursorOf(*buffer), bytes - 1);
    buffer->SetCurrentPosition(~0u);
    EXPECT_EQ(CursorOf(*buffer), bytes - 1);
    buffer->SetCurrentPosition(0);
    EXPECT_EQ(CursorOf(*buffer), 0u);
    EXPECT_EQ(buffer->GetCurrentPosition(nullptr), 1);
}

TEST_F(DummyDevice, LockRefusesBadArgumentsAndRecordsNothing) {
    constexpr unsigned bytes = 4000;
    const auto buffer = CreateBuffer(*lib, {1, 2, 44100}, bytes);
    ASSERT_TRUE(buffer);
    void* data = nullptr;
    unsigned locked = 0;
    const struct {
        const char* name;
        unsigned offset;
        unsigned length;
        void** data;
        unsigned* locked;
    } refused[] = {
        {"null data", 0, 10, nullptr, &locked},
        {"null length", 0, 10, &data, nullptr},
        {"one byte beyond", 1, bytes, &data, &locked},
        {"offset beyond", bytes + 1, 0, &data, &locked},
        {"wraps 32 bits", 0xFFFFFFF0u, 0x20u, &data, &locked},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(buffer->Lock(c.offset, c.length, c.data, c.locked), 1) << c.name;
        EXPECT_EQ(buffer->RegionCount(), 0u) << c.name;
    }
    EXPECT_EQ(buffer->Lock(0, bytes, &data, &locked), 0);
    EXPECT_EQ(locked, bytes);
    EXPECT_EQ(buffer->RegionCount(), 1u);
}

TEST_F(DummyDevice, UnlockOfAnythingButALockedRangeReturnsZero) {
    constexpr unsigned bytes = 4000;
    const auto buffer = CreateBuffer(*lib, {1, 2, 44100}, bytes);
    ASSERT_TRUE(buffer);
    void* data = nullptr;
    unsigned locked = 0;
    ASSERT_EQ(buffer->Lock(0, 100, &data, &locked), 0);
    int elsewhere = 0;
    EXPECT_EQ(buffer->Unlock(nullptr, 100), 0);
    EXPECT_EQ(buffer->Unlock(&elsewhere, 100), 0);
    EXPECT_EQ(buffer->Unlock(static_cast<unsigned char*>(data) + 3900, 0xFFFFFFFFu), 0);
    EXPECT_EQ(buffer->Unlock(data, 99), 0);
    EXPECT_EQ(buffer->Unlock(data, 100), 0);
    EXPECT_EQ(buffer->RegionCount(), 1u);
}

TEST_F(DummyDevice, ResetBufferWakesAWriterBlockedBehindALockedRegion) {
    constexpr unsigned bytes = 4000;
    const auto buffer = CreateBuffer(*lib, {1, 2, 44100}, bytes);
    ASSERT_TRUE(buffer);
    void* first = nullptr;
    unsigned locked = 0;
    ASSERT_EQ(buffer->Lock(0, bytes / 2, &first, &locked), 0);
    EXPECT_FALSE(buffer->CanLock(bytes / 4, bytes / 2));
    EXPECT_TRUE(buffer->CanLock(bytes / 2, bytes / 2)) << "touching ranges do not overlap";
    EXPECT_FALSE(buffer->CanLock(bytes / 2, bytes / 2 + 1)) << "beyond the ring";

    auto writer = std::async(std::launch::async, [&] {
        void* data = nullptr;
        unsigned length = 0;
        return buffer->Lock(bytes / 4, bytes / 2, &data, &length);
    });
    EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "Lock must wait while a locked region overlaps its range";
    buffer->ResetBuffer();
    if (writer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "ResetBuffer did not wake the writer";
        buffer->Stop(); // wakes every wait on the regions
    }
    EXPECT_EQ(writer.get(), 0);
    EXPECT_EQ(buffer->RegionCount(), 1u) << "only the writer's new region is recorded";
    EXPECT_EQ(buffer->Unlock(first, locked), 0) << "the forgotten region matches nothing";
    EXPECT_EQ(buffer->RegionCount(), 1u);
}

// CPU time of the calling thread, in seconds.
double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// What frees the range a writer waits for, which a locked region overlaps.
struct WriterRelease {
    const char* name;
    bool playing; // an unlocked region stays recorded until the device has played it out
    void (*release)(SoundBufferSDL20& buffer, void* data, unsigned length);
};

void PrintTo(const WriterRelease& c, std::ostream* out) {
    *out << c.name;
}

class WriterBehindALockedRegion : public DummyDevice,
                                  public ::testing::WithParamInterface<WriterRelease> {};

// The writer sleeps while it waits and goes on once its range is free: a wait that polled the
// list would burn a core for as long as the device takes to play the range out.
TEST_P(WriterBehindALockedRegion, SleepsInLockUntilTheRangeIsFree) {
    const WriterRelease& c = GetParam();
    const BufferFormat f{1, 1, 8000};
    const unsigned half = f.BlockBytes() * 4;
    const auto buffer = CreateBuffer(*lib, f, 2 * half);
    ASSERT_TRUE(buffer);
    void* first = nullptr;
    unsigned locked = 0;
    ASSERT_EQ(buffer->Lock(0, half, &first, &locked), 0);
    if (c.playing) {
        ASSERT_EQ(buffer->Play(1), 0);
    }

    struct Wait {
        int result;
        double cpuSeconds;
        double wallSeconds;
    };
    std::atomic<bool> locking{false};
    auto writer = std::async(std::launch::async, [&] {
        void* data = nullptr;
        unsigned length = 0;
        const auto wallStart = std::chrono::steady_clock::now();
        const double cpuStart = ThreadCpuSeconds();
        locking.store(true);
        const int result = buffer->Lock(0, half, &data, &length);
        const double cpu = ThreadCpuSeconds() - cpuStart;
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wallStart;
        return Wait{result, cpu, wall.count()};
    });
    EXPECT_TRUE(PollUntil([&] { return locking.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "Lock must wait while a locked region overlaps its range";
    c.release(*buffer, first, locked);
    if (writer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << c.name << " did not wake the writer";
        buffer->ResetBuffer(); // forgets the region, which frees the range,
        buffer->Stop();        // and wakes every wait on the regions to look again
    }
    const Wait wait = writer.get();
    EXPECT_EQ(wait.result, 0);
    // A resource check, not a timing one: a spinning wait would use a whole core.
    EXPECT_LT(wait.cpuSeconds, 0.25 * wait.wallSeconds)
        << wait.cpuSeconds << " s of CPU in " << wait.wallSeconds << " s";
    EXPECT_EQ(buffer->RegionCount(), 1u) << "only the writer's region is recorded";
}

const WriterRelease WriterReleases[] = {
    {"UnlockAndPlayOut", true,
     [](SoundBufferSDL20& buffer, void* data, unsigned length) { buffer.Unlock(data, length); }},
    {"ResetBufferStopped", false,
     [](SoundBufferSDL20& buffer, void*, unsigned) { buffer.ResetBuffer(); }},
    {"ResetBufferPlaying", true,
     [](SoundBufferSDL20& buffer, void*, unsigned) { buffer.ResetBuffer(); }},
};

INSTANTIATE_TEST_SUITE_P(By, WriterBehindALockedRegion, ::testing::ValuesIn(WriterReleases),
                         [](const auto& info) { return std::string(info.param.name); });

// SDL's dummy driver has one device: a second buffer is refused, and neither the refusal nor the
// refused buffer's teardown touches the first one's device, whose callback runs on.
TEST_F(DummyDevice, SecondBufferIsRefusedWhileTheFirstPlaysOn) {
    const BufferFormat f{1, 1, 8000};
    const unsigned ring = f.BlockBytes() * 8;
    const auto first = CreateBuffer(*lib, f, ring);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->Play(1), 0);
    // Starved: each block waits its bound and counts an underrun while the device runs.
    ASSERT_TRUE(PollUntil([&] { return first->UnderrunBlocks() >= 1; }));

    EXPECT_FALSE(CreateBuffer(*lib, f, ring));
    const auto underruns = first->UnderrunBlocks();
    ASSERT_TRUE(PollUntil([&] { return first->UnderrunBlocks() > underruns; }))
        << "the first buffer's callback stopped running";
    ASSERT_TRUE(WriteRange(*first, 0, CounterSignal(f.index, f.BlockBytes() * 2)));
    EXPECT_TRUE(PollUntil([&] { return first->RegionCount() == 0; }))
        << "the first buffer's data was not played";
    EXPECT_TRUE(first->IsPlaying());
}

} // namespace
} // namespace Kelbry::Player::Test
