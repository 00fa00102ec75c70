// The floor every benchmark here is measured against: one memcpy of the
// bytes its iteration delivers, hot in cache, so that each line of the
// output says how far the code is from moving its bytes once.
//
//   for (auto _ : state) { ... }
//   bench::SetFloorRatio(state, bytes);  // after the loop (untimed): floor_ns and x_floor
#ifndef TAVLO_BENCH_FLOOR_H
#define TAVLO_BENCH_FLOOR_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

namespace bench {

// Nanoseconds one memcpy of `bytes` takes, hot in cache: the best of timed
// batches of about a millisecond over a quarter of a second (long enough for
// the processor to reach its working clock). Measured once per size and kept.
inline double MemcpyNanos(size_t bytes) {
    static std::map<size_t, double> known;
    const auto found = known.find(bytes);
    if (found != known.end()) return found->second;
    std::vector<uint8_t> from(bytes == 0 ? 1 : bytes, 7), to(from.size());
    const auto copy_batch = [&](int64_t copies) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int64_t i = 0; i < copies; ++i) {
            std::memcpy(to.data(), from.data(), bytes);
            benchmark::DoNotOptimize(to.data());
            benchmark::ClobberMemory();
        }
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    };
    int64_t copies = 16;
    while (copy_batch(copies) < 1e6 && copies < (int64_t{1} << 40)) copies *= 2;
    double best = 1e300;
    const auto start = std::chrono::steady_clock::now();
    do {
        best = std::min(best, copy_batch(copies) / static_cast<double>(copies));
    } while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(250));
    known[bytes] = best;
    return best;
}

// Sets floor_ns (the memcpy of `bytes_per_iteration`) and x_floor (the
// iteration's time over it) once the timed loop has run. x_floor is a rate
// counter inverted, so it divides by the harness's own measured time, with
// paused stretches left out.
inline void SetFloorRatio(benchmark::State& state, size_t bytes_per_iteration) {
    const double floor_ns = MemcpyNanos(bytes_per_iteration);
    state.counters["floor_ns"] = floor_ns;
    state.counters["x_floor"] = benchmark::Counter(static_cast<double>(state.iterations()) * floor_ns * 1e-9,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace bench

#endif  // TAVLO_BENCH_FLOOR_H
