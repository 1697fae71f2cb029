// A renderer on the renderer tests' device-less sound buffer, set up on a stream of chunks made
// in advance: what the fill and clock benchmarks drive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "../Player/Renderers/AudioRendererSDL/AudioRendererSDL.h"
#include "../tests/renderer/FakeSoundLib.h"
#include "BenchStreams.h"

namespace KelbryBench {

class BenchRenderer {
public:
    using Renderer = Kelbry::Player::AudioRendererSDL;

    // Chunks of `chunkBytes` covering a little more than one half, so that every fill takes a
    // different cut of them. Check Ready() before use.
    BenchRenderer(const BenchFormat& format, std::uint32_t chunkBytes);
    ~BenchRenderer();

    bool Ready() const { return ready; }
    std::uint32_t HalfBytes() const { return renderer->HalfBytes(Renderer::FirstHalf); }
    Renderer& Get() { return *renderer; }
    KelbryTest::FakeSoundBuffer& Ring() { return *ring; }

    // Fills the half after the one filled last, as the playback thread does.
    void FillNext();
    // Where the half that FillNext fills next begins in the fake buffer's ring.
    unsigned char* NextHalfBytes();
    // The provider's chunks hold PatternByte(0) to PatternByte(PoolBytes() - 1) and are handed
    // out round and round: the next fill copies the bytes from offset NextPoolOffset() on, over
    // the end of the pool and on from its start.
    std::size_t PoolBytes() const { return poolBytes; }
    std::size_t NextPoolOffset() const;

    // Bytes that lie together in memory.
    struct Piece {
        const unsigned char* bytes;
        std::size_t size;
    };
    // The pieces of the provider's chunks that the next fill copies, in the order it copies
    // them: from NextPoolOffset() on, each chunk's bytes up to its end or the half's, following
    // the chunks round. Reuses the storage of `pieces`, which never needs more than
    // ChunkCount() + 1 places.
    void NextPieces(std::vector<Piece>* pieces) const;
    std::size_t ChunkCount() const { return chunkPieces.size(); }

private:
    std::unique_ptr<ChunkCycle> provider;
    IgnoringListener listener;
    boost::intrusive_ptr<Renderer> renderer;
    boost::intrusive_ptr<KelbryTest::FakeSoundBuffer> ring;
    Renderer::Buffers next = Renderer::FirstHalf;
    // Each chunk's samples, in the order the provider hands them out, and where each begins in
    // the pool.
    std::vector<Piece> chunkPieces;
    std::vector<std::size_t> chunkStarts;
    std::size_t poolBytes = 0;
    std::uint64_t fills = 0;
    bool ready = false;
};

} // namespace KelbryBench
