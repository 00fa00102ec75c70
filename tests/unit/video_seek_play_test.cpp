// Seek equals play on the video timeline, for random timelines on the fake
// platform: clips of the common frame rates, trimmed, with and without a
// change of speed, with gaps, overlaps, equal starts and stills. Whatever
// playing from frame 0 shows at a frame, a seek to that frame (by frame, by
// its time, or by a time within half a frame of it) shows too, and stepping
// on from the seek shows what playing shows there. Playing itself is checked
// against the plain model of the cut (ExpectedPictures).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/random_video_timeline.h"
#include "core/timeline.h"
#include "fake/fake_platform.h"
#include "media/caps_flag.h"
#include "qorv_tavlo.h"

namespace {

namespace test = tavlo::test;
using test::Platform;

// Each clip gets a source of its own, of one of these shapes: every common
// rate, a short and a long source, and a still.
std::vector<test::SourceShape> Shapes() {
    std::vector<test::SourceShape> shapes;
    for (const double rate : test::CommonFrameRates()) {
        shapes.push_back({rate, static_cast<int32_t>(1.5 * rate), false});
        shapes.push_back({rate, static_cast<int32_t>(6 * rate), false});
    }
    shapes.push_back({25, 1, true});
    return shapes;
}

test::Source SourceOf(const test::SourceShape& shape) {
    return shape.still ? test::VideoSource(16, 16, shape.frame_rate, 1, tavlo::kCapsNoLength | tavlo::kCapsStillImage)
                       : test::VideoSource(16, 16, shape.frame_rate, shape.frames);
}

// What the timeline shows: the clip (in the order of adding) and the source frame; -1 for black.
struct Picture {
    int clip = -1;
    int32_t frame = -1;
    bool operator==(const Picture& o) const { return clip == o.clip && frame == o.frame; }
};

std::string Text(const Picture& p) {
    return p.clip < 0 ? std::string("black") : "clip " + std::to_string(p.clip) + " frame " + std::to_string(p.frame);
}

TEST(VideoSeekEqualsPlay, RandomTimelinesOnTheFakePlatform) {
    constexpr uint32_t kTimelines = 300;
    const std::vector<test::SourceShape> shapes = Shapes();
    int64_t compared = 0, frames_played = 0;
    for (uint32_t seed = 1; seed <= kTimelines; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        test::LedgerGuard ledger;
        const test::RandomVideoTimeline t = test::MakeRandomVideoTimeline(seed, shapes);
        std::vector<VideoInfo> infos;
        std::vector<std::wstring> paths;
        std::vector<int32_t> serials;
        for (size_t i = 0; i < t.clips.size(); ++i) {
            const test::Source source = SourceOf(shapes[t.clips[i].source]);
            paths.push_back(L"clip" + std::to_wstring(i));
            serials.push_back(Platform::Get().AddSource(paths.back(), source));
            infos.push_back(source.video_format);
        }
        const auto shown = [&](VideoDecoder* timeline) {
            const test::PictureTag tag = test::TagOf(timeline->GetFrame());
            const auto clip = std::find(serials.begin(), serials.end(), tag.source);
            return clip == serials.end() ? Picture{} : Picture{static_cast<int>(clip - serials.begin()), tag.frame};
        };
        VideoOutputFormat format = test::Format(16, 16, t.frame_rate);
        test::VideoTimeline timeline(TLVideoCreate(&format));
        for (size_t i = 0; i < t.clips.size(); ++i) {
            ASSERT_EQ(TLAddVideoSource(timeline.get(), paths[i].c_str(), &t.clips[i].params), 1);
        }
        const int32_t n = timeline->GetInfo()->TotalFrames;
        ASSERT_GT(n, 0);

        std::vector<Picture> played;
        for (int32_t f = 0; f < n; ++f) {
            ASSERT_EQ(timeline->GetFrameIndex(), f);
            played.push_back(shown(timeline.get()));
            timeline->Advance(1);
        }
        frames_played += n;
        const std::vector<test::ExpectedPicture> model = test::ExpectedPictures(t, infos, n);
        for (int32_t f = 0; f < n; ++f) {
            const Picture want{model[static_cast<size_t>(f)].clip, model[static_cast<size_t>(f)].source_frame};
            ASSERT_EQ(played[static_cast<size_t>(f)], want)
                << "playing, frame " << f << ": " << Text(played[static_cast<size_t>(f)]) << ", the model "
                << Text(want);
        }

        std::mt19937 rng(seed);
        for (int32_t f = 0; f < n; ++f) {
            const Picture& want = played[static_cast<size_t>(f)];
            // Three ways to the frame: its number, its time, a time within half a frame of it.
            const double jitter = std::uniform_real_distribution<double>(-0.49, 0.49)(rng);
            for (int way = 0; way < 3; ++way) {
                if (way == 0) {
                    ASSERT_EQ(timeline->SeekFrame(f, 1), f);
                } else {
                    timeline->SeekTime((f + (way == 2 ? jitter : 0.0)) / t.frame_rate, 1);
                }
                ASSERT_EQ(timeline->GetFrameIndex(), f);
                ASSERT_EQ(shown(timeline.get()), want)
                    << "seek " << way << " to frame " << f << ": " << Text(shown(timeline.get())) << ", playing shows "
                    << Text(want);
                ++compared;
            }
            // Stepping on from the seek.
            for (int32_t g = f + 1; g < std::min(n, f + 4); ++g) {
                timeline->Advance(1);
                ASSERT_EQ(shown(timeline.get()), played[static_cast<size_t>(g)])
                    << "frame " << g << " stepped to from " << f;
                ++compared;
            }
            Platform::Get().ClearCalls();
        }
        // From a few seeks, on to the end.
        for (int k = 0; k < 3; ++k) {
            const int32_t from = std::uniform_int_distribution<int32_t>(0, n - 1)(rng);
            timeline->SeekFrame(from, 1);
            for (int32_t g = from; g < n; ++g) {
                ASSERT_EQ(shown(timeline.get()), played[static_cast<size_t>(g)])
                    << "frame " << g << " stepped to from " << from;
                ++compared;
                timeline->Advance(1);
            }
            Platform::Get().ClearCalls();
        }
    }
    std::printf("seek equals play: %u timelines, %lld frames played, %lld pictures compared\n", kTimelines,
                static_cast<long long>(frames_played), static_cast<long long>(compared));
}

}  // namespace
