// PcmConverter throughput against memcpy of the same input bytes. Each
// iteration pushes one block of a clip's read and pulls everything it made,
// as the audio clip does. Items are input samples; x_floor is the time over
// one memcpy of the input bytes.
#include "audio/pcm_converter.h"

#include <benchmark/benchmark.h>

#include "floor.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t kBlockFrames = 4608;  // a few timeline frames' worth of source

std::vector<int16_t> Tone(int32_t channels) {
    std::vector<int16_t> s(static_cast<size_t>(kBlockFrames) * channels);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(12000.0 * std::sin(0.031 * static_cast<double>(i)));
    return s;
}

void Convert(benchmark::State& state, int32_t in_channels, int32_t out_channels, int64_t in_rate, int64_t out_rate) {
    const std::vector<int16_t> input = Tone(in_channels);
    const int32_t count_samples = static_cast<int32_t>(input.size());
    tavlo::PcmConverter converter(in_channels, out_channels, in_rate, out_rate);
    std::vector<int16_t> out(static_cast<size_t>(count_samples) * 8);
    for (auto _ : state) {
        const int32_t waiting = converter.Push(input.data(), count_samples);
        benchmark::DoNotOptimize(converter.Pull(out.data(), waiting));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count_samples);
    state.SetBytesProcessed(state.iterations() * count_samples * static_cast<int64_t>(sizeof(int16_t)));
    bench::SetFloorRatio(state, static_cast<size_t>(count_samples) * sizeof(int16_t));
}

void Memcpy(benchmark::State& state, int32_t channels) {
    const std::vector<int16_t> input = Tone(channels);
    std::vector<int16_t> out(input.size());
    for (auto _ : state) {
        std::memcpy(out.data(), input.data(), input.size() * sizeof(int16_t));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(input.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.size() * sizeof(int16_t)));
}

}  // namespace

BENCHMARK_CAPTURE(Convert, mono_44100_to_48000, 1, 1, 44100, 48000);
BENCHMARK_CAPTURE(Memcpy, mono_same_bytes, 1);
BENCHMARK_CAPTURE(Convert, stereo_44100_to_48000, 2, 2, 44100, 48000);
BENCHMARK_CAPTURE(Memcpy, stereo_same_bytes, 2);
BENCHMARK_CAPTURE(Convert, six_to_two_48000, 6, 2, 48000, 48000);
BENCHMARK_CAPTURE(Convert, six_to_two_44100_to_48000, 6, 2, 44100, 48000);
BENCHMARK_CAPTURE(Memcpy, six_channel_same_bytes, 6);
