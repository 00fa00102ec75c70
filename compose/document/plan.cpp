/*
 * Works out what a timeline will play, clip by clip, without rendering it: normalised times, frame
 * and sample positions, gaps, overlaps and the conversions needed. MakePlan asks for the facts of
 * the media through one cache and hands them to the audio and the video planner. What is wrong
 * with a clip is collected as a problem, and planning goes on with the next one. Both planners add
 * exactly one entry per clip, refused or not, so a position in the plan is also the position in
 * the section, and later steps index by it. CompleteVideoEnds plans first, writes the missing ends
 * into the timeline, then plans again.
 */
#include "compose/plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "base/rounding.h"
#include "compose/alpha_matte.h"
#include "compose/layout.h"
#include "compose/words.h"
#include "media/caps_flag.h"
#include "media/media_info.h"
#include "placement/clip_timing.h"
#include "placement/switch_schedule.h"

namespace tavlo::compose {

namespace {

using json = nlohmann::json;

// Stretches of [0, length) that no interval covers, and stretches that two or
// more cover, with the clips in them.
void GapsAndOverlaps(const std::vector<std::pair<Span, size_t>>& intervals, double length, std::vector<Span>& gaps,
                     std::vector<Span>& overlaps) {
    // With a length of 10 and clips at [0, 4] and [3, 6], the cuts are 0, 3, 4, 6 and 10. That
    // gives an overlap [3, 4) and a gap [6, 10). Clamping keeps clips that reach outside the
    // length from adding stretches there. A length of 0 leaves a single cut, hence no stretch at
    // all.
    std::set<double> cuts{0.0, length};
    for (const auto& [span, clip] : intervals) {
        cuts.insert(std::clamp(span.from_s, 0.0, length));
        cuts.insert(std::clamp(span.to_s, 0.0, length));
    }
    // One sweep over the cuts: an interval joins the stretch [a, b) once it
    // starts before b and leaves once it ends by a (both within 1e-9), so
    // each is looked at twice, not once per stretch.
    const size_t n = intervals.size();
    std::vector<size_t> by_start(n), by_end(n);
    for (size_t i = 0; i < n; ++i) by_start[i] = by_end[i] = i;
    std::sort(by_start.begin(), by_start.end(),
              [&](size_t x, size_t y) { return intervals[x].first.from_s < intervals[y].first.from_s; });
    std::sort(by_end.begin(), by_end.end(),
              [&](size_t x, size_t y) { return intervals[x].first.to_s < intervals[y].first.to_s; });
    // Ends are handled before starts, so an empty interval or one wholly before 0 is passed by the
    // end sweep before it ever joins. Without this flag it would join afterwards and never leave.
    std::vector<bool> ended(n, false);
    std::set<size_t> active;  // positions in `intervals`, so that a stretch lists its clips in their order
    size_t next_start = 0, next_end = 0;
    const std::vector<double> edges(cuts.begin(), cuts.end());
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
        const double a = edges[i], b = edges[i + 1];
        // Two times that should meet but differ by rounding leave a sliver here, which is neither
        // a gap nor an overlap.
        if (b - a < 1e-9) continue;
        for (; next_end < n && !(intervals[by_end[next_end]].first.to_s > a + 1e-9); ++next_end) {
            ended[by_end[next_end]] = true;
            active.erase(by_end[next_end]);
        }
        for (; next_start < n && intervals[by_start[next_start]].first.from_s < b - 1e-9; ++next_start) {
            if (!ended[by_start[next_start]]) active.insert(by_start[next_start]);
        }
        // Exactly one active clip is the normal case and goes in neither list.
        std::vector<Span>* list = active.empty() ? &gaps : active.size() >= 2 ? &overlaps : nullptr;
        if (!list) continue;
        std::vector<size_t> in;
        in.reserve(active.size());
        for (size_t at : active) in.push_back(intervals[at].second);
        // A cut that changes nothing must not split a stretch: an empty clip at 5 inside a gap [4,
        // 8) yields [4, 5) and [5, 8), which are joined again here. The clip lists can be compared
        // directly because both come out of the ordered set.
        if (!list->empty() && std::fabs(list->back().to_s - a) < 1e-9 && list->back().clips == in) {
            list->back().to_s = b;
        } else {
            list->push_back({a, b, std::move(in)});
        }
    }
}

// Answers each (path, DecMod) once: the timeline and its clips ask again.
class CachedQuery {
  public:
    explicit CachedQuery(const MediaQuery& query) : query_(query) {}
    // The returned reference points into a std::map, so it stays valid while later queries add
    // entries. The key is the path as written: two spellings of one file are asked about
    // separately.
    const MediaFacts& operator()(const std::filesystem::path& path, int32_t dec_mod) {
        auto key = std::make_pair(path.string(), dec_mod);
        auto it = cache_.find(key);
        if (it == cache_.end()) it = cache_.emplace(key, query_(path, dec_mod)).first;
        return it->second;
    }

  private:
    // Held by reference, so the query must outlive this object; MakePlan keeps both only for the
    // length of its call.
    const MediaQuery& query_;
    std::map<std::pair<std::string, int32_t>, MediaFacts> cache_;
};

// Takes the clips in document order. A clip passes a row of checks, and the first that fails sets
// `refusal`, adds the entry as it stands and moves on. Only a clip that reaches the end is
// accepted and counts towards the duration, the caps, the gaps and the overlaps.
void PlanAudio(const AudioSection& section, CachedQuery& query, Plan& plan) {
    AudioPlan& a = plan.audio;
    AudioOutputFormat format = section.Format();
    std::vector<std::pair<Span, size_t>> intervals;
    for (size_t i = 0; i < section.clips.size(); ++i) {
        const AudioClipEntry& e = section.clips[i];
        AudioClipPlan c;
        c.index = i;
        c.field = e.field;
        c.path = e.path_text;
        c.volume = e.volume_percent;
        c.loudness_lufs = e.loudness_lufs;
        const MediaFacts& facts = query(e.path, e.stream.decoder_threads);
        const MediaInfoCopy record(facts);
        const StreamInfo* first = FirstStream(record.get(), StreamKind::kAudio);
        const bool usable = first != nullptr;
        const StreamInfo* selected = SelectStream(record.get(), StreamKind::kAudio, e.stream.program, e.stream.track);
        // The timeline completes a zero rate or channel count from the stream the first clip plays.
        if (format.SampleRate == 0 || format.Channels == 0 || format.BitsPerSample == 0) {
            if (!usable) {
                c.refusal = "no audio stream (the timeline cannot take its rate and channels from it)";
                plan.problems.push_back({e.line, e.field + ".path", NoStreamMessage(facts, "audio", e.path)});
                a.clips.push_back(c);
                continue;
            }
            const AudioInfo& played = (selected != nullptr ? selected : first)->Audio;
            if (format.SampleRate == 0) format.SampleRate = played.SampleRate;
            if (format.Channels == 0) format.Channels = played.Channels;
            if (format.BitsPerSample == 0) format.BitsPerSample = played.BitsPerSample;
        }
        if (selected != nullptr) c.source = selected->Audio;
        // One test covers two cases, and `usable` tells them apart: a stream that is there but has
        // no length, or no audio stream at all.
        if (!IsTimedAudioSource(c.source, e.times)) {
            c.refusal = usable ? "the audio stream has no length of its own" : "no audio stream";
            plan.problems.push_back({e.line, e.field + ".path",
                                     usable ? "the audio stream has no known length in " + e.path.string()
                                            : NoStreamMessage(facts, "audio", e.path)});
            a.clips.push_back(c);
            continue;
        }
        const AudioTiming t = ComputeAudioTiming(e.times, c.source, format.SampleRate, format.Channels);
        c.start_s = t.times.start_s;
        c.end_s = t.times.end_s;
        c.trim_from_s = t.times.trim_from_s;
        c.trim_to_s = t.times.trim_to_s;
        c.output_len_s = t.output_len_s;
        c.original_len_s = t.original_len_s;
        c.original_total = t.original_total;
        c.output_total = t.output_total;
        // Negated so that a NaN length is refused along with a short one.
        if (!(t.output_len_s >= kMinAudioLength_s)) {
            c.refusal = "it lasts less than a millisecond on the timeline";
            plan.problems.push_back({e.line, e.field, "lasts less than a millisecond on the timeline"});
            a.clips.push_back(c);
            continue;
        }
        // A late trim_from is reported but is no refusal in itself. The flag is kept so that, if
        // the clip then turns out not to play, the same cause is not reported a second time in
        // vaguer words.
        const bool after_source_end = c.trim_from_s >= c.source.Duration && !(c.source.CapsFlag & kCapsNoLength);
        if (after_source_end) {
            // Rounded to milliseconds for the message: 12.34567 is shown as 12.346.
            plan.problems.push_back({e.line, e.field + ".trim_from",
                                     "starts at or after the end of the source (" +
                                         json(std::round(c.source.Duration * 1000) / 1000).dump() + " s)"});
        }
        if (!t.plays) {
            c.refusal = "it uses no span of its source (empty, reversed or endless)";
            if (!after_source_end) {
                plan.problems.push_back({e.line, e.field, "uses no span of its source (empty, reversed or endless)"});
            }
            a.clips.push_back(c);
            continue;
        }
        const AudioRates rates =
            ComputeAudioRates(t.output_len_s, t.original_len_s, c.source.SampleRate, format.SampleRate);
        c.stretch = rates.stretch_factor;
        c.converts = NeedsConverter(rates, c.source.Channels, format.Channels);
        c.first_sample = SampleIndexAt(c.start_s, format.SampleRate, format.Channels);
        // Set only here, past the last check, so an accepted clip has a length of at least
        // kMinAudioLength_s. SpeedChanges and PlanJson divide by that length and look at this flag
        // first.
        c.accepted = true;
        a.duration_s = std::max(a.duration_s, c.end_s);
        a.caps |= c.source.CapsFlag;
        intervals.push_back({{c.start_s, c.end_s, {}}, i});
        a.clips.push_back(c);
    }
    // Read back from the local format, which by now includes what the clips filled in. The total
    // below has to be counted with these values rather than with the section's zeros.
    a.rate = format.SampleRate;
    a.channels = format.Channels;
    a.loudness_lufs = section.loudness_lufs;
    a.true_peak_dbtp = section.true_peak_dbtp;
    a.total_samples = SampleIndexAt(a.duration_s, a.rate, a.channels);
    GapsAndOverlaps(intervals, a.duration_s, a.gaps, a.overlaps);
}

// Where each clip of a composited section is painted, and when, and the
// frames of its transitions: the clip before plays on to the blend's end,
// the clip after starts at its beginning.
void PlanTracks(const VideoSection& section, VideoPlan& v) {
    // Needs the final frame rate, the total frames and the times of the clips, which is why
    // PlanVideo calls it as its last step.
    v.composited = true;
    const double r = v.frame_rate;
    std::vector<double> before_s(section.clips.size(), 0.0), after_s(section.clips.size(), 0.0);
    for (const TransitionEntry& tr : section.transitions) {
        // With a cut at 10 s, in_s 0.4 and out_s 0.6, a clip ending at the cut plays on to 10.6
        // and the one after starts at 9.6. The blend therefore covers 9.6 to 10.6. Clips without a
        // transition keep 0 on both sides.
        after_s[tr.before] = tr.out_s;
        before_s[tr.after] = tr.in_s;
    }
    for (const TrackEntry& track : TracksOf(section.tracks, section.clips.size(), "video")) {
        TrackPlan t;
        t.field = track.field;
        t.level = track.level;
        if (!track.look.IsNone()) {
            t.look = LookText(track.look);
            t.look_fields = LookToJson(track.look, false);
        }
        if (track.subtitles) {
            t.subtitles = track.subtitles->path_text;
            t.subtitle_events = track.subtitles->events;
        }
        for (size_t i : track.clips) {
            const VideoClipEntry& e = section.clips[i];
            const VideoClipPlan& c = v.clips[i];
            TrackClipPlan p;
            p.clip = i;
            // Without a width the clip fills the frame, and its x, y and height are ignored.
            p.full_frame = e.width <= 0;
            // Clearing the lowest bit rounds down, also below zero: 101 becomes 100 and -3 becomes
            // -4.
            p.x = p.full_frame ? 0 : e.x & ~1;  // the compositor places on even pixels
            p.y = p.full_frame ? 0 : e.y & ~1;
            p.width = p.full_frame ? v.width : e.width;
            p.height = p.full_frame ? v.height : e.height;
            // The track's level scales the clip's opacity as a percentage: 80 on a track at 50
            // gives 40.
            p.opacity = e.opacity * track.level / 100;
            p.fade_in_s = e.fade_in_s;
            p.fade_out_s = e.fade_out_s;
            // A clip without known times or without an end keeps the default frame range, since
            // there is no end to count to.
            if (c.has_timing && !c.unbounded) {
                // The lead-in of a transition can reach before 0, and there is no frame there to
                // start from.
                p.from_frame = FrameAt(std::max(0.0, c.start_s - before_s[i]), r);
                // The tail added for a transition must not run past the last frame of the output.
                p.to_frame = std::min(FrameAt(c.end_s + after_s[i], r), v.total_frames);
            }
            t.clips.push_back(p);
        }
        for (const TransitionEntry& tr : section.transitions) {
            // A transition is listed on the track that holds its `before` clip, and on that track
            // only.
            if (std::find(track.clips.begin(), track.clips.end(), tr.before) == track.clips.end()) continue;
            TransitionPlan p;
            p.field = tr.field;
            p.kind = tr.kind;
            p.before = tr.before;
            p.after = tr.after;
            p.linear = tr.linear;
            const double cut = v.clips[tr.after].start_s;
            p.from_s = cut - tr.in_s;
            p.to_s = cut + tr.out_s;
            p.from_frame = FrameAt(std::max(0.0, p.from_s), r);
            p.to_frame = FrameAt(p.to_s, r);
            t.transitions.push_back(p);
        }
        v.tracks.push_back(std::move(t));
    }
}

// The first pass takes the clips in document order to find the frame rate, their times and the
// total length. Only then can the switching be worked out, because it needs the timeline order and
// the frame count as a whole. Gaps and overlaps come from the clips' times, not from that
// switching.
void PlanVideo(const VideoSection& section, CachedQuery& query, Plan& plan) {
    VideoPlan& v = plan.video;
    v.width = section.width;
    v.height = section.height;
    double r = CountedFrameRate(section.frame_rate.Value());
    int32_t n_frames = 0;
    std::vector<size_t> order;  // positions in v.clips, timeline order
    for (size_t i = 0; i < section.clips.size(); ++i) {
        const VideoClipEntry& e = section.clips[i];
        VideoClipPlan c;
        c.index = i;
        c.field = e.field;
        c.path = e.path_text;
        if (e.title) {
            c.title = TitlePlan{ShortText(e.title->text, 40), e.title->font_found, e.title->font_file.string(),
                                e.title->size_px, AlignName(e.title->align)};
        }
        if (!e.look.IsNone()) {
            c.look = LookText(e.look);
            c.look_fields = LookToJson(e.look, false);
        }
        const MediaFacts& facts = query(e.path, e.stream.decoder_threads);
        const MediaInfoCopy record(facts);
        const StreamInfo* first = FirstStream(record.get(), StreamKind::kVideo);
        const bool usable = first != nullptr;
        const StreamInfo* selected = SelectStream(record.get(), StreamKind::kVideo, e.stream.program, e.stream.track);
        // While the rate is unknown, a clip without a video stream stops here and gets no place in
        // `order`. Once the rate is known, such a clip is reported further down instead and still
        // takes its place in the order.
        if (IsMissingFrameRate(r)) {
            if (!usable) {
                plan.problems.push_back({e.line, e.field + ".path",
                                         NoStreamMessage(facts, "video", e.path) +
                                             " (the timeline takes its frame rate from the first clip)"});
                v.clips.push_back(c);
                continue;
            }
            // The stream the clip plays, as the library takes it.
            r = CountedFrameRate((selected != nullptr ? selected : first)->Video.FrameRate);
        }
        c.has_stream = usable;
        if (selected != nullptr) c.source = selected->Video;
        if (!usable) plan.problems.push_back({e.line, e.field + ".path", NoStreamMessage(facts, "video", e.path)});
        // The times as given in the document, so that a clip without timing still shows them. The
        // timed branch below replaces them with the normalised ones.
        c.start_s = e.times.start_s;
        c.end_s = e.times.end_s;
        c.trim_from_s = e.times.trim_from_s;
        c.trim_to_s = e.times.trim_to_s;
        c.has_timing = c.source.TotalFrames > 0;
        if (c.has_timing) {
            const VideoTiming t = ComputeVideoTiming(e.times, c.source, r);
            c.unbounded = t.unbounded;
            // The clip keeps has_timing even though it has no end, so code that relies on its end
            // has to test `unbounded` too.
            if (t.unbounded) {
                plan.problems.push_back({e.line, e.field + ".end",
                                         "missing: " + e.path.string() +
                                             " has no length of its own (a still picture or a live stream); "
                                             "give end or trim_to"});
            }
            c.start_s = t.times.start_s;
            c.end_s = t.times.end_s;
            c.trim_from_s = t.times.trim_from_s;
            c.trim_to_s = t.times.trim_to_s;
            c.output_len_s = t.output_len_s;
            c.original_len_s = t.original_len_s;
            c.output_frames = t.output_frames;
            c.converts_rate = t.converts_rate;
            c.changes_speed = t.changes_speed;
            c.source_frames = t.source_frames;
            c.frame_ratio = t.frame_ratio;
            // A right or bottom of 0 means the source's own edge, and one beyond the source is cut
            // back to it. On a source 1920 wide, left 100 and right 2500 give 1920 - 100 = 1820
            // used pixels. A left beyond the right gives 0, not a negative width.
            const int32_t right = e.crop.right ? std::min(e.crop.right, c.source.Width) : c.source.Width;
            const int32_t bottom = e.crop.bottom ? std::min(e.crop.bottom, c.source.Height) : c.source.Height;
            c.used_width = std::max(0, right - e.crop.left);
            c.used_height = std::max(0, bottom - e.crop.top);
            c.shown_width = e.width > 0 ? e.width : v.width;
            c.shown_height = e.width > 0 ? e.height : v.height;
            // A clip placed in a rectangle is rendered at that size: it is resized only when its source is another.
            c.resizes = ResizesPicture(c.source, c.shown_width, c.shown_height, e.quality);
            v.caps |= c.source.CapsFlag;
            // A source of 250 frames at 25 per second ends at 10 s, so a trim_from of 10 is
            // already too late. The clip stays in the plan all the same.
            if (HasOwnLength(c.source) && c.trim_from_s >= c.source.TotalFrames / c.source.FrameRate) {
                plan.problems.push_back({e.line, e.field + ".trim_from", "starts at or after the end of the source"});
            }
        } else if (usable) {
            plan.problems.push_back(
                {e.line, e.field + ".path", "the video stream of " + e.path.string() + " reports no frames"});
        }
        // Inserted before the first clip that starts strictly later.
        auto at = std::find_if(order.begin(), order.end(), [&](size_t k) { return v.clips[k].start_s > c.start_s; });
        // Must come before the push below, since v.clips.size() is the position this clip is about
        // to take. As only a strictly later start is passed over, clips that start together keep
        // their document order.
        order.insert(at, v.clips.size());
        // The output is as long as its furthest clip, counted in whole frames at the rate found so
        // far.
        n_frames = std::max(n_frames, FrameAt(VideoLengthEnd(e.times, c.end_s), r));
        v.clips.push_back(c);
    }
    v.frame_rate = r;
    v.total_frames = n_frames;
    v.order.clear();
    for (size_t k : order) v.order.push_back(v.clips[k].index);

    // Which clip is current at each frame while the render steps from 0.
    std::vector<ScheduledClip> scheduled;
    for (size_t k : order) scheduled.push_back({v.clips[k].start_s, v.clips[k].output_frames});
    for (const CurrentRun& run : SwitchSchedule(scheduled, r, n_frames)) {
        // A negative position stands for frames on which no clip is current.
        if (run.position < 0) {
            v.black_frames.push_back({run.from_frame, run.to_frame});
            continue;
        }
        // run.position counts in timeline order, so it goes through `order` to reach the clip's
        // entry.
        VideoClipPlan& c = v.clips[order[static_cast<size_t>(run.position)]];
        c.shown_from = run.from_frame;
        c.shown_to = run.to_frame;
        c.held_from = run.held_from;
    }
    std::vector<std::pair<Span, size_t>> intervals;
    for (const VideoClipPlan& c : v.clips) {
        // Clips without timing are left out, so the time they were meant to fill can show up as a
        // gap.
        if (c.has_timing) intervals.push_back({{c.start_s, c.end_s, {}}, c.index});
    }
    // Without a usable rate the length is 0, which avoids the division and yields no gaps or
    // overlaps.
    GapsAndOverlaps(intervals, IsUsableRate(r) ? n_frames / r : 0.0, v.gaps, v.overlaps);
    if (UsesVideoTracks(section)) PlanTracks(section, v);
}

// The processing object leaves out a watermark it cannot read without a
// word: the image is read here first, within the same limit. (Not through
// the media query: its probe of a huge picture alone takes seconds.)
void CheckOverlay(const VideoSection& v, std::vector<Problem>* problems) {
    if (!v.overlay || v.overlay->image.empty()) return;
    const std::filesystem::path& image = v.overlay->image;
    // An empty result means the picture can be used; otherwise it holds the reason, which goes
    // into the message after the path.
    if (std::optional<std::string> why = StillPictureProblem(image, kMaxOverlaySidePixels)) {
        problems->push_back(
            {v.overlay->line ? v.overlay->line : v.line, "video.overlay.image", image.string() + ": " + *why});
    }
}

}  // namespace

// Both planners share one cache, so a file that gives sound and picture with the same thread
// setting is queried once. The audio problems come before the video ones in the list. The overlay
// image is not checked here but in CompleteVideoEnds.
Plan MakePlan(const TimelineFile& timeline, const MediaQuery& query) {
    Plan plan;
    CachedQuery cached(query);
    if (timeline.HasAudio()) {
        plan.has_audio = true;
        PlanAudio(*timeline.audio, cached, plan);
    }
    if (timeline.HasVideo()) {
        plan.has_video = true;
        PlanVideo(*timeline.video, cached, plan);
    }
    return plan;
}

// The factor is source time over timeline time: 10 s of source played in 5 s is 2, and in 20 s it
// is 0.5. Refused audio clips and video clips without timing are passed over, as their lengths
// give no meaningful ratio.
std::vector<SpeedChange> SpeedChanges(const Plan& plan) {
    std::vector<SpeedChange> out;
    if (plan.has_audio) {
        for (const AudioClipPlan& c : plan.audio.clips) {
            if (c.accepted && c.stretch != kStretchUnity) out.push_back({c.field, c.original_len_s / c.output_len_s});
        }
    }
    if (plan.has_video) {
        for (const VideoClipPlan& c : plan.video.clips) {
            if (c.has_timing && c.changes_speed) out.push_back({c.field, c.original_len_s / c.output_len_s});
        }
    }
    return out;
}

std::string SpeedChangeText(const SpeedChange& change) {
    char factor[32];
    std::snprintf(factor, sizeof factor, "%.3f", change.factor);
    // Three decimals are printed, then trimmed: "1.500" becomes "1.5" and "2.000" becomes "2". The
    // zeros go before the point does, so "10.000" stops at "10." and keeps the zero of the ten.
    std::string s = factor;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return change.field + " plays at " + s + "x";
}

// Changes the timeline as well as planning it: a pending speed, of audio or video, becomes an
// explicit end, and a video clip with neither end nor trim_to gets the end the plan found. The
// returned plan is made from the timeline as it stands after those writes. The loops read the
// first plan throughout; it is replaced only once they are done.
Plan CompleteVideoEnds(TimelineFile& timeline, const MediaQuery& query) {
    Plan plan = MakePlan(timeline, query);
    bool changed = false;
    std::vector<Problem> problems;  // of the speeds, which the plan made again would not repeat
    // The whole rest of the source at `speed`, from the plan's normalised trims.
    auto at_speed = [&](ClipTimes& times, double& speed, double trim_from_s, double trim_to_s, int line,
                        const std::string& field) {
        // Source 2 to 12 s at speed 2, starting at 3 s, ends at 3 + 10 / 2 = 8 s. The comparison
        // below is negated so that a NaN end is caught as well.
        const double end_s = times.start_s + (trim_to_s - trim_from_s) / speed;
        // A slow speed over a long source can put the end past every limit
        // (1e-300: past any count of frames or samples): a problem, not a render.
        if (!(end_s <= kMaxDocumentTime_s)) {
            problems.push_back({line, field + ".speed",
                                "is " + nlohmann::json(speed).dump() + ", which puts end at " +
                                    nlohmann::json(end_s).dump() + " s, past the limit of " +
                                    std::to_string(static_cast<int>(kMaxDocumentTime_s)) + " s"});
            return;
        }
        // End and trim_to are written together, since their ratio now carries the speed. The
        // pending speed is then cleared to show that it has been applied; a refused one stays set.
        times.trim_to_s = trim_to_s;
        times.end_s = end_s;
        speed = 0;
        changed = true;
    };
    if (plan.has_audio) {
        for (AudioClipEntry& e : timeline.audio->clips) {
            // The entry's offset in the vector is its index in the plan, which holds one entry per
            // clip.
            const AudioClipPlan& c = plan.audio.clips[static_cast<size_t>(&e - timeline.audio->clips.data())];
            // A clip the plan refused already has its problem there, so its speed is not reported
            // on top.
            if (e.pending_speed <= 0 || !c.accepted || !(c.trim_to_s > c.trim_from_s)) continue;
            // The speed applies to the whole rest of the source, and here there is no such rest to
            // measure.
            if (c.source.CapsFlag & kCapsNoLength) {
                problems.push_back({e.line, e.field + ".speed",
                                    "needs end or trim_to: " + e.path.string() + " has no length of its own"});
                continue;
            }
            at_speed(e.times, e.pending_speed, c.trim_from_s, c.trim_to_s, e.line, e.field);
        }
    }
    // A timeline with sound only has to return here, because what follows reads timeline.video.
    if (!plan.has_video) {
        if (changed) plan = MakePlan(timeline, query);
        plan.problems.insert(plan.problems.end(), problems.begin(), problems.end());
        return plan;
    }
    for (VideoClipEntry& e : timeline.video->clips) {
        const VideoClipPlan& c = plan.video.clips[static_cast<size_t>(&e - timeline.video->clips.data())];
        // A source without a length of its own is the plan's problem already ("give end or trim_to").
        if (e.pending_speed > 0 && c.has_timing && !c.unbounded && c.trim_to_s > c.trim_from_s) {
            at_speed(e.times, e.pending_speed, c.trim_from_s, c.trim_to_s, e.line, e.field);
        }
    }
    // Clips completed by a speed above are passed over, as their end and trim_to are no longer
    // zero.
    for (VideoClipEntry& e : timeline.video->clips) {
        const VideoClipPlan& c = plan.video.clips[static_cast<size_t>(&e - timeline.video->clips.data())];
        // A clip without a length of its own has no end to complete: it stays a problem.
        if (c.has_timing && !c.unbounded && IsZeroTime(e.times.end_s) && IsZeroTime(e.times.trim_to_s) &&
            c.end_s > c.start_s) {
            e.times.end_s = c.end_s;
            changed = true;
        }
    }
    // The new plan replaces the old problem list, so the speed problems and the overlay check are
    // added afterwards; added earlier, they would be lost.
    if (changed) plan = MakePlan(timeline, query);
    plan.problems.insert(plan.problems.end(), problems.begin(), problems.end());
    CheckOverlay(*timeline.video, &plan.problems);
    return plan;
}

}  // namespace tavlo::compose
