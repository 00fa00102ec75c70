// A clip whose DecMod asks for picking by time shows, at each output frame,
// the source picture that the frame's time lands in, mapped through the
// clip's speed from its exact trim start: an edit's time warp as the edit
// maps time (media time = trim start + output time × speed, the picture
// whose span holds it). Played and sought alike. Without the word the clip
// keeps the frame-stepping rule of timeline files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/timeline.h"
#include "files/encode.h"
#include "files/media.h"
#include "media/dec_mod.h"

namespace test = tavlo::test;

namespace {

// An H.264 MP4 of counted pictures, a key frame every 12, so that seeks decode forward.
const std::string& Counted(int fps, int frames) {
    static std::string paths[2];
    std::string& path = paths[fps == 30 ? 0 : 1];
    if (path.empty()) {
        const std::string p = test::TempPath("counted" + std::to_string(fps) + ".mp4");
        test::VideoRecipe recipe;
        recipe.fps = fps;
        recipe.frames = frames;
        recipe.gop = 12;
        const bool made = test::EncodeVideo(p, recipe, [](int f, test::Yuv& pic) {
            std::fill(pic.y.begin(), pic.y.end(), static_cast<uint8_t>(40));
            std::fill(pic.u.begin(), pic.u.end(), uint8_t(128));
            std::fill(pic.v.begin(), pic.v.end(), uint8_t(128));
            test::DrawFrameCode(f, pic);
        });
        if (made) path = p;
    }
    return path;
}

int Code(VideoDecoder& d) {
    const MediaFrame* f = d.GetFrame();
    return f == nullptr ? -2 : test::ReadFrameCode(f->Video.Plane0, f->Video.Stride0, f->Video.Width, f->Video.Height);
}

struct WarpCase {
    const char* what;
    int source_fps;
    double output_fps;
    double trim_frames;  // where the used span starts, in source frames (a fraction too)
    int output_frames;
    double speed;
    double start_frames = 0;  // where the clip lies on the timeline, in output frames (a fraction too)
};

// The timeline's frame where the clip takes over: its start, rounded.
int FirstFrame(const WarpCase& c) { return static_cast<int>(std::floor(c.start_frames + 0.5)); }

// The edit's picture for the clip's output frame k: the media at the time
// past the clip's start of the timeline's frame (none before the start).
int EditsPicture(const WarpCase& c, int k, int source_frames) {
    const double into_frames = std::max(0.0, FirstFrame(c) + k - c.start_frames);
    const double frames = c.trim_frames + into_frames / c.output_fps * c.speed * c.source_fps;
    return std::min(static_cast<int>(std::floor(frames + 1e-9)), source_frames - 1);
}

VideoSourceParams PlacementOf(const WarpCase& c, bool by_time) {
    const double trim_s = c.trim_frames / c.source_fps, length_s = c.output_frames / c.output_fps;
    const double start_s = c.start_frames / c.output_fps;
    VideoSourceParams p = test::Placement(start_s, start_s + length_s, trim_s, trim_s + length_s * c.speed);
    if (by_time) p.DecMod |= tavlo::kDecModPickByTime;
    return p;
}

// What the clip shows, played from the timeline's start: its output frames.
std::vector<int> Play(VideoDecoder& t, const WarpCase& c) {
    std::vector<int> shown;
    for (int f = 0; f < FirstFrame(c) + c.output_frames; ++f) {
        if (f >= FirstFrame(c)) shown.push_back(Code(t));
        t.Advance(1);
    }
    return shown;
}

TEST(PlatformVideoTimeMap, EachFrameShowsThePictureItsWarpedTimeLandsIn) {
    constexpr int kFrames30 = 170, kFrames24 = 60;
    ASSERT_FALSE(Counted(30, kFrames30).empty());
    ASSERT_FALSE(Counted(24, kFrames24).empty());
    // clang-format off
    const WarpCase cases[] = {
        {"90 frames from 90 at x0.75", 30, 30, 90, 90, 0.75},
        {"x0.5 from half a frame", 30, 30, 10.5, 45, 0.5},
        {"x1.5 over 61.5 frames", 30, 30, 7, 41, 1.5},
        {"x2 from a quarter frame", 30, 30, 3.25, 37, 2},
        {"24 to 30 frames/s at x0.75", 24, 30, 12, 50, 0.75},
        {"x1 at 24 on 30 frames/s", 24, 30, 5, 40, 1},
        {"x0.75 placed 0.4 of a frame late", 30, 30, 20, 40, 0.75, 10.4},
        {"x1.5 placed 0.6 of a frame late", 30, 30, 20, 40, 1.5, 10.6},
    };
    // clang-format on
    int compared = 0, differing_stepped = 0;
    for (const WarpCase& c : cases) {
        SCOPED_TRACE(c.what);
        const int source_frames = c.source_fps == 30 ? kFrames30 : kFrames24;
        const std::wstring path = test::Wide(Counted(c.source_fps, source_frames));
        const VideoOutputFormat format = test::Format(192, 112, c.output_fps);

        test::VideoTimeline t(TLVideoCreate(&format));
        const VideoSourceParams by_time = PlacementOf(c, true);
        ASSERT_EQ(TLAddVideoSource(t.get(), path.c_str(), &by_time), 1);
        const std::vector<int> played = Play(*t, c);
        for (int k = 0; k < c.output_frames; ++k) EXPECT_EQ(played[size_t(k)], EditsPicture(c, k, source_frames)) << k;

        // Seek equals play, by frame and by time, and stepping on from there.
        for (const int k :
             {c.output_frames / 2, 0, c.output_frames - 1, 1, c.output_frames / 3, 71 % c.output_frames}) {
            SCOPED_TRACE(k);
            t->SeekFrame(FirstFrame(c) + k, 1);
            EXPECT_EQ(Code(*t), played[size_t(k)]);
            t->SeekTime((FirstFrame(c) + k) / c.output_fps, 1);
            EXPECT_EQ(Code(*t), played[size_t(k)]);
            for (int g = k + 1; g < std::min(c.output_frames, k + 3); ++g) {
                t->Advance(1);
                EXPECT_EQ(Code(*t), played[size_t(g)]) << "stepped on to " << g;
            }
        }

        // The frame-stepping rule, for the figure: the used span in whole frames.
        test::VideoTimeline stepping(TLVideoCreate(&format));
        const VideoSourceParams by_frame = PlacementOf(c, false);
        ASSERT_EQ(TLAddVideoSource(stepping.get(), path.c_str(), &by_frame), 1);
        const std::vector<int> stepped = Play(*stepping, c);
        int differing = 0;
        for (int k = 0; k < c.output_frames; ++k) differing += stepped[size_t(k)] != EditsPicture(c, k, source_frames);
        std::printf("%s: %d frames, %d differ by frame stepping\n", c.what, c.output_frames, differing);
        differing_stepped += differing;
        compared += c.output_frames;
    }
    std::printf(
        "warped clips: %d frames compared with the edit's time mapping; %d differ by frame stepping, "
        "0 by time\n",
        compared, differing_stepped);
}

// Source frames 90 to 180 at x0.75 on 30 frames/s show 143 at frame 71
// (143.25) and 144 from frame 72, whatever decoding threads the word also asks for.
TEST(PlatformVideoTimeMap, TheWordKeepsItsThreadCount) {
    ASSERT_FALSE(Counted(30, 170).empty());
    const VideoOutputFormat format = test::Format(192, 112, 30.0);
    for (const int32_t threads : {0, 1, 4}) {
        SCOPED_TRACE(threads);
        test::VideoTimeline t(TLVideoCreate(&format));
        VideoSourceParams p = PlacementOf({"", 30, 30, 90, 90, 0.75}, true);
        p.DecMod |= threads;
        ASSERT_EQ(TLAddVideoSource(t.get(), test::Wide(Counted(30, 170)).c_str(), &p), 1);
        const std::vector<int> played = Play(*t, {"", 30, 30, 90, 90, 0.75});
        EXPECT_EQ(played[71], 143);
        EXPECT_EQ(played[72], 144);
        EXPECT_EQ(played[0], 90);
        EXPECT_EQ(played[89], 156);  // 90 + 89 × 0.75 = 156.75
    }
}

}  // namespace
