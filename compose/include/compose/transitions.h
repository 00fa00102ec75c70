// Transitions between two clips of a track: where a frame (or sample
// frame) lies in one, the gains of an audio crossfade there, and one
// painter per kind of video transition, chosen once from a table. A painter
// blends two pictures of the whole canvas, each the canvas under the track
// with one of the two clips painted on it, so it never sees lanes, places
// or opacities.
#ifndef TAVLO_COMPOSE_TRANSITIONS_H
#define TAVLO_COMPOSE_TRANSITIONS_H

#include <cstdint>
#include <utility>
#include <vector>

#include "compose/timeline_file.h"

namespace tavlo::compose {

constexpr uint8_t kBlackY = 16, kBlackC = 128;

// A picture the compositor owns: planar YUV 4:2:0, each plane tightly
// packed (chroma (width + 1) / 2 by (height + 1) / 2).
struct Canvas {
    int32_t width = 0, height = 0;  // pixels
    std::vector<uint8_t> y, u, v;
    // Resizes to w x h pixels, all black.
    void Resize(int32_t w, int32_t h);
    void Black();
};

// `over` on `under` at alpha `a` (0-255), rounded to nearest.
inline uint8_t Mix(uint8_t under, uint8_t over, int32_t a) {
    return static_cast<uint8_t>((over * a + under * (255 - a) + 127) / 255);
}

// An amount from 0 to 1 as an alpha from 0 to 255, rounded to nearest and clamped.
int32_t WeightOf(double amount);

// The position (0 to 1) of frame `f` in a transition over frames [from, to),
// taken at the middle of the frame; also for sample frames.
double TransitionProgress(int64_t f, int64_t from, int64_t to);

// The weight (0-255) of the picture after the cut at frame `f` of a
// transition of frames [from, to).
int32_t TransitionWeight(int32_t f, int32_t from, int32_t to);

// Whether the clip before the cut is the one a transition shows more of at
// `progress`: until the weight reaches the middle (128).
bool ShowsBefore(double progress);

// The two gains of a crossfade at position p (0 to 1) of its overlap:
// {before the cut, after it}. Equal power keeps their squares' sum at 1.
std::pair<double, double> CrossfadeGains(double p, bool linear);

// What a painter blends, every canvas of the output's size.
struct TransitionPictures {
    const Canvas* before = nullptr;  // the clip before the cut over what lies under the track
    const Canvas* after = nullptr;   // the clip after the cut over the same
    // For a painter that goes through black: black in the shape of the clip
    // ShowsBefore names, over the same; null otherwise.
    const Canvas* black = nullptr;
};

// Writes every pixel of `out` from `in` at `progress`; `out` may be the
// canvas the pictures were copied from.
using PaintTransition = void (*)(const TransitionPictures& in, double progress, Canvas& out);

struct TransitionPainter {
    TransitionKind kind;
    PaintTransition paint;
    bool through_black;  // wants TransitionPictures::black
};

// The painter of `kind`. An audio crossfade, which no video track holds,
// blends pictures as a dissolve does.
const TransitionPainter& PainterOf(TransitionKind kind);

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_TRANSITIONS_H
