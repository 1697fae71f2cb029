// The callback's volume scaling alone, one 4096-byte block of each sample format, against memcpy
// of the block.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "../Player/Renderers/AudioRendererSDL/VolumeScaling.h"
#include "BenchStreams.h"
#include "PairedTimer.h"

namespace KelbryBench {
namespace {

// Arguments: sample-format index (0 unsigned 8-bit, 1 signed 16-bit, 2 signed 32-bit, 3 float),
// level (0 to 128).
void BM_VolumeScaling(benchmark::State& state) {
    constexpr std::size_t BlockBytes = 4096;
    std::vector<unsigned char> source(BlockBytes);
    for (std::size_t i = 0; i < source.size(); ++i) {
        source[i] = PatternByte(i);
    }
    std::vector<unsigned char> scaled(BlockBytes);
    std::vector<unsigned char> copy(BlockBytes);
    const int format = int(state.range(0));
    const int level = int(state.range(1));
    PairedTimer timer;
    for (auto _ : state) {
        timer.Run(
            [&] {
                Kelbry::Player::ScaleToVolume(format, level, source.data(), scaled.data(),
                                              unsigned(BlockBytes));
                benchmark::DoNotOptimize(scaled.data());
            },
            [&] {
                std::memcpy(copy.data(), source.data(), BlockBytes);
                benchmark::DoNotOptimize(copy.data());
            });
    }
    timer.Report(state);
    state.counters["block_bytes"] = double(BlockBytes);
}

BENCHMARK(BM_VolumeScaling)->ArgsProduct({{0, 1, 2, 3}, {64}})->ArgNames({"format", "level"});

} // namespace
} // namespace KelbryBench
