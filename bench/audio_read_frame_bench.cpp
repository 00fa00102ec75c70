// Audio timeline ReadFrame throughput with 1, 2, 4 and 16 overlapping clips,
// without conversion and with each kind of it (44100 Hz sources into a
// 48000 Hz timeline, mono and 5.1 sources into a stereo one), at volume 100
// (samples pass unscaled) and 70, against memcpy of the same frame bytes
// (x_floor). The clips read the fake platform's in-memory sources, which do
// not record their reads here; their own copy of each frame into the frame
// they hand out is one memcpy of the source's bytes (floor_ns for stereo
// sources), which counts in every figure; SourceReadFrame times it alone.
// Bytes are output frame bytes (4608 per stereo frame).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/timeline.h"
#include "fake/fake_platform.h"
#include "floor.h"
#include "media/imports.h"
#include "qorv_tavlo.h"

namespace test = tavlo::test;

namespace {

constexpr int32_t kRate = 48000;
constexpr int32_t kChannels = 2;
constexpr int64_t kFrameBytes = 2304 * kChannels;

// What the clips' sources are, against the 48000 Hz stereo timeline.
enum Conversion : int64_t { kNone = 0, kRate44100 = 1, kMono = 2, kSix = 3 };

// One second of a tone at `rate` with `channels`, shared by every clip of
// that kind. Each channel gets its own level so that a remix has work to do.
std::shared_ptr<const std::vector<int16_t>> Tone(int32_t rate, int32_t channels) {
    auto pcm = std::make_shared<std::vector<int16_t>>(static_cast<size_t>(rate) * channels);
    for (size_t i = 0; i < pcm->size(); ++i) {
        const auto frame = static_cast<double>(i / static_cast<size_t>(channels));
        const double level = 6000.0 - 700.0 * static_cast<double>(i % static_cast<size_t>(channels));
        (*pcm)[i] = static_cast<int16_t>(level * std::sin(2 * M_PI * 440.0 * frame / rate));
    }
    return pcm;
}

void ReadFrame(benchmark::State& state) {
    const auto clips = static_cast<int>(state.range(0));
    const auto conversion = static_cast<Conversion>(state.range(1));
    const auto volume = static_cast<int32_t>(state.range(2));
    test::Platform& platform = test::Platform::Get();
    platform.Reset();

    const AudioOutputFormat format = test::Format(kRate, kChannels);
    AudioDecoder* timeline = TLAudioCreate(&format);
    const int32_t source_rate = conversion == kRate44100 ? 44100 : kRate;
    const int32_t source_channels = conversion == kMono ? 1 : conversion == kSix ? 6 : kChannels;
    const auto tone = Tone(source_rate, source_channels);
    for (int i = 0; i < clips; ++i) {
        const std::wstring path = L"clip" + std::to_wstring(i) + L".wav";
        test::Source source = test::AudioSource(source_rate, source_channels, 36000.0);
        source.pcm = tone;
        platform.AddSource(path, source);
        const AudioSourceParams params = test::Params(0.0, 0.0, 0.0, 0.0, volume);
        TLAddAudioSource(timeline, path.c_str(), &params);
    }
    platform.SetQuiet(true);
    for (int i = 0; i < 20; ++i) timeline->ReadFrame();  // open the clips, grow the rings

    for (auto _ : state) {
        MediaFrame* frame = timeline->ReadFrame();
        if (frame->Audio.DataLength == 0) {
            // Ten hours played: back to the start, untimed.
            state.PauseTiming();
            timeline->Seek(0.0);
            for (int i = 0; i < 20; ++i) timeline->ReadFrame();
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(frame->Audio.Data);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    bench::SetFloorRatio(state, kFrameBytes);

    TLAudioDestroy(timeline);
    platform.Reset();
}

// The in-memory source alone: one fake processing object's ReadFrame, the
// part of ReadFrame/clips:1 that is not the timeline's (stereo, 48000 Hz).
void SourceReadFrame(benchmark::State& state) {
    test::Platform& platform = test::Platform::Get();
    platform.Reset();
    test::Source source = test::AudioSource(kRate, kChannels, 36000.0);
    source.pcm = Tone(kRate, kChannels);
    platform.AddSource(L"clip.wav", source);
    platform.SetQuiet(true);
    const int32_t type[3] = {0, 0, 0};
    AudioDecoder* processor = DataProcCreateAudio(DecMgrOpenAudio(L"clip.wav", type, 0, 0), 0, 0, 0, 1);
    for (auto _ : state) {
        MediaFrame* frame = processor->ReadFrame();
        if (frame->Audio.DataLength == 0) {
            state.PauseTiming();
            processor->Seek(0.0);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(frame->Audio.Data);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
    bench::SetFloorRatio(state, kFrameBytes);
    platform.Reset();  // frees the fake objects
}

void MemcpyFrame(benchmark::State& state) {
    std::vector<uint8_t> in(kFrameBytes, 7), out(kFrameBytes);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
    bench::SetFloorRatio(state, kFrameBytes);
}

}  // namespace

// convert: 0 none, 1 44100 -> 48000 Hz, 2 mono -> stereo, 3 5.1 -> stereo.
BENCHMARK(ReadFrame)
    ->ArgNames({"clips", "convert", "volume"})
    ->ArgsProduct({{1, 2, 4, 16}, {kNone, kRate44100, kMono, kSix}, {100, 70}});
BENCHMARK(SourceReadFrame);
BENCHMARK(MemcpyFrame);
