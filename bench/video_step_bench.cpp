// Video timeline GetFrame + Advance per output frame, at 30 frames/s, with a
// clip switch every 25 output frames. x_floor is the time over one memcpy
// of a 1280x720 4:2:0 picture, what a host spends on each picture it keeps.
//
//   VideoSlideStep:   the timeline alone (stamping, the record copy, the
//                     switch with its close and seek) over in-memory clips
//                     that only count their steps: its own cost per frame.
//   LibraryStep:      TLVideoCreate and TLAddVideoSource with 25 frames/s
//                     sources on the fake platform: the video clips' repeat
//                     and drop from 25 to 30 frames/s, their open on each
//                     switch and close after it. Includes the fake's ledger,
//                     which records every call it gets.
//   FakeProcessorStep: the fake processing object's own Advance + GetFrame,
//                     to subtract from LibraryStep (about 21 source steps
//                     per 25 output frames).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/memory_clip.h"
#include "core/timeline.h"
#include "fake/fake_platform.h"
#include "floor.h"
#include "media/imports.h"
#include "media/slot0.h"
#include "qorv_tavlo.h"
#include "video/video_slide.h"

namespace test = tavlo::test;

namespace {

constexpr double kOutputRate = 30.0;
constexpr int32_t kFramesPerClip = 25;
constexpr size_t kPictureBytes = 1280 * 720 * 3 / 2;

void VideoSlideStep(benchmark::State& state) {
    constexpr int32_t kClips = 4000;
    const VideoOutputFormat format = test::Format(1280, 720, kOutputRate);
    tavlo::VideoSlide timeline(format);
    for (int32_t i = 0; i < kClips; ++i) {
        const double start = i * kFramesPerClip / kOutputRate;
        const double end = (i + 1) * kFramesPerClip / kOutputRate;
        // No decoding, no pictures: only the timeline's work is timed.
        auto* clip = new test::MemoryClip('m', nullptr, kOutputRate, kFramesPerClip);
        clip->frame().Video.Width = 1280;
        clip->frame().Video.Height = 720;
        timeline.InsertClip(clip, start, end);
        timeline.ExtendTo(end);
    }
    int64_t switches = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(timeline.GetFrame());
        if (timeline.Advance(1) == 0) {
            state.PauseTiming();
            timeline.SeekFrame(0, 1);
            state.ResumeTiming();
        }
        if (timeline.GetFrameIndex() % kFramesPerClip == 0) ++switches;
    }
    state.counters["switches"] = static_cast<double>(switches);
    bench::SetFloorRatio(state, kPictureBytes);
    timeline.Close();
}

// A timeline of `clips` fake 25 frames/s sources of 16x16 at 30 frames/s.
VideoDecoder* LibraryTimeline(int32_t clips) {
    test::Platform& platform = test::Platform::Get();
    platform.Reset();
    const VideoOutputFormat format = test::Format(16, 16, kOutputRate);
    VideoDecoder* timeline = TLVideoCreate(&format);
    for (int32_t i = 0; i < clips; ++i) {
        const std::wstring path = L"clip" + std::to_wstring(i) + L".mp4";
        platform.AddSource(path, test::VideoSource(16, 16, 25.0, kFramesPerClip));
        const VideoSourceParams params =
            test::Placement(i * kFramesPerClip / kOutputRate, (i + 1) * kFramesPerClip / kOutputRate);
        TLAddVideoSource(timeline, path.c_str(), &params);
    }
    return timeline;
}

void LibraryStep(benchmark::State& state) {
    constexpr int32_t kClips = 400;
    VideoDecoder* timeline = LibraryTimeline(kClips);
    for (auto _ : state) {
        benchmark::DoNotOptimize(timeline->GetFrame());
        if (timeline->Advance(1) == 0) {
            // The fake keeps every object and call until Reset: start over.
            state.PauseTiming();
            TLVideoDestroy(timeline);
            timeline = LibraryTimeline(kClips);
            state.ResumeTiming();
        }
    }
    bench::SetFloorRatio(state, kPictureBytes);
    TLVideoDestroy(timeline);
    test::Platform::Get().Reset();
}

void FakeProcessorStep(benchmark::State& state) {
    constexpr int32_t kFrames = 100000;
    test::Platform& platform = test::Platform::Get();
    const auto open = [&]() {
        platform.Reset();
        platform.AddSource(L"long.mp4", test::VideoSource(16, 16, 25.0, kFrames));
        const int32_t type[3] = {0, 0, 0};
        VideoDecoder* decoder = DecMgrOpenVideo(L"long.mp4", type, 0, 0);
        return DataProcCreateVideo(decoder, nullptr, 0.0);
    };
    VideoDecoder* processor = open();
    for (auto _ : state) {
        if (processor->Advance(1) == 0) {
            state.PauseTiming();
            processor = open();
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(processor->GetFrame());
    }
    bench::SetFloorRatio(state, kPictureBytes);
    platform.Reset();
}

}  // namespace

BENCHMARK(VideoSlideStep);
BENCHMARK(LibraryStep);
BENCHMARK(FakeProcessorStep);
