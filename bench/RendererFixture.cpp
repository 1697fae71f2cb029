#include "RendererFixture.h"

namespace KelbryBench {

using Kelbry::Player::AudioRendererSDL;

BenchRenderer::BenchRenderer(const BenchFormat& format, std::uint32_t chunkBytes) {
    KelbryTest::FakeSound() = KelbryTest::FakeSoundLibControl();
    auto chunks =
        MakeChunks(format, chunkBytes, format.BytesPerSecond() / 2 + chunkBytes, PatternByte);
    for (const auto& chunk : chunks) {
        poolBytes += std::size_t(chunk->GetSampleCount()) * format.FrameBytes();
    }
    provider = std::make_unique<ChunkCycle>(std::move(chunks));
    renderer = new AudioRendererSDL();
    ready = renderer->Initialize(provider.get(), &listener);
    ring = KelbryTest::FakeSound().lastBuffer;
    ready = ready && ring;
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
    ring->locks.clear();
    ring->unlocks.clear();
}

std::size_t BenchRenderer::NextPoolOffset() const {
    // Every fill writes a whole half of audio: the provider never runs dry.
    return std::size_t(fills * HalfBytes() % poolBytes);
}

unsigned char* BenchRenderer::NextHalfBytes() {
    return ring->ring.data() + (next == AudioRendererSDL::FirstHalf ? 0 : HalfBytes());
}

} // namespace KelbryBench
