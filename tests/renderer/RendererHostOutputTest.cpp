// The renderer's output taken by the host (IAudioRendererOutput) instead of a device: the bytes
// are those the callback gives a device, volume and transport included, as fast as the host
// takes them, and no device opens.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "../../interfaces/IAudioOutputDevice.h"
#include "../../interfaces/IAudioRendererOutput.h"
#include "../../interfaces/IAudioRendererTiming.h"
#include "DiskDevice.h"
#include "TestStream.h"

using namespace Kelbry::Player;
using namespace KelbryTest;
using namespace std::chrono_literals;

namespace {

// Far more than a stream of a few seconds takes when nothing paces it; a render paced by real
// time (a device) or one that hangs misses it.
constexpr auto DrainTimeout = 20s;

// The host: a renderer whose output a thread of its own takes, `takeBytes` at a time, into
// `taken`: as fast as it can, or with TakeMore as much as the test allows.
struct OutputHost {
    OutputHost(Format format, std::uint64_t frames, std::vector<unsigned> chunks,
               unsigned takeBytes)
        : provider(format, frames, std::move(chunks)), frames(frames), takeBytes(takeBytes) {
        device = CreateAudioOutputDevice();
        renderer = device->GetRenderer();
        control = device->GetControl();
        output = dynamic_cast<IAudioRendererOutput*>(renderer.get());
    }
    ~OutputHost() { StopTaking(); }

    // `limited`: the thread takes only what TakeMore allows.
    void StartTaking(bool limit = false) {
        limited = limit;
        allowed = limit ? 0 : ~std::uint64_t(0);
        taker = std::thread([this] {
            std::vector<unsigned char> block(takeBytes);
            std::unique_lock<std::mutex> lock(mutex);
            while (true) {
                changed.wait(lock, [&] { return stop || taken.size() < allowed; });
                if (stop) {
                    return;
                }
                const auto ask =
                    unsigned(std::min<std::uint64_t>(takeBytes, allowed - taken.size()));
                lock.unlock();
                const unsigned n = output->TakeOutput(block.data(), ask);
                lock.lock();
                taken.insert(taken.end(), block.begin(), block.begin() + n);
                maxTake = std::max(maxTake, n);
                changed.notify_all();
                if (n == 0) { // no stream to take from: not a busy loop meanwhile
                    changed.wait_for(lock, 1ms);
                }
            }
        });
    }
    void StopTaking() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        changed.notify_all();
        if (taker.joinable()) {
            taker.join();
        }
    }
    std::size_t TakenBytes() {
        std::lock_guard<std::mutex> lock(mutex);
        return taken.size();
    }
    // Waits until the thread has taken `bytes` more; a limited one is let take that much.
    bool TakeMore(std::size_t bytes) {
        std::unique_lock<std::mutex> lock(mutex);
        const std::uint64_t until = taken.size() + bytes;
        if (limited) {
            allowed = until;
            changed.notify_all();
        }
        return changed.wait_for(lock, DrainTimeout, [&] { return taken.size() >= until; });
    }
    // From now on the thread takes as fast as it can.
    void TakeFreely() {
        std::lock_guard<std::mutex> lock(mutex);
        limited = false;
        allowed = ~std::uint64_t(0);
        changed.notify_all();
    }
    bool WaitForDrained(int count = 1) {
        return listener.WaitForEvents(
            [&](const RecordingListener::Events& e) { return e.drained >= count; }, DrainTimeout);
    }
    std::uint64_t StreamBytes() const { return frames * provider.format.FrameBytes(); }

    StreamProvider provider;
    RecordingListener listener;
    const std::uint64_t frames;
    const unsigned takeBytes;
    boost::intrusive_ptr<IAudioOutputDevice> device;
    boost::intrusive_ptr<IAudioRenderer> renderer;
    boost::intrusive_ptr<IAudioRendererControl> control;
    IAudioRendererOutput* output = nullptr; // belongs to `renderer`

    std::thread taker;
    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;                // guarded by mutex
    bool limited = false;             // guarded by mutex: takes only what TakeMore allows
    std::uint64_t allowed = 0;        // guarded by mutex: bytes the thread may have taken
    std::vector<unsigned char> taken; // guarded by mutex
    unsigned maxTake = 0;             // guarded by mutex
};

struct OutputCase {
    const char* name;
    Format format;
    double seconds;
    std::vector<unsigned> chunkFrames;
    unsigned takeBytes; // what the host asks for at once; not always whole frames
    int volume;
};

void PrintTo(const OutputCase& c, std::ostream* out) {
    *out << c.name << " (" << c.format.Name() << ", " << c.seconds << " s, takes of " << c.takeBytes
         << " bytes, volume " << c.volume << ")";
}

// What SDL's mixer makes of the stream's bytes at `volume` (0 to 100) mixed into silence: what
// a device is given.
std::vector<unsigned char> MixedStream(const Format& format, std::uint64_t bytes, int volume) {
    std::vector<unsigned char> stream(bytes);
    for (std::uint64_t i = 0; i < bytes; ++i) {
        stream[i] = StreamByte(i);
    }
    if (volume == 100) {
        return stream;
    }
    const SDL_AudioFormat formats[] = {AUDIO_U8, AUDIO_S16LSB, AUDIO_S32LSB, AUDIO_F32LSB};
    std::vector<unsigned char> mixed(bytes, format.Silence());
    SDL_MixAudioFormat(mixed.data(), stream.data(), formats[format.index], Uint32(bytes),
                       volume * SDL_MIX_MAXVOLUME / 100);
    return mixed;
}

// Checks that `taken` holds `expected` once, on the frame grid, after leading silence and with
// only silence after it. The stream's first frame is not silence in any of the cases.
std::string CheckTaken(const std::vector<unsigned char>& taken,
                       const std::vector<unsigned char>& expected, const Format& format) {
    // The first frame that is not all silence; a scaled sample may have a silent byte.
    const unsigned frameBytes = format.FrameBytes();
    std::size_t at = 0;
    while (at < taken.size() &&
           std::all_of(taken.begin() + std::ptrdiff_t(at),
                       taken.begin() + std::ptrdiff_t(std::min(at + frameBytes, taken.size())),
                       [&](unsigned char b) { return b == format.Silence(); })) {
        at += frameBytes;
    }
    at = std::min(at, taken.size());
    const auto first = taken.begin() + std::ptrdiff_t(at);
    if (taken.size() - at < expected.size()) {
        return "the output holds " + std::to_string(taken.size() - at) + " of the stream's " +
               std::to_string(expected.size()) + " bytes";
    }
    const auto differs = std::mismatch(expected.begin(), expected.end(), first).first;
    if (differs != expected.end()) {
        return "the output differs from the stream at its byte " +
               std::to_string(differs - expected.begin());
    }
    const auto after = first + std::ptrdiff_t(expected.size());
    if (!std::all_of(after, taken.end(), [&](unsigned char b) { return b == format.Silence(); })) {
        return "more than silence after the stream";
    }
    return {};
}

class TakenStream : public ::testing::TestWithParam<OutputCase> {};

TEST_P(TakenStream, IsWhatTheDeviceWouldPlayAsFastAsTakenAndOpensNoDevice) {
    const OutputCase& c = GetParam();
    DiskDevice disk(-1); // a device that opened would write here, in real time
    OutputHost host(c.format, std::uint64_t(c.seconds * c.format.rate), c.chunkFrames, c.takeBytes);
    ASSERT_NE(host.output, nullptr);
    ASSERT_TRUE(host.output->SetHostOutput(true));
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    host.control->SetVolume(c.volume);
    host.StartTaking();
    host.renderer->Start();
    ASSERT_TRUE(host.WaitForDrained()) << "the end was never heard";
    // The clock has reached the end of what was taken, and never runs beyond it.
    auto* timing = dynamic_cast<IAudioRendererTiming*>(host.renderer.get());
    const long long end = std::int64_t(host.frames * 1000000 / c.format.rate);
    EXPECT_GE(timing->GetPresentationPosition(), end - 1);
    host.StopTaking();
    host.renderer->Stop();
    host.renderer.reset();
    host.control.reset();
    host.device.reset();
    EXPECT_EQ(disk.Size(), 0u) << "a device opened";
    EXPECT_EQ(CheckTaken(host.taken, MixedStream(c.format, host.StreamBytes(), c.volume), c.format),
              "");
    // Whole frames, in takes as large as asked for (save the frame's remainder).
    EXPECT_EQ(host.taken.size() % c.format.FrameBytes(), 0u);
    EXPECT_EQ(host.maxTake, c.takeBytes / c.format.FrameBytes() * c.format.FrameBytes());
}

INSTANTIATE_TEST_SUITE_P(
    Formats, TakenStream,
    ::testing::Values(
        OutputCase{"s16_stereo_44100", {44100, 1, 2}, 4.0, {1024}, 65536, 100},
        OutputCase{"s16_stereo_44100_volume_50", {44100, 1, 2}, 3.0, {1024, 333}, 65536, 50},
        OutputCase{"s16_stereo_44100_volume_7_odd_takes", {44100, 1, 2}, 2.0, {4096}, 10001, 7},
        OutputCase{"u8_mono_11025_odd_ring", {11025, 0, 1}, 2.5, {1, 7, 1024, 9000}, 777, 100},
        OutputCase{"s32_6ch_48000", {48000, 2, 6}, 2.0, {4096, 100, 36000}, 1 << 18, 100},
        OutputCase{"f32_8ch_96000", {96000, 3, 8}, 2.0, {512, 72000, 3}, 100000, 100}),
    [](const ::testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

// Stops, starts and a seek while the host takes the output on its own thread: the silence of the
// pauses is all they add, no frame is lost or repeated, and the seek's new data follows the old.
TEST(HostOutput, PausesAndASeekWhileTakingLoseAndRepeatNothing) {
    DiskDevice disk(-1);
    const Format format{44100, 1, 2};
    OutputHost host(format, 44100 * 6, {1024}, 16384);
    ASSERT_TRUE(host.output->SetHostOutput(true));
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    host.StartTaking(true);
    host.renderer->Start();
    for (int pause = 0; pause < 3; ++pause) {
        ASSERT_TRUE(host.TakeMore(44100));
        host.renderer->Stop();
        EXPECT_FALSE(host.renderer->IsPlaying());
        ASSERT_TRUE(host.TakeMore(44100)); // silence while stopped
        host.renderer->Start();
    }
    ASSERT_TRUE(host.TakeMore(44100));
    const std::uint64_t target = 5 * 44100;
    host.renderer->Stop();
    host.provider.Hold(true);
    host.renderer->SetStartingPosition(std::int64_t(target) * 1000000 / 44100);
    host.provider.SeekTo(target);
    host.provider.Hold(false);
    const std::size_t mark = host.TakenBytes();
    host.renderer->Start();
    host.TakeFreely();
    ASSERT_TRUE(host.WaitForDrained());
    host.StopTaking();
    const SeekCapture result =
        CheckSeekedStream(host.taken, 0, 4, target * 4, host.StreamBytes(), mark);
    EXPECT_EQ(result.error, "");
    EXPECT_GT(result.oldBytes, 0u);
    EXPECT_EQ(result.oldBytesAfterMark, 0u) << "old audio after the seek's restart";
}

// What a host gets when there is nothing to take, and that it can go back to a device.
TEST(HostOutput, TakesNothingWithoutAHostStreamAndTheDeviceComesBackWhenAsked) {
    DiskDevice disk(0);
    const Format format{44100, 1, 2};
    OutputHost host(format, 44100, {1024}, 4096);
    std::vector<unsigned char> block(4096, 0xAA);
    EXPECT_EQ(host.output->TakeOutput(block.data(), 4096), 0u) << "before Initialize";
    ASSERT_TRUE(host.output->SetHostOutput(true));
    EXPECT_EQ(host.output->TakeOutput(block.data(), 4096), 0u) << "before the host stream";
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    EXPECT_EQ(host.output->TakeOutput(nullptr, 4096), 0u);
    EXPECT_EQ(host.output->TakeOutput(block.data(), 3), 0u) << "less than a frame";
    // Stopped: the format's silence, and the cursor stays.
    ASSERT_EQ(host.output->TakeOutput(block.data(), 4096), 4096u);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](unsigned char b) { return b == 0; }));

    // A failed Initialize leaves no stream, and nothing of the last one, to take from.
    StreamProvider empty(format, 0, {1024});
    EXPECT_FALSE(host.renderer->Initialize(&empty, &host.listener));
    EXPECT_EQ(host.output->TakeOutput(block.data(), 4096), 0u) << "after a failed Initialize";
    StreamProvider third(format, 44100, {1024});
    ASSERT_TRUE(host.renderer->Initialize(&third, &host.listener));

    // Back to a device: the next stream plays on it, and takes nothing.
    ASSERT_TRUE(host.output->SetHostOutput(false));
    EXPECT_EQ(host.output->TakeOutput(block.data(), 4096), 4096u) << "the stream set up keeps it";
    StreamProvider second(format, 44100, {1024});
    ASSERT_TRUE(host.renderer->Initialize(&second, &host.listener));
    EXPECT_EQ(host.output->TakeOutput(block.data(), 4096), 0u);
    host.renderer->Start();
    ASSERT_TRUE(host.WaitForDrained());
    host.renderer.reset();
    host.control.reset();
    host.device.reset();
    EXPECT_EQ(CheckStream(disk.Read(), 0, 4, 0, 44100 * 4), "");
}

// A take that waits for a block the playback thread has not written (its provider is slow) is
// ended by a Stop and by a new stream's Initialize, which does not take from the old buffer
// after that; what was taken is each stream in order, with silence where a block waited too long.
TEST(HostOutput, StopsAndANewStreamEndATakeThatWaitsForData) {
    DiskDevice disk(-1);
    const Format format{44100, 1, 2};
    OutputHost host(format, 44100 * 60, {1024}, 65536);
    std::atomic<bool> slow{false};
    host.provider.SetHook([&](int) {
        if (slow) {
            std::this_thread::sleep_for(10ms); // slower than the takes, which wait
        }
    });
    ASSERT_TRUE(host.output->SetHostOutput(true));
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    host.StartTaking();
    host.renderer->Start();
    ASSERT_TRUE(host.TakeMore(44100 * 4));
    slow = true;
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(60ms);
        host.renderer->Stop();
        host.renderer->Start();
    }
    std::this_thread::sleep_for(60ms);
    // The second stream: the first one's 30th second.
    constexpr std::uint64_t SecondFrom = 44100 * 30;
    StreamProvider second(format, SecondFrom + 44100, {1024});
    second.SeekTo(SecondFrom);
    ASSERT_TRUE(host.renderer->Initialize(&second, &host.listener));
    const std::uint64_t firstServed = host.provider.FramesServed();
    host.renderer->Start();
    ASSERT_TRUE(host.WaitForDrained());
    host.StopTaking();

    // The second stream begins where its first 4096 bytes are, which occur nowhere else.
    std::vector<unsigned char> head(4096);
    for (std::size_t i = 0; i < head.size(); ++i) {
        head[i] = StreamByte(SecondFrom * 4 + i);
    }
    const auto at = std::search(host.taken.begin(), host.taken.end(), head.begin(), head.end());
    ASSERT_NE(at, host.taken.end()) << "the second stream is not in the output";
    const std::vector<unsigned char> first(host.taken.begin(), at);
    const std::vector<unsigned char> rest(at, host.taken.end());
    const auto firstBytes =
        std::uint64_t(std::count_if(first.begin(), first.end(), [](unsigned char b) { return b; }));
    EXPECT_GT(firstBytes, 44100u * 4);
    EXPECT_LE(firstBytes, firstServed * 4);
    EXPECT_EQ(CheckStream(first, 0, 4, 0, firstBytes), "");
    EXPECT_EQ(CheckStream(rest, 0, 4, SecondFrom * 4, 44100 * 4), "");
}

} // namespace
