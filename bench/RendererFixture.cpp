#include "RendererFixture.h"

#include <algorithm>

namespace KelbryBench {

using Kelbry::Player::AudioRendererSDL;

BenchRenderer::BenchRenderer(const BenchFormat& format, std::uint32_t chunkBytes) {
    KelbryTest::FakeSound() = KelbryTest::FakeSoundLibControl();
    auto chunks =
        MakeChunks(format, chunkBytes, format.BytesPerSecond() / 2 + chunkBytes, PatternByte);
    for (const auto& chunk : chunks) {
        const std::size_t size = std::size_t(chunk->GetSampleCount()) * format.FrameBytes();
        chunkPieces.push_back({chunk->GetPlanes()[0], size});
        chunkStarts.push_back(poolBytes);
        poolBytes += size;
    }
    provider = std::make_unique<ChunkCycle>(std::move(chunks));
    renderer = new AudioRendererSDL();
    ready = renderer->Initialize(provider.get(), &listener);
    ring = KelbryTest::FakeSound().lastBuffer;
    ready = ready && ring;
    if (ring) {
        // The fake's record of each lock is the test fixture's cost, not the plug-in's.
        ring->recordLocks = false;
    }
}

BenchRenderer::~BenchRenderer() {
    renderer.reset();
    KelbryTest::FakeSound() = KelbryTest::FakeSoundLibControl();
}

void BenchRenderer::FillNext() {
    renderer->FillSoundBuffer(next);
    ++fills;
    next = next == AudioRendererSDL::FirstHalf ? AudioRendererSDL::SecondHalf
                                               : AudioRendererSDL::FirstHalf;
}

std::size_t BenchRenderer::NextPoolOffset() const {
    // Every fill writes a whole half of audio: the provider never runs dry.
    return std::size_t(fills * HalfBytes() % poolBytes);
}

void BenchRenderer::NextPieces(std::vector<Piece>* pieces) const {
    pieces->clear();
    const std::size_t offset = NextPoolOffset();
    // The chunk that holds the byte at `offset`: the last that begins at or before it.
    std::size_t chunk =
        std::size_t(std::upper_bound(chunkStarts.begin(), chunkStarts.end(), offset) -
                    chunkStarts.begin()) -
        1;
    std::size_t skip = offset - chunkStarts[chunk];
    std::size_t left = HalfBytes();
    while (left != 0) {
        const std::size_t size = std::min(chunkPieces[chunk].size - skip, left);
        pieces->push_back({chunkPieces[chunk].bytes + skip, size});
        left -= size;
        skip = 0;
        chunk = chunk + 1 == chunkPieces.size() ? 0 : chunk + 1;
    }
}

unsigned char* BenchRenderer::NextHalfBytes() {
    return ring->ring.data() + (next == AudioRendererSDL::FirstHalf ? 0 : HalfBytes());
}

} // namespace KelbryBench
