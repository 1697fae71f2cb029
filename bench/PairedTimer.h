// Times an operation and its baseline in turn inside one benchmark loop, so that both see the
// same machine: on a shared, noisy host the ratio of the two is steadier than either time. The
// order alternates from one iteration to the next, so that neither always runs on the caches the
// other has just warmed.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <benchmark/benchmark.h>

namespace KelbryBench {

class PairedTimer {
public:
    using Clock = std::chrono::steady_clock;

    // Measures what timing nothing costs, to be taken off every measurement.
    PairedTimer() {
        auto nothing = [] {};
        overhead = Time(nothing);
        for (int i = 0; i < CalibrationRuns; ++i) {
            overhead = std::min(overhead, Time(nothing));
        }
    }

    // Runs `ours` and `baseline` once each, `ours` first on even iterations.
    template <class Ours, class Baseline> void Run(Ours&& ours, Baseline&& baseline) {
        if ((runs++ & 1) == 0) {
            oursTime += Time(ours);
            baselineTime += Time(baseline);
        } else {
            baselineTime += Time(baseline);
            oursTime += Time(ours);
        }
    }

    // Counters per operation (`perIteration` operations of each in one Run): our time and the
    // baseline's in nanoseconds, and their ratio. The benchmark's own time is both together.
    void Report(benchmark::State& state, double perIteration = 1) const {
        const double operations = double(state.iterations()) * perIteration;
        state.counters["ours_ns"] = Nanoseconds(oursTime) / operations;
        state.counters["base_ns"] = Nanoseconds(baselineTime) / operations;
        state.counters["ratio"] = Nanoseconds(oursTime) / Nanoseconds(baselineTime);
    }

private:
    template <class Operation> Clock::duration Time(Operation& operation) const {
        const Clock::time_point start = Clock::now();
        operation();
        benchmark::ClobberMemory();
        const Clock::duration elapsed = Clock::now() - start;
        return elapsed > overhead ? elapsed - overhead : Clock::duration::zero();
    }
    static double Nanoseconds(Clock::duration d) {
        return double(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
    }

    static constexpr int CalibrationRuns = 1000;

    Clock::duration overhead{};
    std::uint64_t runs = 0;
    Clock::duration oursTime{};
    Clock::duration baselineTime{};
};

} // namespace KelbryBench
