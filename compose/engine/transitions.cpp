/*
 * Paints the pictures of a transition between two clips and works out its timing and sound gains.
 * A frame number becomes a progress through TransitionProgress, and the painter that PainterOf
 * finds for the kind turns that progress into a blend weight or a wipe edge and fills the output
 * canvas. The input canvases must have the output's size, because the loops index them by its
 * dimensions.
 */
#include "compose/transitions.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace tavlo::compose {

namespace {

void MixPlanes(const Canvas& from, const Canvas& to, int32_t weight, Canvas& out) {
    for (size_t i = 0; i < out.y.size(); ++i) out.y[i] = Mix(from.y[i], to.y[i], weight);
    for (size_t i = 0; i < out.u.size(); ++i) {
        out.u[i] = Mix(from.u[i], to.u[i], weight);
        out.v[i] = Mix(from.v[i], to.v[i], weight);
    }
}

void Dissolve(const TransitionPictures& in, double progress, Canvas& out) {
    MixPlanes(*in.before, *in.after, WeightOf(progress), out);
}

// To black over the first half, from black over the second.
void FadeThroughBlack(const TransitionPictures& in, double progress, Canvas& out) {
    // The split uses the rounded weight, as ShowsBefore does. Progress 0.25 is half way to black,
    // and 0.5 falls to the second branch with weight 0, which is full black.
    if (ShowsBefore(progress)) {
        MixPlanes(*in.before, *in.black, WeightOf(2 * progress), out);
    } else {
        MixPlanes(*in.black, *in.after, WeightOf(2 * progress - 1), out);
    }
}

// The picture after the cut where `covered(x, y)` holds, in luma pixels; a
// chroma sample goes with the luma at its top left.
template <typename Covered>
void Wipe(const TransitionPictures& in, Canvas& out, Covered covered) {
    const Canvas& a = *in.before;
    const Canvas& b = *in.after;
    const int32_t w = out.width, h = out.height;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            out.y[i] = covered(x, y) ? b.y[i] : a.y[i];
        }
    }
    const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (int32_t y = 0; y < ch; ++y) {
        for (int32_t x = 0; x < cw; ++x) {
            const size_t i = static_cast<size_t>(y) * cw + x;
            // With odd sides the doubled position still lies inside the picture: at width 5 the
            // last of 3 chroma columns asks about luma column 4.
            const bool after = covered(2 * x, 2 * y);
            out.u[i] = after ? b.u[i] : a.u[i];
            out.v[i] = after ? b.v[i] : a.v[i];
        }
    }
}

// How many columns (or rows) of `side` the picture after the cut covers.
int32_t Covers(double progress, int32_t side) { return static_cast<int32_t>(std::lround(progress * side)); }

void WipeLeft(const TransitionPictures& in, double progress, Canvas& out) {
    // The picture after the cut comes in from the right edge. At width 1920 and progress 0.25 it
    // covers 480 columns, so those from 1440 on show it.
    const int32_t edge = out.width - Covers(progress, out.width);
    Wipe(in, out, [edge](int32_t x, int32_t) { return x >= edge; });
}

void WipeRight(const TransitionPictures& in, double progress, Canvas& out) {
    const int32_t edge = Covers(progress, out.width);
    Wipe(in, out, [edge](int32_t x, int32_t) { return x < edge; });
}

void WipeUp(const TransitionPictures& in, double progress, Canvas& out) {
    const int32_t edge = out.height - Covers(progress, out.height);
    Wipe(in, out, [edge](int32_t, int32_t y) { return y >= edge; });
}

void WipeDown(const TransitionPictures& in, double progress, Canvas& out) {
    const int32_t edge = Covers(progress, out.height);
    Wipe(in, out, [edge](int32_t, int32_t y) { return y < edge; });
}

// PainterOf falls back to the first entry for a kind not listed, so the dissolve has to stay
// first. The flag is set just for the painter that reads the black picture.
constexpr TransitionPainter kPainters[] = {
    {TransitionKind::kDissolve, Dissolve, false},   {TransitionKind::kWipeLeft, WipeLeft, false},
    {TransitionKind::kWipeRight, WipeRight, false}, {TransitionKind::kWipeUp, WipeUp, false},
    {TransitionKind::kWipeDown, WipeDown, false},   {TransitionKind::kFadeThroughBlack, FadeThroughBlack, true},
    {TransitionKind::kCrossfade, Dissolve, false},
};

}  // namespace

// Also fills the canvas with black, whatever it held. Chroma sides round up, so 5x3 has 15 luma
// samples and 6 in each chroma plane.
void Canvas::Resize(int32_t w, int32_t h) {
    width = w;
    height = h;
    y.assign(static_cast<size_t>(w) * h, kBlackY);
    const size_t c = static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2);
    u.assign(c, kBlackC);
    v.assign(c, kBlackC);
}

void Canvas::Black() {
    std::fill(y.begin(), y.end(), kBlackY);
    std::fill(u.begin(), u.end(), kBlackC);
    std::fill(v.begin(), v.end(), kBlackC);
}

// Maps 0 to 1 onto 0 to 255, so 0.5 gives 128. Amounts outside that range are clamped.
int32_t WeightOf(double amount) { return std::clamp(static_cast<int32_t>(std::lround(amount * 255.0)), 0, 255); }

// Takes the middle of the frame, so a transition from 10 to 14 runs 0.125, 0.375, 0.625, 0.875 and
// never shows a pure end picture's progress. The divisor is at least 1, so an empty span does not
// divide by zero.
double TransitionProgress(int64_t f, int64_t from, int64_t to) {
    return (static_cast<double>(f - from) + 0.5) / static_cast<double>(std::max<int64_t>(1, to - from));
}

int32_t TransitionWeight(int32_t f, int32_t from, int32_t to) { return WeightOf(TransitionProgress(f, from, to)); }

bool ShowsBefore(double progress) { return WeightOf(progress) < 128; }

// Returns the gains of the outgoing and the incoming sound. Half way, linear gives 0.5 and 0.5,
// which sum to 1. The other curve gives about 0.707 each, whose squares sum to 1, keeping the
// power even for unrelated sounds.
std::pair<double, double> CrossfadeGains(double p, bool linear) {
    p = std::clamp(p, 0.0, 1.0);
    if (linear) return {1.0 - p, p};
    constexpr double kQuarter = 1.5707963267948966;
    return {std::cos(p * kQuarter), std::sin(p * kQuarter)};
}

const TransitionPainter& PainterOf(TransitionKind kind) {
    const auto* it =
        std::find_if(std::begin(kPainters), std::end(kPainters), [kind](const auto& p) { return p.kind == kind; });
    return it != std::end(kPainters) ? *it : kPainters[0];
}

}  // namespace tavlo::compose
