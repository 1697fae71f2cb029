// The renderer against a sound library without a device: entry points, stream set-up, the fill
// with its stamps and leftover, and the clock, driven step by step.
#include <cstring>
#include <limits>
#include <ostream>

#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

#include "../../Player/Renderers/AudioRendererSDL/AudioOutputDevice.h"
#include "../../Player/Renderers/AudioRendererSDL/AudioRendererSDL.h"
#include "../../Player/Renderers/AudioRendererSDL/DeviceAudioError.h"
#include "../../Player/Renderers/AudioRendererSDL/SampleTime.h"
#include "../../engine/RefCounted.h"
#include "../../engine/SDLManager.h"
#include "../support/PollUntil.h"
#include "FakeSoundLib.h"
#include "TestStream.h"

using namespace Kelbry;
using namespace Kelbry::Player;
using namespace KelbryTest;

namespace {

class RendererUnit : public ::testing::Test {
protected:
    void SetUp() override { FakeSound() = FakeSoundLibControl(); }
    void TearDown() override { FakeSound() = FakeSoundLibControl(); }

    boost::intrusive_ptr<AudioRendererSDL> MakeRenderer() {
        return boost::intrusive_ptr<AudioRendererSDL>(new AudioRendererSDL());
    }
    FakeSoundBuffer& Buffer() { return *FakeSound().lastBuffer; }
};

// A chunk whose every property the test chooses, including ones no real decoder would report.
class OddChunk final : public RefCounted<Proc::IDataAudio> {
public:
    OddChunk(std::uint32_t rate, std::int32_t index, std::int32_t bits, std::uint8_t channels,
             std::uint32_t samples, bool withPlane = true)
        : rate(rate), samples(samples), sampleFormat{index, bits}, layout{channels},
          bytes(4096, 7), planes{withPlane ? bytes.data() : nullptr} {}
    std::uint32_t GetSampleRate() const override { return rate; }
    std::uint32_t GetSampleCount() const override { return samples; }
    Proc::AudioDataFormat GetFormat() const override { return {rate, &sampleFormat, &layout}; }
    unsigned char* const* GetPlanes() const override { return planes; }

private:
    std::uint32_t rate, samples;
    Proc::AudioSampleFormat sampleFormat;
    Proc::AudioChannelLayout layout;
    std::vector<unsigned char> bytes;
    unsigned char* planes[1];
};

// Serves a fixed list of chunks, then nothing.
class ListProvider : public IAudioDataProvider {
public:
    std::vector<boost::intrusive_ptr<Proc::IDataAudio>> chunks;
    std::size_t next = 0;
    boost::intrusive_ptr<Proc::IDataAudio> ReadAudio() override {
        return next < chunks.size() ? chunks[next++] : nullptr;
    }
};

TEST_F(RendererUnit, NewDeviceCountsOneReferenceEachAndSharesOneRenderer) {
    const int devicesBefore = SDLManager::Get()->DeviceCount();
    {
        boost::intrusive_ptr<IAudioOutputDevice> device = CreateAudioOutputDevice();
        EXPECT_EQ(device->GetRefCount(), 1);
        boost::intrusive_ptr<IAudioRenderer> renderer = device->GetRenderer();
        EXPECT_EQ(renderer->GetRefCount(), 2); // the device's and ours
        boost::intrusive_ptr<IAudioRendererControl> control = device->GetControl();
        EXPECT_EQ(renderer->GetRefCount(), 3);
        EXPECT_EQ(dynamic_cast<AudioRendererSDL*>(renderer.get()),
                  dynamic_cast<AudioRendererSDL*>(control.get()));
        EXPECT_EQ(control->GetVolume(), 100);
        EXPECT_FALSE(renderer->IsPlaying());
        EXPECT_EQ(renderer->GetCurrentPosition(), 0);
        EXPECT_TRUE(renderer->Start()); // no stream: nothing starts
        EXPECT_FALSE(renderer->IsPlaying());

        device.reset(); // the renderer lives on through its interfaces
        EXPECT_EQ(renderer->GetRefCount(), 2);
        // Counted once the subsystem's start has returned, which the constructor waits for
        // only a bound.
        EXPECT_TRUE(Player::Test::PollUntil([&] {
            return SDLManager::Get()->DeviceCount() == devicesBefore + 1;
        })) << SDLManager::Get()->DeviceCount();
    }
    // The release waits a bound for SDL's subsystem to stop, which a loaded machine may pass:
    // the use is withdrawn by then or soon after.
    EXPECT_TRUE(Player::Test::PollUntil([&] {
        return SDLManager::Get()->DeviceCount() == devicesBefore;
    })) << SDLManager::Get()->DeviceCount();
}

TEST_F(RendererUnit, NoSoundLibraryThrowsDeviceAudioErrorWithItsTagsAndLeavesNothing) {
    FakeSound().failCreateLib = true;
    const int devicesBefore = SDLManager::Get()->DeviceCount();
    try {
        CreateAudioOutputDevice();
        FAIL() << "no exception";
    } catch (const DeviceAudioError& error) {
        const std::string* description = boost::get_error_info<ErrorDescription>(error);
        const std::string* method = boost::get_error_info<PlayerException::MethodName>(error);
        ASSERT_TRUE(description && method);
        EXPECT_EQ(*description, "CreateSoundLib FAILED");
        EXPECT_EQ(*method, "AudioRendererSDL::AudioRendererSDL()");
        EXPECT_NE(boost::get_error_info<ErrorCallStack>(error), nullptr);
        EXPECT_EQ(*boost::get_error_info<boost::throw_line>(error), 81);
        EXPECT_STREQ(*boost::get_error_info<boost::throw_function>(error),
                     "Kelbry::Player::AudioRendererSDL::AudioRendererSDL()");
        EXPECT_NE(
            std::string(*boost::get_error_info<boost::throw_file>(error)).find("AudioRendererSDL"),
            std::string::npos);
        // Catchable through every base as well.
        EXPECT_NE(dynamic_cast<const Proc::ProcException*>(&error), nullptr);
        EXPECT_NE(dynamic_cast<const boost::exception*>(&error), nullptr);
    }
    // A start still under way when the constructor gave up withdraws its use once it returns.
    EXPECT_TRUE(Player::Test::PollUntil([&] {
        return SDLManager::Get()->DeviceCount() == devicesBefore;
    })) << SDLManager::Get()->DeviceCount();
}

struct RecordCase {
    const char* name;
    std::uint32_t rate;
    std::int32_t index;
    std::int32_t bits;
    std::uint8_t channels;
    bool accepted;
    std::uint32_t bytesPerSecond; // when accepted
    std::uint16_t blockAlign;
};

// Test names and failure messages show the case, not its bytes.
void PrintTo(const RecordCase& c, std::ostream* out) {
    *out << c.name << " (" << c.rate << " Hz, format " << c.index << ", " << c.bits << " bits, "
         << unsigned(c.channels) << " ch: " << (c.accepted ? "accepted" : "refused") << ")";
}

class InitializeRecords : public RendererUnit, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(InitializeRecords, DescribeTheFirstChunkOrRefuseIt) {
    const RecordCase& c = GetParam();
    auto renderer = MakeRenderer();
    ListProvider provider;
    provider.chunks.push_back(new OddChunk(c.rate, c.index, c.bits, c.channels, 1024));
    RecordingListener listener;
    EXPECT_EQ(renderer->Initialize(&provider, &listener), c.accepted);
    if (!c.accepted) {
        EXPECT_EQ(FakeSound().buffersCreated, 0);
        EXPECT_FALSE(renderer->IsPlaying());
        renderer->Start();
        EXPECT_FALSE(renderer->HasThread());
        EXPECT_EQ(renderer->GetCurPlayTime(false), 0);
        return;
    }
    const SoundFormatDesc& f = FakeSound().lastFormat;
    SoundFormatDesc expected;
    std::memset(&expected, 0, sizeof expected);
    expected.sampleFormat = c.index;
    expected.channels = c.channels;
    expected.sampleRate = c.rate;
    expected.bytesPerSecond = c.bytesPerSecond;
    expected.blockAlign = c.blockAlign;
    expected.bitsPerSample = std::uint16_t(c.bits);
    EXPECT_EQ(std::memcmp(&f, &expected, sizeof f), 0);
    EXPECT_EQ(FakeSound().lastDesc.flags, 1u);
    EXPECT_EQ(FakeSound().lastDesc.bufferBytes, c.bytesPerSecond);
    EXPECT_EQ(Buffer().volume, 100);
    EXPECT_FALSE(Buffer().playing);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, InitializeRecords,
    ::testing::Values(RecordCase{"s16_stereo_44100", 44100, 1, 16, 2, true, 176400, 4},
                      RecordCase{"s32_8ch_192000", 192000, 2, 32, 8, true, 6144000, 32},
                      RecordCase{"f32_mono_1000", 1000, 3, 32, 1, true, 4000, 4},
                      RecordCase{"u8_mono_11025", 11025, 0, 8, 1, true, 11025, 1},
                      RecordCase{"rate_0", 0, 1, 16, 2, false, 0, 0},
                      RecordCase{"rate_below_floor", 999, 1, 16, 2, false, 0, 0},
                      RecordCase{"rate_above_ceiling", 768001, 1, 16, 2, false, 0, 0},
                      RecordCase{"no_channels", 44100, 1, 16, 0, false, 0, 0},
                      RecordCase{"nine_channels", 44100, 1, 16, 9, false, 0, 0},
                      RecordCase{"index_minus_1", 44100, -1, 16, 2, false, 0, 0},
                      RecordCase{"index_4", 44100, 4, 16, 2, false, 0, 0},
                      RecordCase{"bits_0", 44100, 1, 0, 2, false, 0, 0},
                      RecordCase{"bits_4", 44100, 0, 4, 2, false, 0, 0},
                      RecordCase{"bits_24_as_s32", 44100, 2, 24, 2, false, 0, 0},
                      RecordCase{"bits_64_as_f32", 44100, 3, 64, 2, false, 0, 0}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

TEST_F(RendererUnit, InitializeRefusesNullArgumentsAndAFailedDevice) {
    auto renderer = MakeRenderer();
    StreamProvider provider({44100, 1, 2}, 44100, {1024});
    RecordingListener listener;
    EXPECT_FALSE(renderer->Initialize(nullptr, &listener));
    EXPECT_FALSE(renderer->Initialize(&provider, nullptr));
    EXPECT_FALSE(renderer->Initialize(nullptr, nullptr));
    EXPECT_EQ(provider.Calls(), 0);

    FakeSound().failCreateBuffer = true;
    EXPECT_FALSE(renderer->Initialize(&provider, &listener));
    EXPECT_FALSE(renderer->IsPlaying());
    FakeSound().failCreateBuffer = false;
    EXPECT_TRUE(renderer->Initialize(&provider, &listener));

    StreamProvider empty({44100, 1, 2}, 0, {1024});
    EXPECT_FALSE(renderer->Initialize(&empty, &listener));
    EXPECT_FALSE(renderer->IsPlaying());
}

// The classic stream: 16-bit stereo at 44 100 Hz in chunks of 1024 frames (4096 bytes).
TEST_F(RendererUnit, FillsHalvesWithLeftoverAndStampsThem) {
    auto renderer = MakeRenderer();
    StreamProvider provider({44100, 1, 2}, 44100 * 10, {1024});
    RecordingListener listener;
    ASSERT_TRUE(renderer->Initialize(&provider, &listener));
    ASSERT_EQ(renderer->HalfBytes(AudioRendererSDL::FirstHalf), 88200u);

    EXPECT_TRUE(renderer->FillSoundBuffer(AudioRendererSDL::FirstHalf));
    // The held first chunk and 21 more, whole, then 2184 bytes of the 23rd.
    EXPECT_EQ(provider.Calls(), 22);
    FakeSoundBuffer& ring = Buffer();
    for (unsigned i = 0; i < 88200; ++i) {
        ASSERT_EQ(ring.ring[i], StreamByte(i)) << i;
    }
    ring.playing = true;
    ring.cursor = 0;
    EXPECT_EQ(renderer->GetCurPlayTime(true), 1); // 23 220 − 23 219
    ring.cursor = 44100;
    EXPECT_EQ(renderer->GetCurPlayTime(true), 250001);

    EXPECT_TRUE(renderer->FillSoundBuffer(AudioRendererSDL::SecondHalf));
    for (unsigned i = 0; i < 88200; ++i) {
        ASSERT_EQ(ring.ring[88200 + i], StreamByte(88200 + i)) << i;
    }
    ring.cursor = 88200;
    EXPECT_EQ(renderer->GetCurPlayTime(true), 500000);
    EXPECT_TRUE(renderer->FillSoundBuffer(AudioRendererSDL::FirstHalf));
    ring.cursor = 0;
    EXPECT_EQ(renderer->GetCurPlayTime(true), 1000000);
    // Each fill locked and unlocked exactly its half.
    ASSERT_EQ(ring.locks.size(), 3u);
    EXPECT_EQ(ring.locks[1].offset, 88200u);
    EXPECT_EQ(ring.locks[1].length, 88200u);
    ASSERT_EQ(ring.unlocks.size(), 3u);
    EXPECT_EQ(ring.unlocks[1].offset, 88200u);
}

TEST_F(RendererUnit, ChunkLargerThanAHalfSpansFillsWithoutAskingTheProvider) {
    auto renderer = MakeRenderer();
    // 3 halves in one chunk, then nothing.
    StreamProvider provider({44100, 1, 2}, 3 * 22050, {3 * 22050});
    RecordingListener listener;
    ASSERT_TRUE(renderer->Initialize(&provider, &listener));
    EXPECT_TRUE(renderer->FillSoundBuffer(AudioRendererSDL::FirstHalf));
    EXPECT_TRUE(renderer->FillSoundBuffer(AudioRendererSDL::SecondHalf));
    const int calls = provider.Calls();
    EXPECT_TRUE(renderer->FillSoundBuffer(AudioRendererSDL::FirstHalf));
    EXPECT_EQ(provider.Calls(), calls);
    for (unsigned i = 0; i < 88200; ++i) {
        ASSERT_EQ(Buffer().ring[i], StreamByte(2 * 88200 + i)) << i;
    }
    // The stream is used up: the next fill is silence and reports no progress.
    EXPECT_FALSE(renderer->FillSoundBuffer(AudioRendererSDL::SecondHalf));
    for (unsigned i = 88200; i < 176400; ++i) {
        ASSERT_EQ(Buffer().ring[i], 0) << i;
    }
}

// Odd rates leave halves that must still be whole frames, and the second half takes the rest.
struct HalfCase {
    Format format;
    unsigned firstHalf;
    unsigned secondHalf;
};

void PrintTo(const HalfCase& c, std::ostream* out) {
    *out << c.format.Name();
}

class OddHalves : public RendererUnit, public ::testing::WithParamInterface<HalfCase> {};

TEST_P(OddHalves, CoverTheRingInWholeFramesAndPlaySilenceOfTheFormat) {
    const HalfCase& c = GetParam();
    auto renderer = MakeRenderer();
    // Exactly one frame less than a second, so the second fill ends in silence.
    StreamProvider provider(c.format, c.format.rate - 1, {100});
    RecordingListener listener;
    ASSERT_TRUE(renderer->Initialize(&provider, &listener));
    EXPECT_EQ(renderer->HalfBytes(AudioRendererSDL::FirstHalf), c.firstHalf);
    EXPECT_EQ(renderer->HalfBytes(AudioRendererSDL::SecondHalf), c.secondHalf);
    EXPECT_EQ(c.firstHalf % c.format.FrameBytes(), 0u);
    renderer->FillSoundBuffer(AudioRendererSDL::FirstHalf);
    renderer->FillSoundBuffer(AudioRendererSDL::SecondHalf);
    FakeSoundBuffer& ring = Buffer();
    ASSERT_EQ(ring.locks.size(), 2u);
    EXPECT_EQ(ring.locks[1].offset, c.firstHalf);
    EXPECT_EQ(ring.locks[1].offset + ring.locks[1].length, c.format.rate * c.format.FrameBytes());
    const std::size_t dataBytes = std::size_t(c.format.rate - 1) * c.format.FrameBytes();
    for (std::size_t i = 0; i < dataBytes; ++i) {
        ASSERT_EQ(ring.ring[i], StreamByte(i)) << i;
    }
    for (std::size_t i = dataBytes; i < ring.ring.size(); ++i) {
        ASSERT_EQ(ring.ring[i], c.format.Silence()) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Rings, OddHalves,
                         ::testing::Values(HalfCase{{11025, 0, 1}, 5512, 5513},
                                           HalfCase{{11025, 1, 2}, 22048, 22052},
                                           HalfCase{{22050, 2, 6}, 264600, 264600},
                                           HalfCase{{1001, 3, 8}, 16000, 16032}));

// The clock takes the cursor's half from the same whole-frame boundary the fills use, which lies
// below the ring's middle at an odd rate. Once the first half holds the next second, a cursor at
// that boundary, read as in the first half, would put the clock a second ahead, and the clock
// never runs back. The cursor is read in the order it plays.
TEST_P(OddHalves, ClockSplitsTheHalvesWhereTheFillsDo) {
    const HalfCase& c = GetParam();
    const unsigned frame = c.format.FrameBytes();
    const unsigned ringBytes = c.firstHalf + c.secondHalf;
    const unsigned halfFrames = c.firstHalf / frame;
    auto renderer = MakeRenderer();
    StreamProvider provider(c.format, c.format.rate * 3, {100});
    RecordingListener listener;
    ASSERT_TRUE(renderer->Initialize(&provider, &listener));
    FakeSoundBuffer& ring = Buffer();
    ring.playing = true;
    const auto readAt = [&](unsigned cursor, unsigned streamFrame) {
        ring.cursor = cursor;
        const double expected = double(streamFrame) * 1e6 / c.format.rate;
        // The stamps round to the microsecond; a half taken wrongly is a second out.
        EXPECT_NEAR(double(renderer->GetCurrentPosition()), expected, 2.0)
            << "cursor " << cursor << ", stream frame " << streamFrame;
    };

    renderer->FillSoundBuffer(AudioRendererSDL::FirstHalf);
    renderer->FillSoundBuffer(AudioRendererSDL::SecondHalf);
    readAt(c.firstHalf - frame, halfFrames - 1);
    readAt(c.firstHalf, halfFrames);
    // The first half played out and is refilled with the next second.
    renderer->FillSoundBuffer(AudioRendererSDL::FirstHalf);
    readAt(c.firstHalf, halfFrames);
    readAt(c.firstHalf + frame, halfFrames + 1);
    readAt(ringBytes - frame, c.format.rate - 1);
    readAt(0, c.format.rate);
    readAt(c.firstHalf - frame, c.format.rate + halfFrames - 1);
}

TEST_F(RendererUnit, BadChunksAreSkippedWithoutReadingPastTheirData) {
    auto renderer = MakeRenderer();
    ListProvider provider;
    provider.chunks.push_back(new OddChunk(44100, 1, 16, 2, 1024)); // the stream's format
    // Byte size beyond 32 bits, but only 4096 bytes behind the plane.
    provider.chunks.push_back(new OddChunk(44100, 1, 16, 2, 0x40000000));
    provider.chunks.push_back(new OddChunk(44100, 1, 16, 2, 1024, false)); // no plane
    provider.chunks.push_back(new OddChunk(48000, 1, 16, 2, 1024));        // another rate
    provider.chunks.push_back(new OddChunk(0, 1, 16, 2, 1024));            // no rate at all
    provider.chunks.push_back(new OddChunk(44100, 3, 32, 1, 1024));        // another format
    provider.chunks.push_back(new OddChunk(44100, 1, 16, 2, 1024));
    RecordingListener listener;
    ASSERT_TRUE(renderer->Initialize(&provider, &listener));
    EXPECT_TRUE(renderer->FillSoundBuffer(AudioRendererSDL::FirstHalf));
    EXPECT_EQ(renderer->SkippedChunks(), 3u);
    // Two good chunks of 4096 bytes of 7s, then silence.
    const auto& ring = Buffer().ring;
    for (std::size_t i = 0; i < 88200; ++i) {
        ASSERT_EQ(ring[i], i < 8192 ? 7 : 0) << i;
    }
    Buffer().playing = true;
    Buffer().cursor = 88199;
    const long long clock = renderer->GetCurPlayTime(true);
    EXPECT_GE(clock, 0);
    EXPECT_LT(clock, 1000000); // finite, and within the second decoded
}

// Chunks in another format count neither towards the clock nor towards the end of the data, and
// the first of each run of them leaves its reason for LastFailure.
TEST_F(RendererUnit, ChunksInAnotherFormatAreNotCountedAndTheirRunIsNamed) {
    auto renderer = MakeRenderer();
    ListProvider provider;
    provider.chunks.push_back(new OddChunk(44100, 1, 16, 2, 1024));
    provider.chunks.push_back(new OddChunk(48000, 3, 32, 1, 1024)); // a run of two
    provider.chunks.push_back(new OddChunk(44100, 2, 32, 2, 512));
    provider.chunks.push_back(new OddChunk(44100, 1, 16, 2, 1024));
    RecordingListener listener;
    ASSERT_TRUE(renderer->Initialize(&provider, &listener));
    EXPECT_EQ(renderer->LastFailure(), "");
    renderer->FillSoundBuffer(AudioRendererSDL::FirstHalf);
    EXPECT_EQ(renderer->SkippedChunks(), 2u);
    EXPECT_EQ(renderer->LastFailure(),
              "skipped a chunk in f32 (index 3, 32 bits), 1 channel, 48000 Hz: the stream plays "
              "s16 (index 1, 16 bits), 2 channels, 44100 Hz");
    // The cursor at the end of the half: the clock stands at the end of the two chunks played.
    Buffer().playing = true;
    Buffer().cursor = renderer->HalfBytes(AudioRendererSDL::FirstHalf) - 4;
    EXPECT_NEAR(double(renderer->GetCurPlayTime(true)), SampleToTimeF(2048, 44100), 1.0);
}

// A provider that never runs out of empty chunks.
class EmptyChunkProvider : public IAudioDataProvider {
public:
    int calls = 0;
    boost::intrusive_ptr<Proc::IDataAudio> ReadAudio() override {
        ++calls;
        return new OddChunk(44100, 1, 16, 2, calls == 1 ? 1024 : 0);
    }
};

TEST_F(RendererUnit, EndlessEmptyChunksDoNotHoldTheFill) {
    auto renderer = MakeRenderer();
    EmptyChunkProvider provider;
    RecordingListener listener;
    ASSERT_TRUE(renderer->Initialize(&provider, &listener));
    EXPECT_TRUE(renderer->FillSoundBuffer(AudioRendererSDL::FirstHalf));
    const int calls = provider.calls;
    EXPECT_FALSE(renderer->FillSoundBuffer(AudioRendererSDL::SecondHalf));
    EXPECT_GT(provider.calls, calls);
    EXPECT_LT(provider.calls, calls + 1000);
}

TEST_F(RendererUnit, ClockNeverRunsPastTheAudioNorBackAfterAGap) {
    auto renderer = MakeRenderer();
    // A quarter second, a gap of one fill, then more.
    StreamProvider provider({44100, 1, 2}, 44100 * 3, {1024});
    provider.AddGap(11025, 1);
    RecordingListener listener;
    ASSERT_TRUE(renderer->Initialize(&provider, &listener));
    renderer->FillSoundBuffer(AudioRendererSDL::FirstHalf); // 11 264 frames, then silence
    FakeSoundBuffer& ring = Buffer();
    ring.playing = true;
    long long previous = 0;
    auto readAt = [&](unsigned cursor) {
        ring.cursor = cursor;
        const long long now = renderer->GetCurPlayTime(true);
        EXPECT_GE(now, previous) << "cursor " << cursor;
        previous = now;
        return now;
    };
    readAt(0);
    // Past the last real byte the clock holds at the end of the audio: 11 264 frames, rounded.
    EXPECT_EQ(readAt(80000), 255420);
    renderer->FillSoundBuffer(AudioRendererSDL::SecondHalf); // the data resumes here
    EXPECT_EQ(readAt(88200), 255420);
    EXPECT_GT(readAt(150000), 255420);
}

TEST_F(RendererUnit, SeekResetsTheClockAndTheNextFillStampsZero) {
    auto renderer = MakeRenderer();
    StreamProvider provider({44100, 1, 2}, 44100 * 10, {1024});
    RecordingListener listener;
    ASSERT_TRUE(renderer->Initialize(&provider, &listener));
    renderer->FillSoundBuffer(AudioRendererSDL::FirstHalf);
    renderer->FillSoundBuffer(AudioRendererSDL::SecondHalf);
    Buffer().cursor = 100000;
    renderer->SetStartingPosition(5000000);
    EXPECT_EQ(Buffer().cursor.load(), 0u);
    EXPECT_EQ(renderer->GetCurrentPosition(), 5000000);
    renderer->FillSoundBuffer(AudioRendererSDL::FirstHalf);
    Buffer().cursor = 44100;
    EXPECT_EQ(renderer->GetCurrentPosition(), 5000000 + 250000);
}

// A seek while playing leaves the device playing until the playback thread restarts it from the
// new data, and the cursor goes to the ring's start at once: what the device finds there until
// the restart must not be the old audio the ring still holds (the half refilled last, with what
// would have followed the old position), heard out of order after the seek.
TEST_F(RendererUnit, SeekWhilePlayingForgetsTheRingsOldAudioBeforeTheCursorMoves) {
    auto renderer = MakeRenderer();
    StreamProvider provider({44100, 1, 2}, 44100 * 10, {1024});
    RecordingListener listener;
    ASSERT_TRUE(renderer->Initialize(&provider, &listener));
    renderer->FillSoundBuffer(AudioRendererSDL::FirstHalf);
    renderer->FillSoundBuffer(AudioRendererSDL::SecondHalf);
    Buffer().playing = true;
    Buffer().cursor = 120000;
    Buffer().TakeCalls();
    renderer->SetStartingPosition(3000000);
    using Call = FakeSoundBuffer::Call;
    EXPECT_EQ(Buffer().TakeCalls(),
              (std::vector<Call>{{Call::ResetBuffer, 0}, {Call::SetCurrentPosition, 0}}));
    EXPECT_TRUE(Buffer().playing);
}

// A refill of the first half under way while the clock stands at 750 ms, the cursor in the second
// half: read from inside the provider, the clock gives its last reading both while the cursor is
// in the other half and once the cursor has run into the half still being filled (the fill is
// late), whose stamps are still those of its previous pass.
struct FillingCase {
    const char* name;
    unsigned cursor;
};

void PrintTo(const FillingCase& c, std::ostream* out) {
    *out << c.name;
}

class ClockDuringAFill : public RendererUnit, public ::testing::WithParamInterface<FillingCase> {};

TEST_P(ClockDuringAFill, RepeatsItsLastReading) {
    auto renderer = MakeRenderer();
    StreamProvider provider({44100, 1, 2}, 44100 * 10, {1024});
    RecordingListener listener;
    ASSERT_TRUE(renderer->Initialize(&provider, &listener));
    renderer->SetStartingPosition(0);
    renderer->FillSoundBuffer(AudioRendererSDL::FirstHalf);
    renderer->FillSoundBuffer(AudioRendererSDL::SecondHalf);
    FakeSoundBuffer& ring = Buffer();
    ring.playing = true;
    ring.cursor = 132300;
    ASSERT_EQ(renderer->GetCurPlayTime(true), 750000);
    long long duringFill = -1;
    provider.SetHook([&](int) {
        if (duringFill == -1) {
            ring.cursor = GetParam().cursor;
            duringFill = renderer->GetCurPlayTime(true);
        }
    });
    renderer->FillSoundBuffer(AudioRendererSDL::FirstHalf);
    EXPECT_EQ(duringFill, 750000);
}

INSTANTIATE_TEST_SUITE_P(Cursor, ClockDuringAFill,
                         ::testing::Values(FillingCase{"InTheOtherHalf", 154350},
                                           FillingCase{"InTheHalfBeingFilled", 1000}),
                         [](const ::testing::TestParamInfo<FillingCase>& info) {
                             return std::string(info.param.name);
                         });

// The position is the starting position plus the clock, 300 ms here, and never wraps.
struct PositionCase {
    const char* name;
    long long start;
    long long expected;
};

void PrintTo(const PositionCase& c, std::ostream* out) {
    *out << c.name;
}

class StartingPositions : public RendererUnit,
                          public ::testing::WithParamInterface<PositionCase> {};

TEST_P(StartingPositions, AddTheClockWithoutOverflow) {
    auto renderer = MakeRenderer();
    StreamProvider provider({44100, 1, 2}, 44100 * 10, {1024});
    RecordingListener listener;
    ASSERT_TRUE(renderer->Initialize(&provider, &listener));
    renderer->SetStartingPosition(GetParam().start);
    renderer->FillSoundBuffer(AudioRendererSDL::FirstHalf);
    Buffer().playing = true;
    Buffer().cursor = 52920;
    EXPECT_EQ(renderer->GetCurrentPosition(), GetParam().expected);
}

constexpr long long Top = std::numeric_limits<long long>::max();
constexpr long long Bottom = std::numeric_limits<long long>::min();
INSTANTIATE_TEST_SUITE_P(
    From, StartingPositions,
    ::testing::Values(PositionCase{"Zero", 0, 300000},
                      PositionCase{"FiveSeconds", 5000000, 5300000},
                      PositionCase{"LessThanTheClockBelowTheTop", Top - 1000, Top},
                      PositionCase{"ExactlyTheClockBelowTheTop", Top - 300000, Top},
                      PositionCase{"TheTop", Top, Top},
                      PositionCase{"TheBottom", Bottom, Bottom + 300000}),
    [](const ::testing::TestParamInfo<PositionCase>& info) {
        return std::string(info.param.name);
    });

// The presentation clock: the time of the next byte the device takes, less the output latency,
// plus the time since the device took its last block, at most one block; for a block that came
// late on the device's schedule (a driver that takes a block once its server asks), since the
// block's moment on the schedule, and at most one block and the recent blocks' lateness.
TEST_F(RendererUnit, PresentationClockTrailsTheDeviceByItsLatency) {
    auto renderer = MakeRenderer();
    // 0.6 s: the second half holds 0.1 s of audio, then silence.
    StreamProvider provider({44100, 1, 2}, 44100 * 6 / 10, {4410});
    RecordingListener listener;
    ASSERT_TRUE(renderer->Initialize(&provider, &listener));
    renderer->FillSoundBuffer(AudioRendererSDL::FirstHalf);
    renderer->FillSoundBuffer(AudioRendererSDL::SecondHalf);
    FakeSoundBuffer& ring = Buffer();
    IAudioRendererTiming& timing = *renderer;
    EXPECT_EQ(timing.GetOutputLatency(), ring.latency);
    EXPECT_EQ(timing.GetDeviceBlockDuration(), ring.blockDuration);
    ring.playing = true;
    EXPECT_EQ(timing.GetPresentationPosition(), 0) << "no block taken yet";

    const long long latency = ring.latency;
    const long long block = ring.blockDuration;
    const long long justNow = -10000000; // taken "in the future": no time has passed since
    const long long longAgo =
        10000000; // the next block is overdue: the clock waits at this one's end
    const struct {
        const char* what;
        bool playing;
        unsigned cursor; // after the block; 88 200 bytes are the half second of the first half
        long long ago;
        long long lateBy;
        long long recentLateness;
        long long expected; // up to `slack` more: time passes between the block and the reading
        long long slack;
    } steps[] = {
        {"just taken", true, 88200, justNow, 0, 0, 500000 - latency, 0},
        // Due on the schedule half a block ago.
        {"just taken, half a block late on the schedule", true, 88200, justNow,
         -justNow + block / 2, 0, 500000 - latency + block / 2, block / 2},
        {"a whole block later", true, 88200, longAgo, 0, 0, 500000 - latency + block, 0},
        {"an earlier cursor never takes it back", true, 44100, justNow, 0, 0,
         500000 - latency + block, 0},
        {"the next block overdue after blocks that came up to 10 ms late", true, 88200, longAgo, 0,
         10000, 500000 - latency + block + 10000, 0},
        // 11 800 bytes into the second half, which starts at 0.5 s.
        {"paused, it plays out the last block and stands at its end", false, 100000, longAgo, 0, 0,
         500000 + 11800LL * 1000000 / 176400, 0},
        {"past the audio's end it holds there", true, 88200 + 70560, longAgo, 0, 0, 600000, 0},
    };
    for (const auto& step : steps) {
        ring.playing = step.playing;
        ring.TakeBlock(step.cursor, step.ago, step.lateBy, step.recentLateness);
        const long long position = timing.GetPresentationPosition();
        EXPECT_GE(position, step.expected) << step.what;
        EXPECT_LE(position, step.expected + step.slack) << step.what;
    }
    // Never ahead of what the device was handed, which GetCurrentPosition tells.
    EXPECT_LE(timing.GetPresentationPosition(), renderer->GetCurrentPosition());

    // Exactly the new position after a seek, until the ring restarts from the new data.
    renderer->SetStartingPosition(7000000);
    EXPECT_EQ(timing.GetPresentationPosition(), 7000000);
    ring.TakeBlock(4096, longAgo);
    EXPECT_EQ(timing.GetPresentationPosition(), 7000000);
}

// A driver that holds more than half the ring (a long PulseAudio buffer): the device takes
// whole halves of silence after the end before the last byte is heard, and the clock follows the
// device's time through them to the end.
TEST_F(RendererUnit, PresentationClockReachesTheEndThroughALatencyLongerThanAHalf) {
    auto renderer = MakeRenderer();
    // 0.3 s, all in the first half.
    StreamProvider provider({44100, 1, 2}, 44100 * 3 / 10, {4410});
    RecordingListener listener;
    ASSERT_TRUE(renderer->Initialize(&provider, &listener));
    FakeSoundBuffer& ring = Buffer();
    ring.latency = 800000;
    IAudioRendererTiming& timing = *renderer;
    renderer->FillSoundBuffer(AudioRendererSDL::FirstHalf);
    renderer->FillSoundBuffer(AudioRendererSDL::SecondHalf);
    ring.playing = true;
    const long long longAgo = 10000000;
    // Near the end of the second half: 0.95 s handed, 0.15 s heard.
    ring.TakeBlock(88200 + 79380, longAgo);
    EXPECT_EQ(timing.GetPresentationPosition(), 950000 - 800000 + ring.blockDuration);
    // The first half again, silence: 1.2 s handed, the whole 0.3 s heard, and no more.
    renderer->FillSoundBuffer(AudioRendererSDL::FirstHalf);
    ring.TakeBlock(35280, longAgo);
    EXPECT_EQ(timing.GetPresentationPosition(), 300000);
    EXPECT_EQ(renderer->GetCurrentPosition(), 300000);
}

// The device leaves a half and the thread refills it at once: a presentation clock that stood for
// the refill's length would then catch up in one step, as large as the time between two readings,
// where a video that follows it wants steps no larger than the time that passed. Read from inside
// the provider, the clock follows each block the device takes in the other half meanwhile.
TEST_F(RendererUnit, PresentationClockRunsOnWhileTheOtherHalfIsRefilled) {
    auto renderer = MakeRenderer();
    StreamProvider provider({44100, 1, 2}, 44100 * 10, {1024});
    RecordingListener listener;
    ASSERT_TRUE(renderer->Initialize(&provider, &listener));
    renderer->FillSoundBuffer(AudioRendererSDL::FirstHalf);
    renderer->FillSoundBuffer(AudioRendererSDL::SecondHalf);
    FakeSoundBuffer& ring = Buffer();
    IAudioRendererTiming& timing = *renderer;
    ring.playing = true;
    const long long latency = ring.latency;
    const long long block = ring.blockDuration;
    const long long justNow = -10000000;
    const long long longAgo = 10000000;
    // 750 ms in, the first block the device took in the second half (stamped 500 000).
    ring.TakeBlock(132300, justNow);
    ASSERT_EQ(timing.GetPresentationPosition(), 750000 - latency);

    // During the first half's refill the device takes one more block of 4096 bytes (23 219 µs),
    // then the time of a whole block passes.
    std::vector<long long> duringFill;
    provider.SetHook([&](int) {
        if (duringFill.empty()) {
            ring.TakeBlock(132300 + 4096, justNow);
            duringFill.push_back(timing.GetPresentationPosition());
            ring.TakeBlock(132300 + 4096, longAgo);
            duringFill.push_back(timing.GetPresentationPosition());
        }
    });
    renderer->FillSoundBuffer(AudioRendererSDL::FirstHalf);
    EXPECT_EQ(duringFill,
              (std::vector<long long>{750000 + 23219 - latency, 750000 + 23219 - latency + block}));
    // The refill restamped only its own half: after it the clock reads as it did during it.
    EXPECT_EQ(timing.GetPresentationPosition(), 750000 + 23219 - latency + block);
}

TEST_F(RendererUnit, TimingIsZeroWithoutAStreamAndNoBlockDurationWithoutALibraryForIt) {
    auto renderer = MakeRenderer();
    IAudioRendererTiming& timing = *renderer;
    // The fake library has no block durations: the renderer says it could not ask for one.
    EXPECT_FALSE(timing.SetDeviceBlockDuration(20000));
    EXPECT_EQ(timing.GetDeviceBlockDuration(), 0) << "no stream";
    EXPECT_EQ(timing.GetOutputLatency(), 0) << "no stream";
    EXPECT_EQ(timing.GetPresentationPosition(), 0) << "no stream";
}

// Every way of ending a stream whose thread plays: the buffer is stopped before its regions are
// reset and its cursor rewound, so that a device callback waiting for data returns first rather
// than go on waiting for ranges the reset forgot.
struct StreamEnd {
    const char* name;
    void (*end)(boost::intrusive_ptr<AudioRendererSDL>& renderer, StreamProvider& next,
                RecordingListener& listener);
};

void PrintTo(const StreamEnd& c, std::ostream* out) {
    *out << c.name;
}

class StreamEnds : public RendererUnit, public ::testing::WithParamInterface<StreamEnd> {};

TEST_P(StreamEnds, StopTheBufferBeforeResettingAndRewindingIt) {
    auto renderer = MakeRenderer();
    StreamProvider provider({44100, 1, 2}, 44100 * 10, {1024});
    StreamProvider next({44100, 1, 2}, 44100 * 10, {1024});
    RecordingListener listener;
    ASSERT_TRUE(renderer->Initialize(&provider, &listener));
    ASSERT_TRUE(renderer->Start());
    ASSERT_TRUE(renderer->HasThread());
    const boost::intrusive_ptr<FakeSoundBuffer> buffer = FakeSound().lastBuffer;
    ASSERT_TRUE(renderer->IsPlaying());
    buffer->TakeCalls(); // the prefill and Play

    GetParam().end(renderer, next, listener);
    using Call = FakeSoundBuffer::Call;
    EXPECT_EQ(buffer->TakeCalls(),
              (std::vector<Call>{
                  {Call::Stop, 0}, {Call::ResetBuffer, 0}, {Call::SetCurrentPosition, 0}}));
    if (renderer) {
        EXPECT_FALSE(renderer->HasThread());
    }
}

INSTANTIATE_TEST_SUITE_P(
    By, StreamEnds,
    ::testing::Values(
        StreamEnd{"StopThread",
                  [](boost::intrusive_ptr<AudioRendererSDL>& renderer, StreamProvider&,
                     RecordingListener&) { renderer->StopThread(true); }},
        StreamEnd{"ReleaseAudio",
                  [](boost::intrusive_ptr<AudioRendererSDL>& renderer, StreamProvider&,
                     RecordingListener&) { renderer->ReleaseAudio(); }},
        StreamEnd{"InitializeAnotherStream",
                  [](boost::intrusive_ptr<AudioRendererSDL>& renderer, StreamProvider& next,
                     RecordingListener& listener) {
                      EXPECT_TRUE(renderer->Initialize(&next, &listener));
                  }},
        StreamEnd{"DestroyTheRenderer",
                  [](boost::intrusive_ptr<AudioRendererSDL>& renderer, StreamProvider&,
                     RecordingListener&) { renderer.reset(); }}),
    [](const ::testing::TestParamInfo<StreamEnd>& info) { return std::string(info.param.name); });

// A new stream, or a seek, starts the clock from 0 again: the rule that the clock never runs
// backwards must not hold it at the reading the old stream or position left.
struct ClockReset {
    const char* name;
    void (*reset)(AudioRendererSDL& renderer, StreamProvider& next, RecordingListener& listener);
};

void PrintTo(const ClockReset& c, std::ostream* out) {
    *out << c.name;
}

class ClockResets : public RendererUnit, public ::testing::WithParamInterface<ClockReset> {};

TEST_P(ClockResets, StartTheClockFromZero) {
    auto renderer = MakeRenderer();
    StreamProvider provider({44100, 1, 2}, 44100 * 10, {1024});
    StreamProvider next({44100, 1, 2}, 44100 * 10, {1024});
    RecordingListener listener;
    ASSERT_TRUE(renderer->Initialize(&provider, &listener));
    renderer->FillSoundBuffer(AudioRendererSDL::FirstHalf);
    renderer->FillSoundBuffer(AudioRendererSDL::SecondHalf);
    Buffer().playing = true;
    Buffer().cursor = 132300; // three quarters of a second in
    ASSERT_NEAR(double(renderer->GetCurPlayTime(true)), 750000.0, 2.0);

    GetParam().reset(*renderer, next, listener);
    renderer->FillSoundBuffer(AudioRendererSDL::FirstHalf);
    Buffer().playing = true;
    Buffer().cursor = 0;
    EXPECT_NEAR(double(renderer->GetCurPlayTime(true)), 0.0, 2.0);
    Buffer().cursor = 44100;
    EXPECT_NEAR(double(renderer->GetCurPlayTime(true)), 250000.0, 2.0);
}

INSTANTIATE_TEST_SUITE_P(
    After, ClockResets,
    ::testing::Values(ClockReset{"ReleaseAudioThenInitialize",
                                 [](AudioRendererSDL& renderer, StreamProvider& next,
                                    RecordingListener& listener) {
                                     renderer.ReleaseAudio();
                                     EXPECT_TRUE(renderer.Initialize(&next, &listener));
                                 }},
                      ClockReset{"InitializeAnotherStream",
                                 [](AudioRendererSDL& renderer, StreamProvider& next,
                                    RecordingListener& listener) {
                                     EXPECT_TRUE(renderer.Initialize(&next, &listener));
                                 }},
                      ClockReset{"SeekToTheStart",
                                 [](AudioRendererSDL& renderer, StreamProvider&,
                                    RecordingListener&) { renderer.SetStartingPosition(0); }}),
    [](const ::testing::TestParamInfo<ClockReset>& info) { return std::string(info.param.name); });

TEST_F(RendererUnit, VolumeIsClampedToItsRangeAndReachesEachNewBuffer) {
    auto renderer = MakeRenderer();
    renderer->SetVolume(40);
    StreamProvider provider({44100, 1, 2}, 44100, {1024});
    RecordingListener listener;
    ASSERT_TRUE(renderer->Initialize(&provider, &listener));
    EXPECT_EQ(Buffer().volume, 40);
    const struct {
        int given, stored;
    } cases[] = {{150, 100},
                 {250, 100},
                 {-5, 0},
                 {0, 0},
                 {100, 100},
                 {73, 73},
                 {std::numeric_limits<int>::max(), 100},
                 {std::numeric_limits<int>::min(), 0}};
    for (const auto& c : cases) {
        renderer->SetVolume(c.given);
        EXPECT_EQ(renderer->GetVolume(), c.stored) << c.given;
        EXPECT_EQ(Buffer().volume, c.stored) << c.given;
    }
    // A clamped value set before a stream reaches its buffer clamped.
    renderer->SetVolume(300);
    StreamProvider next({44100, 1, 2}, 44100, {1024});
    ASSERT_TRUE(renderer->Initialize(&next, &listener));
    EXPECT_EQ(Buffer().volume, 100);
}

TEST_F(RendererUnit, SampleToTimeOrdersAndGuards) {
    EXPECT_DOUBLE_EQ(SampleToTimeF(1024, 44100), 23219.954648526076);
    EXPECT_EQ(SampleToTime(1024, 44100), 23219);
    EXPECT_EQ(SampleToTimeF(6006, 48000), 125125.0);
    EXPECT_EQ(SampleToTime(6006, 48000), 125124);
    EXPECT_EQ(SampleToTime(1, 0), NoTime);
    EXPECT_EQ(SampleToTime(0, 0), NoTime);
}

} // namespace
