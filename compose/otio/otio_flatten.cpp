/*
 * Cuts, moves and stacks pieces of media on a time line in seconds. Every cut goes through one
 * helper that advances a piece's trim together with its start, so a shortened piece still shows
 * the same media at the same moment. Flattening works from the top layer down and remembers which
 * time is already taken; the hole search then expects pieces in order of start time, as flattening
 * returns them. Slivers shorter than the epsilon are dropped.
 */
#include "compose/otio_flatten.h"

#include <algorithm>

namespace tavlo::compose {

namespace {

constexpr double kTimeEpsilon_s = 1e-6;  // the library's zero test

// The part of `p` within [a, b), its trim in step.
OtioPiece Cut(const OtioPiece& p, double a, double b) {
    OtioPiece c = p;
    // Track time times the scalar is media time: a piece at 10 s with trim 3 and scalar 2, cut at
    // 12 s, starts at trim 7. The bounds must lie within the piece, as nothing is clamped.
    c.trim_from_s += (a - p.start_s) * p.scalar;
    c.start_s = a;
    c.duration_s = b - a;
    return c;
}

}  // namespace

void WindowPieces(std::vector<OtioPiece>& pieces, double from_s, double to_s) {
    std::vector<OtioPiece> kept;
    for (const OtioPiece& p : pieces) {
        const double a = std::max(p.start_s, from_s);
        const double b = std::min(p.EndSeconds(), to_s);
        if (b - a < kTimeEpsilon_s) continue;
        OtioPiece c = Cut(p, a, b);
        c.start_s -= from_s;
        kept.push_back(std::move(c));
    }
    pieces = std::move(kept);
}

void ShiftPieces(std::vector<OtioPiece>& pieces, double by_s) {
    for (OtioPiece& p : pieces) p.start_s += by_s;
}

std::vector<OtioPiece> FlattenPainter(const std::vector<std::vector<OtioPiece>>& bottom_to_top) {
    std::vector<std::pair<double, double>> covered;  // sorted, disjoint
    std::vector<OtioPiece> out;
    for (auto track = bottom_to_top.rbegin(); track != bottom_to_top.rend(); ++track) {
        std::vector<std::pair<double, double>> added;
        for (const OtioPiece& p : *track) {
            // The parts of p that no higher track covers.
            double at = p.start_s;
            // A piece from 0 to 10 under a cover from 3 to 5 leaves 0 to 3 and 5 to 10. The early
            // break relies on the sorted order.
            for (const auto& [a, b] : covered) {
                if (b <= at) continue;
                if (a >= p.EndSeconds()) break;
                if (a - at >= kTimeEpsilon_s) out.push_back(Cut(p, at, a));
                at = std::max(at, b);
            }
            if (p.EndSeconds() - at >= kTimeEpsilon_s) out.push_back(Cut(p, at, p.EndSeconds()));
            added.emplace_back(p.start_s, p.EndSeconds());
        }
        // Added only once the whole track is done, so pieces of one track do not hide each other.
        covered.insert(covered.end(), added.begin(), added.end());
        std::sort(covered.begin(), covered.end());
        std::vector<std::pair<double, double>> merged;
        for (const auto& r : covered) {
            if (!merged.empty() && r.first <= merged.back().second + kTimeEpsilon_s) {
                merged.back().second = std::max(merged.back().second, r.second);
            } else {
                merged.push_back(r);
            }
        }
        covered = std::move(merged);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const OtioPiece& a, const OtioPiece& b) { return a.start_s < b.start_s; });
    return out;
}

std::vector<std::pair<double, double>> Holes(const std::vector<OtioPiece>& sorted, double length_s) {
    std::vector<std::pair<double, double>> holes;
    double at = 0;
    for (const OtioPiece& p : sorted) {
        if (p.start_s - at >= kTimeEpsilon_s) holes.emplace_back(at, p.start_s);
        at = std::max(at, p.EndSeconds());
    }
    if (length_s - at >= kTimeEpsilon_s) holes.emplace_back(at, length_s);
    return holes;
}

}  // namespace tavlo::compose
