// BufferStream Write+Read as an audio clip uses it: one decoded frame in,
// the bytes a read needs out. Steady state (the ring has stopped growing);
// x_floor is the time over one memcpy of the bytes that pass through.
//   same:  frames of 4608 bytes in, 4608 out (the ring empties each time)
//   wrap:  frames of 4608 bytes in, 4096 out, then the rest: reads and
//          writes straddle the end of the storage
#include "audio/buffer_stream.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "floor.h"

namespace {

constexpr int32_t kFrameBytes = 4608;

void WriteRead(benchmark::State& state) {
    const auto read_bytes = static_cast<int32_t>(state.range(0));
    std::vector<uint8_t> frame(kFrameBytes, 3), out(kFrameBytes * 2);
    tavlo::BufferStream ring;
    for (int i = 0; i < 8; ++i) ring.Write(frame.data(), kFrameBytes);  // grow once, as a clip's first reads do
    ring.Clear();
    int64_t moved = 0;
    for (auto _ : state) {
        ring.Write(frame.data(), kFrameBytes);
        moved += ring.Read(out.data(), read_bytes);
        if (ring.GetSize() >= read_bytes) moved += ring.Read(out.data(), read_bytes);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(moved);
    bench::SetFloorRatio(state, kFrameBytes);
}

}  // namespace

BENCHMARK(WriteRead)->ArgName("read_bytes")->Arg(kFrameBytes)->Arg(4096);
