// Filling one half of the ring from chunks in memory, against two copies of the same bytes into
// the same half: one memcpy from a contiguous copy of them, and the copy limit, one memcpy per
// piece from the provider's own chunk memory in the pieces the fill copies. With the allocations
// the fill makes once warmed up.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "../tests/support/ReplacedAllocation.h"
#include "PairedTimer.h"
#include "RendererFixture.h"

namespace KelbryBench {
namespace {

// Fills before the measurement starts: whatever the fill keeps between fills has been set up.
constexpr int WarmUpFills = 4;

// True when the pieces, one after another, hold the bytes at `contiguous` and at `half`.
bool SameBytes(const std::vector<BenchRenderer::Piece>& pieces, const unsigned char* contiguous,
               const unsigned char* half) {
    std::size_t at = 0;
    for (const BenchRenderer::Piece& piece : pieces) {
        if (std::memcmp(piece.bytes, contiguous + at, piece.size) != 0 ||
            std::memcmp(piece.bytes, half + at, piece.size) != 0) {
            return false;
        }
        at += piece.size;
    }
    return true;
}

// Arguments: format index (BenchFormats), chunk bytes.
void BM_Fill(benchmark::State& state) {
    BenchRenderer bench(BenchFormats[state.range(0)], std::uint32_t(state.range(1)));
    if (!bench.Ready()) {
        state.SkipWithError("the renderer refused the stream");
        return;
    }
    // The first baseline copies the same bytes from the same offsets of one contiguous copy of
    // the provider's chunks, so that both read as much memory as the other.
    const std::uint32_t halfBytes = bench.HalfBytes();
    std::vector<unsigned char> source(bench.PoolBytes() + halfBytes);
    for (std::size_t i = 0; i < source.size(); ++i) {
        source[i] = PatternByte(i % bench.PoolBytes());
    }
    // The second copies them from where they lie, piece by piece as the fill does: nothing that
    // fills the half from these chunks can do less.
    std::vector<BenchRenderer::Piece> pieces;
    pieces.reserve(bench.ChunkCount() + 1);
    for (int i = 0; i < WarmUpFills; ++i) {
        bench.FillNext();
    }
    // Both baselines copy what the fill writes.
    {
        unsigned char* half = bench.NextHalfBytes();
        const unsigned char* from = source.data() + bench.NextPoolOffset();
        bench.NextPieces(&pieces);
        bench.FillNext();
        if (!SameBytes(pieces, from, half)) {
            state.SkipWithError("the baselines do not copy what the fill writes");
            return;
        }
    }
    PairedTimer timer("pieces");
    // Counted over the whole loop: the baselines and the timer allocate nothing.
    const std::uint64_t allocationsBefore = KelbryTest::ProcessAllocations();
    std::uint64_t pieceCount = 0;
    for (auto _ : state) {
        unsigned char* half = bench.NextHalfBytes();
        const unsigned char* from = source.data() + bench.NextPoolOffset();
        bench.NextPieces(&pieces);
        pieceCount += pieces.size();
        timer.Run([&] { bench.FillNext(); }, [&] { std::memcpy(half, from, halfBytes); },
                  [&] {
                      unsigned char* to = half;
                      for (const BenchRenderer::Piece& piece : pieces) {
                          std::memcpy(to, piece.bytes, piece.size);
                          to += piece.size;
                      }
                  });
    }
    const std::uint64_t allocations = KelbryTest::ProcessAllocations() - allocationsBefore;
    timer.Report(state);
    state.counters["allocs_per_fill"] = double(allocations) / double(state.iterations());
    state.counters["half_bytes"] = halfBytes;
    state.counters["pieces_per_fill"] = double(pieceCount) / double(state.iterations());
}

BENCHMARK(BM_Fill)->ArgsProduct({{0, 1}, {256, 4096, 65536}})->ArgNames({"format", "chunk"});

} // namespace
} // namespace KelbryBench
