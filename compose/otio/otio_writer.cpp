/*
 * Writes a timeline and its plan as an OpenTimelineIO JSON document. TimelineToOtio runs one
 * Writer, whose Write builds the video tracks, then the audio tracks, wraps them in a stack and
 * finally records the document's own fields next to a print of that finished stack. Times come
 * from the plan in seconds and become counts at a track's rate through Count. What OpenTimelineIO
 * cannot hold goes into metadata under "tavlo", and notes tell the user about much of it. Notes of
 * one kind are merged, so their counts are added once the last track is built.
 */
#include "compose/otio_writer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>

#include "compose/media_query.h"
#include "compose/layout.h"
#include "compose/number_text.h"
#include "compose/otio_document.h"
#include "compose/otio_bundle.h"
#include "compose/otio_transitions.h"
#include "compose/words.h"
#include "media/caps_flag.h"

namespace tavlo::compose {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

// Serves both as a tolerance in seconds and, in Clip, as the smallest difference from speed 1 that
// is worth a time warp.
constexpr double kTimeEpsilon_s = 1e-6;
constexpr int32_t kDefaultRate = 48000;  // audio times when the timeline has no rate

// A time as a count at `rate`: whole where the seconds are (within a
// millionth of a unit), so that the reader's sums of durations stay exact.
double Count(double seconds, double rate) {
    // At a rate of 25, 0.4 s gives exactly 10 even if the product is off in its last bits, while
    // 0.41 s stays 10.25.
    const double v = seconds * rate;
    const double r = std::round(v);
    return std::fabs(v - r) < 1e-6 ? r : v;
}

ojson RT(double value, double rate) { return {{"OTIO_SCHEMA", "RationalTime.1"}, {"rate", rate}, {"value", value}}; }
ojson Range(double start, double duration, double rate) {
    return {{"OTIO_SCHEMA", "TimeRange.1"}, {"duration", RT(duration, rate)}, {"start_time", RT(start, rate)}};
}

ojson Gap(double duration, double rate) {
    return {{"OTIO_SCHEMA", "Gap.1"},
            {"metadata", ojson::object()},
            {"name", ""},
            {"source_range", Range(0, duration, rate)},
            {"effects", ojson::array()},
            {"markers", ojson::array()},
            {"enabled", true}};
}

std::string Url(const fs::path& path, const fs::path& folder) {
    std::error_code ec;
    const fs::path abs = fs::absolute(path, ec).lexically_normal();
    const fs::path rel = abs.lexically_relative(folder);
    // A relative name with a colon would read as a URL scheme.
    if (!ec && !rel.empty() && *rel.begin() != ".." && rel.string().find(':') == std::string::npos) {
        // Written without percent-escapes, which matches TargetPath: text with no scheme is
        // resolved there as it stands, undecoded.
        return rel.generic_string();
    }
    return FileUrl(abs);
}

// One track being filled: its children and where they end, as a count at its rate.
struct TrackBuild {
    ojson children = ojson::array();
    double end = 0;
    double rate = 0;
    size_t last = SIZE_MAX;  // the section index of the clip it ends with
    // Places `item` (lasting `duration` at the rate) at `start`, after a gap when it starts later.
    void Add(ojson item, double start, double duration) {
        // The tolerance grows with the position, since rounding errors do too: after an hour at
        // 48000 the end is 172800000 and differences up to about 0.17 of a sample make no gap.
        // With end 48 and start 60, a gap of 12 goes in first.
        if (start - end > 1e-9 * std::max(1.0, end)) children.push_back(Gap(start - end, rate));
        children.push_back(std::move(item));
        // An item that starts slightly before the end is laid directly after it, so `end` stays
        // the sum of what the track holds, to within the tolerance above.
        end = std::max(start, end) + duration;
    }
};

// Moves the children out of `b`, so a build can be turned into a track once; anything to be added,
// such as a closing gap, must be in it before.
ojson TrackOf(const std::string& name, const std::string& kind, TrackBuild& b, ojson tavlo) {
    ojson metadata = ojson::object();
    if (!tavlo.empty()) metadata["tavlo"] = std::move(tavlo);
    return {{"OTIO_SCHEMA", "Track.1"}, {"metadata", std::move(metadata)},   {"name", name},
            {"source_range", nullptr},  {"effects", ojson::array()},         {"markers", ojson::array()},
            {"enabled", true},          {"children", std::move(b.children)}, {"kind", kind}};
}

// A clip's record: its section index and its times as the document has
// them, and a video clip's picking by time (an edit's warp it was read from).
ojson Record(size_t index, const ClipTimes& t, double pending_speed, bool picks_by_time = false) {
    ojson r = {{"index", index},
               {"start", t.start_s},
               {"end", t.end_s},
               {"trim_from", t.trim_from_s},
               {"trim_to", t.trim_to_s}};
    // A speed of zero or less means there is none to record, and the key is left out.
    if (pending_speed > 0) r["speed"] = pending_speed;
    if (picks_by_time) r["picks_by_time"] = true;
    return r;
}

// A transition's record: its lengths to the last bit.
ojson WithRecord(ojson transition, const TransitionEntry& tr) {
    // The [] calls create whichever metadata objects the transition lacks, and keep those it
    // already has.
    transition["metadata"]["tavlo"][kOtioDocumentKey] = {{"in", tr.in_s}, {"out", tr.out_s}};
    return transition;
}

// Holds the state of one export. The timeline and the plan are kept by reference and must outlive
// it, and Write is meant to run once: a second run would count its notes on top of the first and
// append the "more like it" text again.
class Writer {
  public:
    Writer(const TimelineFile& t, const Plan& plan, const fs::path& folder, std::vector<Problem>* notes)
        : t_(t), plan_(plan), folder_(folder), notes_(notes) {}

    ojson Write();

  private:
    void Note(const std::string& key, const std::string& field, int line, std::string message) {
        // The value stored is the index the new note is about to get. It stays right because notes
        // are only appended here, also when the caller's list already held some.
        auto [it, added] = told_.try_emplace(key, notes_->size());
        if (added) {
            notes_->push_back({line, field, std::move(message)});
        } else {
            ++more_[key];
        }
    }
    // Has to follow the last Note call, since it puts the final count into the text: three clips
    // with the same kind of setting leave one message ending in "(and 2 more like it)".
    void FinishNotes() {
        for (const auto& [key, n] : more_) {
            (*notes_)[told_.at(key)].message += " (and " + std::to_string(n) + " more like it)";
        }
    }

    // `available` is the media's length in seconds and its own rate, which can differ from the
    // track's rate. Without it the range stays null, meaning unknown.
    ojson Reference(const fs::path& path, std::optional<std::pair<double, double>> available) const {
        ojson ref = {{"OTIO_SCHEMA", "ExternalReference.1"}, {"metadata", ojson::object()},
                     {"name", path.filename().string()},     {"available_range", nullptr},
                     {"available_image_bounds", nullptr},    {"target_url", Url(path, folder_)}};
        // 10 s of media at 25 is written as 250 units at rate 25, starting at 0.
        if (available) ref["available_range"] = Range(0, Count(available->first, available->second), available->second);
        return ref;
    }

    // A clip of `path` using [trim_from, trim_from + used) of its source in
    // `duration` seconds on the timeline, written at `rate`.
    ojson Clip(const fs::path& path, double trim_from, double duration, double used, double rate,
               std::optional<std::pair<double, double>> available, ojson settings) const {
        ojson effects = ojson::array();
        // The speed is source seconds per timeline second: 4 s of source used in 2 s gives a
        // time_scalar of 2. A zero duration, as hidden clips have, skips the division.
        if (duration > 0 && std::fabs(used / duration - 1.0) >= kTimeEpsilon_s) {
            effects.push_back({{"OTIO_SCHEMA", "LinearTimeWarp.1"},
                               {"metadata", ojson::object()},
                               {"name", "speed"},
                               {"effect_name", "LinearTimeWarp"},
                               {"time_scalar", used / duration}});
        }
        ojson metadata = ojson::object();
        if (!settings.empty()) metadata["tavlo"] = std::move(settings);
        // The source range has the length on the timeline, not the length of source used; the warp
        // alone carries the difference. From 1 s, lasting 2 s at rate 25, the range is start 25
        // and duration 50 at any speed.
        return {{"OTIO_SCHEMA", "Clip.2"},
                {"metadata", std::move(metadata)},
                {"name", path.stem().string()},
                {"source_range", Range(Count(trim_from, rate), Count(duration, rate), rate)},
                {"effects", std::move(effects)},
                {"markers", ojson::array()},
                {"enabled", true},
                {"media_references", {{"DEFAULT_MEDIA", Reference(path, available)}}},
                {"active_media_reference_key", "DEFAULT_MEDIA"}};
    }

    // A title: a clip whose media is a generator of the kind kTitleGeneratorKind,
    // the title's fields its parameters.
    ojson TitleClip(const TitleEntry& title, double duration, double rate, ojson settings) const {
        // The path is only a filler: the name and the media reference made from it are both
        // replaced below. Passing the same value for duration and used keeps a time warp out.
        ojson clip = Clip(fs::path("title"), 0, duration, duration, rate, std::nullopt, std::move(settings));
        clip["name"] = ShortText(title.text, 32);
        clip["media_references"]["DEFAULT_MEDIA"] = {{"OTIO_SCHEMA", "GeneratorReference.1"},
                                                     {"metadata", ojson::object()},
                                                     {"name", "title"},
                                                     {"available_range", nullptr},
                                                     {"available_image_bounds", nullptr},
                                                     {"generator_kind", kTitleGeneratorKind},
                                                     {"parameters", ojson::parse(TitleToJson(title).dump())}};
        return clip;
    }

    // Black that an .otio reader placed: a gap again, its record kept.
    static ojson Black(double duration, double rate, ojson record) {
        ojson gap = Gap(duration, rate);
        // Tells this gap apart from the ones that merely fill time, whose metadata is empty.
        record["black"] = true;
        gap["metadata"]["tavlo"][kOtioDocumentKey] = std::move(record);
        return gap;
    }

    // One note for each kind of setting, naming the first clip with it.
    void Settings(const std::string& field, int line, const ojson& settings) {
        for (auto it = settings.begin(); it != settings.end(); ++it) {
            // The record under this key is bookkeeping, not a setting that other readers would
            // miss.
            if (it.key() == kOtioDocumentKey) continue;
            const std::string name = it.key() == "rect" ? "rect (picture in picture)" : it.key();
            // The note key is the setting's name alone, so a second clip with the same setting
            // raises the count instead of adding a message.
            Note("setting " + it.key(), field, line,
                 "the " + name + " of " + field +
                     " is kept in its metadata under \"tavlo\": OpenTimelineIO has no place for it; tavlo applies "
                     "it when it reads the file, other readers do not");
        }
    }
    void Level(const TrackEntry& track, const char* what) {
        // 100 is the neutral level, which needs neither metadata nor a note.
        if (track.level == 100) return;
        Note(std::string("level ") + what, track.field, track.line,
             "the " + std::string(what) + " of " + track.field + " (" + std::to_string(track.level) +
                 ") is kept in its track's metadata under \"tavlo\"; other readers do not apply it");
    }

    ojson AudioSettings(const AudioClipEntry& e) const;
    ojson VideoSettings(const VideoClipEntry& e, const VideoClipPlan& c) const;
    // The tracks of a section with tracks: each of its tracks spread over as
    // many OpenTimelineIO tracks as its overlaps need, a transition's two
    // clips on one of them.
    // `start(i)` is where clip i starts (nothing: it is left out);
    // `item(i, &duration)` its item and its length on the track.
    template <typename StartFn, typename ItemFn>
    std::vector<ojson> Spread(const std::vector<TrackEntry>& tracks, const std::vector<TransitionEntry>& transitions,
                              double rate, const char* prefix, const char* kind, const char* level_key, StartFn start,
                              ItemFn item);
    std::vector<ojson> AudioTracks(double rate);
    std::vector<ojson> VideoTracks(double rate);
    std::optional<ojson> PlainVideoTrack(double rate);
    ojson DocumentRecord(const ojson& stack) const;
    ojson Subtitles(const SubtitleSource& s) const {
        return {{"file", Url(s.file, folder_)}, {"style", ojson::parse(SubtitleStyleToJson(s).dump())}};
    }

    const TimelineFile& t_;
    const Plan& plan_;
    fs::path folder_;
    std::vector<Problem>* notes_;
    std::map<std::string, size_t> told_;
    std::map<std::string, int> more_;
};

// Writes just the values that differ from their defaults, so an absent key stands for the default
// and an untouched clip yields an empty object, with no "tavlo" settings and no notes.
ojson Writer::AudioSettings(const AudioClipEntry& e) const {
    ojson settings = ojson::object();
    if (e.volume_percent != 100) settings["volume"] = e.volume_percent;
    if (e.stream.program != 0) settings["program"] = e.stream.program;
    if (e.stream.track != 0) settings["track"] = e.stream.track;
    if (e.stream.decoder_threads != 0) settings["decoder_threads"] = e.stream.decoder_threads;
    if (e.fade_in_s > 0) settings["fade_in"] = e.fade_in_s;
    if (e.fade_out_s > 0) settings["fade_out"] = e.fade_out_s;
    if (e.loudness_lufs) settings["loudness"] = *e.loudness_lufs;
    return settings;
}

ojson Writer::VideoSettings(const VideoClipEntry& e, const VideoClipPlan& c) const {
    ojson settings = ojson::object();
    if (!e.crop.IsNone()) {
        settings["crop"] = {
            {"left", e.crop.left}, {"top", e.crop.top}, {"right", e.crop.right}, {"bottom", e.crop.bottom}};
    }
    if (e.brightness) settings["brightness"] = e.brightness;
    if (e.contrast) settings["contrast"] = e.contrast;
    if (e.saturation) settings["saturation"] = e.saturation;
    if (e.filter) settings["filter"] = FilterWords().NameOf(e.filter);
    if (e.flip) settings["flip"] = FlipWords().NameOf(e.flip);
    // Another reader fits every source of another shape: a clip that resizes says how.
    if (e.fit || c.resizes) settings["fit"] = FitWords().NameOf(e.fit);
    if (e.quality) settings["quality"] = QualityWords().NameOf(e.quality);
    if (e.deinterlace) settings["deinterlace"] = true;
    if (e.stream.program) settings["program"] = e.stream.program;
    if (e.stream.track) settings["track"] = e.stream.track;
    if (e.stream.decoder_threads) settings["decoder_threads"] = e.stream.decoder_threads;
    if (e.opacity != 100) settings["opacity"] = e.opacity;
    // Width decides whether there is a rectangle at all; x and y are not looked at without it.
    if (e.width > 0) settings["rect"] = {{"x", e.x}, {"y", e.y}, {"width", e.width}, {"height", e.height}};
    if (e.fade_in_s > 0) settings["fade_in"] = e.fade_in_s;
    if (e.fade_out_s > 0) settings["fade_out"] = e.fade_out_s;
    // The look's keys land beside the other settings, not in an object of their own, so a look key
    // with the name of a setting above would overwrite it. The dump and parse convert between the
    // two JSON types.
    const nlohmann::json look = LookToJson(e.look, true);
    for (auto it = look.begin(); it != look.end(); ++it) settings[it.key()] = ojson::parse(it.value().dump());
    return settings;
}

template <typename StartFn, typename ItemFn>
std::vector<ojson> Writer::Spread(const std::vector<TrackEntry>& tracks,
                                  const std::vector<TransitionEntry>& transitions, double rate, const char* prefix,
                                  const char* kind, const char* level_key, StartFn start_of, ItemFn item_of) {
    // Tracks in OpenTimelineIO cannot hold overlapping clips, so each source track becomes one or
    // more lanes. Clips at 0-5, 3-8 and 6-9 s give two: the second starts before the first ends
    // and opens a new lane, while the third fits in the first lane again after a gap of 1 s.
    std::vector<ojson> out;
    for (size_t k = 0; k < tracks.size(); ++k) {
        const TrackEntry& track = tracks[k];
        // By start; equal starts keep the list's order.
        std::vector<std::pair<double, size_t>> order;
        for (size_t i : track.clips) {
            // Clips without a start drop out here, so item_of is not called for them.
            if (std::optional<double> start = start_of(i)) order.push_back({*start, i});
        }
        // The lanes need this order: each build is only appended to, and its end is compared with
        // the next start.
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<TrackBuild> builds;
        for (const auto& [start_s, i] : order) {
            const double start = Count(start_s, rate);
            TrackBuild* into = nullptr;
            const TransitionEntry* tr = nullptr;
            // A lane that ends with the other clip of a transition is preferred over the first
            // free one, because the transition must stand between its two clips on the same track.
            for (TrackBuild& b : builds) {
                if (b.last == SIZE_MAX) continue;
                if ((tr = TransitionBetween(transitions, b.last, i)) && b.end <= start + 1e-6) {
                    into = &b;
                    break;
                }
                // A transition whose lane is still busy must not stay in `tr`, or it would be
                // written into whichever lane the clip gets instead.
                tr = nullptr;
            }
            if (!into) {
                auto free = std::find_if(builds.begin(), builds.end(),
                                         [&](const TrackBuild& b) { return b.end <= start + 1e-6; });
                if (free == builds.end()) {
                    // Growing the vector invalidates pointers and iterators into it, so `free` is
                    // taken anew and `into` is set only afterwards.
                    builds.emplace_back();
                    builds.back().rate = rate;
                    free = builds.end() - 1;
                }
                into = &*free;
            }
            double duration = 0;
            // Fills `duration` as well, in seconds, so it has to run before Add; it is also where
            // the callers make their notes about the clip's settings.
            ojson item = item_of(i, &duration);
            // Goes in ahead of the incoming clip and leaves the lane's end alone, since a
            // transition takes up no time of its own on a track.
            if (tr) into->children.push_back(WithRecord(TransitionToOtio(*tr, rate), *tr));
            into->Add(std::move(item), start, Count(duration, rate));
            into->last = i;
        }
        // A track with no clips left still gets one empty lane, which carries its level, its index
        // and, for subtitles, the file they come from.
        if (builds.empty()) {
            builds.emplace_back();
            builds.back().rate = rate;
        }
        for (TrackBuild& b : builds) {
            ojson tavlo = ojson::object();
            if (track.level != 100) tavlo[level_key] = track.level;
            // The index of the source track, the same on all its lanes. The names do not give it:
            // they are numbered through over all lanes, so a first track with two lanes makes the
            // second track start at 3.
            tavlo[kOtioDocumentKey] = {{"track", k}};
            out.push_back(TrackOf(prefix + std::to_string(out.size() + 1), kind, b, std::move(tavlo)));
        }
    }
    return out;
}

// Needs an audio section and a plan whose clips have the same indexes as the section's, since both
// are read with the same `i`.
std::vector<ojson> Writer::AudioTracks(double rate) {
    const AudioSection& a = *t_.audio;
    const std::vector<TrackEntry> tracks = TracksOf(a.tracks, a.clips.size(), "audio");
    for (const TrackEntry& track : tracks) Level(track, "volume");
    auto start = [&](size_t i) -> std::optional<double> {
        const AudioClipPlan& c = plan_.audio.clips[i];
        // A refused clip leaves nothing on the track. The clips that remain keep their original
        // section index in their records.
        if (c.accepted) return c.start_s;
        Note("refused", a.clips[i].field, a.clips[i].line,
             a.clips[i].field + " is left out: the audio timeline refuses it (" + c.refusal + ")");
        return std::nullopt;
    };
    auto item = [&](size_t i, double* duration) {
        const AudioClipPlan& c = plan_.audio.clips[i];
        const AudioClipEntry& e = a.clips[i];
        *duration = c.end_s - c.start_s;
        ojson settings = AudioSettings(e);
        Settings(e.field, e.line, settings);
        // Added after the call to Settings, which should see the clip's settings only.
        settings[kOtioDocumentKey] = Record(i, e.times, e.pending_speed);
        std::optional<std::pair<double, double>> available;
        // The rate is the file's own sample rate, not the timeline's: 10 s at 44100 becomes 441000
        // units.
        if (c.source.Duration > 0 && c.source.SampleRate > 0) available = {{c.source.Duration, c.source.SampleRate}};
        return Clip(e.path, c.trim_from_s, c.end_s - c.start_s, c.trim_to_s - c.trim_from_s, rate, available,
                    std::move(settings));
    };
    std::vector<ojson> out = Spread(tracks, a.transitions, rate, "A", "Audio", "volume", start, item);
    if (!out.empty() && t_.duration_s > 0 && !t_.HasVideo()) {
        // The timeline's length, when its audio ends earlier and no video track carries it.
        ojson& first = out.front()["children"];
        double end = 0;
        for (const ojson& item : first) {
            // Transitions have no source_range and take no track time; clips and gaps both have
            // one, and its duration is their length on the track.
            if (item["OTIO_SCHEMA"] != "Transition.1") end += item["source_range"]["duration"]["value"].get<double>();
        }
        const double length = Count(t_.duration_s, rate);
        // For a 10 s timeline at 48000 whose first track ends at 384000, the gap lasts 96000. Only
        // the first track written is measured and filled.
        if (length > end + 1e-6) first.push_back(Gap(length - end, rate));
    }
    return out;
}

// A still image has no length of its own, and neither has a source with no known frame count or
// rate; both get an unknown range. 250 frames at 25 give 10 s at rate 25, which Reference turns
// back into 250.
std::optional<std::pair<double, double>> VideoAvailable(const VideoClipPlan& c) {
    if ((c.source.CapsFlag & kCapsStillImage) == 0 && c.source.TotalFrames > 0 && c.source.FrameRate > 0) {
        return {{c.source.TotalFrames / c.source.FrameRate, c.source.FrameRate}};
    }
    return std::nullopt;
}

std::vector<ojson> Writer::VideoTracks(double rate) {
    const VideoSection& v = *t_.video;
    const std::vector<TrackEntry> tracks = TracksOf(v.tracks, v.clips.size(), "video");
    for (const TrackEntry& track : tracks) Level(track, "opacity");
    // A subtitles track's stills are drawn again from its file when it is read.
    auto start = [&](size_t i) -> std::optional<double> {
        // With every clip of it dropped, Spread returns a single track without children for it,
        // and the loop at the end attaches the subtitles there.
        if (tracks[v.clips[i].track].subtitles) return std::nullopt;
        return plan_.video.clips[i].start_s;
    };
    auto item = [&](size_t i, double* duration) {
        const VideoClipPlan& c = plan_.video.clips[i];
        const VideoClipEntry& e = v.clips[i];
        *duration = c.end_s - c.start_s;
        // Comes before the settings, so black gets no notes about them and no media reference.
        if (e.path_text == "(black)") return Black(c.end_s - c.start_s, rate, Record(i, e.times, e.pending_speed));
        ojson settings = VideoSettings(e, c);
        Settings(e.field, e.line, settings);
        settings[kOtioDocumentKey] = Record(i, e.times, e.pending_speed, e.picks_by_time);
        if (e.title) return TitleClip(*e.title, c.end_s - c.start_s, rate, std::move(settings));
        return Clip(e.path, c.trim_from_s, c.end_s - c.start_s, c.trim_to_s - c.trim_from_s, rate, VideoAvailable(c),
                    std::move(settings));
    };
    std::vector<ojson> out = Spread(tracks, v.transitions, rate, "V", "Video", "opacity", start, item);
    for (ojson& track : out) {
        // A position in `out` is not a source track index, because one source track may have
        // become several; the index is read back from the record Spread wrote.
        const size_t k = track["metadata"]["tavlo"][kOtioDocumentKey]["track"].get<size_t>();
        if (!tracks[k].subtitles) continue;
        track["metadata"]["tavlo"]["subtitles"] = Subtitles(*tracks[k].subtitles);
        Note("subtitles", tracks[k].field, tracks[k].line,
             "the subtitles of " + tracks[k].field +
                 " are kept in its track's metadata under \"tavlo\": other readers show an empty track");
    }
    return out;
}

// One video timeline shows one clip at a time, each from its start until
// the next one starts: one track of the pieces it shows.
std::optional<ojson> Writer::PlainVideoTrack(double rate) {
    const VideoPlan& v = plan_.video;
    TrackBuild track;
    track.rate = rate;
    bool held = false;
    for (size_t k = 0; k < v.order.size(); ++k) {
        const VideoClipPlan& c = v.clips[v.order[k]];
        const VideoClipEntry& e = t_.video->clips[c.index];
        double end_s = c.end_s;
        // The next clip takes over when it starts. Clips are compared with their successor only,
        // so this counts on v.order running by start time.
        if (k + 1 < v.order.size()) end_s = std::min(end_s, v.clips[v.order[k + 1]].start_s);
        ojson settings = VideoSettings(e, c);
        ojson record = Record(c.index, e.times, e.pending_speed, e.picks_by_time);
        const bool black = e.path_text == "(black)";
        // Skipping the rest of the loop also leaves `held` as it was, so a hold that began before
        // a hidden clip is still told at the next clip shown.
        if (c.shown_from >= c.shown_to || end_s - c.start_s < kTimeEpsilon_s) {
            // Kept for tavlo, which still counts it (its end can make the timeline longer).
            Note("hidden", e.field, e.line,
                 e.field + " is never shown (the next clip starts with it): it is written disabled, lasting no time");
            ojson item;
            if (black) {
                item = Black(0, rate, std::move(record));
            } else {
                settings[kOtioDocumentKey] = std::move(record);
                item = Clip(e.path, c.trim_from_s, 0, 0, rate, VideoAvailable(c), std::move(settings));
            }
            item["enabled"] = false;
            // With a length of zero the item leaves the track's end at its start, though the gap
            // leading up to it is still written.
            track.Add(std::move(item), Count(c.start_s, rate), 0);
            continue;
        }
        // Settings of hidden clips are kept in their metadata but not noted, as this is reached by
        // shown clips alone.
        if (!black) Settings(e.field, e.line, settings);
        const double out_len = c.end_s - c.start_s;
        // The source used shrinks with the cut so that the speed stays the same: 20 s of source
        // over 10 s, cut after 4 s, uses 8 s, still speed 2.
        const double used = out_len > 0 ? (c.trim_to_s - c.trim_from_s) * (end_s - c.start_s) / out_len : 0;
        if (end_s < c.end_s - kTimeEpsilon_s) {
            Note("cut", e.field, e.line,
                 e.field + " is cut at " + Seconds(end_s) +
                     " s, where the next clip takes over (OpenTimelineIO's "
                     "tracks do not overlap)");
        }
        if (held) {
            Note("held", e.field, e.line,
                 "the video timeline holds a clip's last picture through a gap (before " + e.field + " at " +
                     Seconds(c.start_s) + " s); OpenTimelineIO shows black there");
        }
        const double start = Count(c.start_s, rate);
        const double duration = Count(end_s - c.start_s, rate);
        if (black) {
            track.Add(Black(end_s - c.start_s, rate, std::move(record)), start, duration);
        } else {
            settings[kOtioDocumentKey] = std::move(record);
            track.Add(
                Clip(e.path, c.trim_from_s, end_s - c.start_s, used, rate, VideoAvailable(c), std::move(settings)),
                start, duration);
        }
        // Looks ahead for the next clip's note: true when this clip ends before that one starts.
        // Black has no last picture to hold.
        held = !black && k + 1 < v.order.size() && v.clips[v.order[k + 1]].start_s > end_s + kTimeEpsilon_s;
    }
    if (track.children.empty()) return std::nullopt;
    const double length = Count(t_.duration_s, rate);
    // Carries the timeline's full length when its last picture ends earlier, as AudioTracks does
    // when there is no video.
    if (length > track.end + 1e-6) track.children.push_back(Gap(length - track.end, rate));
    return TrackOf("V1", "Video", track, {{kOtioDocumentKey, {{"track", 0}}}});
}

// The sections' own fields, which the tracks do not carry, and the print
// of the placement they go with.
ojson Writer::DocumentRecord(const ojson& stack) const {
    ojson doc = {{"placement", OtioPlacementPrint(json::parse(stack.dump()))}, {"duration", t_.duration_s}};
    // A generic lambda, because the audio and the video section are different types that both have
    // tracks and clips.
    auto tracks = [this](const auto& section, const char* field) {
        ojson out = ojson::array();
        for (const TrackEntry& track : TracksOf(section.tracks, section.clips.size(), field)) {
            out.push_back({{"field", track.field}, {"level", track.level}});
            if (track.subtitles) out.back()["subtitles"] = Subtitles(*track.subtitles);
            if (!track.look.IsNone()) out.back()["look"] = ojson::parse(LookToJson(track.look, true).dump());
        }
        return out;
    };
    if (t_.HasAudio()) {
        const AudioSection& a = *t_.audio;
        // These are the section's values as the document has them; the plan's resolved rate and
        // channels go to "output" in Write.
        doc["audio"] = {{"rate", a.rate},
                        {"channels", a.channels},
                        {"edge_ramp_ms", a.edge_ramp_ms},
                        {"tracks", tracks(a, "audio")}};
    }
    if (t_.HasVideo()) {
        const VideoSection& v = *t_.video;
        doc["video"] = {{"width", v.width},
                        {"height", v.height},
                        {"frame_rate", {v.frame_rate.num, v.frame_rate.den}},
                        {"layered", v.layered},
                        {"tracks", tracks(v, "video")}};
        // Holds the overlay's whole placement, whereas "output" names just its image.
        if (v.overlay) {
            const VideoOverlay& o = *v.overlay;
            doc["video"]["overlay"] = {{"image", Url(o.image, folder_)},
                                       {"corner", o.corner},
                                       {"x", o.x},
                                       {"y", o.y},
                                       {"width", o.width},
                                       {"height", o.height},
                                       {"opacity", o.opacity}};
        }
    }
    return doc;
}

ojson Writer::Write() {
    ojson tracks = ojson::array();
    ojson format = ojson::object();
    // Both tests are needed: the plan supplies the times and the document the clip entries, and
    // the track builders read from both.
    if (plan_.has_video && t_.HasVideo()) {
        // A section that takes its frame rate from the source has no number of its own, so the
        // planned rate stands in for it.
        const FrameRate fr =
            t_.video->frame_rate.IsFromSource() ? FrameRateOf(plan_.video.frame_rate) : t_.video->frame_rate;
        const double rate = fr.Value();
        if (!UsesVideoTracks(*t_.video)) {
            if (std::optional<ojson> v = PlainVideoTrack(rate)) tracks.push_back(std::move(*v));
        } else {
            for (ojson& v : VideoTracks(rate)) tracks.push_back(std::move(v));
        }
        // The size is the planned one. The frame rate is text, so that a fraction stays exact:
        // 25/1 is written "25" and 30000/1001 as "30000/1001".
        format["video"] = {{"width", plan_.video.width},
                           {"height", plan_.video.height},
                           {"frame_rate", fr.den == 1 ? std::to_string(fr.num)
                                                      : std::to_string(fr.num) + "/" + std::to_string(fr.den)}};
        if (t_.video->overlay && !t_.video->overlay->image.empty()) {
            format["video"]["overlay"] = Url(t_.video->overlay->image, folder_);
            Note("overlay", "video.overlay", t_.video->line,
                 "the overlay is kept in the timeline's metadata under \"tavlo\": OpenTimelineIO has no watermark; "
                 "tavlo applies it when it reads the file, other readers do not");
        }
    }
    if (plan_.has_audio && t_.HasAudio()) {
        // Count multiplies by this rate and the ranges carry it, so it cannot be zero; 48000 is
        // used when the plan names none.
        const double rate = plan_.audio.rate > 0 ? plan_.audio.rate : kDefaultRate;
        for (ojson& a : AudioTracks(rate)) tracks.push_back(std::move(a));
        format["audio"] = {{"rate", plan_.audio.rate}, {"channels", plan_.audio.channels}};
        if (t_.audio->loudness_lufs) {
            Note("loudness", "audio.loudness", t_.audio->line,
                 "the mix's loudness target (audio.loudness) is kept in the timeline's metadata under \"tavlo\"; "
                 "other readers do not apply it");
        }
        if (t_.audio->edge_ramp_ms > 0) {
            Note("edge ramp", "audio.edge_ramp_ms", t_.audio->line,
                 "the " + RateText(t_.audio->edge_ramp_ms) +
                     " ms ramps at clip edges (audio.edge_ramp_ms) are kept in the timeline's metadata under "
                     "\"tavlo\"; other readers do not ramp");
        }
    }
    // Both sections are done and nothing below adds a note, so the counts are final.
    FinishNotes();
    ojson stack = {{"OTIO_SCHEMA", "Stack.1"}, {"metadata", ojson::object()},  {"name", "tracks"},
                   {"source_range", nullptr},  {"effects", ojson::array()},    {"markers", ojson::array()},
                   {"enabled", true},          {"children", std::move(tracks)}};
    // `stack` is printed here and moved into the result further down; the other order would print
    // an empty value.
    ojson tavlo = {{"output", std::move(format)}, {kOtioDocumentKey, DocumentRecord(stack)}};
    if (plan_.has_audio && t_.HasAudio()) {
        const AudioSection& a = *t_.audio;
        ojson loudness = ojson::object();
        if (a.loudness_lufs) loudness["loudness"] = *a.loudness_lufs;
        // The peak limit is written along with a loudness target even at its default, and on its
        // own only when it differs from it.
        if (a.loudness_lufs || a.true_peak_dbtp != kDefaultTruePeak_dbtp) loudness["true_peak"] = a.true_peak_dbtp;
        if (!loudness.empty()) tavlo["audio"] = std::move(loudness);
    }
    return {{"OTIO_SCHEMA", "Timeline.1"},
            {"metadata", {{"tavlo", std::move(tavlo)}}},
            {"name", t_.file.stem().string()},
            {"global_start_time", nullptr},
            {"tracks", std::move(stack)}};
}

}  // namespace

std::string FileUrl(const fs::path& absolute) {
    static const char* hex = "0123456789ABCDEF";
    std::string url = "file://";
    // The bytes are taken as unsigned: a negative char would index before the start of `hex` and
    // is not allowed in isalnum. Non-ASCII text is escaped byte by byte, so a UTF-8 "é" becomes
    // %C3%A9.
    for (unsigned char c : absolute.generic_string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

// Each call has a Writer of its own, so merging of notes starts afresh. New notes are appended to
// `notes`, which must not be null.
ojson TimelineToOtio(const TimelineFile& t, const Plan& plan, const fs::path& folder, std::vector<Problem>* notes) {
    return Writer(t, plan, folder, notes).Write();
}

}  // namespace tavlo::compose
