// A provider that switches format in mid-stream, on SDL's disk driver: the chunks in another
// format than the first are skipped unheard, the host is told once per run of them and
// LastFailure() names both formats, and neither the clocks nor the drained notice count them.
#include <chrono>
#include <mutex>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "../../engine/DataAudio.h"
#include "../../interfaces/IAudioOutputDeviceSelection.h"
#include "../../interfaces/IAudioRendererTiming.h"
#include "../../interfaces/IAudioStreamEnd.h"
#include "DiskDevice.h"
#include "ProofHost.h"
#include "Watchdog.h"

using namespace Kelbry::Player;
using namespace KelbryTest;
using namespace std::chrono_literals;
using Events = RecordingListener::Events;

namespace {

const Format Stereo{44100, 1, 2};

struct Segment {
    Format format;
    std::uint32_t frames;
};

// Serves its segments in turn, in chunks of 1024 frames, and says where its stream ends. The
// segments in the first one's format carry the test stream, numbered on across the others, so
// that what the device plays is one unbroken stream.
class SwitchingProvider : public IAudioDataProvider, public IAudioStreamEnd {
public:
    explicit SwitchingProvider(std::vector<Segment> segments) : segments(std::move(segments)) {}

    boost::intrusive_ptr<Kelbry::Proc::IDataAudio> ReadAudio() override {
        std::lock_guard<std::mutex> lock(mutex);
        while (segment < segments.size() && frameInSegment == segments[segment].frames) {
            ++segment;
            frameInSegment = 0;
        }
        if (segment == segments.size()) {
            return nullptr;
        }
        const Format& format = segments[segment].format;
        const std::uint32_t frames = std::min(1024u, segments[segment].frames - frameInSegment);
        auto chunk = Kelbry::Proc::DataAudio::Create(format.rate, format.index, format.Bits(),
                                                     format.channels, frames);
        const bool played = SameFormat(format, segments[0].format);
        for (std::size_t i = 0; i < chunk->Size(); ++i) {
            chunk->Data()[i] = played ? StreamByte(playedBytes + i) : 0x55;
        }
        if (played) {
            playedBytes += chunk->Size();
        }
        frameInSegment += frames;
        return chunk;
    }

    bool IsStreamEnded() override {
        std::lock_guard<std::mutex> lock(mutex);
        return segment == segments.size() ||
               (segment + 1 == segments.size() && frameInSegment == segments[segment].frames);
    }

    // The stream's bytes: those of the segments in the first one's format.
    std::uint64_t PlayedBytes() const {
        std::uint64_t bytes = 0;
        for (const Segment& s : segments) {
            if (SameFormat(s.format, segments[0].format)) {
                bytes += std::uint64_t(s.frames) * s.format.FrameBytes();
            }
        }
        return bytes;
    }

    static bool SameFormat(const Format& a, const Format& b) {
        return a.rate == b.rate && a.index == b.index && a.channels == b.channels;
    }

    const std::vector<Segment> segments;

private:
    std::mutex mutex;
    std::size_t segment = 0;
    std::uint32_t frameInSegment = 0;
    std::uint64_t playedBytes = 0;
};

struct SwitchCase {
    const char* name;
    std::vector<Segment> segments;
    int runs;                // runs of skipped chunks, each told once
    const char* lastSkipped; // the last run's format, as the reason names it
};

void PrintTo(const SwitchCase& c, std::ostream* out) {
    *out << c.name;
}

class FormatSwitch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(FormatSwitch, SkippedChunksAreToldOncePerRunAndNeverCounted) {
    const SwitchCase& c = GetParam();
    Watchdog watchdog(60s, c.name);
    DiskDevice disk(-1);
    ProofHost host(Stereo, 0, {1024});
    SwitchingProvider provider(c.segments);
    const std::uint64_t playedBytes = provider.PlayedBytes();
    const std::int64_t playedUs =
        std::int64_t(playedBytes / Stereo.FrameBytes() * 1000000 / Stereo.rate);
    auto* timing = dynamic_cast<IAudioRendererTiming*>(host.renderer.get());
    auto* selection = dynamic_cast<IAudioOutputDeviceSelection*>(host.renderer.get());
    ASSERT_NE(timing, nullptr);
    ASSERT_NE(selection, nullptr);
    std::atomic<long long> positionAtDrained{-1};
    std::atomic<long long> presentationAtDrained{-1};
    host.listener.SetDrainedHook([&] {
        positionAtDrained = host.renderer->GetCurrentPosition();
        presentationAtDrained = timing->GetPresentationPosition();
    });
    ASSERT_TRUE(host.renderer->Initialize(&provider, &host.listener));
    host.renderer->Start();
    ASSERT_TRUE(host.listener.WaitForEvents([](const Events& e) { return e.drained >= 1; }, 30s));
    // Told before the end: the run's notice comes within a pass of the fill that met it.
    const Events seen = host.listener.Seen();
    EXPECT_EQ(seen.skipped, c.runs);
    EXPECT_NE(seen.skipReason.find(std::string("skipped a chunk in ") + c.lastSkipped),
              std::string::npos)
        << seen.skipReason;
    EXPECT_NE(seen.skipReason.find("the stream plays s16 (index 1, 16 bits), 2 channels, 44100 Hz"),
              std::string::npos)
        << seen.skipReason;
    EXPECT_EQ(selection->LastFailure(), seen.skipReason);
    // Only the audio played counts: the clocks stand at its end when the drain is told, not
    // at the end of everything the provider handed out.
    EXPECT_GE(positionAtDrained.load(), playedUs - 1);
    EXPECT_LE(positionAtDrained.load(), playedUs + 1);
    EXPECT_GE(presentationAtDrained.load(), playedUs - 1);
    EXPECT_LE(presentationAtDrained.load(), playedUs + 1);
    host.Release();
    EXPECT_EQ(CheckStream(disk.Read(), 0, Stereo.FrameBytes(), 0, playedBytes), "");
}

INSTANTIATE_TEST_SUITE_P(
    Providers, FormatSwitch,
    ::testing::Values(SwitchCase{"ToF32Mono48000",
                                 {{Stereo, 22050}, {{48000, 3, 1}, 28800}},
                                 1,
                                 "f32 (index 3, 32 bits), 1 channel, 48000 Hz"},
                      SwitchCase{"TwoRunsBetweenPlayedAudio",
                                 {{Stereo, 13230},
                                  {{48000, 3, 1}, 9600},
                                  {{44100, 0, 2}, 4410},
                                  {Stereo, 13230},
                                  {{44100, 1, 1}, 8820},
                                  {Stereo, 8820}},
                                 2,
                                 "s16 (index 1, 16 bits), 1 channel, 44100 Hz"}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

} // namespace
