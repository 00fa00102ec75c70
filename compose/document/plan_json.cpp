/*
 * Writes a finished plan as indented JSON text for whoever wants to read what a timeline will
 * play. The audio and the video section appear only if the plan has them, while the speed changes
 * and the problems are written in either case, empty or not. A composited video is first written
 * like a plain one, then its tracks are added and the fields that describe switching between clips
 * are overwritten or removed. The plan itself is only read.
 */
#include "compose/plan_json.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/rounding.h"
#include "placement/clip_timing.h"

namespace tavlo::compose {

using json = nlohmann::json;

std::string PlanJson(const Plan& plan, HintWords words) {
    json root = json::object();
    auto spans = [](const std::vector<Span>& list) {
        json arr = json::array();
        for (const Span& s : list) arr.push_back({{"from", s.from_s}, {"to", s.to_s}, {"clips", s.clips}});
        return arr;
    };
    // The times both kinds of clip report, in seconds.
    auto timing = [](const auto& c) {
        // A generic lambda, because the audio and video clip plans merely share these member
        // names. Renaming one of them in either type breaks the build here.
        return json{{"start", c.start_s},
                    {"end", c.end_s},
                    {"trim_from", c.trim_from_s},
                    {"trim_to", c.trim_to_s},
                    {"output_length", c.output_len_s},
                    {"used_length", c.original_len_s}};
    };
    if (plan.has_audio) {
        const AudioPlan& a = plan.audio;
        json clips = json::array();
        for (const AudioClipPlan& c : a.clips) {
            json j = {{"index", c.index}, {"path", c.path}, {"accepted", c.accepted}};
            // A refused clip gives its reason and none of the computed numbers. This also keeps
            // the speed below from being divided by an output length that was never accepted.
            if (!c.accepted) {
                j["refusal"] = c.refusal;
            } else {
                j.update(timing(c));
                // The stretch is stored in units of kStretchUnity, so the division makes an
                // unchanged clip read 1.0. The cast comes first to keep the fraction.
                j.update({{"first_sample", c.first_sample},
                          {"samples", c.output_total},
                          {"source_samples", c.original_total},
                          {"source_rate", c.source.SampleRate},
                          {"source_channels", c.source.Channels},
                          {"stretch", static_cast<double>(c.stretch) / kStretchUnity},
                          {"speed", c.original_len_s / c.output_len_s},
                          {"converts", c.converts},
                          {"volume", c.volume}});
                // Without a loudness of its own the clip has no such key, rather than a null.
                if (c.loudness_lufs) j["loudness"] = *c.loudness_lufs;
            }
            clips.push_back(j);
        }
        root["audio"] = {
            {"rate", a.rate}, {"channels", a.channels}, {"duration", a.duration_s}, {"samples", a.total_samples},
            {"caps", a.caps}, {"clips", clips},         {"gaps", spans(a.gaps)},    {"overlaps", spans(a.overlaps)}};
        // Added after the object above is assigned, as that assignment replaces whatever "audio"
        // held.
        if (a.loudness_lufs) root["audio"]["loudness"] = *a.loudness_lufs;
        // The ceiling is reported only when some loudness is asked for, by the timeline or by at
        // least one clip. Refused clips count in this test too.
        if (a.loudness_lufs || std::any_of(a.clips.begin(), a.clips.end(),
                                           [](const AudioClipPlan& c) { return c.loudness_lufs.has_value(); })) {
            root["audio"]["true_peak"] = a.true_peak_dbtp;
        }
    }
    if (plan.has_video) {
        const VideoPlan& v = plan.video;
        json clips = json::array();
        for (const VideoClipPlan& c : v.clips) {
            json j = {{"index", c.index}, {"path", c.path}, {"has_timing", c.has_timing}};
            // Unlike refused audio clips, video clips report their times even when has_timing is
            // false; they are then the ones given in the document.
            j.update(timing(c));
            // The speed is divided out only for a clip that changes it: 10 s of source over 4 s
            // gives 2.5, and the others read 1.0 without touching a length that may be zero. The
            // sizes come out as arrays, [width, height], because the library makes an object only
            // from pairs that begin with a string.
            j.update({{"frames", c.output_frames},
                      {"source_rate", c.source.FrameRate},
                      {"source_frames", c.source.TotalFrames},
                      {"converts_rate", c.converts_rate},
                      {"changes_speed", c.changes_speed},
                      {"speed", c.changes_speed ? c.original_len_s / c.output_len_s : 1.0},
                      {"frame_ratio", c.frame_ratio},
                      {"resizes", c.resizes},
                      {"used_size", {c.used_width, c.used_height}},
                      {"shown_size", {c.shown_width, c.shown_height}},
                      {"scales", c.Scales()},
                      {"shown_from", c.shown_from},
                      {"shown_to", c.shown_to},
                      {"held_from", c.held_from}});
            if (c.title) {
                j["title"] = {{"text", c.title->text},
                              {"font", c.title->font},
                              {"font_file", c.title->font_file},
                              {"size", c.title->size_px},
                              {"align", c.title->align}};
            }
            // The text form serves as the test for whether there is a look at all; the fields are
            // what gets written.
            if (!c.look.empty()) j["look"] = c.look_fields;
            clips.push_back(j);
        }
        json black = json::array();
        for (const auto& [from, to] : v.black_frames) black.push_back({{"from", from}, {"to", to}});
        // The duration follows from whole frames: 250 frames at 25 per second are 10 s. With no
        // usable rate it is 0, which avoids a division by zero.
        root["video"] = {{"width", v.width},
                         {"height", v.height},
                         {"frame_rate", v.frame_rate},
                         {"frames", v.total_frames},
                         {"duration", IsUsableRate(v.frame_rate) ? v.total_frames / v.frame_rate : 0.0},
                         {"caps", v.caps},
                         {"order", v.order},
                         {"clips", clips},
                         {"black_frames", black},
                         {"gaps", spans(v.gaps)},
                         {"overlaps", spans(v.overlaps)},
                         {"composited", v.composited}};
        if (v.composited) {
            json tracks = json::array();
            for (const TrackPlan& t : v.tracks) {
                json tclips = json::array(), transitions = json::array();
                for (const TrackClipPlan& p : t.clips) {
                    // "index" refers to the video's "clips" array, where the source and the timing
                    // of the same clip are found.
                    tclips.push_back({{"index", p.clip},
                                      {"x", p.x},
                                      {"y", p.y},
                                      {"width", p.width},
                                      {"height", p.height},
                                      {"full_frame", p.full_frame},
                                      {"opacity", p.opacity},
                                      {"fade_in", p.fade_in_s},
                                      {"fade_out", p.fade_out_s},
                                      {"from_frame", p.from_frame},
                                      {"to_frame", p.to_frame}});
                }
                for (const TransitionPlan& tr : t.transitions) {
                    transitions.push_back({{"kind", TransitionName(tr.kind)},
                                           {"before", tr.before},
                                           {"after", tr.after},
                                           {"from", tr.from_s},
                                           {"to", tr.to_s},
                                           {"from_frame", tr.from_frame},
                                           {"to_frame", tr.to_frame}});
                }
                // Bottom first: each track is painted over the ones before it, the first over black.
                json track = {
                    {"field", t.field}, {"opacity", t.level}, {"clips", tclips}, {"transitions", transitions}};
                // As with the clips, the key is left out for a track without a look.
                if (!t.look.empty()) track["look"] = t.look_fields;
                if (!t.subtitles.empty()) track["subtitles"] = {{"file", t.subtitles}, {"events", t.subtitle_events}};
                tracks.push_back(std::move(track));
            }
            root["video"]["tracks"] = tracks;
            // Each clip's frames are its track's, never held: a gap in a track is transparent.
            for (const TrackPlan& t : v.tracks) {
                for (const TrackClipPlan& p : t.clips) {
                    // The JSON array was filled in the order of v.clips, so p.clip finds the same
                    // clip in it. The reference changes the entry in place, replacing the frames
                    // that came from the switching schedule. Setting held_from to the end frame
                    // leaves nothing held.
                    json& c = root["video"]["clips"][p.clip];
                    c["shown_from"] = p.from_frame;
                    c["shown_to"] = p.to_frame;
                    c["held_from"] = p.to_frame;
                }
            }
            // These frames were found for one clip being current at a time, which does not
            // describe painted tracks. The gaps stay, as they come from the clips' times alone.
            root["video"].erase("black_frames");
            // One library timeline's switching does not apply: every clip is painted on its own frames.
            root["video"].erase("overlaps");
        }
    }
    // Collected from the plan as a whole, so changes of audio clips come first, then those of
    // video clips, each under its field name.
    json speeds = json::array();
    for (const SpeedChange& s : SpeedChanges(plan)) speeds.push_back({{"field", s.field}, {"speed", s.factor}});
    root["speed_changes"] = speeds;
    json problems = json::array();
    for (const Problem& p : plan.problems)
        problems.push_back(
            {{"line", p.line}, {"field", p.field}, {"message", p.message + (words ? words(p.hint) : std::string())}});
    root["problems"] = problems;
    // JSON is UTF-8: a path that is not shows U+FFFD for each stray byte.
    return root.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace tavlo::compose
