// The compositor's lanes on the fake platform: where a clip's picture goes
// and at what size, its opacity with its track's and its fades, tracks over
// one another, and transitions routed to their painters with the two clips'
// pictures over what lies under the track. The fake's flat pictures (see
// engine_documents.h) make every expected value a known one.
#include "compose/video_compositor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine_documents.h"
#include "placement/switch_schedule.h"

namespace tavlo::compose::engine_test {
namespace {

constexpr int32_t kW = 16, kH = 12;
constexpr const char* kSource = "/media/pictures.y4m";  // 250 pictures at 25 a second

class VideoCompositorTest : public ::testing::Test {
  protected:
    void SetUp() override { media_.Add(kSource, test::VideoSource(kW, kH, 25, 250)); }
    std::vector<Shot> Render(VideoDocument& d) {
        std::unique_ptr<VideoCompositor> c = ComposeVideo(d.file, media_.Query());
        return c ? Play(*c) : std::vector<Shot>{};
    }

    test::LedgerGuard ledger_;  // clears the platform before SetUp scripts it
    Media media_;
};

TEST_F(VideoCompositorTest, AClipsRectPlacesAndSizesItsPicture) {
    struct Case {
        const char* name;
        int32_t x, y, width, height;  // width 0: no rect, the whole frame
        int32_t left, top;            // where the picture's top left lands
    };
    const Case cases[] = {
        {"whole frame", 0, 0, 0, 0, 0, 0},
        {"inside", 4, 2, 8, 6, 4, 2},
        {"odd place", 5, 3, 8, 6, 4, 2},  // moved to even, so chroma stays on its lumas
        {"odd size", 6, 4, 5, 3, 6, 4},
        {"off the bottom right", 12, 8, 8, 6, 12, 8},
        {"off the top left", -3, -1, 8, 6, -4, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VideoDocument d(kW, kH, 25);
        d.Clip(kSource, 0, 1);
        if (c.width > 0) d.Rect(c.x, c.y, c.width, c.height);
        const std::vector<Shot> shots = Render(d);
        ASSERT_EQ(shots.size(), 25u);
        const Shot& s = shots[3];
        const int32_t w = c.width > 0 ? c.width : kW, h = c.width > 0 ? c.height : kH;
        // Luma: the picture (0, its source frame 3 at its top left) inside, black around it.
        for (int32_t y = 0; y < kH; ++y) {
            for (int32_t x = 0; x < kW; ++x) {
                const bool inside = x >= c.left && x < c.left + w && y >= c.top && y < c.top + h;
                const int expected = !inside ? 16 : x == c.left && y == c.top ? 3 : 0;
                ASSERT_EQ(s.Y(x, y), expected) << "luma " << x << ", " << y;
            }
        }
        // Chroma: the picture's (w + 1) / 2 by (h + 1) / 2 samples from half its place.
        for (int32_t y = 0; y < kH / 2; ++y) {
            for (int32_t x = 0; x < kW / 2; ++x) {
                const bool inside =
                    x >= c.left / 2 && x < c.left / 2 + (w + 1) / 2 && y >= c.top / 2 && y < c.top / 2 + (h + 1) / 2;
                const int expected = !inside ? 128 : x == c.left / 2 && y == c.top / 2 ? 3 : 0;
                ASSERT_EQ(s.U(x, y), expected) << "chroma " << x << ", " << y;
            }
        }
    }
}

TEST_F(VideoCompositorTest, OpacityIsTheClipsTimesItsTracks) {
    struct Case {
        int32_t opacity, level;
        int y, u;  // over black (16, 128)
    };
    const Case cases[] = {
        {100, 100, 0, 0},  {50, 100, 8, 64}, {100, 50, 8, 64}, {50, 50, 12, 96},  // a quarter: alpha 64
        {0, 100, 16, 128},                                                        // nothing painted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("opacity " + std::to_string(c.opacity) + ", track " + std::to_string(c.level));
        VideoDocument d(kW, kH, 25);
        d.Track(c.level).Clip(kSource, 0, 1).Opacity(c.opacity);
        const std::vector<Shot> shots = Render(d);
        ASSERT_EQ(shots.size(), 25u);
        EXPECT_EQ(shots[3].Y(8, 6), c.y);
        EXPECT_EQ(shots[3].U(4, 3), c.u);
    }
}

TEST_F(VideoCompositorTest, FadesRiseAndFallFrameByFrame) {
    VideoDocument d(kW, kH, 25);
    d.Clip(kSource, 0, 1).Fades(0.2, 0.4);
    const std::vector<Shot> shots = Render(d);
    ASSERT_EQ(shots.size(), 25u);
    // Chroma over black at each frame: in over frames 0-4, out over 15-24,
    // each at the middle of its frame (so never quite 0 or all).
    const int expected[25] = {115, 89, 64, 38, 13, 0,  0,  0,  0,  0,  0,   0,  0,
                              0,   0,  7,  19, 32, 45, 58, 70, 83, 96, 109, 121};
    for (size_t f = 0; f < shots.size(); ++f) EXPECT_EQ(shots[f].U(4, 3), expected[f]) << "frame " << f;
}

TEST_F(VideoCompositorTest, AHigherTrackPaintsOverALowerOne) {
    VideoDocument d(kW, kH, 25);
    d.Clip(kSource, 0, 1);
    // Over the bottom picture's corner for frames 5-14, from source frame 100.
    d.Track().Clip(kSource, 0.2, 0.6, 4).Rect(0, 0, 8, 6);
    const std::vector<Shot> shots = Render(d);
    ASSERT_EQ(shots.size(), 25u);
    for (int f : {4, 5, 9, 14, 15}) {
        const Shot& s = shots[static_cast<size_t>(f)];
        const bool upper = f >= 5 && f < 15;
        // The corner is the upper clip's while it lasts; outside it the track is transparent.
        EXPECT_EQ(s.Y(0, 0), upper ? 100 + (f - 5) : f) << "frame " << f;
        EXPECT_EQ(s.U(0, 0), upper ? 100 + (f - 5) : f) << "frame " << f;
    }
}

// A transition on a track over another: the bottom track at half opacity
// lies under it (8, chroma 64); before the cut a whole-frame clip (0), after
// it a clip in the 4 x 4 top left corner, so that elsewhere its picture is
// what lies under it. The transition takes frames 21-29 (0.16 s before the
// cut at frame 25, 0.2 s after it); frame 25 is its middle.
class VideoTransitionTest : public VideoCompositorTest {
  protected:
    std::vector<Shot> Render(TransitionKind kind) {
        VideoDocument d(kW, kH, 25);
        d.Track(50).Clip(kSource, 0, 2);
        d.Track().Clip(kSource, 0, 1).Transition(kind, 0.16, 0.2).Clip(kSource, 1, 2, 4).Rect(0, 0, 4, 4);
        return VideoCompositorTest::Render(d);
    }
};

TEST_F(VideoTransitionTest, DissolveWeighsEachFrameOfTheTransition) {
    const std::vector<Shot> shots = Render(TransitionKind::kDissolve);
    ASSERT_EQ(shots.size(), 50u);
    // Chroma away from the corner, frames 20-30: the clip before the cut,
    // then the weight rising by 1/9 a frame, then what lies under the clip after it.
    const int expected[] = {0, 4, 11, 18, 25, 32, 39, 46, 53, 60, 64};
    for (int f = 20; f <= 30; ++f) EXPECT_EQ(shots[static_cast<size_t>(f)].U(4, 3), expected[f - 20]) << "frame " << f;
    // In the corner both pictures are 0 (but for their own corners).
    for (int f = 20; f <= 30; ++f) EXPECT_EQ(shots[static_cast<size_t>(f)].Y(2, 2), 0) << "frame " << f;
}

// Each kind at its middle (or a frame before it): a row (or a column) of
// luma through the picture, which the painter makes of the two clips.
TEST_F(VideoTransitionTest, EachKindPaintsTheTwoClipsOverWhatLiesUnder) {
    struct Case {
        TransitionKind kind;
        int frame;
        bool row;  // else the column
        int at;    // y of the row, x of the column
        std::vector<int> luma;
    };
    const std::vector<int> eights(8, 8), zeros(8, 0);
    auto cat = [](std::vector<int> a, const std::vector<int>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<Case> cases = {
        {TransitionKind::kDissolve, 25, true, 6, std::vector<int>(16, 4)},
        {TransitionKind::kDissolve, 25, true, 2, cat({0, 0, 0, 0}, std::vector<int>(12, 4))},
        // Half of 16 columns from the right, from the left.
        {TransitionKind::kWipeLeft, 25, true, 6, cat(zeros, eights)},
        {TransitionKind::kWipeRight, 25, true, 6, cat(eights, zeros)},
        {TransitionKind::kWipeRight, 25, true, 2, cat({0, 0, 0, 0, 8, 8, 8, 8}, zeros)},
        // Half of 12 rows from the bottom, from the top.
        {TransitionKind::kWipeUp, 25, false, 8, cat({0, 0, 0, 0, 0, 0}, {8, 8, 8, 8, 8, 8})},
        {TransitionKind::kWipeDown, 25, false, 8, cat({8, 8, 8, 8, 8, 8}, {0, 0, 0, 0, 0, 0})},
        // Towards black in the shape of the clip before the cut, the whole frame ...
        {TransitionKind::kFadeThroughBlack, 23, true, 6, std::vector<int>(16, 9)},
        // ... and at the middle black in the shape of the clip after it, the corner.
        {TransitionKind::kFadeThroughBlack, 25, true, 2, cat({16, 16, 16, 16}, std::vector<int>(12, 8))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(TransitionName(c.kind)) + " at frame " + std::to_string(c.frame));
        const std::vector<Shot> shots = Render(c.kind);
        ASSERT_EQ(shots.size(), 50u);
        const Shot& s = shots[static_cast<size_t>(c.frame)];
        std::vector<int> luma;
        for (int i = 0; i < (c.row ? kW : kH); ++i) luma.push_back(c.row ? s.Y(i, c.at) : s.Y(c.at, i));
        EXPECT_EQ(luma, c.luma);
    }
}

// Seek equals play: after seeks into a transition and back to the start (or
// past the end), stepping on shows what playing from the start shows, frame
// for frame, on a track of three clips with two transitions.
TEST_F(VideoCompositorTest, SeekingAnywhereThenSteppingShowsWhatPlayingShows) {
    auto document = [] {
        VideoDocument d(kW, kH, 25);
        d.Track()
            .Clip(kSource, 0, 1)
            .Transition(TransitionKind::kDissolve, 0.2, 0.2)
            .Clip(kSource, 1, 2, 4)
            .Rect(2, 2, 8, 6)
            .Transition(TransitionKind::kWipeLeft, 0.2, 0.2)
            .Clip(kSource, 2, 3, 8);
        return d;
    };
    VideoDocument whole = document();
    const std::vector<Shot> played = Render(whole);
    ASSERT_EQ(played.size(), 75u);
    const struct {
        std::vector<double> seeks_s;  // in order; stepping starts at the last
    } cases[] = {{{1.04, 0}}, {{2.1, 0.5}}, {{2.96, 0.84}}, {{5, 0}}, {{0, 1.9, 0.04}}};
    for (const auto& c : cases) {
        VideoDocument d = document();
        std::unique_ptr<VideoCompositor> compositor = ComposeVideo(d.file, media_.Query());
        ASSERT_TRUE(compositor);
        for (double t : c.seeks_s) {
            compositor->SeekTime(t, 1);
            compositor->GetFrame();
        }
        const int32_t from = FrameAt(c.seeks_s.back(), 25);
        SCOPED_TRACE("stepping from frame " + std::to_string(from) + " after " + std::to_string(c.seeks_s.size()) +
                     " seeks");
        compositor->SeekTime(c.seeks_s.back(), 1);
        std::vector<Shot> stepped = Play(*compositor);
        stepped.resize(played.size() - static_cast<size_t>(from));
        for (size_t k = 0; k < stepped.size(); ++k) {
            const Shot& want = played[static_cast<size_t>(from) + k];
            ASSERT_TRUE(stepped[k].y == want.y && stepped[k].u == want.u && stepped[k].v == want.v)
                << "frame " << from + static_cast<int32_t>(k);
        }
    }
}

}  // namespace
}  // namespace tavlo::compose::engine_test
