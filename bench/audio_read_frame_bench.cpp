// Audio timeline ReadFrame throughput with 1, 2, 4 and 16 overlapping clips,
// with and without conversion (44100 Hz sources into a 48000 Hz timeline),
// against memcpy of the same frame bytes. The clips read the fake platform's
// generated in-memory sources, which do not record their reads here.
// Bytes are output frame bytes (4608 per stereo frame).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "qorv_tavlo.h"

namespace {

constexpr int32_t kRate = 48000;
constexpr int32_t kChannels = 2;
constexpr int64_t kFrameBytes = 2304 * kChannels;

// One second of a stereo tone at `rate`, shared by every clip of that rate.
std::shared_ptr<const std::vector<int16_t>> Tone(int32_t rate) {
    auto pcm = std::make_shared<std::vector<int16_t>>(static_cast<size_t>(rate) * kChannels);
    for (size_t i = 0; i < pcm->size(); ++i) {
        (*pcm)[i] = static_cast<int16_t>(6000.0 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i / 2) / rate));
    }
    return pcm;
}

void ReadFrame(benchmark::State& state) {
    const auto clips = static_cast<int>(state.range(0));
    const bool convert = state.range(1) != 0;
    fake::Platform& platform = fake::Platform::Get();
    platform.Reset();

    AudioOutputFormat format{};
    format.SampleRate = kRate;
    format.Channels = kChannels;
    format.BitsPerSample = 16;
    AudioDecoder* timeline = TLAudioCreate(&format);
    const int32_t source_rate = convert ? 44100 : kRate;
    const auto tone = Tone(source_rate);
    for (int i = 0; i < clips; ++i) {
        const std::wstring path = L"clip" + std::to_wstring(i) + L".wav";
        fake::Source source = fake::AudioSource(source_rate, kChannels, 36000.0);
        source.pcm = tone;
        platform.AddSource(path, source);
        AudioSourceParams params{};
        params.Volum = 100;
        TLAddAudioSource(timeline, path.c_str(), &params);
    }
    platform.SetQuiet(true);
    for (int i = 0; i < 20; ++i) timeline->ReadFrame();  // open the clips, grow the rings

    for (auto _ : state) {
        MediaFrame* frame = timeline->ReadFrame();
        if (frame->Audio.DataLength == 0) {  // ten hours played: start over, untimed
            state.PauseTiming();
            timeline->Seek(0.0);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(frame->Audio.Data);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);

    TLAudioDestroy(timeline);
    platform.Reset();
}

void MemcpyFrame(benchmark::State& state) {
    std::vector<uint8_t> in(kFrameBytes, 7), out(kFrameBytes);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}

}  // namespace

BENCHMARK(ReadFrame)
    ->ArgNames({"clips", "convert"})
    ->ArgsProduct({{1, 2, 4, 16}, {0, 1}});
BENCHMARK(MemcpyFrame);
