// The streams the benchmarks play: their formats, and a provider that hands out chunks made in
// advance, so that what is measured is the plug-in and not the making of chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "../engine/DataAudio.h"
#include "../engine/IAudioDataProvider.h"
#include "../engine/IAudioRenderDoneListner.h"

namespace KelbryBench {

struct BenchFormat {
    const char* name;
    std::uint32_t rate;
    std::int32_t index; // 0 u8, 1 s16, 2 s32, 3 f32
    std::int32_t bits;
    std::uint8_t channels;

    std::uint32_t FrameBytes() const { return channels * std::uint32_t(bits) / 8; }
    std::uint32_t BytesPerSecond() const { return rate * FrameBytes(); }
};

// 16-bit stereo at 44 100 Hz, and the largest stream the plug-in plays (6.1 MB/s).
constexpr BenchFormat CdFormat{"s16_2ch_44100", 44100, 1, 16, 2};
constexpr BenchFormat LargestFormat{"f32_8ch_192000", 192000, 3, 32, 8};
// Indexed by the benchmarks' format argument.
constexpr BenchFormat BenchFormats[] = {CdFormat, LargestFormat};

// Byte `i` of the benchmark streams: never a silence byte, and changing from byte to byte.
inline unsigned char PatternByte(std::size_t i) {
    return static_cast<unsigned char>(1 + (i * 7 + (i >> 8)) % 250);
}

// Chunks of `chunkBytes` (whole frames, rounded down) that together hold at least `poolBytes`,
// each byte set by `byteAt(offset in the pool)`.
std::vector<boost::intrusive_ptr<Kelbry::Proc::IDataAudio>>
MakeChunks(const BenchFormat& format, std::uint32_t chunkBytes, std::size_t poolBytes,
           const std::function<unsigned char(std::size_t)>& byteAt);

// Hands out a fixed set of chunks round and round, without allocating. One reader at a time.
class ChunkCycle : public Kelbry::Player::IAudioDataProvider {
public:
    explicit ChunkCycle(std::vector<boost::intrusive_ptr<Kelbry::Proc::IDataAudio>> chunks)
        : chunks(std::move(chunks)) {}

    boost::intrusive_ptr<Kelbry::Proc::IDataAudio> ReadAudio() override {
        const std::size_t index = next;
        next = next + 1 == chunks.size() ? 0 : next + 1;
        return chunks[index];
    }

private:
    std::vector<boost::intrusive_ptr<Kelbry::Proc::IDataAudio>> chunks;
    std::size_t next = 0;
};

class IgnoringListener : public Kelbry::Player::IAudioRenderDoneListner {
public:
    void OnRenderDone() override {}
};

} // namespace KelbryBench
