// Times an operation and its baseline in turn inside one benchmark loop, so that both see the
// same machine: on a shared, noisy host the ratio of the two is steadier than either time. The
// order changes from one iteration to the next, so that none always runs on the caches another
// has just warmed. A second baseline may be timed in the same turns: with three operations the
// order goes round all six permutations, so that each runs first, second and last equally often.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <tuple>
#include <utility>

#include <benchmark/benchmark.h>

namespace KelbryBench {

class PairedTimer {
public:
    using Clock = std::chrono::steady_clock;

    // Measures what timing nothing costs, to be taken off every measurement. `secondBaseline`
    // names the second baseline, for Runs of three: its counters are `<name>_ns` and
    // `ratio_<name>`.
    explicit PairedTimer(const char* secondBaseline = "second") : secondName(secondBaseline) {
        auto nothing = [] {};
        overhead = Time(nothing);
        for (int i = 0; i < CalibrationRuns; ++i) {
            overhead = std::min(overhead, Time(nothing));
        }
    }

    // Runs `ours` and `baseline` once each, `ours` first on even iterations.
    template <class Ours, class Baseline> void Run(Ours&& ours, Baseline&& baseline) {
        RunInOrder<2>(std::forward_as_tuple(ours, baseline));
    }

    // Runs `ours`, `baseline` and `second` once each, in the next of the six orders.
    template <class Ours, class Baseline, class Second>
    void Run(Ours&& ours, Baseline&& baseline, Second&& second) {
        RunInOrder<3>(std::forward_as_tuple(ours, baseline, second));
        timedSecond = true;
    }

    // Counters per operation (`perIteration` operations of each in one Run): our time and the
    // baseline's in nanoseconds, and their ratio; the same for the second baseline when one was
    // timed. The benchmark's own time is all of them together.
    void Report(benchmark::State& state, double perIteration = 1) const {
        const double operations = double(state.iterations()) * perIteration;
        state.counters["ours_ns"] = Nanoseconds(times[Ours]) / operations;
        state.counters["base_ns"] = Nanoseconds(times[Baseline]) / operations;
        state.counters["ratio"] = Nanoseconds(times[Ours]) / Nanoseconds(times[Baseline]);
        if (timedSecond) {
            state.counters[secondName + "_ns"] = Nanoseconds(times[Second]) / operations;
            state.counters["ratio_" + secondName] =
                Nanoseconds(times[Ours]) / Nanoseconds(times[Second]);
        }
    }

private:
    enum Slot : std::size_t { Ours, Baseline, Second, Slots };

    // Times the operations of `operations` (ours first, then the baselines) in the order held in
    // the first N places of `order`, then steps those places to their next permutation.
    template <std::size_t N, class Operations> void RunInOrder(Operations&& operations) {
        static_assert(N >= 2 && N <= Slots, "one operation and one or two baselines");
        for (std::size_t i = 0; i < N; ++i) {
            TimeSlot(order[i], operations, std::make_index_sequence<N>());
        }
        // After the last permutation it wraps round to the first: 0, 1 (, 2) again.
        std::next_permutation(order.begin(), order.begin() + N);
    }

    template <class Operations, std::size_t... I>
    void TimeSlot(std::size_t slot, Operations& operations, std::index_sequence<I...>) {
        ((slot == I ? void(times[I] += Time(std::get<I>(operations))) : void()), ...);
    }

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

    std::string secondName;
    Clock::duration overhead{};
    std::array<std::size_t, Slots> order{Ours, Baseline, Second};
    std::array<Clock::duration, Slots> times{};
    bool timedSecond = false;
};

} // namespace KelbryBench
