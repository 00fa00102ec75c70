// Long and large runs over the fake platform: a ten-hour audio timeline
// played to its end (its sample count must be S(duration) exactly, with and
// without a converter), and 10,000 clips on each timeline, played through
// and then sought at random, with the ledger balanced at the end (every
// decoder and processing object released exactly once) and no more
// decoders open at any time than the clips overlapping the position.
//
// They take minutes, so they are registered only when TAVLO_LONG_RUNS is
// set (scripts/long-runs does that); each runs once. A broken promise stops
// the run with a message (state.SkipWithError), the figures are counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/timeline.h"
#include "fake/fake_platform.h"
#include "qorv_tavlo.h"

namespace test = tavlo::test;

namespace {

// S(t): rate × t + 0.5 truncated to 64 bits, times the channels.
int64_t SampleIndex(double time_s, int32_t rate, int32_t channels) {
    return static_cast<int64_t>(static_cast<double>(rate) * time_s + 0.5) * channels;
}

std::shared_ptr<const std::vector<int16_t>> Ramp(int32_t rate, int32_t channels) {
    auto pcm = std::make_shared<std::vector<int16_t>>(static_cast<size_t>(rate) * channels);
    for (size_t i = 0; i < pcm->size(); ++i) (*pcm)[i] = static_cast<int16_t>(i * 7);
    return pcm;
}

AudioDecoder* AudioTimeline(int32_t rate, int32_t channels) {
    const AudioOutputFormat format = test::Format(rate, channels);
    return TLAudioCreate(&format);
}

// Plays to the end; returns the samples delivered (all channels). Calls
// `every` with the frame count every 4096 frames.
template <typename Check>
int64_t PlayToEnd(AudioDecoder* timeline, Check every) {
    int64_t samples = 0;
    for (int64_t frames = 1;; ++frames) {
        const MediaFrame* frame = timeline->ReadFrame();
        if (frame == nullptr || frame->Audio.DataLength <= 0) break;
        samples += frame->Audio.DataLength / 2;
        if (frames % 4096 == 0) every(frames);
    }
    return samples;
}

bool LedgerBalanced(benchmark::State& state) {
    const std::string problems = test::Platform::Get().ReleaseProblems();
    if (!problems.empty()) {
        state.SkipWithError(("ledger: " + problems.substr(0, 400)).c_str());
        return false;
    }
    return true;
}

// Ten hours in one clip: without conversion (48000 Hz stereo into 48000 Hz
// stereo) and with one (44100 Hz mono into 48000 Hz stereo).
void TenHourAudio(benchmark::State& state) {
    const bool convert = state.range(0) != 0;
    constexpr double kHours = 10.0;
    constexpr double kSeconds = kHours * 3600.0;
    constexpr int32_t kRate = 48000, kChannels = 2;
    const int32_t source_rate = convert ? 44100 : kRate;
    const int32_t source_channels = convert ? 1 : kChannels;
    int64_t delivered = 0, expected = 0;
    for (auto _ : state) {
        test::Platform& platform = test::Platform::Get();
        platform.Reset();
        platform.SetQuiet(true);
        test::Source source = test::AudioSource(source_rate, source_channels, kSeconds);
        source.pcm = Ramp(source_rate, source_channels);
        platform.AddSource(L"ten-hours.wav", std::move(source));
        AudioDecoder* timeline = AudioTimeline(kRate, kChannels);
        const AudioSourceParams params = test::Params(0.0);
        if (TLAddAudioSource(timeline, L"ten-hours.wav", &params) != 1) {
            state.SkipWithError("the ten-hour source was refused");
            break;
        }
        expected = SampleIndex(timeline->GetInfo()->Duration, kRate, kChannels);
        delivered = PlayToEnd(timeline, [](int64_t) {});
        TLAudioDestroy(timeline);
        platform.SetQuiet(false);
        if (!LedgerBalanced(state)) break;
        if (delivered != expected) {
            state.SkipWithError(
                ("delivered " + std::to_string(delivered) + " samples, S(duration) is " + std::to_string(expected))
                    .c_str());
            break;
        }
    }
    state.counters["samples"] = static_cast<double>(delivered);
    state.counters["expected"] = static_cast<double>(expected);
    state.counters["audio_hours"] = static_cast<double>(delivered) / (kRate * kChannels) / 3600.0;
}

// 10,000 clips of 0.5 s, each starting 0.4 s after the one before (so two
// overlap at every join), in four source formats.
void TenThousandAudioClips(benchmark::State& state) {
    constexpr int kClips = 10000;
    constexpr int32_t kRate = 48000, kChannels = 2;
    int64_t delivered = 0, expected = 0, seeks = 0, max_open = 0, opened = 0;
    for (auto _ : state) {
        test::Platform& platform = test::Platform::Get();
        platform.Reset();
        platform.SetQuiet(true);
        const struct { int32_t rate, channels; } kinds[] = {{48000, 2}, {44100, 2}, {48000, 1}, {22050, 6}};
        for (int k = 0; k < 4; ++k) {
            test::Source s = test::AudioSource(kinds[k].rate, kinds[k].channels, 0.5);
            s.pcm = Ramp(kinds[k].rate, kinds[k].channels);
            platform.AddSource(L"kind" + std::to_wstring(k) + L".wav", std::move(s));
        }
        AudioDecoder* timeline = AudioTimeline(kRate, kChannels);
        for (int i = 0; i < kClips; ++i) {
            const AudioSourceParams params = test::Params(0.4 * i);
            const std::wstring path = L"kind" + std::to_wstring(i % 4) + L".wav";
            if (TLAddAudioSource(timeline, path.c_str(), &params) != 1) {
                state.SkipWithError("a clip was refused");
                return;
            }
        }
        const double duration = timeline->GetInfo()->Duration;
        expected = SampleIndex(duration, kRate, kChannels);
        delivered = PlayToEnd(timeline, [&](int64_t) {
            max_open = std::max<int64_t>(max_open, platform.Live(test::Kind::AudioDecoder));
        });
        std::mt19937_64 random(20261222);
        std::uniform_real_distribution<double> anywhere(-1.0, duration + 1.0);
        for (int i = 0; i < 2000; ++i) {
            timeline->Seek(anywhere(random));
            for (int r = 0; r < 3; ++r) (void)timeline->ReadFrame();
            max_open = std::max<int64_t>(max_open, platform.Live(test::Kind::AudioDecoder));
            ++seeks;
        }
        opened = platform.Created(test::Kind::AudioDecoder);
        TLAudioDestroy(timeline);
        platform.SetQuiet(false);
        if (!LedgerBalanced(state)) break;
        if (delivered != expected) {
            state.SkipWithError(
                ("delivered " + std::to_string(delivered) + " samples, S(duration) is " + std::to_string(expected))
                    .c_str());
            break;
        }
        if (max_open > 3) {
            state.SkipWithError(("up to " + std::to_string(max_open) + " audio decoders open at once").c_str());
            break;
        }
    }
    state.counters["clips"] = kClips;
    state.counters["samples"] = static_cast<double>(delivered);
    state.counters["seeks"] = static_cast<double>(seeks);
    state.counters["decoders_opened"] = static_cast<double>(opened);
    state.counters["max_open"] = static_cast<double>(max_open);
}

// 10,000 clips of 10 frames at 25 frames/s, back to back, on a 25 frames/s
// timeline; every frame taken and stepped, then random seeks by time and by
// frame.
void TenThousandVideoClips(benchmark::State& state) {
    constexpr int kClips = 10000;
    int64_t frames = 0, shown = 0, seeks = 0, max_open = 0, opened = 0;
    for (auto _ : state) {
        test::Platform& platform = test::Platform::Get();
        platform.Reset();
        platform.AddSource(L"a.mp4", test::VideoSource(32, 16, 25.0, 10));
        platform.AddSource(L"b.mp4", test::VideoSource(64, 32, 30.0, 12));
        const VideoOutputFormat format = test::Format(32, 16, 25.0);
        VideoDecoder* timeline = TLVideoCreate(&format);
        for (int i = 0; i < kClips; ++i) {
            const VideoSourceParams params = test::Placement(0.4 * i, 0.4 * (i + 1));
            if (TLAddVideoSource(timeline, i % 2 ? L"b.mp4" : L"a.mp4", &params) != 1) {
                state.SkipWithError("a clip was refused");
                return;
            }
        }
        frames = 0;
        shown = 0;
        for (;;) {
            const MediaFrame* frame = timeline->GetFrame();
            if (frame != nullptr && test::TagOf(frame).source != 0) ++shown;
            ++frames;
            if (frames % 4096 == 0) {
                max_open = std::max<int64_t>(max_open, platform.Live(test::Kind::VideoDecoder));
                platform.ClearCalls();  // the ledger of objects stays; the call log would grow
            }
            if (timeline->Advance(1) != 1) break;
        }
        std::mt19937_64 random(20261222);
        const double length = 0.4 * kClips;
        std::uniform_real_distribution<double> anywhere(-1.0, length + 1.0);
        std::uniform_int_distribution<int32_t> any_frame(-5, static_cast<int32_t>(length * 25) + 5);
        for (int i = 0; i < 4000; ++i) {
            if (i % 2) {
                timeline->SeekTime(anywhere(random), 1);
            } else {
                timeline->SeekFrame(any_frame(random), 1);
            }
            (void)timeline->GetFrame();
            timeline->Advance(3);
            max_open = std::max<int64_t>(max_open, platform.Live(test::Kind::VideoDecoder));
            ++seeks;
            if (i % 512 == 0) platform.ClearCalls();
        }
        opened = platform.Created(test::Kind::VideoDecoder);
        TLVideoDestroy(timeline);
        if (!LedgerBalanced(state)) break;
        if (max_open > 1) {
            state.SkipWithError(("up to " + std::to_string(max_open) + " video decoders open at once").c_str());
            break;
        }
    }
    state.counters["clips"] = kClips;
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["clip_frames_shown"] = static_cast<double>(shown);
    state.counters["seeks"] = static_cast<double>(seeks);
    state.counters["decoders_opened"] = static_cast<double>(opened);
    state.counters["max_open"] = static_cast<double>(max_open);
}

// Registered only on request: a plain benchmark run stays short.
const bool kRegistered = [] {
    if (std::getenv("TAVLO_LONG_RUNS") == nullptr) return false;
    benchmark::RegisterBenchmark("LongRun/TenHourAudio", TenHourAudio)
        ->ArgName("converter")
        ->Arg(0)
        ->Arg(1)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("LongRun/TenThousandAudioClips", TenThousandAudioClips)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("LongRun/TenThousandVideoClips", TenThousandVideoClips)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    return true;
}();

}  // namespace
