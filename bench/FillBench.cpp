// Filling one half of the ring from chunks in memory, against memcpy of the same bytes into the
// same half, with the allocations the fill makes once warmed up.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "AllocationCounter.h"
#include "PairedTimer.h"
#include "RendererFixture.h"

namespace KelbryBench {
namespace {

// Fills before the measurement starts: whatever the fill keeps between fills has been set up.
constexpr int WarmUpFills = 4;

// Arguments: format index (BenchFormats), chunk bytes.
void BM_Fill(benchmark::State& state) {
    BenchRenderer bench(BenchFormats[state.range(0)], std::uint32_t(state.range(1)));
    if (!bench.Ready()) {
        state.SkipWithError("the renderer refused the stream");
        return;
    }
    // The baseline copies the same bytes from the same offsets of one contiguous copy of the
    // provider's chunks, so that both read as much memory as the other.
    const std::uint32_t halfBytes = bench.HalfBytes();
    std::vector<unsigned char> source(bench.PoolBytes() + halfBytes);
    for (std::size_t i = 0; i < source.size(); ++i) {
        source[i] = PatternByte(i % bench.PoolBytes());
    }
    for (int i = 0; i < WarmUpFills; ++i) {
        bench.FillNext();
    }
    PairedTimer timer;
    // Counted over the whole loop: the baseline and the timer allocate nothing.
    const std::uint64_t allocationsBefore = AllocationCount();
    for (auto _ : state) {
        unsigned char* half = bench.NextHalfBytes();
        const unsigned char* from = source.data() + bench.NextPoolOffset();
        timer.Run([&] { bench.FillNext(); }, [&] { std::memcpy(half, from, halfBytes); });
    }
    const std::uint64_t allocations = AllocationCount() - allocationsBefore;
    timer.Report(state);
    state.counters["allocs_per_fill"] = double(allocations) / double(state.iterations());
    state.counters["half_bytes"] = halfBytes;
}

BENCHMARK(BM_Fill)->ArgsProduct({{0, 1}, {256, 4096, 65536}})->ArgNames({"format", "chunk"});

} // namespace
} // namespace KelbryBench
