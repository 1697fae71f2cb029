// The drained notice on SDL's disk driver: once per end of the data, after the device has played
// the last byte, so that a host that releases the renderer inside it loses nothing; never during a
// stall of a provider that says where its stream ends; with another provider, once per stall long
// enough to be heard out and once at the end.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../engine/SDLManager.h"
#include "../../interfaces/IAudioRendererTiming.h"
#include "../../interfaces/IAudioStreamEnd.h"
#include "DiskDevice.h"
#include "ProofHost.h"
#include "ScopedEnvironment.h"
#include "Watchdog.h"

using namespace Kelbry::Player;
using namespace KelbryTest;
using namespace std::chrono_literals;
using Events = RecordingListener::Events;

namespace {

const Format Stereo{44100, 1, 2};

// The test stream, from a provider that also says when it has ended: once every frame is served.
class EndingProvider : public StreamProvider, public IAudioStreamEnd {
public:
    EndingProvider(Format format, std::uint64_t frames, std::vector<unsigned> chunkFrames)
        : StreamProvider(format, frames, std::move(chunkFrames)), frames(frames) {}
    bool IsStreamEnded() override { return FramesServed() == frames; }

private:
    const std::uint64_t frames;
};

bool WaitForDrained(ProofHost& host, int count) {
    return host.listener.WaitForEvents([&](const Events& e) { return e.drained >= count; }, 30s);
}

TEST(Drained, AHostThatReleasesInsideItLosesNothingAndItComesOnce) {
    Watchdog watchdog(60s, "release inside drained");
    DiskDevice disk(-1);
    ProofHost host(Stereo, 44100 * 3 / 2, VariedChunkFrames(44100, 5));
    std::atomic<std::uint64_t> writtenAtDrained{0};
    host.listener.SetDrainedHook([&] {
        writtenAtDrained = disk.Size();
        host.Release();
    });
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    host.renderer->Start();
    ASSERT_TRUE(WaitForDrained(host, 1));
    // The renderer goes on the playback thread once the notice returns.
    ASSERT_TRUE(WaitUntil([] { return SDLManager::Get()->DeviceCount() == 0; }, 10s));
    EXPECT_EQ(host.listener.Seen().drained, 1);
    // Everything had reached the device's output before the notice.
    EXPECT_GE(writtenAtDrained.load(), host.StreamBytes());
    EXPECT_EQ(CheckStream(disk.Read(), 0, Stereo.FrameBytes(), 0, host.StreamBytes()), "");
}

TEST(Drained, ComesOnceWhileOnRenderDoneRepeatsInTheSilenceAfterTheEnd) {
    Watchdog watchdog(60s, "drained once");
    DiskDevice disk(-1);
    ProofHost host(Stereo, 0, {1024});
    EndingProvider provider(Stereo, 44100 / 2, {1024});
    ASSERT_TRUE(host.renderer->Initialize(&provider, &host.listener));
    host.renderer->Start();
    ASSERT_TRUE(WaitForDrained(host, 1));
    ASSERT_TRUE(host.listener.WaitForCalls(3, 10s));
    EXPECT_EQ(host.listener.Seen().drained, 1);
    // A seek starts a new end of the data.
    provider.SeekTo(0);
    host.renderer->SetStartingPosition(0);
    ASSERT_TRUE(WaitForDrained(host, 2));
    EXPECT_EQ(host.listener.Seen().drained, 2);
    host.Release();
}

// SDL's disk driver writing into a pipe that a reader empties one device block at a time, slowly:
// the pipe holds one block, so each of the driver's writes waits for the reader, and a block goes
// out a whole reading period after the callback filled it. The next callback comes once the write
// has gone, as on a loaded machine whose audio thread is held up between the two. What the driver
// has written is what was read and what waits in the pipe.
class SlowPipeDevice {
public:
    SlowPipeDevice(unsigned blockBytes, std::chrono::milliseconds readPeriod)
        : blockBytes(blockBytes), readPeriod(readPeriod),
          path((std::filesystem::temp_directory_path() /
                ("kelbry-slow-pipe-" + std::to_string(getpid()) + ".fifo"))
                   .string()) {
        unlink(path.c_str());
        if (mkfifo(path.c_str(), 0600) != 0) {
            return;
        }
        // Opened first, without waiting for a writer, so that the driver's open does not wait.
        fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0 || fcntl(fd, F_SETPIPE_SZ, int(blockBytes)) < int(blockBytes)) {
            return;
        }
        environment.Set("SDL_AUDIODRIVER", "disk");
        environment.Set("SDL_DISKAUDIOFILE", path);
        environment.Set("SDL_DISKAUDIODELAY", "0");
        reader = std::thread([this] { Read(); });
    }
    ~SlowPipeDevice() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        if (reader.joinable()) {
            reader.join();
        }
        if (fd >= 0) {
            close(fd);
        }
        unlink(path.c_str());
    }
    SlowPipeDevice(const SlowPipeDevice&) = delete;
    SlowPipeDevice& operator=(const SlowPipeDevice&) = delete;

    bool Ready() const { return reader.joinable(); }
    // Everything the driver has written so far: what was read, then what waits in the pipe.
    std::vector<unsigned char> Written() {
        std::lock_guard<std::mutex> lock(mutex);
        int queued = 0;
        if (ioctl(fd, FIONREAD, &queued) == 0 && queued > 0) {
            Take(unsigned(queued));
        }
        return taken;
    }
    // From now on the reader keeps up with the driver, so that the device can close.
    void ReadFreely() {
        std::lock_guard<std::mutex> lock(mutex);
        freely = true;
    }

private:
    // Caller holds mutex.
    void Take(unsigned most) {
        std::vector<unsigned char> bytes(most);
        const ssize_t got = read(fd, bytes.data(), bytes.size());
        if (got > 0) {
            taken.insert(taken.end(), bytes.begin(), bytes.begin() + got);
        }
    }
    void Read() {
        for (;;) {
            bool slowly = true;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stopping) {
                    return;
                }
                Take(blockBytes);
                slowly = !freely;
            }
            std::this_thread::sleep_for(slowly ? readPeriod : std::chrono::milliseconds(1));
        }
    }

    const unsigned blockBytes;
    const std::chrono::milliseconds readPeriod;
    const std::string path;
    int fd = -1;
    Kelbry::Player::Test::ScopedEnvironment environment;
    std::mutex mutex;
    std::vector<unsigned char> taken; // guarded by mutex
    bool freely = false;              // guarded by mutex
    bool stopping = false;            // guarded by mutex
    std::thread reader;
};

// The device's writes come a reading period (250 ms, longer than a refill period and than the
// block's 46 ms) after its callbacks. The presentation clock, which counts a block as played from
// the moment the device took it, reaches the end of the data long before its last block is
// written; the notice waits until the device has taken the block behind it, by which time the
// last one has gone out. The blocks are 2048 frames: the driver writes through stdio, whose buffer
// of one 4096-byte page would hold every other block of 1024 frames until the next write, a queue
// of its own that nothing outside the driver can see.
TEST(Drained, ADriverThatWritesEachBlockLateHasWrittenTheLastByteByTheNotice) {
    Watchdog watchdog(60s, "drained with late writes");
    constexpr unsigned BlockFrames = 2048;
    SlowPipeDevice pipe(BlockFrames * Stereo.FrameBytes(), 250ms);
    ASSERT_TRUE(pipe.Ready());
    ProofHost host(Stereo, 44100 * 3 / 10, {1024});
    auto* timing = dynamic_cast<IAudioRendererTiming*>(host.renderer.get());
    ASSERT_NE(timing, nullptr);
    ASSERT_TRUE(timing->SetDeviceBlockDuration(std::int64_t(BlockFrames) * 1000000 / Stereo.rate));
    std::vector<unsigned char> writtenAtNotice;
    host.listener.SetDrainedHook([&] { writtenAtNotice = pipe.Written(); });
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    ASSERT_EQ(timing->GetDeviceBlockDuration(), std::int64_t(BlockFrames) * 1000000 / Stereo.rate);
    host.renderer->Start();
    const bool drained = WaitForDrained(host, 1);
    pipe.ReadFreely();
    host.Release();
    ASSERT_TRUE(drained);
    const StreamRun run = FindStreamRun(writtenAtNotice, 0, host.StreamBytes());
    EXPECT_EQ(run.firstByte, 0u) << run.error;
    EXPECT_EQ(run.byteCount, host.StreamBytes())
        << "the driver had not written the last " << host.StreamBytes() - run.byteCount << " bytes";
}

struct Stall {
    const char* name;
    bool providerSaysWhereItEnds;
    int drainedNotices; // by the end of the stream
};

void PrintTo(const Stall& c, std::ostream* out) {
    *out << c.name;
}

class DrainedAcrossAStall : public ::testing::TestWithParam<Stall> {};

// Half a second of audio, a stall of two seconds (longer than the ring and the device hold),
// then half a second more.
TEST_P(DrainedAcrossAStall, ComesAtTheEndAndDuringTheStallOnlyWhenTheProviderCannotTell) {
    const Stall& c = GetParam();
    Watchdog watchdog(60s, c.name);
    DiskDevice disk(-1);
    ProofHost host(Stereo, 0, {1024});
    EndingProvider ending(Stereo, 44100, {1024});
    StreamProvider plain(Stereo, 44100, {1024});
    StreamProvider& provider = c.providerSaysWhereItEnds ? ending : plain;
    ASSERT_TRUE(host.renderer->Initialize(&provider, &host.listener));
    host.renderer->Start();
    ASSERT_TRUE(WaitUntil([&] { return provider.FramesServed() >= 44100 / 2; }, 10s));
    provider.Hold(true);
    std::this_thread::sleep_for(2s);
    const int duringStall = host.listener.Seen().drained;
    provider.Hold(false);
    ASSERT_TRUE(WaitForDrained(host, c.drainedNotices));
    EXPECT_EQ(duringStall, c.drainedNotices - 1);
    // Nothing more comes while the renderer plays on in silence.
    ASSERT_TRUE(host.listener.WaitForCalls(host.listener.Calls() + 2, 10s));
    EXPECT_EQ(host.listener.Seen().drained, c.drainedNotices);
    EXPECT_EQ(provider.FramesServed(), 44100u);
    host.Release();
}

INSTANTIATE_TEST_SUITE_P(Providers, DrainedAcrossAStall,
                         ::testing::Values(Stall{"ProviderSaysWhereItsStreamEnds", true, 1},
                                           Stall{"ProviderCannotTellAStallFromTheEnd", false, 2}),
                         [](const ::testing::TestParamInfo<Stall>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
