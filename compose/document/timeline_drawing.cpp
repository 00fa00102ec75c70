/*
 * Turns a timeline and its plan into plain drawing data and prints that data as JSON or as an SVG
 * picture. DrawTimeline gathers tracks, clips, gaps and transitions first, with times in seconds,
 * and the two writers work from its result alone. ClipAlone cuts a one-clip timeline out of a
 * larger one, and WaveformSummary reduces a stream of samples to a low and a high value per
 * column; both stand apart from the drawing.
 */
#include "compose/timeline_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "base/rounding.h"
#include "compose/layout.h"

namespace tavlo::compose {

namespace {

using json = nlohmann::json;

// Both separators count on every platform, since a timeline may carry Windows paths:
// "C:\media\a.mp4" gives "a.mp4". A text without a separator comes back whole.
std::string NameOf(const std::string& path_text) {
    const size_t slash = path_text.find_last_of("/\\");
    return slash == std::string::npos ? path_text : path_text.substr(slash + 1);
}

// The spans of [0, end) that no clip covers.
std::vector<std::pair<double, double>> GapsOf(const std::vector<DrawnClip>& clips, double end_s) {
    // Walks the clips by start time while `at` holds the furthest end so far. With clips at 2-5
    // and 4-6 and an end of 10, the gaps are 0-2 and 6-10.
    std::vector<std::pair<double, double>> spans;
    for (const DrawnClip& c : clips) spans.emplace_back(c.from_s, c.to_s);
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<double, double>> gaps;
    double at = 0;
    for (const auto& [from, to] : spans) {
        if (from > at) gaps.emplace_back(at, from);
        // A clip may lie inside an earlier, longer one, so the furthest end must not move back.
        at = std::max(at, to);
    }
    if (end_s > at) gaps.emplace_back(at, end_s);
    return gaps;
}

// Pairs each clip entry with the plan at the same index: name, fades and level come from the
// entry, start and end from the plan, since the file may leave the end open. `end_s` is the length
// of the whole drawing, so a track that stops early gets a closing gap.
template <typename Section, typename ClipPlans>
std::vector<DrawnTrack> TracksOfSection(const Section& section, const ClipPlans& plans, const char* name,
                                        const std::vector<LaidTransition>& laid, double end_s) {
    std::vector<DrawnTrack> tracks;
    const std::vector<TrackEntry> entries = TracksOf(section.tracks, section.clips.size(), name);
    for (size_t k = 0; k < entries.size(); ++k) {
        DrawnTrack track;
        track.field = entries[k].field;
        track.video = std::string(name) == "video";
        track.level = entries[k].level;
        for (size_t i : entries[k].clips) {
            if (i >= section.clips.size() || i >= plans.size()) continue;
            const auto& entry = section.clips[i];
            const auto& plan = plans[i];
            DrawnClip c;
            c.field = entry.field;
            c.index = i;
            c.name = NameOf(entry.path_text);
            c.from_s = plan.start_s;
            c.to_s = plan.end_s;
            c.fade_in_s = entry.fade_in_s;
            c.fade_out_s = entry.fade_out_s;
            // `entry` is a const reference, so the type compared must be one too. With the bare
            // type the test would be false for video as well, and the audio branch would be
            // compiled for it.
            if constexpr (std::is_same_v<decltype(entry), const VideoClipEntry&>) {
                c.level = entry.opacity;
                c.plays = plan.has_stream;
            } else {
                c.level = entry.volume_percent;
                c.plays = plan.accepted;
            }
            track.clips.push_back(std::move(c));
        }
        for (const LaidTransition& t : laid) {
            if (t.track != k) continue;
            track.transitions.push_back({t.entry.field, TransitionName(t.entry.kind), t.from_s, t.to_s});
        }
        track.gaps = GapsOf(track.clips, end_s);
        tracks.push_back(std::move(track));
    }
    return tracks;
}

// Makes text fit for element content and for quoted attributes alike. Bytes from 0x80 up pass
// unchanged, which keeps UTF-8 letters whole; the cast below matters there because char may be
// signed.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char ch : text) {
        switch (ch) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                // Control characters have no place in XML 1.0 text.
                if (static_cast<unsigned char>(ch) >= 0x20 || ch == '\t') out += ch;
        }
    }
    return out;
}

// Prints three decimals, then drops trailing zeros and a bare point: 2.5 gives "2.5" and 100 gives
// "100", whose own zeros survive because the point stops the loop. A tiny negative value would
// leave "-0", which becomes "0".
std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", v);
    std::string s = text;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

// The ruler's step in seconds: the smallest of 1, 2, 5 x 10^n giving labels
// at least `min_px` apart.
double RulerStep(double px_per_s, double min_px) {
    // At 10 pixels a second with 90 wanted, a step of 5 s gives only 50 pixels, so 10 s is chosen.
    for (double decade = 0.01; decade < 1e6; decade *= 10) {
        for (double m : {1.0, 2.0, 5.0}) {
            if (m * decade * px_per_s >= min_px) return m * decade;
        }
    }
    return 1e6;
}

}  // namespace

TimelineDrawing DrawTimeline(const TimelineFile& t, const Plan& plan) {
    TimelineDrawing d;
    // The length starts from the timeline's own value and grows to the longest section. It must be
    // final before the tracks are built, because their closing gaps run up to it.
    d.duration_s = t.duration_s;
    if (t.HasAudio()) d.duration_s = std::max(d.duration_s, plan.audio.duration_s);
    // The rate divides the frame count, so it is checked first; with an unusable rate the video
    // adds nothing to the length.
    if (t.HasVideo() && IsUsableRate(plan.video.frame_rate)) {
        d.duration_s = std::max(d.duration_s, plan.video.total_frames / plan.video.frame_rate);
    }
    if (t.HasVideo()) {
        d.frame_rate = plan.video.frame_rate;
        d.width = plan.video.width;
        d.height = plan.video.height;
        std::vector<LaidTransition> laid;
        if (UsesVideoTracks(*t.video)) laid = LayOutVideo(t, plan.video).transitions;
        std::vector<DrawnTrack> video = TracksOfSection(*t.video, plan.video.clips, "video", laid, d.duration_s);
        // The upper track is drawn on top.
        d.tracks.insert(d.tracks.end(), video.rbegin(), video.rend());
    }
    if (t.HasAudio()) {
        d.sample_rate = plan.audio.rate;
        std::vector<LaidTransition> laid;
        if (UsesAudioTracks(*t.audio)) laid = LayOutAudio(t, plan.audio).transitions;
        std::vector<DrawnTrack> audio = TracksOfSection(*t.audio, plan.audio.clips, "audio", laid, d.duration_s);
        d.tracks.insert(d.tracks.end(), audio.begin(), audio.end());
    }
    return d;
}

// Gives hours, minutes, seconds and frames, or milliseconds in place of frames when the rate is
// unusable. Negative and non-finite times count as 0.
std::string TimecodeText(double time_s, double fps) {
    const double t = std::isfinite(time_s) ? std::max(0.0, time_s) : 0.0;
    char text[48];
    if (!IsUsableRate(fps)) {
        // Rounding once, before splitting, lets a carry reach every part: 59.9996 s becomes 60000
        // ms and prints as 00:01:00.000.
        const int64_t ms = RoundHalfUp64(t * 1000);
        std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3600000),
                      static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                      static_cast<long long>(ms % 1000));
        return text;
    }
    // Frames counted at the nominal whole rate, as non-drop time code does.
    const auto per_second = static_cast<int64_t>(std::max(1.0, std::round(fps)));
    // At 29.97 a time of 60 s is frame 1798, which at 30 frames to the counted second prints as
    // 00:00:59:28. The text therefore falls behind the clock at such rates.
    const int64_t frame = RoundHalfUp64(t * fps);
    const int64_t seconds = frame / per_second;
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60),
                  static_cast<long long>(frame % per_second));
    return text;
}

// Keeps the track order of the drawing, top video track first and audio last. Empty lists are
// still written, as empty arrays, so each track carries the same keys.
std::string DrawingJson(const TimelineDrawing& d) {
    json tracks = json::array();
    for (const DrawnTrack& track : d.tracks) {
        json clips = json::array(), gaps = json::array(), transitions = json::array(), keyframes = json::array();
        for (const DrawnClip& c : track.clips) {
            clips.push_back({{"field", c.field},
                             {"index", c.index},
                             {"name", c.name},
                             {"from", c.from_s},
                             {"to", c.to_s},
                             {"fade_in", c.fade_in_s},
                             {"fade_out", c.fade_out_s},
                             {"level", c.level},
                             {"plays", c.plays}});
        }
        for (const auto& [from, to] : track.gaps) gaps.push_back({{"from", from}, {"to", to}});
        for (const DrawnTransition& t : track.transitions) {
            transitions.push_back({{"field", t.field}, {"kind", t.kind}, {"from", t.from_s}, {"to", t.to_s}});
        }
        for (const DrawnKeyframe& k : track.keyframes) keyframes.push_back({{"field", k.field}, {"at", k.at_s}});
        tracks.push_back({{"field", track.field},
                          {"kind", track.video ? "video" : "audio"},
                          {"level", track.level},
                          {"clips", clips},
                          {"gaps", gaps},
                          {"transitions", transitions},
                          {"keyframes", keyframes}});
    }
    return json{{"duration", d.duration_s}, {"frame_rate", d.frame_rate}, {"sample_rate", d.sample_rate},
                {"width", d.width},         {"height", d.height},         {"tracks", tracks}}
        .dump();
}

// Draws the ruler, then one row per track, with a label column on the left and time across the
// rest. Later elements cover earlier ones, so the order within a row matters: gaps, clips with
// their fades, transitions, keyframes. Text that comes from the timeline must pass through Escaped
// before it joins the markup.
std::string DrawingSvg(const TimelineDrawing& d, int32_t width_px) {
    constexpr double kLabel = 110, kRuler = 28, kRow = 48, kMargin = 8;
    const double width = std::max<double>(width_px, kLabel + 100);
    const double span = width - kLabel - kMargin;
    // An empty timeline is drawn as if it lasted one second, which keeps 0 from becoming the
    // divisor below.
    const double duration = d.duration_s > 0 ? d.duration_s : 1;
    const double px_per_s = span / duration;
    const double height = kRuler + kRow * static_cast<double>(d.tracks.size()) + kMargin;
    auto x_of = [&](double t) { return kLabel + std::clamp(t, 0.0, duration) * px_per_s; };

    std::string s;
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(width) + "\" height=\"" + Number(height) +
         "\" viewBox=\"0 0 " + Number(width) + " " + Number(height) + "\" data-duration=\"" + Number(d.duration_s) +
         "\" data-frame-rate=\"" + Number(d.frame_rate) + "\" font-family=\"sans-serif\" font-size=\"11\">\n";
    s += "<rect class=\"background\" x=\"0\" y=\"0\" width=\"" + Number(width) + "\" height=\"" + Number(height) +
         "\" fill=\"#1e1f22\"/>\n";
    // The ruler.
    const double step = RulerStep(px_per_s, 90);
    s += "<g class=\"ruler\">\n";
    for (int64_t i = 0;; ++i) {
        const double t = static_cast<double>(i) * step;
        // The small allowance keeps the last tick when rounding puts a product such as i * 0.1
        // just past the duration.
        if (t > duration + 1e-9) break;
        const double x = x_of(t);
        s += "<line x1=\"" + Number(x) + "\" y1=\"" + Number(kRuler - 8) + "\" x2=\"" + Number(x) + "\" y2=\"" +
             Number(kRuler) + "\" stroke=\"#8a8f98\"/>";
        // A tick too near the right edge has no room for its label.
        if (x + 75 > width) continue;
        s += "<text x=\"" + Number(x + 3) + "\" y=\"" + Number(kRuler - 11) + "\" fill=\"#c9ccd1\">" +
             TimecodeText(t, d.frame_rate) + "</text>\n";
    }
    s += "</g>\n";
    for (size_t k = 0; k < d.tracks.size(); ++k) {
        const DrawnTrack& track = d.tracks[k];
        // Rows are 48 apart with 4 left free above and below: track 0 covers 32 to 72, track 1
        // covers 80 to 120.
        const double top = kRuler + kRow * static_cast<double>(k) + 4, h = kRow - 8;
        s += "<g class=\"track\" data-field=\"" + Escaped(track.field) + "\">\n";
        s += "<text x=\"6\" y=\"" + Number(top + h / 2 + 4) + "\" fill=\"#c9ccd1\">" + Escaped(track.field) +
             "</text>\n";
        for (const auto& [from, to] : track.gaps) {
            s += "<rect class=\"gap\" x=\"" + Number(x_of(from)) + "\" y=\"" + Number(top) + "\" width=\"" +
                 Number(x_of(to) - x_of(from)) + "\" height=\"" + Number(h) +
                 "\" fill=\"none\" stroke=\"#3a3d42\" stroke-dasharray=\"3 3\" data-from=\"" + Number(from) +
                 "\" data-to=\"" + Number(to) + "\"/>\n";
        }
        const char* fill = track.video ? "#3b6ea8" : "#3f8f5a";
        for (const DrawnClip& c : track.clips) {
            // A very short clip is widened to one pixel so that it stays visible.
            const double x = x_of(c.from_s), w = std::max(1.0, x_of(c.to_s) - x);
            s += "<g class=\"clip-group\">";
            s += "<rect class=\"clip\" x=\"" + Number(x) + "\" y=\"" + Number(top) + "\" width=\"" + Number(w) +
                 "\" height=\"" + Number(h) + "\" rx=\"3\" fill=\"" + (c.plays ? fill : "#8a3b3b") +
                 "\" stroke=\"#0d0e10\" data-field=\"" + Escaped(c.field) + "\" data-from=\"" + Number(c.from_s) +
                 "\" data-to=\"" + Number(c.to_s) + "\"><title>" + Escaped(c.field + " " + c.name) + "</title></rect>";
            // Fades: a ramp from the clip's bottom corner to its top.
            if (c.fade_in_s > 0) {
                const double fx = x_of(c.from_s + c.fade_in_s);
                s += "<polygon class=\"fade-in\" points=\"" + Number(x) + "," + Number(top) + " " + Number(fx) + "," +
                     Number(top) + " " + Number(x) + "," + Number(top + h) + "\" fill=\"#000\" fill-opacity=\"0.45\"/>";
            }
            if (c.fade_out_s > 0) {
                // The ramp ends at x + w, not at the position of the end time, so it also meets
                // the edge of a widened clip.
                const double fx = x_of(c.to_s - c.fade_out_s), ex = x + w;
                s += "<polygon class=\"fade-out\" points=\"" + Number(fx) + "," + Number(top) + " " + Number(ex) + "," +
                     Number(top) + " " + Number(ex) + "," + Number(top + h) +
                     "\" fill=\"#000\" fill-opacity=\"0.45\"/>";
            }
            s += "<text x=\"" + Number(x + 4) + "\" y=\"" + Number(top + 14) + "\" fill=\"#fff\">" + Escaped(c.name) +
                 "</text></g>\n";
        }
        for (const DrawnTransition& t : track.transitions) {
            const double x = x_of(t.from_s), w = std::max(1.0, x_of(t.to_s) - x);
            s += "<rect class=\"transition\" x=\"" + Number(x) + "\" y=\"" + Number(top + h - 12) + "\" width=\"" +
                 Number(w) + "\" height=\"12\" fill=\"#d9a441\" fill-opacity=\"0.85\" data-field=\"" +
                 Escaped(t.field) + "\" data-kind=\"" + Escaped(t.kind) + "\" data-from=\"" + Number(t.from_s) +
                 "\" data-to=\"" + Number(t.to_s) + "\"><title>" + Escaped(t.kind) + "</title></rect>\n";
        }
        for (const DrawnKeyframe& kf : track.keyframes) {
            const double x = x_of(kf.at_s), y = top + h / 2;
            s += "<path class=\"keyframe\" d=\"M" + Number(x) + " " + Number(y - 4) +
                 " l4 4 l-4 4 l-4 -4 z\" "
                 "fill=\"#fff\" data-field=\"" +
                 Escaped(kf.field) + "\" data-at=\"" + Number(kf.at_s) + "\"/>\n";
        }
        s += "</g>\n";
    }
    s += "</svg>\n";
    return s;
}

// Copies one clip into a timeline of its own, without what ties it to its neighbours: track,
// fades, transitions and, for video, opacity, rectangle and overlay. Its times and the section's
// size or rate stay. An index out of range gives a timeline with neither section.
TimelineFile ClipAlone(const TimelineFile& t, bool video, size_t index) {
    TimelineFile one;
    one.file = t.file;
    // Sharing the scratch folder keeps the files in it on disk for as long as either timeline
    // lives.
    one.scratch = t.scratch;
    auto alone = [&](const auto& section, auto clip) {
        auto s = section;
        clip.track = 0;
        clip.fade_in_s = clip.fade_out_s = 0;
        s.clips = {clip};
        s.transitions.clear();
        s.tracks.clear();  // one plain list: the library's own timeline plays it
        return s;
    };
    if (video && t.video && index < t.video->clips.size()) {
        VideoClipEntry clip = t.video->clips[index];
        clip.opacity = 100;
        clip.x = clip.y = clip.width = clip.height = 0;
        VideoSection s = alone(*t.video, clip);
        s.overlay.reset();
        one.video = std::move(s);
    } else if (!video && t.audio && index < t.audio->clips.size()) {
        one.audio = alone(*t.audio, t.audio->clips[index]);
    }
    return one;
}

// Negative columns or frames become 0, which makes Add do nothing, and channels are at least 1
// because Add divides by them.
WaveformSummary::WaveformSummary(int32_t columns, int64_t total_frames, int32_t channels)
    : total_frames_(std::max<int64_t>(0, total_frames)),
      channels_(std::max(1, channels)),
      min_(static_cast<size_t>(std::max(0, columns)), 0),
      max_(static_cast<size_t>(std::max(0, columns)), 0),
      seen_(static_cast<size_t>(std::max(0, columns)), false) {}

// Takes interleaved samples piece by piece. frame_ carries the position from call to call, so
// pieces must come in order and hold whole frames: `count` is in samples, and a remainder is not
// kept for the next call. Frames past total_frames_ are ignored, which keeps the column index in
// range.
void WaveformSummary::Add(const int16_t* samples, size_t count) {
    const auto columns = static_cast<int64_t>(min_.size());
    if (columns == 0 || total_frames_ == 0) return;
    const size_t frames = count / static_cast<size_t>(channels_);
    for (size_t f = 0; f < frames && frame_ < total_frames_; ++f, ++frame_) {
        // The column of a frame: its share of the whole, so every column spans
        // the same stretch (to a frame) whatever the pieces' sizes.
        const auto col = static_cast<size_t>(frame_ * columns / total_frames_);
        for (int32_t ch = 0; ch < channels_; ++ch) {
            const int16_t v = samples[f * static_cast<size_t>(channels_) + static_cast<size_t>(ch)];
            // The first sample sets both bounds; starting from the stored 0 would stretch a column
            // of positive samples down to 0.
            if (!seen_[col]) {
                min_[col] = max_[col] = v;
                seen_[col] = true;
            } else {
                min_[col] = std::min(min_[col], v);
                max_[col] = std::max(max_[col], v);
            }
        }
    }
}

}  // namespace tavlo::compose
