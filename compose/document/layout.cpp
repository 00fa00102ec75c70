#include "compose/layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>

#include "base/rounding.h"
#include "media/caps_flag.h"
#include "placement/clip_timing.h"

namespace tavlo::compose {

namespace {

// A clip's times as the plan normalised them, and how far its source reaches.
struct Placed {
    double start = 0, end = 0, trim_from = 0, trim_to = 0;
    double ratio = 1;      // source seconds per timeline second
    bool bounded = false;  // the source has a length: a transition needs media beyond the used span
    double source_len = 0;
    bool usable = false;                     // the plan placed it
    double grow_before = 0, grow_after = 0;  // timeline seconds added for transitions
};

std::string Sec(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f s", s);
    return buf;
}

// Lays out the transitions of `transitions` over `placed`, then spreads
// every track's clips over lanes of non-overlapping clips keyed by `key`.
template <typename Section, typename KeyFn>
TrackLayout LayOut(const Section& section, std::vector<Placed>& placed, double tolerance_s, double early_s,
                   const char* field, KeyFn key) {
    TrackLayout layout;
    for (const TransitionEntry& tr : section.transitions) {
        Placed& a = placed[tr.before];
        Placed& b = placed[tr.after];
        const auto& ca = section.clips[tr.before];
        const auto& cb = section.clips[tr.after];
        if (!a.usable || !b.usable) continue;  // the plan has told why
        if (std::fabs(a.end - b.start) > tolerance_s) {
            layout.problems.push_back({tr.line, tr.field,
                                       "joins clips that do not meet: " + ca.field + " ends at " + Sec(a.end) + ", " +
                                           cb.field + " starts at " + Sec(b.start)});
            continue;
        }
        const double cut = b.start;
        LaidTransition laid{tr, ca.track, cut - tr.in_s, cut + tr.out_s};
        bool ok = true;
        if (laid.from_s < a.start + a.grow_before - 1e-9 || laid.from_s < -1e-9) {
            layout.problems.push_back({tr.line, tr.field,
                                       "starts " + Sec(tr.in_s) + " before the cut, before " + ca.field +
                                           " starts (or its other transition ends)"});
            ok = false;
        }
        if (laid.to_s > b.end + 1e-9) {
            layout.problems.push_back(
                {tr.line, tr.field, "ends " + Sec(tr.out_s) + " after the cut, after " + cb.field + " ends"});
            ok = false;
        }
        if (b.bounded && b.trim_from - tr.in_s * b.ratio < -1e-6) {
            layout.problems.push_back({cb.line, cb.field + ".trim_from",
                                       "the transition before it needs " + Sec(tr.in_s * b.ratio) +
                                           " of its source before trim_from, which is " + Sec(b.trim_from)});
            ok = false;
        }
        if (a.bounded && a.trim_to + tr.out_s * a.ratio > a.source_len + 1e-6) {
            layout.problems.push_back({ca.line, ca.field + ".trim_to",
                                       "the transition after it needs " + Sec(tr.out_s * a.ratio) +
                                           " of its source after " + Sec(a.trim_to) + ", which has " +
                                           Sec(std::max(0.0, a.source_len - a.trim_to))});
            ok = false;
        }
        if (!ok) continue;
        if (ca.fade_out_s > 0 || cb.fade_in_s > 0) {
            layout.problems.push_back({tr.line, tr.field,
                                       std::string("blends the clips already: drop the ") +
                                           (ca.fade_out_s > 0 ? "fade_out of " + ca.field : "fade_in of " + cb.field)});
            continue;
        }
        a.grow_after = tr.out_s;
        b.grow_before = tr.in_s;
        layout.transitions.push_back(laid);
    }
    // Transitions of one clip must not overlap: the clip would be on both lanes at once.
    for (size_t i = 0; i + 1 < layout.transitions.size(); ++i) {
        const LaidTransition& x = layout.transitions[i];
        for (size_t j = i + 1; j < layout.transitions.size(); ++j) {
            const LaidTransition& y = layout.transitions[j];
            if (x.track == y.track && x.from_s < y.to_s - 1e-9 && y.from_s < x.to_s - 1e-9) {
                layout.problems.push_back({y.entry.line, y.entry.field, "overlaps the transition at " + x.entry.field});
            }
        }
    }
    for (size_t i = 0; i < section.clips.size(); ++i) {
        const Placed& p = placed[i];
        const auto& c = section.clips[i];
        const double own = p.end - p.start;
        if (p.usable && c.fade_in_s + c.fade_out_s > own + 1e-9) {
            layout.problems.push_back({c.line, c.field + ".fade_in",
                                       "fade_in and fade_out (" + Sec(c.fade_in_s + c.fade_out_s) +
                                           ") last longer than the clip (" + Sec(own) + ")"});
        }
    }

    // A video lane switches to a clip on the step from the frame of its
    // start, so a clip that its lane starts a frame early (where its source
    // has that frame) is current from its own first frame on.
    if (early_s > 0) {
        for (Placed& p : placed) {
            const double from = p.start - p.grow_before - early_s;
            // Not for a clip that changes speed: a frame early would shift the
            // phase of its repeated or dropped frames by part of a source frame.
            if (p.usable && from >= -1e-9 && p.ratio == 1 &&
                (!p.bounded || p.trim_from - (p.grow_before + early_s) * p.ratio >= -1e-9)) {
                p.grow_before += early_s;
            }
        }
    }
    const std::vector<TrackEntry> tracks = TracksOf(section.tracks, section.clips.size(), field);
    for (size_t t = 0; t < tracks.size(); ++t) {
        std::vector<size_t> order = tracks[t].clips;
        std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
            return placed[x].start - placed[x].grow_before < placed[y].start - placed[y].grow_before;
        });
        std::vector<std::pair<size_t, double>> ends;  // lane index, extended end of its last clip
        for (size_t i : order) {
            const Placed& p = placed[i];
            const double from = p.start - p.grow_before;
            const auto k = key(i);
            size_t lane = layout.lanes.size();
            for (auto& [l, end] : ends) {
                if (key(layout.lanes[l].clips.front()) == k && end <= from + 1e-9) {
                    lane = l;
                    break;
                }
            }
            if (lane == layout.lanes.size()) {
                Lane fresh;
                fresh.track = t;
                layout.lanes.push_back(std::move(fresh));
                ends.push_back({lane, 0});
            }
            layout.lanes[lane].clips.push_back(i);
            for (auto& [l, end] : ends) {
                if (l == lane) end = p.end + p.grow_after;
            }
        }
    }
    return layout;
}

// The clip's record on its lane: lengthened for its transitions, its four
// times written out as the plan normalised them so that a longer span keeps
// the pace.
ClipTimes Lengthened(const ClipTimes& given, const Placed& p) {
    ClipTimes out = given;
    if (p.grow_before <= 0 && p.grow_after <= 0) return out;
    out.start_s = p.start - p.grow_before;
    out.end_s = p.end + p.grow_after;
    if (p.bounded) {
        out.trim_from_s = std::max(0.0, p.trim_from - p.grow_before * p.ratio);
        out.trim_to_s = p.trim_to + p.grow_after * p.ratio;
    } else if (given.trim_to_s > 0) {
        out.trim_to_s = given.trim_to_s + p.grow_after;
    }
    return out;
}

}  // namespace

std::vector<TrackEntry> TracksOf(const std::vector<TrackEntry>& tracks, size_t clip_count, const char* field) {
    if (!tracks.empty()) return tracks;
    TrackEntry all;
    all.field = field;
    for (size_t i = 0; i < clip_count; ++i) all.clips.push_back(i);
    return {all};
}

bool UsesAudioTracks(const AudioSection& a) {
    if (a.tracks.size() > 1 || !a.transitions.empty() || a.edge_ramp_ms > 0) return true;
    for (const TrackEntry& t : a.tracks)
        if (t.level != 100) return true;
    for (const AudioClipEntry& c : a.clips)
        if (c.fade_in_s > 0 || c.fade_out_s > 0 || c.loudness_lufs) return true;
    return false;
}

bool UsesVideoTracks(const VideoSection& v) {
    if (v.layered || v.tracks.size() > 1 || !v.transitions.empty()) return true;
    for (const TrackEntry& t : v.tracks)
        if (t.level != 100 || !t.look.IsNone()) return true;
    for (const VideoClipEntry& c : v.clips) {
        // A title is letters over what lies below (black, in a plain list), never an opaque picture.
        if (c.opacity != 100 || c.width > 0 || c.fade_in_s > 0 || c.fade_out_s > 0 || c.title) return true;
        // A look changes the lane's pictures, which only the compositor paints.
        if (!c.look.IsNone()) return true;
    }
    return false;
}

TrackLayout LayOutAudio(const TimelineFile& t, const AudioPlan& plan) {
    const AudioSection& a = *t.audio;
    std::vector<Placed> placed(a.clips.size());
    for (size_t i = 0; i < a.clips.size() && i < plan.clips.size(); ++i) {
        const AudioClipPlan& c = plan.clips[i];
        Placed& p = placed[i];
        p.usable = c.accepted;
        p.start = c.start_s;
        p.end = c.end_s;
        p.trim_from = c.trim_from_s;
        p.trim_to = c.trim_to_s;
        p.ratio = c.output_len_s > 0 ? c.original_len_s / c.output_len_s : 1;
        p.bounded = !(c.source.CapsFlag & kCapsNoLength);
        p.source_len = c.source.Duration;
    }
    TrackLayout layout = LayOut(a, placed, 0.001, 0.0, "audio", [](size_t) { return 0; });
    for (Lane& lane : layout.lanes) {
        AudioSection s;
        s.line = a.line;
        // Every lane at the rate and channels the whole timeline completes to.
        s.rate = plan.rate;
        s.channels = plan.channels;
        s.edge_ramp_ms = 0;
        for (size_t i : lane.clips) {
            AudioClipEntry e = a.clips[i];
            e.times = Lengthened(e.times, placed[i]);
            s.clips.push_back(std::move(e));
        }
        lane.file.file = t.file;
        lane.file.audio = std::move(s);
    }
    return layout;
}

TrackLayout LayOutVideo(const TimelineFile& t, const VideoPlan& plan) {
    const VideoSection& v = *t.video;
    std::vector<Placed> placed(v.clips.size());
    for (size_t i = 0; i < v.clips.size() && i < plan.clips.size(); ++i) {
        const VideoClipPlan& c = plan.clips[i];
        Placed& p = placed[i];
        p.usable = c.has_timing && !c.unbounded;
        p.start = c.start_s;
        p.end = c.end_s;
        p.trim_from = c.trim_from_s;
        // A clip lengthened for a transition or its lane's early frame keeps
        // the speed its plan says, as it does on a plain timeline.
        p.trim_to = c.trim_to_s;
        p.ratio = c.changes_speed && c.output_len_s > 0 ? c.original_len_s / c.output_len_s : 1;
        p.bounded = HasOwnLength(c.source);
        p.source_len = IsUsableRate(c.source.FrameRate) ? c.source.TotalFrames / c.source.FrameRate : 0;
    }
    auto size_of = [&](size_t i) {
        const VideoClipEntry& c = v.clips[i];
        return c.width > 0 ? std::make_pair(c.width, c.height) : std::make_pair(v.width, v.height);
    };
    // Half a frame: the cut is where the frames change.
    const double tolerance = IsUsableRate(plan.frame_rate) ? 0.5 / plan.frame_rate : 0.001;
    TrackLayout layout =
        LayOut(v, placed, tolerance, IsUsableRate(plan.frame_rate) ? 1.0 / plan.frame_rate : 0.0, "video", size_of);
    if (v.overlay) {
        layout.problems.push_back({v.line, "video.overlay",
                                   "goes with a plain clips list; with tracks, transitions, fades, "
                                   "opacity or rect, put the image in a track of its own"});
    }
    for (Lane& lane : layout.lanes) {
        std::tie(lane.width, lane.height) = size_of(lane.clips.front());
        VideoSection s;
        s.line = v.line;
        s.width = lane.width;
        s.height = lane.height;
        // Every lane at the rate the whole timeline completes to.
        s.frame_rate = ExactFrameRate(plan.frame_rate);
        for (size_t i : lane.clips) {
            VideoClipEntry e = v.clips[i];
            e.times = Lengthened(e.times, placed[i]);
            s.clips.push_back(std::move(e));
        }
        lane.file.file = t.file;
        lane.file.video = std::move(s);
    }
    return layout;
}

}  // namespace tavlo::compose
