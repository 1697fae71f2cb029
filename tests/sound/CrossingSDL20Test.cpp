// The crossing event on SDL's disk driver, seen by the writer it wakes, as the renderer's playback
// thread sees it: the device sets it each time its cursor leaves a half, a block that ends exactly
// on the boundary included, and only once it has recorded that block, so that the writer finds
// the device's last block in the half it entered and refills the half it left.
//
// The writer here waits at real-time priority on the CPU SDL's audio thread runs on, as the
// playback thread may: the event's wake then runs it at once, before the callback goes on, and a
// record made after the wake would not be there yet. Without the right to raise a thread's
// priority the order is still checked, on whatever CPU and at whatever moment the writer runs.
#include <pthread.h>
#include <sched.h>

#include <cstdint>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "../../interfaces/ISoundBufferTiming.h"
#include "DiskAudioCapture.h"
#include "Player/Renderers/AudioRendererSDL/PlayerDevices.h"
#include "SdlAudioSession.h"
#include "SoundTestSupport.h"
#include "engine/PlayerEvent.h"

namespace Kelbry::Player::Test {
namespace {

// The calling thread on one CPU at real-time priority for the life of the object; threads it
// creates meanwhile, SDL's audio thread among them, inherit the CPU.
class PinnedThread {
public:
    PinnedThread() {
        pthread_getaffinity_np(pthread_self(), sizeof(savedCpus), &savedCpus);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        pinned = pthread_setaffinity_np(pthread_self(), sizeof(one), &one) == 0;
        pthread_getschedparam(pthread_self(), &savedPolicy, &savedParam);
    }
    ~PinnedThread() { Release(); }
    PinnedThread(const PinnedThread&) = delete;
    PinnedThread& operator=(const PinnedThread&) = delete;

    // Raises the thread above SDL's audio thread, once that is running; false without the right.
    bool RaisePriority() {
        sched_param param{};
        param.sched_priority = 1;
        return pinned && pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    }
    // Back to the thread's own priority and CPUs, before anything else runs on it.
    void Release() {
        pthread_setschedparam(pthread_self(), savedPolicy, &savedParam);
        pthread_setaffinity_np(pthread_self(), sizeof(savedCpus), &savedCpus);
    }

private:
    cpu_set_t savedCpus{};
    int savedPolicy = SCHED_OTHER;
    sched_param savedParam{};
    bool pinned = false;
};

Bytes Slice(const Bytes& bytes, unsigned from, unsigned to) {
    return Bytes(bytes.begin() + from, bytes.begin() + to);
}

struct CrossingCase {
    const char* name;
    BufferFormat format;
    // The ring, in device blocks; its halves are whole frames.
    unsigned ringBlocksTimesFour;
};

void PrintTo(const CrossingCase& c, std::ostream* out) {
    *out << c.name;
}

class Crossings : public ::testing::TestWithParam<CrossingCase> {
protected:
    void SetUp() override { ASSERT_TRUE(session.IsUp()); }

    DiskAudioCapture capture{1};
    SdlAudioSession session;
    boost::intrusive_ptr<ISoundLib> lib = CreateSoundLib();
};

TEST_P(Crossings, WakeTheWriterAfterTheBlockThatLeftAHalfIsRecorded) {
    const CrossingCase& c = GetParam();
    const BufferFormat& f = c.format;
    const unsigned frame = unsigned(f.FrameBytes());
    const unsigned blockFrames = SoundBufferSDL20::BlockFramesFor(f.rate);
    const unsigned ring = blockFrames * c.ringBlocksTimesFour / 4 * frame;
    const unsigned half = ring / frame / 2 * frame;
    const unsigned blocksPerHalf = half / (blockFrames * frame);
    const std::int32_t sampleBits = std::int32_t(SampleBytes(f.index) * 8);
    const SoundFormatDesc format =
        MakeFormatDesc(f.index, f.channels, f.rate, std::uint16_t(sampleBits));
    const SoundBufferDesc desc{1, ring, &format};

    // Released after the writer's priority and CPUs: the device closes on an ordinary thread.
    boost::intrusive_ptr<ISoundBuffer> buffer;
    PinnedThread writer;
    buffer = lib->CreateSoundBuffer(&desc);
    ASSERT_TRUE(buffer);
    auto* timing = dynamic_cast<ISoundBufferTiming*>(buffer.get());
    ASSERT_NE(timing, nullptr);
    ASSERT_EQ(timing->GetBlockFrames(), blockFrames);
    const Bytes signal = CounterSignal(f.index, ring);
    ASSERT_TRUE(WriteRange(*buffer, 0, Slice(signal, 0, half)));
    ASSERT_TRUE(WriteRange(*buffer, half, Slice(signal, half, ring)));
    PlayerEvent* event = PlayerCreateEvent(false, false);
    ASSERT_NE(event, nullptr);
    timing->SetCrossingEvent(event, half);
    const bool realTime = writer.RaisePriority();
    RecordProperty("RealTimeWriter", realTime ? "yes" : "no");
    ASSERT_EQ(buffer->Play(1), 0);

    constexpr int Crossings = 40;
    int checked = 0;
    unsigned deviceHalf = 0; // where the device was at the last wake
    std::uint64_t blocksThen = 0;
    for (int wake = 0; wake < Crossings; ++wake) {
        // At most two seconds: the device crosses a half every few milliseconds.
        if (PlayerWaitForSingleObject(event, 80) == 0) {
            ADD_FAILURE() << "no crossing within 2 s after " << wake;
            break;
        }
        SoundBlockTiming block{};
        ASSERT_TRUE(timing->GetLastBlock(&block));
        const unsigned entered = block.cursor < half ? 0 : 1;
        // A writer that came so late that the device crossed again meanwhile tells nothing.
        if (block.blocks - blocksThen <= blocksPerHalf + 1) {
            ++checked;
            // The writer would refill the half the device is playing, and wait for it in Lock.
            if (entered == deviceHalf) {
                ADD_FAILURE() << "wake " << wake << ": the last block, number " << block.blocks
                              << ", ends at " << block.cursor << ", in the half the device left";
                break;
            }
        }
        deviceHalf = entered;
        blocksThen = block.blocks;
        // The refill of the half the device left, which its Lock would wait for were the device
        // still in it.
        const unsigned left = entered == 0 ? half : 0;
        const unsigned leftEnd = entered == 0 ? ring : half;
        ASSERT_TRUE(WriteRange(*buffer, left, Slice(signal, left, leftEnd)));
    }
    writer.Release();
    buffer->Stop();
    timing->SetCrossingEvent(nullptr, 0);
    buffer.reset();
    PlayerCloseHandle(event);
    EXPECT_GT(checked, Crossings / 2);
}

// At 8 kHz the device block is 512 frames: in a ring of eight blocks every block that leaves a
// half ends exactly on its boundary, at the middle or the end of the ring. In a ring of ten and a
// half blocks of 1024 frames the blocks fall across the boundary, and across the ring's end, where
// a block is played in two parts.
INSTANTIATE_TEST_SUITE_P(
    Rings, Crossings,
    ::testing::Values(CrossingCase{"BlocksEndOnTheBoundaries", {0, 1, 8000}, 32},
                      CrossingCase{"BlocksFallAcrossTheBoundaries", {1, 2, 44100}, 42}),
    [](const ::testing::TestParamInfo<CrossingCase>& info) {
        return std::string(info.param.name);
    });

} // namespace
} // namespace Kelbry::Player::Test
