// The transitions on their own: where a frame lies in one, the crossfade's
// gains there, and each kind's painter on flat pictures, chosen through the
// table as the compositor chooses it.
#include "compose/transitions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tavlo::compose {
namespace {

struct Yuv {
    int y, u, v;
};

Canvas Flat(int32_t width, int32_t height, Yuv c) {
    Canvas canvas;
    canvas.Resize(width, height);
    std::fill(canvas.y.begin(), canvas.y.end(), static_cast<uint8_t>(c.y));
    std::fill(canvas.u.begin(), canvas.u.end(), static_cast<uint8_t>(c.u));
    std::fill(canvas.v.begin(), canvas.v.end(), static_cast<uint8_t>(c.v));
    return canvas;
}

constexpr Yuv kBefore{40, 100, 150}, kAfter{240, 200, 50}, kBlack{16, 128, 128};

// The output of `kind` at `progress` from flat pictures before and after the cut (and flat black).
Canvas Painted(TransitionKind kind, double progress, int32_t width = 8, int32_t height = 6) {
    const Canvas before = Flat(width, height, kBefore), after = Flat(width, height, kAfter);
    const Canvas black = Flat(width, height, kBlack);
    const TransitionPainter& painter = PainterOf(kind);
    Canvas out = Flat(width, height, {0, 0, 0});
    painter.paint({&before, &after, painter.through_black ? &black : nullptr}, progress, out);
    return out;
}

void ExpectFlat(const Canvas& c, Yuv expected) {
    for (size_t i = 0; i < c.y.size(); ++i) ASSERT_EQ(c.y[i], expected.y) << "luma " << i;
    for (size_t i = 0; i < c.u.size(); ++i) {
        ASSERT_EQ(c.u[i], expected.u) << "u " << i;
        ASSERT_EQ(c.v[i], expected.v) << "v " << i;
    }
}

TEST(TransitionWeight, IsThePositionAtTheMiddleOfTheFrame) {
    struct Case {
        int32_t f, from, to, weight;
    };
    const Case cases[] = {
        {20, 20, 30, 13},   // the first frame is already on its way: 0.05
        {24, 20, 30, 115},  // the last frame before the middle
        {25, 20, 30, 140},  // the first after it
        {29, 20, 30, 242},  // the last frame never quite arrives: 0.95
        {19, 20, 30, 0},    // before it: all the picture before the cut
        {30, 20, 30, 255},  // after it: all the picture after the cut
        {5, 5, 6, 128},     // a one-frame transition is its middle
        {5, 5, 5, 128},     // an empty range counts as one frame
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TransitionWeight(c.f, c.from, c.to), c.weight) << c.f << " in [" << c.from << ", " << c.to << ")";
    }
    // Sample frames far into a long timeline keep their 64 bits.
    const int64_t far = int64_t{1} << 40;
    EXPECT_DOUBLE_EQ(TransitionProgress(far + 5, far, far + 10), 0.55);
}

TEST(CrossfadeGains, EqualPowerAndLinear) {
    struct Case {
        double p;
        bool linear;
        double before, after;
    };
    const Case cases[] = {
        {0, false, 1, 0},
        {0.25, false, 0.92387953, 0.38268343},
        {0.5, false, 0.70710678, 0.70710678},  // -3 dB each, the power kept
        {1, false, 0, 1},
        {-0.2, false, 1, 0},  // outside the overlap: held at its ends
        {1.3, false, 0, 1},
        {0.25, true, 0.75, 0.25},
        {0.5, true, 0.5, 0.5},
        {1.3, true, 0, 1},
    };
    for (const Case& c : cases) {
        const auto [before, after] = CrossfadeGains(c.p, c.linear);
        EXPECT_NEAR(before, c.before, 1e-8) << c.p << (c.linear ? " linear" : " equal power");
        EXPECT_NEAR(after, c.after, 1e-8) << c.p << (c.linear ? " linear" : " equal power");
    }
    for (double p = 0; p <= 1; p += 0.0625) {
        const auto [before, after] = CrossfadeGains(p, false);
        EXPECT_NEAR(before * before + after * after, 1.0, 1e-12) << p;
    }
}

TEST(TransitionPainters, DissolveMixesAtTheWeight) {
    struct Case {
        double progress;
        Yuv expected;
    };
    const Case cases[] = {
        {0, kBefore},            // weight 0: the picture before, exactly
        {0.05, {50, 105, 145}},  // weight 13
        {0.5, {140, 150, 100}},  // weight 128, rounded to nearest
        {0.95, {230, 195, 55}},  // weight 242
        {1, kAfter},             // weight 255: the picture after, exactly
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("progress " + std::to_string(c.progress));
        ExpectFlat(Painted(TransitionKind::kDissolve, c.progress), c.expected);
    }
    // A crossfade, which only audio tracks hold, would blend pictures alike.
    EXPECT_EQ(PainterOf(TransitionKind::kCrossfade).paint, PainterOf(TransitionKind::kDissolve).paint);
}

TEST(TransitionPainters, FadeThroughBlackReachesBlackAtItsMiddle) {
    struct Case {
        double progress;
        Yuv expected;
    };
    const Case cases[] = {
        {0, kBefore},
        {0.25, {28, 114, 139}},  // half way to black
        {0.49, {16, 127, 128}},  // all but black
        {0.5, kBlack},           // black, from here on towards the picture after
        {0.75, {128, 164, 89}},  // half way from black
        {1, kAfter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("progress " + std::to_string(c.progress));
        ExpectFlat(Painted(TransitionKind::kFadeThroughBlack, c.progress), c.expected);
    }
    // The black is the one it is given (the clip's shape over what lies
    // under the track), not a constant: at the middle it is that picture.
    Canvas shaped = Flat(8, 6, kBlack);
    for (size_t i = 0; i < shaped.y.size(); i += 3) shaped.y[i] = 90;
    shaped.u[1] = 60;
    const Canvas before = Flat(8, 6, kBefore), after = Flat(8, 6, kAfter);
    Canvas out = Flat(8, 6, {0, 0, 0});
    PainterOf(TransitionKind::kFadeThroughBlack).paint({&before, &after, &shaped}, 0.5, out);
    EXPECT_EQ(out.y, shaped.y);
    EXPECT_EQ(out.u, shaped.u);
    EXPECT_EQ(out.v, shaped.v);
    for (TransitionKind kind :
         {TransitionKind::kDissolve, TransitionKind::kWipeLeft, TransitionKind::kWipeRight, TransitionKind::kWipeUp,
          TransitionKind::kWipeDown, TransitionKind::kFadeThroughBlack, TransitionKind::kCrossfade}) {
        EXPECT_EQ(PainterOf(kind).through_black, kind == TransitionKind::kFadeThroughBlack) << TransitionName(kind);
    }
}

// A wipe's edge: 'a' where the picture before the cut shows, 'b' where the
// one after it does, along a row (left and right) or down a column (up and down).
TEST(TransitionPainters, WipesCoverFromTheirEdge) {
    struct Case {
        TransitionKind kind;
        int32_t width, height;
        double progress;
        const char* luma;    // every row (or column) of luma
        const char* chroma;  // every row (or column) of chroma
    };
    const Case cases[] = {
        // round(0.3 x 8) = 2 columns from the right.
        {TransitionKind::kWipeLeft, 8, 6, 0.3, "aaaaaabb", "aaab"},
        // 3 columns: a chroma sample goes with the luma at its top left.
        {TransitionKind::kWipeLeft, 8, 6, 0.4, "aaaaabbb", "aaab"},
        {TransitionKind::kWipeLeft, 8, 6, 0, "aaaaaaaa", "aaaa"},
        {TransitionKind::kWipeLeft, 8, 6, 1, "bbbbbbbb", "bbbb"},
        {TransitionKind::kWipeRight, 8, 6, 0.4, "bbbaaaaa", "bbaa"},
        {TransitionKind::kWipeRight, 9, 5, 0.5, "bbbbbaaaa", "bbbaa"},  // round(4.5) = 5
        {TransitionKind::kWipeUp, 8, 6, 0.55, "aaabbb", "aab"},         // rows from the bottom
        {TransitionKind::kWipeUp, 9, 5, 0.5, "aabbb", "abb"},
        {TransitionKind::kWipeDown, 8, 6, 0.55, "bbbaaa", "bba"},  // rows from the top
        {TransitionKind::kWipeDown, 8, 6, 1, "bbbbbb", "bbb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(TransitionName(c.kind)) + " at " + std::to_string(c.progress) + ", " +
                     std::to_string(c.width) + "x" + std::to_string(c.height));
        const Canvas out = Painted(c.kind, c.progress, c.width, c.height);
        const bool across = c.kind == TransitionKind::kWipeLeft || c.kind == TransitionKind::kWipeRight;
        auto side = [](int value, int before, int after) { return value == before ? 'a' : value == after ? 'b' : '?'; };
        auto check = [&](int32_t w, int32_t h, const char* expected, auto plane) {
            for (int32_t y = 0; y < h; ++y) {
                for (int32_t x = 0; x < w; ++x) ASSERT_EQ(plane(x, y), expected[across ? x : y]) << x << ", " << y;
            }
        };
        const int32_t cw = (c.width + 1) / 2, ch = (c.height + 1) / 2;
        check(c.width, c.height, c.luma, [&](int32_t x, int32_t y) {
            return side(out.y[static_cast<size_t>(y) * c.width + x], kBefore.y, kAfter.y);
        });
        check(cw, ch, c.chroma, [&](int32_t x, int32_t y) {
            const size_t i = static_cast<size_t>(y) * cw + x;
            const char u = side(out.u[i], kBefore.u, kAfter.u);
            return u == side(out.v[i], kBefore.v, kAfter.v) ? u : '?';
        });
    }
}

}  // namespace
}  // namespace tavlo::compose
