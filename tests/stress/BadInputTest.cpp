// Malformed chunks from the provider, as the first chunk of a stream and in the middle of one:
// each gives a clear result (Initialize refuses it, or it is skipped without a sound), nothing is
// read beyond a chunk's real bytes, and the stream around it plays whole. Plus the chunk sizes
// that sit on the edges of the ring's halves.
#include <algorithm>
#include <ostream>

#include <gtest/gtest.h>

#include "../../engine/RefCounted.h"
#include "DiskDevice.h"
#include "ProofHost.h"
#include "Watchdog.h"

using namespace Kelbry::Player;
using namespace KelbryTest;
using namespace std::chrono_literals;

namespace {

const Format Stereo{44100, 1, 2};

// Bytes of a malformed chunk: never part of the test stream nor silence, so a capture that holds
// one shows the chunk was played.
constexpr unsigned char ForeignByte = 0x7F;
// A chunk never carries more real bytes than this, whatever its header claims: reading past them
// is an out-of-bounds read (AddressSanitizer reports it).
constexpr std::size_t MaxRealBytes = 4096;

enum class Planes { Present, NullPlane, NullArray };

struct ChunkSpec {
    std::uint32_t rate = Stereo.rate;
    std::int32_t index = Stereo.index;
    std::int32_t bits = 16;
    std::uint8_t channels = Stereo.channels;
    std::uint32_t frames = 256;
    Planes planes = Planes::Present;
    bool records = true; // whether GetFormat points at format records
};

// A chunk whose every field the test sets, its header free to lie about its size.
class MalformedChunk : public Kelbry::RefCounted<Kelbry::Proc::IDataAudio> {
public:
    static boost::intrusive_ptr<MalformedChunk> Create(const ChunkSpec& spec) {
        return boost::intrusive_ptr<MalformedChunk>(new MalformedChunk(spec));
    }
    std::uint32_t GetSampleRate() const override { return spec.rate; }
    std::uint32_t GetSampleCount() const override { return spec.frames; }
    Kelbry::Proc::AudioDataFormat GetFormat() const override {
        if (!spec.records) {
            return {spec.rate, nullptr, nullptr};
        }
        return {spec.rate, &sampleFormat, &layout};
    }
    unsigned char* const* GetPlanes() const override {
        return spec.planes == Planes::NullArray ? nullptr : planes;
    }

private:
    explicit MalformedChunk(const ChunkSpec& spec)
        : spec(spec), sampleFormat{spec.index, spec.bits}, layout{spec.channels},
          bytes(std::min<std::uint64_t>(MaxRealBytes, std::uint64_t(spec.channels) * spec.frames *
                                                          std::uint64_t(std::max(spec.bits, 0)) /
                                                          8),
                ForeignByte),
          planes{spec.planes == Planes::Present ? bytes.data() : nullptr} {}
    ~MalformedChunk() override = default;

    const ChunkSpec spec;
    const Kelbry::Proc::AudioSampleFormat sampleFormat;
    const Kelbry::Proc::AudioChannelLayout layout;
    std::vector<unsigned char> bytes;
    unsigned char* planes[1];
};

// The test stream, with the malformed chunk handed out instead at call `at` (as an extra chunk:
// the stream itself goes on unchanged at the next call).
class InjectingProvider : public IAudioDataProvider {
public:
    InjectingProvider(StreamProvider& stream, ChunkSpec spec, int at)
        : stream(stream), spec(spec), at(at) {}
    boost::intrusive_ptr<Kelbry::Proc::IDataAudio> ReadAudio() override {
        if (calls++ == at) {
            return MalformedChunk::Create(spec);
        }
        return stream.ReadAudio();
    }

private:
    StreamProvider& stream;
    const ChunkSpec spec;
    const int at;
    int calls = 0;
};

struct BadChunk {
    const char* name;
    ChunkSpec spec;
    // What Initialize makes of it as the first chunk: refused (false), or a stream whose format
    // is fine and whose data the renderer skips (true). Rows that differ only from some other
    // first chunk have no meaning as a first chunk.
    enum { Refused, Skipped, OnlyLater } asFirst;
};

ChunkSpec With(void (*change)(ChunkSpec&)) {
    ChunkSpec spec;
    change(spec);
    return spec;
}

const BadChunk BadChunks[] = {
    {"SampleRate0", With([](ChunkSpec& s) { s.rate = 0; }), BadChunk::Refused},
    {"NoChannels", With([](ChunkSpec& s) { s.channels = 0; }), BadChunk::Refused},
    {"NineChannels", With([](ChunkSpec& s) { s.channels = 9; }), BadChunk::Refused},
    {"Bits0", With([](ChunkSpec& s) { s.bits = 0; }), BadChunk::Refused},
    {"Bits4", With([](ChunkSpec& s) { s.index = 0, s.bits = 4; }), BadChunk::Refused},
    {"Bits12", With([](ChunkSpec& s) { s.bits = 12; }), BadChunk::Refused},
    {"Bits24", With([](ChunkSpec& s) { s.index = 2, s.bits = 24; }), BadChunk::Refused},
    {"Bits64", With([](ChunkSpec& s) { s.index = 3, s.bits = 64; }), BadChunk::Refused},
    {"NegativeBits", With([](ChunkSpec& s) { s.bits = -16; }), BadChunk::Refused},
    {"FormatIndexMinus1", With([](ChunkSpec& s) { s.index = -1; }), BadChunk::Refused},
    {"FormatIndex4", With([](ChunkSpec& s) { s.index = 4; }), BadChunk::Refused},
    {"RateBelowTheFloor", With([](ChunkSpec& s) { s.rate = 999; }), BadChunk::Refused},
    {"RateAboveTheCeiling", With([](ChunkSpec& s) { s.rate = 768001; }), BadChunk::Refused},
    {"NoFormatRecords", With([](ChunkSpec& s) { s.records = false; }), BadChunk::Refused},
    // 2 channels × 2^30 frames × 2 bytes: 2^32 bytes, which wraps to 0 in 32 bits.
    {"ByteSizeOverflows32Bits", With([](ChunkSpec& s) { s.frames = 1u << 30; }), BadChunk::Skipped},
    // 2^31 bytes: negative as a signed 32-bit count.
    {"ByteSizeNegativeIn32Bits", With([](ChunkSpec& s) { s.frames = 1u << 29; }),
     BadChunk::Skipped},
    {"MaxFrames", With([](ChunkSpec& s) { s.frames = 0xFFFFFFFFu; }), BadChunk::Skipped},
    {"NullPlane", With([](ChunkSpec& s) { s.planes = Planes::NullPlane; }), BadChunk::Skipped},
    {"NullPlanesArray", With([](ChunkSpec& s) { s.planes = Planes::NullArray; }),
     BadChunk::Skipped},
    {"EmptyChunk", With([](ChunkSpec& s) { s.frames = 0; }), BadChunk::Skipped},
    {"OtherRate", With([](ChunkSpec& s) { s.rate = 22050; }), BadChunk::OnlyLater},
    {"OtherChannelCount", With([](ChunkSpec& s) { s.channels = 1; }), BadChunk::OnlyLater},
    {"OtherSampleFormat", With([](ChunkSpec& s) { s.index = 2, s.bits = 32; }),
     BadChunk::OnlyLater},
};

void PrintTo(const BadChunk& c, std::ostream* out) {
    *out << c.name;
}

std::string BadChunkName(const ::testing::TestParamInfo<BadChunk>& info) {
    return info.param.name;
}

constexpr std::uint64_t StreamFrames = 44100 * 3 / 4;

// Plays `provider` until `stream` has served every frame and the end was told, then checks that
// the capture holds the stream whole.
void ExpectStreamPlaysWhole(ProofHost& host, IAudioDataProvider& provider, StreamProvider& stream,
                            const DiskDevice& disk) {
    RecordingListener listener;
    std::atomic<bool> ended{false};
    listener.SetHook([&](int) { ended = ended || stream.FramesServed() == StreamFrames; });
    ASSERT_TRUE(host.renderer->Initialize(&provider, &listener));
    host.renderer->Start();
    EXPECT_TRUE(host.renderer->IsPlaying());
    ASSERT_TRUE(WaitUntil([&] { return ended.load(); }, 30s));
    host.Release();
    EXPECT_EQ(CheckStream(disk.Read(), Stereo.Silence(), Stereo.FrameBytes(), 0,
                          StreamFrames * Stereo.FrameBytes()),
              "");
}

class AsFirstChunk : public ::testing::TestWithParam<BadChunk> {};

TEST_P(AsFirstChunk, InitializeRefusesItOrTheStreamSkipsIt) {
    const BadChunk& c = GetParam();
    Watchdog watchdog(45s, c.name);
    DiskDevice disk(0);
    ProofHost host(Stereo, StreamFrames, {1000});
    InjectingProvider provider(host.provider, c.spec, 0);
    if (c.asFirst == BadChunk::Skipped) {
        ExpectStreamPlaysWhole(host, provider, host.provider, disk);
        return;
    }
    EXPECT_FALSE(host.renderer->Initialize(&provider, &host.listener));
    EXPECT_TRUE(host.renderer->Start());
    EXPECT_FALSE(host.renderer->IsPlaying());
    host.renderer->Stop();
    host.renderer->SetStartingPosition(0);
    EXPECT_EQ(host.renderer->GetCurrentPosition(), 0);
    // The renderer is unharmed: the stream, offered again without the chunk, plays whole.
    ExpectStreamPlaysWhole(host, host.provider, host.provider, disk);
}

std::vector<BadChunk> FirstChunkRows() {
    std::vector<BadChunk> rows;
    for (const BadChunk& c : BadChunks) {
        if (c.asFirst != BadChunk::OnlyLater) {
            rows.push_back(c);
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(BadInput, AsFirstChunk, ::testing::ValuesIn(FirstChunkRows()),
                         BadChunkName);

class AsLaterChunk : public ::testing::TestWithParam<BadChunk> {};

TEST_P(AsLaterChunk, IsSkippedWithoutASoundAndTheStreamPlaysWhole) {
    const BadChunk& c = GetParam();
    // Call 3 lands in the first fill, on the host's thread inside Start; call 30 in a refill on
    // the playback thread.
    for (int at : {3, 30}) {
        SCOPED_TRACE(at);
        Watchdog watchdog(45s, c.name);
        DiskDevice disk(0);
        ProofHost host(Stereo, StreamFrames, {1000});
        InjectingProvider provider(host.provider, c.spec, at);
        ExpectStreamPlaysWhole(host, provider, host.provider, disk);
    }
}

INSTANTIATE_TEST_SUITE_P(BadInput, AsLaterChunk, ::testing::ValuesIn(BadChunks), BadChunkName);

struct ChunkSize {
    const char* name;
    Format format;
    unsigned chunkFrames;
};

void PrintTo(const ChunkSize& c, std::ostream* out) {
    *out << c.name;
}

class EdgeChunkSize : public ::testing::TestWithParam<ChunkSize> {};

TEST_P(EdgeChunkSize, EveryByteComesOutOnceInOrder) {
    const ChunkSize& c = GetParam();
    Watchdog watchdog(45s, c.name);
    DiskDevice disk(0);
    ProofHost host(c.format, c.format.rate * 2, {c.chunkFrames});
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    host.renderer->Start();
    ASSERT_TRUE(host.WaitForEnd());
    host.Release();
    EXPECT_EQ(
        CheckStream(disk.Read(), c.format.Silence(), c.format.FrameBytes(), 0, host.StreamBytes()),
        "");
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, EdgeChunkSize,
    ::testing::Values(ChunkSize{"ExactlyOneHalf", Stereo, 22050},
                      ChunkSize{"ExactlyThreeHalves", Stereo, 3 * 22050},
                      ChunkSize{"OneHalfOfAnOddRing", {11025, 0, 1}, 5512},
                      ChunkSize{"ThreeHalvesOfAnOddRing", {11025, 0, 1}, 3 * 5512},
                      ChunkSize{"OneByte", {8000, 0, 1}, 1}),
    [](const ::testing::TestParamInfo<ChunkSize>& info) { return std::string(info.param.name); });

} // namespace
