// The readable table and the JSON form of `tavlo plan`.
#include "plan/plan_format.h"

#include <cstdio>
#include <functional>

#include "base/rounding.h"
#include "compose/layout.h"
#include "compose/loudness.h"
#include "compose/number_text.h"
#include "media/caps_flag.h"
#include "placement/clip_timing.h"

namespace tavlo::cli {

using namespace tavlo::compose;

namespace {

// Indices 0 and 2 give "0, 2"; an empty list gives an empty string.
std::string ClipList(const std::vector<size_t>& clips) {
    std::string s;
    for (size_t i = 0; i < clips.size(); ++i) s += (i ? ", " : "") + std::to_string(clips[i]);
    return s;
}

std::string Size(int32_t w, int32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// "resize 640x336 (cropped) -> 640x360"
std::string ResizeText(const VideoClipPlan& c) {
    // A used area that differs from the source in either dimension counts as cropped: 640x336 out
    // of 640x360 gets the mark, the full 640x360 does not.
    const bool cropped = c.used_width != c.source.Width || c.used_height != c.source.Height;
    return "resize " + Size(c.used_width, c.used_height) + (cropped ? " (cropped)" : "") + " -> " +
           Size(c.shown_width, c.shown_height);
}

// "30 -> 25 fps, speed 1.167x": the rate a clip is converted from and its speed, where either changes.
std::string RateAndSpeed(const VideoClipPlan& c, const VideoPlan& v) {
    std::string what;
    if (c.converts_rate) what = RateText(c.source.FrameRate) + " -> " + RateText(v.frame_rate) + " fps";
    if (c.changes_speed) {
        char speed[48];
        // Speed is source length over output length: 7 s played in 6 s prints "speed 1.167x", and
        // a value below 1 means slower.
        std::snprintf(speed, sizeof speed, "speed %.3fx", c.original_len_s / c.output_len_s);
        what += (what.empty() ? "" : ", ") + std::string(speed);
    }
    return what;
}

// What a clip of a composited track does besides being painted: speed, rate, scaling.
// "title "Hello" in DejaVu Sans 48 px, center (/usr/share/fonts/...)".
std::string TitleText(const TitlePlan& t) {
    // %g drops needless zeros, so 48.0 prints as "48" and 37.5 stays "37.5".
    char size[32];
    std::snprintf(size, sizeof size, "%g", t.size_px);
    return "title \"" + t.text + "\" in " + t.font + " " + size + " px, " + t.align + " (" + t.font_file + ")";
}

// Collects the parts in a fixed order: rate and speed, resize, title or still picture, look. Each
// part puts a comma before itself only when something already stands there, so a new part must
// follow the same pattern.
std::string Processing(const VideoClipPlan& c, const VideoPlan& v) {
    // Returns before the rate and length fields are read. The track below shows through, hence
    // "nothing" where the single-timeline table says "black".
    if (!c.has_timing) return "no usable source: shows nothing";
    std::string proc;
    // The note on frames follows frame_ratio: above 1 frames repeat, below 1 they drop, and at
    // exactly 1 nothing is added.
    if (c.converts_rate || c.changes_speed) {
        proc += RateAndSpeed(c, v) + (c.frame_ratio > 1   ? " (repeats frames)"
                                      : c.frame_ratio < 1 ? " (drops frames)"
                                                          : "");
    }
    if (c.Scales()) proc += (proc.empty() ? "" : ", ") + ResizeText(c);
    // The title is tested first, so a title clip that also carries the still-picture flag is
    // described once, as a title.
    if (c.title) {
        proc += (proc.empty() ? "" : ", ") + TitleText(*c.title);
    } else if (c.source.CapsFlag & kCapsStillImage) {
        proc += (proc.empty() ? "" : ", ") + std::string("still picture");
    }
    if (!c.look.empty()) proc += (proc.empty() ? "" : ", ") + c.look;
    // A dash keeps the column visibly filled when the clip is used as it is.
    return proc.empty() ? "-" : proc;
}

// Takes a half-open range and prints it with its last frame included: 0 and 25 give "0-24". An
// empty or reversed range gives "never".
std::string Frames(int32_t from, int32_t to) {
    return to > from ? std::to_string(from) + "-" + std::to_string(to - 1) : std::string("never");
}

// The video section of a composited timeline, track by track, bottom first:
// each clip on frames of its own, painted over what lies below.
void FormatTrackPlan(const VideoPlan& v, const std::function<void(const std::string&)>& line) {
    // Tracks are stored bottom first, so track 0 lies on black and track t on track t - 1.
    for (size_t t = 0; t < v.tracks.size(); ++t) {
        const TrackPlan& track = v.tracks[t];
        line("  track " + std::to_string(t) + " (" + track.field + "), opacity " + std::to_string(track.level) +
             "%, painted over " + (t == 0 ? std::string("black") : "track " + std::to_string(t - 1)) +
             "; where it has no clip, what lies below shows");
        if (!track.look.empty()) line("  look of every clip, after the clip's own: " + track.look);
        // On a subtitle track the clips are the drawn stills, so their number may differ from the
        // number of events.
        if (!track.subtitles.empty()) {
            line("  subtitles " + track.subtitles + ": " + std::to_string(track.subtitle_events) +
                 " events, drawn as " + std::to_string(track.clips.size()) + " stills");
        }
        // These widths must match the row format below. The used span is 19 wide because a row
        // fills it with 9 characters, a dash and 9 more; opacity is 7 wide for 6 digits' room and
        // the percent sign.
        char head[240];
        std::snprintf(head, sizeof head, "    %-3s %-24s %9s %9s %19s %14s  %-22s %7s  %-20s  %s", "#", "source",
                      "start", "end", "used span", "shown (frames)", "place", "opacity", "fades", "processing");
        line(head);
        for (const TrackClipPlan& p : track.clips) {
            // Two records make up one row: the clip gives path, times and processing, while its
            // entry on the track gives frames, place, opacity and fades.
            const VideoClipPlan& c = v.clips[p.clip];
            // A placed clip shows its size and its position, as in "320x180 at 40,20"; a
            // full-frame clip needs no position.
            const std::string place =
                p.full_frame ? "full frame " + Size(p.width, p.height)
                             : Size(p.width, p.height) + " at " + std::to_string(p.x) + "," + std::to_string(p.y);
            // Either fade may be absent: both give "in ... s, out ... s", one stands alone, and
            // none gives a dash.
            std::string fades;
            if (p.fade_in_s > 0) fades = "in " + Seconds(p.fade_in_s) + " s";
            if (p.fade_out_s > 0) fades += (fades.empty() ? "" : ", ") + ("out " + Seconds(p.fade_out_s) + " s");
            if (fades.empty()) fades = "-";
            char row[640];
            std::snprintf(row, sizeof row, "    %-3zu %-24s %9s %9s %9s-%-9s %14s  %-22s %6d%%  %-20s  %s", p.clip,
                          c.path.c_str(), Seconds(c.start_s).c_str(), Seconds(c.end_s).c_str(),
                          Seconds(c.trim_from_s).c_str(), Seconds(c.trim_to_s).c_str(),
                          Frames(p.from_frame, p.to_frame).c_str(), place.c_str(), p.opacity, fades.c_str(),
                          Processing(c, v).c_str());
            line(row);
        }
        // During a transition the frame ranges of the two clips overlap, so the rows above count
        // those frames for both.
        for (const TransitionPlan& tr : track.transitions) {
            line("    " + std::string(TransitionName(tr.kind)) + " from clip " + std::to_string(tr.before) +
                 " to clip " + std::to_string(tr.after) + ": " + Seconds(tr.from_s) + " - " + Seconds(tr.to_s) +
                 " s, frames " + Frames(tr.from_frame, tr.to_frame) + " (both clips play)");
        }
    }
    // Gaps belong to the composited picture as a whole, so they are listed once, after the last
    // track.
    for (const Span& g : v.gaps) line("  gap      " + Seconds(g.from_s) + " - " + Seconds(g.to_s) + " s: black");
}

// The video section of one library timeline: clips in the order it
// switches between them, which frames each is current on, and what holds.
void FormatTimelinePlan(const VideoPlan& v, const std::function<void(const std::string&)>& line) {
    // Same layout as the rows below: the used span takes 9 + 1 + 9 = 19 characters, and the
    // columns after it line up only while both formats agree.
    char head[200];
    std::snprintf(head, sizeof head, "  %-3s %-24s %9s %9s %19s %8s %21s  %s", "#", "source", "start", "end",
                  "used span", "frames", "shown (frames)", "processing");
    line(head);
    // Rows follow the switching order, not the clip numbers; the first column prints the clip's
    // own index, which the notes below refer to.
    for (size_t k : v.order) {
        const VideoClipPlan& c = v.clips[k];
        char row[512];
        // shown_to is one past the last frame, so 0 and 50 print as "0-49", and equal values print
        // "never".
        std::string shown = c.shown_to > c.shown_from
                                ? std::to_string(c.shown_from) + "-" + std::to_string(c.shown_to - 1)
                                : std::string("never");
        // With shown_to 50 and held_from 40 the cell reads "0-49 held 40": the picture stands
        // still from frame 40 on. A held_from equal to shown_to means nothing is held.
        if (c.held_from < c.shown_to) shown += " held " + std::to_string(c.held_from);
        std::string proc;
        if (!c.has_timing) {
            proc = "no usable source: shows black";
        } else {
            if (c.converts_rate || c.changes_speed) {
                char s[160];
                // Unlike Processing, this table states the frame-for-frame case too, so the
                // parentheses are never empty.
                std::snprintf(s, sizeof s, "%s (%s)", RateAndSpeed(c, v).c_str(),
                              c.frame_ratio > 1   ? "repeats frames"
                              : c.frame_ratio < 1 ? "drops frames"
                                                  : "frame for frame");
                proc += s;
            }
            if (c.Scales()) proc += (proc.empty() ? "" : ", ") + ResizeText(c);
            if (c.title) {
                proc += (proc.empty() ? "" : ", ") + TitleText(*c.title);
            } else if (c.source.CapsFlag & kCapsStillImage) {
                proc += (proc.empty() ? "" : ", ") + std::string("still picture");
            }
        }
        if (proc.empty()) proc = "-";
        std::snprintf(row, sizeof row, "  %-3zu %-24s %9s %9s %9s-%-9s %8d %21s  %s", c.index, c.path.c_str(),
                      Seconds(c.start_s).c_str(), Seconds(c.end_s).c_str(), Seconds(c.trim_from_s).c_str(),
                      Seconds(c.trim_to_s).c_str(), c.output_frames, shown.c_str(), proc.c_str());
        line(row);
    }
    // A second pass in index order explains the rows marked "never". Clips without timing are left
    // out, because their row already says there is no usable source.
    for (const VideoClipPlan& c : v.clips) {
        if (c.has_timing && c.shown_to == c.shown_from) {
            line("  note     clip " + std::to_string(c.index) +
                 " is never current: the timeline switches clips by start frame, and another clip takes "
                 "its place or the timeline ends first");
        }
    }
    // These ranges are half-open as well: 10 and 20 print as "10-19".
    for (const auto& [from, to] : v.black_frames) {
        line("  black    frames " + std::to_string(from) + "-" + std::to_string(to - 1) + ": no clip current");
    }
    for (const Span& g : v.gaps) {
        // The small tolerance absorbs rounding in the start time. A gap at the very start has no
        // earlier picture to hold, so it is black; a later one keeps the last picture.
        const bool before_first = g.from_s < 1e-9;
        line("  gap      " + Seconds(g.from_s) + " - " + Seconds(g.to_s) +
             " s: " + (before_first ? "black" : "the last used picture of the clip before it holds"));
    }
    // Only one clip is current at a time here, so an overlap means a takeover and not a blend.
    for (const Span& o : v.overlaps) {
        line("  overlap  " + Seconds(o.from_s) + " - " + Seconds(o.to_s) + " s: clips " + ClipList(o.clips) +
             "; the later one takes over at its start");
    }
}

}  // namespace

// Builds the whole text in one string: audio section, video section, then the speed changes. The
// line helper appends to that string and is handed to the two video formatters, so output order is
// simply call order.
std::string FormatPlan(const Plan& plan) {
    std::string out;
    auto line = [&](const std::string& s) { out += s + "\n"; };
    if (plan.has_audio) {
        const AudioPlan& a = plan.audio;
        // total_samples counts every channel: 96000 samples in stereo are 48000 per channel. The
        // division is skipped when there are no channels, and the loudness part appears only when
        // a target is set.
        line("Audio: " + std::to_string(a.rate) + " Hz, " + ChannelsName(a.channels) + ", 16-bit; length " +
             Seconds(a.duration_s) + " s = " + std::to_string(a.total_samples) + " samples (" +
             std::to_string(a.channels > 0 ? a.total_samples / a.channels : 0) + " per channel)" +
             (a.loudness_lufs ? "; brought to " + LoudnessText(*a.loudness_lufs, "LUFS") + ", true peak at most " +
                                    LoudnessText(a.true_peak_dbtp, "dBTP")
                              : std::string()));
        char head[160];
        std::snprintf(head, sizeof head, "  %-3s %-24s %9s %9s %19s %12s  %s", "#", "source", "start", "end",
                      "used span", "samples", "processing");
        line(head);
        for (const AudioClipPlan& c : a.clips) {
            char row[512];
            // A refused clip gets its reason in place of times and processing, and the loop moves
            // on before those fields are read.
            if (!c.accepted) {
                std::snprintf(row, sizeof row, "  %-3zu %-24s refused: %s", c.index, c.path.c_str(), c.refusal.c_str());
                line(row);
                continue;
            }
            std::string proc;
            // stretch is a fixed-point factor with kStretchUnity as 1, so one and a half times
            // that constant prints "stretch 1.500x speed" and the constant itself prints nothing.
            if (c.stretch != kStretchUnity) {
                char s[64];
                std::snprintf(s, sizeof s, "stretch %.3fx speed", static_cast<double>(c.stretch) / kStretchUnity);
                proc += s;
            }
            // Rate and channel layout are mentioned only where the source differs from the
            // timeline, so a clip that matches in everything ends with a dash.
            if (c.source.SampleRate != a.rate) {
                proc += (proc.empty() ? "" : ", ") + std::to_string(c.source.SampleRate) + " -> " +
                        std::to_string(a.rate) + " Hz";
            }
            if (c.source.Channels != a.channels) {
                proc +=
                    (proc.empty() ? "" : ", ") + ChannelsName(c.source.Channels) + " -> " + ChannelsName(a.channels);
            }
            if (c.volume != 100)
                proc += (proc.empty() ? "" : ", ") + std::string("volume ") + std::to_string(c.volume) + "%";
            if (c.loudness_lufs)
                proc += (proc.empty() ? "" : ", ") + ("loudness " + LoudnessText(*c.loudness_lufs, "LUFS"));
            if (proc.empty()) proc = "-";
            // The cast makes the argument match %lld whatever integer type the plan uses for the
            // count.
            std::snprintf(row, sizeof row, "  %-3zu %-24s %9s %9s %9s-%-9s %12lld  %s", c.index, c.path.c_str(),
                          Seconds(c.start_s).c_str(), Seconds(c.end_s).c_str(), Seconds(c.trim_from_s).c_str(),
                          Seconds(c.trim_to_s).c_str(), static_cast<long long>(c.output_total), proc.c_str());
            line(row);
        }
        for (const Span& g : a.gaps) line("  gap      " + Seconds(g.from_s) + " - " + Seconds(g.to_s) + " s: silence");
        // Audio clips that overlap are summed, unlike video clips on a single timeline, where one
        // replaces the other.
        for (const Span& o : a.overlaps) {
            line("  overlap  " + Seconds(o.from_s) + " - " + Seconds(o.to_s) + " s: clips " + ClipList(o.clips) +
                 " mixed (sums saturate)");
        }
    }
    if (plan.has_video) {
        // The blank line separates two sections, so a plan with video alone does not begin with
        // one.
        if (plan.has_audio) line("");
        const VideoPlan& v = plan.video;
        // The length in seconds is frames over rate, so 250 frames at 25 give 10 s; an unusable
        // rate gives 0 instead of being divided by.
        line("Video: " + std::to_string(v.width) + "x" + std::to_string(v.height) + " at " + RateText(v.frame_rate) +
             " frames/s; length " + std::to_string(v.total_frames) +
             " frames = " + Seconds(IsUsableRate(v.frame_rate) ? v.total_frames / v.frame_rate : 0.0) + " s" +
             (v.composited ? "; " + std::to_string(v.tracks.size()) + " track" + (v.tracks.size() == 1 ? "" : "s") +
                                 " composited bottom first"
                           : std::string()));
        // A composited plan is described per track, otherwise the clips share one table; both
        // print through the same helper.
        if (v.composited) {
            FormatTrackPlan(v, line);
        } else {
            FormatTimelinePlan(v, line);
        }
    }
    // Speed changes come last, gathered from the whole plan, whichever sections were printed.
    for (const SpeedChange& s : SpeedChanges(plan)) line("Speed: " + SpeedChangeText(s));
    return out;
}

// Returns an empty string when there is nothing to tell, so the caller can append the result
// without testing it.
std::string FormatTracks(const TimelineFile& t) {
    std::string out;
    // The section type is a template parameter of the lambda; it needs tracks, clips and
    // transitions. The level text names what the percentage means, "volume" for audio.
    auto section = [&out](const char* name, const auto& s, bool uses, const char* level) {
        if (!uses) return;
        // TracksOf is given the clip count along with the track entries, and its result, not
        // s.tracks, is what gets printed.
        const std::vector<TrackEntry> tracks = TracksOf(s.tracks, s.clips.size(), name);
        // The heading starts with a line break to set the block apart from the text before it, and
        // its first word depends on the first letter of name.
        out += std::string("\n") + (name[0] == 'a' ? "Audio" : "Video") + " tracks (bottom first):\n";
        for (size_t i = 0; i < tracks.size(); ++i) {
            std::string clips;
            for (size_t k : tracks[i].clips) clips += (clips.empty() ? "" : ", ") + std::to_string(k);
            out += "  " + std::to_string(i) + "   " + level + " " + std::to_string(tracks[i].level) + "%   clips " +
                   clips + "\n";
        }
        // Transitions refer to clips by index and state their length on each side of the cut: 0.5
        // and 0.25 print "0.500 s before the cut, 0.250 s after".
        for (const TransitionEntry& tr : s.transitions) {
            char buf[160];
            // Only a crossfade has a choice of curve, so other kinds end the line without a note.
            std::snprintf(buf, sizeof buf, "  %s %s between clips %zu and %zu: %.3f s before the cut, %.3f s after%s\n",
                          TransitionName(tr.kind), "transition", tr.before, tr.after, tr.in_s, tr.out_s,
                          tr.kind == TransitionKind::kCrossfade ? (tr.linear ? " (linear)" : " (equal power)") : "");
            out += buf;
        }
    };
    // A single track without transitions is skipped, since a list of tracks would add nothing
    // there.
    if (t.audio)
        section("audio", *t.audio,
                UsesAudioTracks(*t.audio) && (t.audio->tracks.size() > 1 || !t.audio->transitions.empty()), "volume");
    return out;
}

}  // namespace tavlo::cli
