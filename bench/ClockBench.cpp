// The play clock read by a host thread, alone and while another thread refills the ring without
// pause, against one uncontended lock and unlock of a mutex.
#include <atomic>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

#include "PairedTimer.h"
#include "RendererFixture.h"

namespace KelbryBench {
namespace {

// Calls per timed batch: enough to make the clock's own reading negligible.
constexpr int CallsPerBatch = 64;

// Chunks as a decoder hands them out: 1024 frames.
std::uint32_t DecoderChunkBytes(const BenchFormat& format) {
    return 1024 * format.FrameBytes();
}

// Arguments: format index; 1 when a second thread refills the halves in turn as fast as it can,
// the most a playback thread could ever do. The fake buffer's cursor and playing flag are only
// read, so the two threads share nothing but the renderer.
void BM_Clock(benchmark::State& state) {
    const BenchFormat& format = BenchFormats[state.range(0)];
    BenchRenderer bench(format, DecoderChunkBytes(format));
    if (!bench.Ready()) {
        state.SkipWithError("the renderer refused the stream");
        return;
    }
    bench.FillNext();
    bench.FillNext();
    bench.Ring().playing = true;
    bench.Ring().cursor = bench.HalfBytes() / 2;

    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> fills{0};
    std::thread refiller;
    if (state.range(1) != 0) {
        refiller = std::thread([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                bench.FillNext();
                fills.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    std::mutex mutex;
    PairedTimer timer;
    for (auto _ : state) {
        timer.Run(
            [&] {
                for (int i = 0; i < CallsPerBatch; ++i) {
                    benchmark::DoNotOptimize(bench.Get().GetCurrentPosition());
                }
            },
            [&] {
                for (int i = 0; i < CallsPerBatch; ++i) {
                    mutex.lock();
                    mutex.unlock();
                    benchmark::ClobberMemory();
                }
            });
    }
    stop = true;
    if (refiller.joinable()) {
        refiller.join();
    }
    timer.Report(state, CallsPerBatch);
    state.counters["fills"] = double(fills.load());
}

BENCHMARK(BM_Clock)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"format", "refilling"});

} // namespace
} // namespace KelbryBench
