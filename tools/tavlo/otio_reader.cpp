/*
 * Reads an OpenTimelineIO document into the timeline structure that tavlo renders. Read goes from
 * the timeline through its stack to the tracks, where ReadTrack adds up the items' durations to
 * place each clip and ReadClip settles its media and source span; MakeAudio and MakeVideo then
 * turn the placed clips into entries. Problems are collected as errors with their JSON path and
 * line, so that one run reports many of them, and ParseOtio throws them together at the end. What
 * is merely not rendered becomes a note instead.
 */
#include "otio_reader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "json_lines.h"
#include "media/caps_flag.h"
#include "media/media_info.h"
#include "media/rounding.h"
#include "placement/clip_timing.h"
#include "words.h"

namespace tavlo::cli {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr double kMaxSeconds = 360000.0;   // a hundred hours, as in the timeline file
constexpr double kTimeEpsilon_s = 1e-6;    // the library's zero test
constexpr double kShortestAudio_s = 0.001; // the audio timeline refuses shorter clips
constexpr int32_t kMaxPictureSide = 16384;

// The schema versions this reader knows, by name.
const std::map<std::string, std::vector<std::string>>& KnownSchemas() {
    // Serves the wording of messages only. What is accepted at a place is decided by the list that
    // place gives to Expect, so a new version has to be added there as well.
    static const std::map<std::string, std::vector<std::string>> known = {
        {"Timeline", {"1"}},          {"Stack", {"1"}},
        {"Track", {"1"}},             {"Clip", {"1", "2"}},
        {"Gap", {"1"}},               {"Transition", {"1"}},
        {"ExternalReference", {"1"}}, {"MissingReference", {"1"}},
        {"GeneratorReference", {"1"}}, {"ImageSequenceReference", {"1"}},
        {"LinearTimeWarp", {"1"}},    {"FreezeFrame", {"1"}},
        {"TimeEffect", {"1"}},        {"Effect", {"1"}},
        {"Marker", {"1", "2"}},       {"TimeRange", {"1"}},
        {"RationalTime", {"1"}},      {"SerializableCollection", {"1"}},
    };
    return known;
}

// Gives an empty string for anything but an object with a string schema, so callers can compare
// the result without checking the value first.
std::string SchemaOf(const json& v) {
    if (!v.is_object()) return "";
    auto it = v.find("OTIO_SCHEMA");
    return it != v.end() && it->is_string() ? it->get<std::string>() : "";
}

// "Clip.2" gives "Clip"; a schema without a dot is returned whole.
std::string NameOf(const std::string& schema) { return schema.substr(0, schema.find('.')); }

std::string Seconds(double s) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.3f", s);
    return buf;
}

// Uses the stream's default of six significant digits, so 23.976023976 shows as 23.976. For
// messages and note keys, not for calculation.
std::string Number(double x) {
    std::ostringstream s;
    s << x;
    return s.str();
}

// `clip "A001"`, or `clip` when the object has no name.
std::string Label(const char* kind, const json& object) {
    auto it = object.find("name");
    if (it != object.end() && it->is_string() && !it->get<std::string>().empty()) {
        return std::string(kind) + " \"" + it->get<std::string>() + "\"";
    }
    return kind;
}

// One clip of a track, in the track's time.
struct Placed {
    std::string field;  // the clip's JSON path
    std::string label;  // `clip "A001"`
    std::string url;    // target_url as written, or the decoded path of a file URL
    // Where problems with the media file are reported, as opposed to those with the clip.
    std::string url_field;
    fs::path path;
    double start_s = 0;      // on the track
    double duration_s = 0;   // on the track
    double trim_from_s = 0;  // in the media file
    double scalar = 1;       // seconds of source per second on the track
    double edit_rate = 0;    // the rate its duration is written at
};

struct Track {
    std::string field;
    std::string label;
    std::string kind;
    double duration_s = 0;  // the sum of its items, within its source_range
    std::vector<Placed> clips;
};

// A position in a track: the durations before it, summed per rate, so that
// items written at one rate (24000/1001 included) add up exactly.
class Clock {
  public:
    // Takes the value as written. Rates are told apart as exact doubles, so even nearly equal ones
    // get sums of their own.
    void Add(double value, double rate) { values_[rate] += value; }
    // Divides once per rate instead of once per item: a thousand items of one frame at 24000/1001
    // are summed as the whole number 1000 and then divided, so their rounding errors do not pile
    // up.
    double Seconds() const {
        double s = 0;
        for (const auto& [rate, value] : values_) s += value / rate;
        return s;
    }

  private:
    std::map<double, double> values_;
};

// Keeps the part of every clip inside [from_s, to_s) and moves it so that
// from_s becomes 0: a track's or the stack's source_range.
void Window(std::vector<Placed>& clips, double from_s, double to_s) {
    std::vector<Placed> kept;
    // Works on a copy of each clip and collects the survivors, so the caller's list changes only
    // at the end.
    for (Placed c : clips) {
        const double a = std::max(c.start_s, from_s);
        const double b = std::min(c.start_s + c.duration_s, to_s);
        // Drops clips outside the window, whose difference is negative, along with slivers too
        // short to count.
        if (b - a < kTimeEpsilon_s) continue;
        // Has to come before start_s is overwritten below. A clip at 2-6 s with a scalar of 2,
        // seen through a window of 3-5 s, moves 2 s further into its source, then starts at 0 and
        // lasts 2 s.
        c.trim_from_s += (a - c.start_s) * c.scalar;
        c.start_s = a - from_s;
        c.duration_s = b - a;
        kept.push_back(std::move(c));
    }
    clips = std::move(kept);
}

// Holds the state of one reading: errors that make the file unusable, notes on what is lost, and
// the lookup from JSON paths to lines. Its methods report a problem where they find it and return
// an empty result, so a caller need not report it again.
class Reader {
  public:
    // The query is kept by reference and must outlive the reader. `base_` is the document's
    // folder, or empty when the file was given by its bare name.
    Reader(std::string_view text, const fs::path& file, const MediaQuery& query)
        : lines_(text), base_(file.parent_path()), query_(query) {}

    std::vector<Problem>& errors() { return errors_; }

    // Follows the order in which the notes were first told, which the map, sorted by key, does not
    // keep. The counts go into copies, so calling it again gives the same result.
    std::vector<Problem> Notes() const {
        std::vector<Problem> out;
        for (const std::string& key : note_order_) {
            const auto& [first, more] = notes_.at(key);
            Problem p = first;
            if (more > 0) p.message += " (and " + std::to_string(more) + " more like it)";
            out.push_back(std::move(p));
        }
        return out;
    }

    OtioTimeline Read(const json& root, const fs::path& file);

  private:
    int LineOf(const std::string& field) const {
        // A missing member has no line, so the path is shortened until something is found:
        // "tracks.children[2].kind" falls back to "tracks.children[2]", then "tracks.children",
        // then "tracks". 0 means that no line is known.
        for (std::string path = field;;) {
            if (int line = lines_.LineOf(path)) return line;
            if (path.empty()) return 0;
            const size_t cut = path.find_last_of(".[");
            path = cut == std::string::npos ? std::string() : path.substr(0, cut);
        }
    }
    // Only records the problem; the caller decides whether to go on or give up.
    void Error(const std::string& field, std::string message) {
        errors_.push_back({LineOf(field), field, std::move(message)});
    }
    // Notes of one kind (`key`) are told once, with the first object and a count.
    void Note(const std::string& key, const std::string& field, std::string message) {
        auto it = notes_.find(key);
        if (it != notes_.end()) {
            ++it->second.second;
            return;
        }
        // The count holds the repeats, so the first note starts at 0. How fine the grouping is
        // lies in the key: "marker" covers the whole file, while keys that contain a path give a
        // note per object.
        notes_.emplace(key, std::make_pair(Problem{LineOf(field), field, std::move(message)}, 0));
        note_order_.push_back(key);
    }

    // The timeline file's clip for `c`, with its source and its place on the
    // track (a time warp shows as a trim longer or shorter than the span).
    template <typename Entry>
    Entry EntryFor(const Placed& c) const {
        // Works for audio and video entries alike, since both name these fields the same.
        Entry e;
        e.field = c.field;
        e.line = LineOf(c.field);
        e.path_text = c.url;
        e.path = c.path;
        e.params.dStart = c.start_s;
        e.params.dEnd = c.start_s + c.duration_s;
        e.params.dTrimFrom = c.trim_from_s;
        // A clip of 2 s with a scalar of 1.5 takes 3 s of its source.
        e.params.dTrimTo = c.trim_from_s + c.duration_s * c.scalar;
        return e;
    }

    // Checks that `v` is one of `expected` (full schema names) and reports
    // what it is otherwise.
    bool Expect(const json& v, const std::string& field, const std::vector<std::string>& expected,
                const std::string& what) {
        // Compares name and version together, so "Clip.3" fails where "Clip.2" is expected.
        const std::string schema = SchemaOf(v);
        if (std::find(expected.begin(), expected.end(), schema) != expected.end()) return true;
        std::string list;
        for (size_t i = 0; i < expected.size(); ++i) list += (i ? " or " : "") + expected[i];
        // Tells three cases apart: not an object, an object without a schema, and one with the
        // wrong schema, where the object's name is added to help find it in the editor.
        if (!v.is_object()) {
            Error(field, "expected " + what + " (" + list + "), got " + (v.is_null() ? "null" : v.type_name()));
        } else if (schema.empty()) {
            Error(field, "expected " + what + " (" + list + "), got an object without OTIO_SCHEMA");
        } else {
            std::string name;
            if (auto n = v.find("name"); n != v.end() && n->is_string() && !n->get<std::string>().empty()) {
                name = " (named \"" + n->get<std::string>() + "\")";
            }
            Error(field, SchemaProblem(schema) + name + "; expected " + what + " (" + list + ")");
        }
        return false;
    }

    // Tries the reasons from the broadest down: a name that is not known, a known name in another
    // version, and at last a valid schema in the wrong place. The last holds only because Expect
    // has already failed.
    static std::string SchemaProblem(const std::string& schema) {
        const auto& known = KnownSchemas();
        auto it = known.find(NameOf(schema));
        if (it == known.end()) return "unknown schema \"" + schema + "\"";
        // "Clip.3" gives "3", which is not listed, so the message offers "Clip.1, Clip.2". A
        // schema without a dot has an empty version and ends up here too.
        const std::string version = schema.find('.') == std::string::npos ? "" : schema.substr(schema.find('.') + 1);
        if (std::find(it->second.begin(), it->second.end(), version) == it->second.end()) {
            std::string versions;
            for (size_t i = 0; i < it->second.size(); ++i) versions += (i ? ", " : "") + it->first + "." + it->second[i];
            return "schema version \"" + schema + "\" is not one this reader knows (" + versions + ")";
        }
        return "a " + schema + " does not belong here";
    }

    // Gives a pointer into the document, valid while the document is neither changed nor
    // destroyed. On a value that is not an object the lookup finds nothing, so the result is null
    // as well.
    const json* Member(const json& object, const char* key) {
        auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    }

    // Returns seconds: a value of 48 at rate 24 gives 2. `rate` and `value_out` receive the
    // numbers as written, for exact sums; they may be set even when the range check fails, so they
    // count only along with a result.
    std::optional<double> Time(const json& v, const std::string& field, double* rate = nullptr, double* value_out = nullptr) {
        if (!Expect(v, field, {"RationalTime.1"}, "a time")) return std::nullopt;
        const json* value = Member(v, "value");
        const json* r = Member(v, "rate");
        if (!value || !value->is_number() || !std::isfinite(value->get<double>())) {
            Error(MemberPath(field, "value"), "expected a number");
            return std::nullopt;
        }
        if (!r || !r->is_number() || !std::isfinite(r->get<double>()) || !(r->get<double>() > 0)) {
            Error(MemberPath(field, "rate"), "expected a rate above 0" + (r ? ", got " + r->dump() : std::string()));
            return std::nullopt;
        }
        if (rate) *rate = r->get<double>();
        if (value_out) *value_out = value->get<double>();
        const double s = value->get<double>() / r->get<double>();
        // Two finite numbers can still overflow in the division, hence the second test for a
        // finite value. The limit holds in both directions, since a start time may be negative.
        if (!std::isfinite(s) || std::fabs(s) > kMaxSeconds) {
            Error(field, "lies beyond a hundred hours (" + Number(s) + " s)");
            return std::nullopt;
        }
        return s;
    }

    // One span in two forms: seconds for comparing and placing, and the written numbers for sums
    // at a single rate.
    struct Range {
        double start_s = 0, duration_s = 0;
        // As written: sums and differences at one rate stay exact.
        double start_value = 0, start_rate = 0, duration_value = 0, duration_rate = 0;
    };

    std::optional<Range> TimeRange(const json& v, const std::string& field) {
        if (!Expect(v, field, {"TimeRange.1"}, "a time range")) return std::nullopt;
        const json* start = Member(v, "start_time");
        const json* duration = Member(v, "duration");
        // With both missing, start_time is the one named.
        if (!start || !duration) {
            Error(MemberPath(field, start ? "duration" : "start_time"), "missing");
            return std::nullopt;
        }
        Range r;
        // Both times are read before either result is tested, so that a problem in each is
        // reported in one go.
        std::optional<double> s = Time(*start, MemberPath(field, "start_time"), &r.start_rate, &r.start_value);
        std::optional<double> d = Time(*duration, MemberPath(field, "duration"), &r.duration_rate, &r.duration_value);
        if (!s || !d) return std::nullopt;
        // A duration of zero passes, and so does a negative start.
        if (*d < 0) {
            Error(MemberPath(field, "duration"), "must not be negative, got " + Seconds(*d) + " s");
            return std::nullopt;
        }
        r.start_s = *s;
        r.duration_s = *d;
        return r;
    }

    // source_range of a track or the stack: absent or null for none.
    std::optional<Range> OptionalRange(const json& object, const std::string& field, bool* bad) {
        const json* v = Member(object, "source_range");
        if (!v || v->is_null()) return std::nullopt;
        std::optional<Range> r = TimeRange(*v, MemberPath(field, "source_range"));
        // An absent range and an unreadable one both return nothing; this flag tells them apart.
        // It is set but not cleared here, so the caller starts it at false.
        if (!r) *bad = true;
        return r;
    }

    // Markers and effects that nothing renders.
    void NoteMarkers(const json& object, const std::string& field, const std::string& label) {
        // Markers that are not an array are passed over without a word, since they would not be
        // rendered anyway. An entry with the wrong schema, though, is an error.
        const json* markers = Member(object, "markers");
        if (!markers || !markers->is_array()) return;
        for (size_t i = 0; i < markers->size(); ++i) {
            const json& m = (*markers)[i];
            const std::string f = IndexPath(MemberPath(field, "markers"), i);
            if (!Expect(m, f, {"Marker.1", "Marker.2"}, "a marker")) continue;
            Note("marker", f, Label("marker", m) + " on " + label + " is not rendered: the output carries no markers");
        }
    }

    // Reads the effects of a clip; returns the product of its time warps' scalars.
    double Effects(const json& object, const std::string& field, const std::string& label) {
        // Starts at 1, the clip's own pace. Two warps of 2 and 1.5 multiply to 3.
        double scalar = 1;
        const json* effects = Member(object, "effects");
        if (!effects || effects->is_null()) return scalar;
        if (!effects->is_array()) {
            Error(MemberPath(field, "effects"), "expected an array");
            return scalar;
        }
        for (size_t i = 0; i < effects->size(); ++i) {
            const json& e = (*effects)[i];
            const std::string f = IndexPath(MemberPath(field, "effects"), i);
            // Goes on with the next effect after an error, so that all wrong ones are reported.
            if (!Expect(e, f, {"LinearTimeWarp.1", "FreezeFrame.1", "TimeEffect.1", "Effect.1"}, "an effect")) continue;
            const std::string schema = SchemaOf(e);
            if (schema == "LinearTimeWarp.1") {
                const json* t = Member(e, "time_scalar");
                if (!t || !t->is_number() || !std::isfinite(t->get<double>())) {
                    Error(MemberPath(f, "time_scalar"), "expected a number");
                    continue;
                }
                const double s = t->get<double>();
                // Only positive scalars are multiplied in, so the result keeps its sign and no
                // source span comes out reversed or, through a zero, empty.
                if (s > 0) {
                    scalar *= s;
                } else {
                    // The scalar is part of the key, so freezes and reverse play are told and
                    // counted apart.
                    Note("warp" + Number(s), f,
                         "the time warp of " + label + " (time_scalar " + Number(s) + ", " +
                             (s == 0 ? "a freeze" : "reverse play") + ") is not rendered: the clip plays forwards at its own pace");
                }
                continue;
            }
            // A freeze frame gets a fixed name; otherwise the effect's own name is used, and the
            // schema's name when that is empty. The name is also the note's key, so each kind of
            // effect is told once.
            std::string name = schema == "FreezeFrame.1" ? "freeze frame" : "";
            if (const json* n = Member(e, "effect_name"); name.empty() && n && n->is_string()) name = n->get<std::string>();
            if (name.empty()) name = NameOf(schema);
            Note("effect " + name, f, "the effect \"" + name + "\" on " + label + " is not rendered");
        }
        return scalar;
    }

    // Effects on a track or the stack: none of them is rendered.
    void NoteOuterEffects(const json& object, const std::string& field, const std::string& label) {
        // Also serves gaps. One key covers all of these objects, so the first one found is the one
        // named.
        const json* effects = Member(object, "effects");
        if (!effects || !effects->is_array()) return;
        for (size_t i = 0; i < effects->size(); ++i) {
            const std::string f = IndexPath(MemberPath(field, "effects"), i);
            if (!Expect((*effects)[i], f, {"LinearTimeWarp.1", "FreezeFrame.1", "TimeEffect.1", "Effect.1"}, "an effect")) {
                continue;
            }
            Note("outer effect", f, "the effects of " + label + " are not rendered (only a clip's time warp is)");
        }
    }

    // An object counts as enabled when the member is absent or not a boolean; only an explicit
    // false turns it off.
    static bool Enabled(const json& object) {
        auto it = object.find("enabled");
        return it == object.end() || !it->is_boolean() || it->get<bool>();
    }

    bool CheckFile(const fs::path& path, const std::string& field, const std::string& label) {
        // The call that takes an error code does not throw, so a file system failure becomes a
        // reported problem like the others.
        std::error_code ec;
        const fs::file_status st = fs::status(path, ec);
        if (ec || !fs::exists(st)) {
            Error(field, label + ": no such media file: " + path.string());
        } else if (fs::is_directory(st)) {
            // Needs its own test, because a folder exists and would otherwise go on to the attempt
            // to open it.
            Error(field, label + ": is a folder, not a media file: " + path.string());
        } else if (std::ifstream probe(path, std::ios::binary); !probe) {
            // Opens the file, as its status does not tell whether this process may read it. The
            // stream closes again when the chain of tests ends.
            Error(field, label + ": the media file cannot be read: " + path.string());
        } else {
            return true;
        }
        return false;
    }

    std::optional<Placed> ReadClip(const json& clip, const std::string& field, double position_s,
                                   std::optional<Range>* length);
    std::optional<Track> ReadTrack(const json& track, const std::string& field);
    void MakeAudio(const std::vector<Track>& tracks, TimelineFile& t);
    const Track* MakeVideo(const std::vector<Track>& tracks, TimelineFile& t);

    JsonLines lines_;
    fs::path base_;
    const MediaQuery& query_;
    std::vector<Problem> errors_;
    std::map<std::string, std::pair<Problem, int>> notes_;
    std::vector<std::string> note_order_;
};

// Reads one clip at `position_s` of its track. Sets `length` to the range it
// uses, whose duration it takes in the track, whenever that is known, also
// for a clip that plays nothing (disabled, a generator); returns the clip
// when it plays media.
std::optional<Placed> Reader::ReadClip(const json& clip, const std::string& field, double position_s,
                                       std::optional<Range>* length) {
    // Works in two halves around the setting of `length`: the reference and the used range first,
    // then everything that decides whether media plays.
    const std::string schema = SchemaOf(clip);
    const std::string label = Label("clip", clip);

    // The media reference: Clip.2 keeps several by key, Clip.1 one.
    const json* ref = nullptr;
    std::string ref_field;
    const json* refs = Member(clip, "media_references");
    // A Clip.2 without this member falls through to the single reference of a Clip.1.
    if (schema == "Clip.2" && refs && !refs->is_null()) {
        std::string key = "DEFAULT_MEDIA";
        // The key stays at the default when the clip names none.
        if (const json* k = Member(clip, "active_media_reference_key"); k && k->is_string()) key = k->get<std::string>();
        if (!refs->is_object()) {
            Error(MemberPath(field, "media_references"), label + ": expected an object of media references by key");
            return std::nullopt;
        }
        // The chosen key becomes part of the path, so later messages point at the active reference
        // and not at the whole set.
        ref_field = MemberPath(MemberPath(field, "media_references"), key);
        auto it = refs->find(key);
        if (it == refs->end()) {
            Error(MemberPath(field, "active_media_reference_key"),
                  label + ": the active media reference \"" + key + "\" is not among its media_references");
            return std::nullopt;
        }
        ref = &*it;
    } else {
        ref_field = MemberPath(field, "media_reference");
        ref = Member(clip, "media_reference");
    }

    // Its used range, and the origin of the media's own time.
    std::optional<Range> available;
    // A reference of the wrong type is passed over here and reported further down, where its
    // schema is checked.
    if (ref && ref->is_object()) {
        if (const json* a = Member(*ref, "available_range"); a && !a->is_null()) {
            available = TimeRange(*a, MemberPath(ref_field, "available_range"));
            if (!available) return std::nullopt;
        }
    }
    std::optional<Range> used;
    // Without a source_range the clip uses all of the available media, which makes its offset into
    // the source 0.
    if (const json* s = Member(clip, "source_range"); s && !s->is_null()) {
        used = TimeRange(*s, MemberPath(field, "source_range"));
        if (!used) return std::nullopt;
    } else if (available) {
        used = available;
    } else {
        Error(field, label + ": has neither a source_range nor a media reference with an available_range, so its "
                             "length is unknown");
        return std::nullopt;
    }
    *length = used;

    // From here on `length` is set, so whichever way the clip is turned down, its time still
    // counts and the clips after it keep their places.
    const double scalar = Effects(clip, field, label);
    NoteMarkers(clip, field, label);
    // Comes before the checks of the reference, so a disabled clip may lack its media without
    // causing an error.
    if (!Enabled(clip)) {
        Note("disabled clip", field, label + " is disabled: its time stays empty");
        return std::nullopt;
    }
    if (!ref || ref->is_null()) {
        Error(ref_field, label + ": has no media reference");
        return std::nullopt;
    }
    const std::string ref_schema = SchemaOf(*ref);
    // Lets through four kinds, though only the external reference plays. The others are known and
    // get a message of their own below instead of a complaint about the schema.
    if (!Expect(*ref, ref_field,
                {"ExternalReference.1", "MissingReference.1", "GeneratorReference.1", "ImageSequenceReference.1"},
                "a media reference")) {
        return std::nullopt;
    }
    if (ref_schema == "MissingReference.1") {
        Error(ref_field, label + ": its media is missing (a MissingReference.1): relink it in the editor");
        return std::nullopt;
    }
    if (ref_schema == "ImageSequenceReference.1") {
        Error(ref_field, label + ": image sequences are not supported; give a movie or a single picture file");
        return std::nullopt;
    }
    if (ref_schema == "GeneratorReference.1") {
        std::string kind;
        if (const json* g = Member(*ref, "generator_kind"); g && g->is_string()) kind = " (" + g->get<std::string>() + ")";
        // A note and not an error: the generator's time stays empty and the rest of the timeline
        // can be rendered.
        Note("generator", ref_field, "the generator" + kind + " of " + label + " is not rendered: its time stays empty");
        return std::nullopt;
    }
    const json* url = Member(*ref, "target_url");
    const std::string url_field = MemberPath(ref_field, "target_url");
    if (!url || !url->is_string()) {
        Error(url_field, label + ": expected the media's location as a string");
        return std::nullopt;
    }
    Placed p;
    p.field = field;
    p.label = label;
    p.url = url->get<std::string>();
    std::string why;
    if (!TargetPath(p.url, base_, &p.path, &why)) {
        Error(url_field, label + ": " + why);
        return std::nullopt;
    }
    // The scheme is compared without regard to case. The size test comes first, because five
    // characters are read. Plain paths keep the form they were written in.
    if (p.url.size() >= 5 && std::equal(p.url.begin(), p.url.begin() + 5, "file:", [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; })) {
        // Shown by the plan: relative to the .otio file when it lies beside it.
        std::error_code ec;
        // An empty base stands for the current folder, as it does for a document given as
        // "edit.otio".
        const fs::path folder = fs::absolute(base_.empty() ? fs::path(".") : base_, ec).lexically_normal();
        // A file at /media/a/b.mov beside /media/a/edit.otio shows as "b.mov". A path that would
        // have to climb out with ".." is shown in full instead.
        const fs::path rel = p.path.lexically_normal().lexically_relative(folder);
        p.url = !ec && !rel.empty() && *rel.begin() != ".." ? rel.string() : p.path.string();
    }
    p.url_field = url_field;

    p.start_s = position_s;
    p.duration_s = used->duration_s;
    // Kept for still pictures, which have no frame rate: MakeVideo may take the output's rate from
    // here.
    p.edit_rate = used->duration_rate;
    p.scalar = scalar;
    // source_range lies in the media's time, which starts at its available_range (a time code, often).
    if (available && available->start_rate == used->start_rate) {
        // Subtracts the written numbers and divides once. A start of 86424 with an available start
        // of 86400, both at 24, gives exactly 1 s.
        p.trim_from_s = (used->start_value - available->start_value) / used->start_rate;
    } else {
        // With differing rates only seconds can be compared. Without an available_range the media
        // is taken to start at 0.
        p.trim_from_s = used->start_s - (available ? available->start_s : 0.0);
    }
    if (p.trim_from_s < 0) {
        // Less than the tolerance is a rounding error and becomes 0; anything more means that the
        // clip asks for source before its beginning.
        if (p.trim_from_s < -kTimeEpsilon_s) {
            Error(MemberPath(field, "source_range"),
                  label + ": starts " + Seconds(-p.trim_from_s) + " s before its media's available_range");
            return std::nullopt;
        }
        p.trim_from_s = 0;
    }
    // Each time passed the limit by itself, but the offset and the warped length together may
    // still exceed it.
    if (p.trim_from_s + p.duration_s * p.scalar > kMaxSeconds) {
        Error(MemberPath(field, "source_range"), label + ": uses media beyond a hundred hours");
        return std::nullopt;
    }
    return p;
}

// Places the items one after another and then applies the track's own range. Gives up on the track
// when an item's length is unknown, since the place of everything after it depends on that length.
std::optional<Track> Reader::ReadTrack(const json& track, const std::string& field) {
    Track t;
    t.field = field;
    t.label = Label("track", track);
    const json* kind = Member(track, "kind");
    t.kind = kind && kind->is_string() ? kind->get<std::string>() : "";
    const json* children = Member(track, "children");
    if (!children || !children->is_array()) {
        Error(MemberPath(field, "children"), t.label + ": expected an array of clips, gaps and transitions");
        return std::nullopt;
    }
    // Tested only after the items, so that an unreadable range does not hide the problems of the
    // clips.
    bool bad = false;
    const std::optional<Range> window = OptionalRange(track, field, &bad);
    Clock position;
    for (size_t i = 0; i < children->size(); ++i) {
        const json& item = (*children)[i];
        const std::string f = IndexPath(MemberPath(field, "children"), i);
        const std::string schema = SchemaOf(item);
        if (schema == "Stack.1" || schema == "Track.1") {
            Error(f, "nested " + std::string(schema == "Stack.1" ? "stacks are" : "tracks are") + " not supported: " +
                         Label(schema == "Stack.1" ? "stack" : "track", item) + " in " + t.label +
                         "; flatten it in the editor before exporting");
            return std::nullopt;  // the items after it have no known place
        }
        // An unknown item has no length to count, so the track ends here too.
        if (!Expect(item, f, {"Clip.1", "Clip.2", "Gap.1", "Transition.1"}, "a clip, a gap or a transition")) {
            return std::nullopt;
        }
        if (schema == "Transition.1") {
            // A transition overlaps its neighbours and takes no time of its own.
            std::string type;
            if (const json* tt = Member(item, "transition_type"); tt && tt->is_string()) type = " (" + tt->get<std::string>() + ")";
            Note("transition", f, Label("transition", item) + type + " in " + t.label + " is rendered as a cut");
            continue;
        }
        std::optional<Range> length;
        if (schema == "Gap.1") {
            // Only the duration of this range counts for a gap; its start is read and checked but
            // has no effect.
            const json* s = Member(item, "source_range");
            if (!s || s->is_null()) {
                Error(f, Label("gap", item) + ": has no source_range, so its length is unknown");
                return std::nullopt;
            }
            length = TimeRange(*s, MemberPath(f, "source_range"));
            if (!length) return std::nullopt;
            NoteMarkers(item, f, Label("gap", item));
            NoteOuterEffects(item, f, Label("gap", item));
        } else {
            // Takes the position before this item's own time is added, which is the clip's start.
            std::optional<Placed> clip = ReadClip(item, f, position.Seconds(), &length);
            // The position does not advance here, so the clips after it get places that are too
            // early. An error has been recorded in that case, so these places do not reach the
            // result.
            if (!length) continue;  // reported; the clips after it are still checked
            if (clip) t.clips.push_back(std::move(*clip));
        }
        // Passes on the numbers as written rather than seconds, which keeps the sum exact.
        position.Add(length->duration_value, length->duration_rate);
        // Many items, each within the limit, can exceed it together.
        if (position.Seconds() > kMaxSeconds) {
            Error(f, t.label + " lasts beyond a hundred hours");
            return std::nullopt;
        }
    }
    t.duration_s = position.Seconds();
    if (window) {
        // Comes after the loop, because the window is given in the track's time and all clips must
        // have their place in it first.
        Window(t.clips, window->start_s, window->start_s + window->duration_s);
        // With 10 s of items, a window from 2 s lasting 5 s gives 5, and one lasting 12 s gives 8.
        // The upper bound cannot lie below 0, as TimeRange refuses negative durations.
        t.duration_s = std::clamp(t.duration_s - window->start_s, 0.0, window->duration_s);
    }
    if (bad) return std::nullopt;
    NoteMarkers(track, field, t.label);
    NoteOuterEffects(track, field, t.label);
    return t;
}

// Puts the clips of all Audio tracks into one section. They need no tracks there, since each
// carries its own times.
void Reader::MakeAudio(const std::vector<Track>& tracks, TimelineFile& t) {
    AudioSection a;  // rate and channels 0: from the first clip
    for (const Track& track : tracks) {
        if (track.kind != "Audio") continue;
        for (const Placed& c : track.clips) {
            // Goes on after a missing file, so that all of them are reported in one run.
            if (!CheckFile(c.path, c.url_field, c.label)) continue;
            if (c.duration_s < kShortestAudio_s) {
                Note("short audio", c.field, c.label + " lasts less than a millisecond and is not rendered");
                continue;
            }
            AudioClipEntry e = EntryFor<AudioClipEntry>(c);
            e.params.Volum = 100;
            a.clips.push_back(std::move(e));
        }
    }
    // Without a clip left, `t` gets no audio section at all.
    if (!a.clips.empty()) {
        a.line = LineOf(a.clips.front().field);
        t.audio = std::move(a);
    }
}

// Returns the track shown, or null.
const Track* Reader::MakeVideo(const std::vector<Track>& tracks, TimelineFile& t) {
    // The topmost video track that shows anything: later children of a stack lie on top.
    const Track* top = nullptr;
    // The last match wins. The pointer leads into `tracks`, which must not be resized while the
    // result is in use.
    for (const Track& track : tracks) {
        if (track.kind == "Video" && !track.clips.empty()) top = &track;
    }
    if (!top) return nullptr;
    for (const Track& track : tracks) {
        // The key contains the track's path, so each hidden track gets its own note.
        if (track.kind == "Video" && !track.clips.empty() && &track != top) {
            Note("video track " + track.field, track.field,
                 track.label + " is not rendered: the video timeline shows one track, the topmost (" + top->label + ")");
        }
    }
    bool files = true;
    // The check stands before `files` in the condition; the other way round, the first missing
    // file would keep the rest from being checked.
    for (const Placed& c : top->clips) files = CheckFile(c.path, c.url_field, c.label) && files;
    if (!files) return nullptr;
    // Clips stand in the order of the track, so this is the earliest one. Its picture size becomes
    // the output's.
    const Placed& first = top->clips.front();
    const MediaFacts facts = query_(first.path, 0);
    const MediaInfoCopy record(facts);
    const StreamInfo* first_stream = FirstStream(record.get(), StreamKind::kVideo);
    if (first_stream == nullptr) {
        Error(first.field, first.label + ": no video stream in " + first.path.string() +
                               " (the output's size and frame rate come from the first video clip)");
        return nullptr;
    }
    const VideoInfo& info = first_stream->Video;
    // The largest side is still allowed: 16384 passes and 16385 does not.
    if (info.Width < 1 || info.Height < 1 || info.Width > kMaxPictureSide || info.Height > kMaxPictureSide) {
        Error(first.field, first.label + ": its picture size " + std::to_string(info.Width) + "x" +
                               std::to_string(info.Height) + " cannot be the output's");
        return nullptr;
    }
    // A still picture has no rate of its own: the edit's rate, as written, serves.
    const bool still = (info.CapsFlag & kCapsStillImage) != 0 && first.edit_rate > 0 && first.edit_rate <= kMaxFrameRate;
    // Needed below to tell whether a warped clip has its frame rate converted; the section itself
    // gets a rate only from a still picture.
    const double output_rate = still ? first.edit_rate : CountedFrameRate(info.FrameRate);

    VideoSection v;
    v.line = LineOf(top->field);
    v.width = info.Width;
    v.height = info.Height;
    v.format.Width = v.width;
    v.format.Height = v.height;
    if (still) {
        v.frame_rate = FrameRateOf(first.edit_rate);
        v.format.FrameRate = v.frame_rate.Value();
    } else {
        v.format.FrameRate = 0;  // from the first clip, as the timeline completes it
    }
    double end_s = 0;
    for (const Placed& c : top->clips) {
        // A gap before the first clip is not told, since there is no earlier picture to hold. The
        // tolerance keeps rounding errors from passing for gaps.
        if (c.start_s > end_s + kTimeEpsilon_s && end_s > 0) {
            Note("video gap", top->field,
                 "the gap at " + Seconds(end_s) + "-" + Seconds(c.start_s) + " s in " + top->label +
                     " shows the last picture of the clip before it, not black: the video timeline holds a clip "
                     "through a gap");
        }
        // Updated after the test above, which compares with the end of the previous clip.
        end_s = c.start_s + c.duration_s;
        VideoClipEntry e = EntryFor<VideoClipEntry>(c);
        e.params.ResizeOptionB = *FitWords().Find("fit");  // other sizes keep their shape, as in an editor
        // The media is queried again only for clips that are warped, and each with its own file,
        // since its rate may differ from the first clip's.
        if (std::fabs(c.scalar - 1.0) >= kTimeEpsilon_s) {
            // The video clip changes its pace only when it converts the frame rate.
            const MediaFacts f = query_(c.path, 0);
            const MediaInfoCopy clip_record(f);
            const StreamInfo* s =
                SelectStream(clip_record.get(), StreamKind::kVideo, e.params.ProgramID, e.params.Track);
            // A file without a video stream counts as rate 0 rather than as an error here.
            const double rate = s != nullptr ? CountedFrameRate(s->Video.FrameRate) : 0.0;
            // Only tells of the loss. The entry keeps its longer or shorter trim either way, and
            // the note is given just when both rates are usable and no conversion takes place.
            if (IsUsableRate(rate) && IsUsableRate(output_rate) && !ConvertsFrameRate(rate, output_rate)) {
                Note("video warp", c.field,
                     "the time warp (x" + Number(c.scalar) + ") of " + c.label +
                         " is not rendered on video: its source has the output's frame rate, so the video "
                         "timeline plays it at its own pace for the clip's length (its audio is stretched)");
            }
        }
        v.clips.push_back(std::move(e));
    }
    // Set last, so that a return on a problem leaves `t` without a half-filled video section.
    t.video = std::move(v);
    return top;
}

// Reads top down and stops early only when the levels below cannot be found. Tracks are cut to the
// stack's range before any entries are made, as those take over the final times. With errors
// recorded, the result is incomplete and must not be used.
OtioTimeline Reader::Read(const json& root, const fs::path& file) {
    OtioTimeline out;
    out.timeline.file = file;
    // Handled apart because its schema is a known one; Expect would say only that it does not
    // belong here, not what to export.
    if (SchemaOf(root) == "SerializableCollection.1") {
        Error("", "a SerializableCollection.1 of several objects; export the one Timeline.1 to render");
        return out;
    }
    if (!Expect(root, "", {"Timeline.1"}, "a timeline")) return out;

    if (const json* g = Member(root, "global_start_time"); g && !g->is_null()) {
        double rate = 0;
        // A bad start time is recorded as an error, but the tracks are read all the same.
        if (std::optional<double> s = Time(*g, "global_start_time", &rate)) {
            out.global_start_s = *s;
            out.global_start_rate = rate;
            // A start of 0 needs no note. 86400 at 24 gives 3600 s, which is told but does not
            // shift any clip.
            if (std::fabs(*s) >= kTimeEpsilon_s) {
                Note("global start", "global_start_time",
                     "the timeline's first frame is labelled " + Number((*g)["value"].get<double>()) + " at " +
                         Number(rate) + "/s (" + Seconds(*s) + " s); it is output time 0, and the output carries "
                         "no time code");
            }
        }
    }
    const json* stack = Member(root, "tracks");
    if (!stack) {
        Error("tracks", "missing (the timeline's Stack.1 of tracks)");
        return out;
    }
    if (!Expect(*stack, "tracks", {"Stack.1"}, "the timeline's stack of tracks")) return out;
    const json* children = Member(*stack, "children");
    if (!children || !children->is_array()) {
        Error("tracks.children", "expected an array of tracks");
        return out;
    }
    // Like a track's range, this one is tested only once the tracks have been read and their
    // problems reported.
    bool bad = false;
    const std::optional<Range> window = OptionalRange(*stack, "tracks", &bad);
    NoteMarkers(*stack, "tracks", "the timeline's stack");
    NoteOuterEffects(*stack, "tracks", "the timeline's stack");

    std::vector<Track> tracks;
    for (size_t i = 0; i < children->size(); ++i) {
        const json& track = (*children)[i];
        const std::string f = IndexPath("tracks.children", i);
        // Tracks of a stack start together at 0, so one that is turned down does not affect the
        // places of the others; hence the loop goes on.
        if (SchemaOf(track) == "Stack.1") {
            Error(f, "nested stacks are not supported: " + Label("stack", track) +
                         " in the timeline's stack; flatten it in the editor before exporting");
            continue;
        }
        if (!Expect(track, f, {"Track.1"}, "a track")) continue;
        // Tracks that nothing renders are not read, so that their media need not exist.
        const json* kind = Member(track, "kind");
        const std::string k = kind && kind->is_string() ? kind->get<std::string>() : "";
        if (!Enabled(track)) {
            Note("disabled track " + f, f, Label("track", track) + " is disabled and not rendered");
            continue;
        }
        if (k != "Video" && k != "Audio") {
            Note("kind " + f, f, Label("track", track) + " of kind \"" + k + "\" is not rendered (only Video and Audio are)");
            continue;
        }
        std::optional<Track> t = ReadTrack(track, f);
        // ReadTrack has recorded the reason already.
        if (!t) continue;
        tracks.push_back(std::move(*t));
    }
    if (bad) return out;
    if (window) {
        for (Track& t : tracks) {
            // The clips have been through their track's own window and start from 0 again, which
            // is the stack's time. A clip cut away here can leave a track empty, and MakeVideo
            // then passes over it.
            Window(t.clips, window->start_s, window->start_s + window->duration_s);
            t.duration_s = std::clamp(t.duration_s - window->start_s, 0.0, window->duration_s);
        }
    }

    // Also after problems in some tracks: the media of the others are checked too.
    MakeAudio(tracks, out.timeline);
    // Points into `tracks` and is compared by address below, so the vector must stay as it is
    // until then.
    const Track* shown = MakeVideo(tracks, out.timeline);
    // Comes before the test for an empty timeline, which would otherwise add a second message when
    // clips were dropped because of errors.
    if (!errors_.empty()) return out;
    if (!out.timeline.HasAudio() && !out.timeline.HasVideo()) {
        Error("tracks", "the timeline has no clip to render in a Video or Audio track");
        return out;
    }
    // What is rendered ends with its last clip; a gap at the end of the timeline is lost.
    double length_s = 0, last_end_s = 0;
    for (const Track& t : tracks) {
        // All audio tracks count but only the one video track shown, so a hidden track's length
        // causes no note.
        const bool rendered = t.kind == "Audio" || &t == shown;
        if (!rendered) continue;
        length_s = std::max(length_s, t.duration_s);
        for (const Placed& c : t.clips) last_end_s = std::max(last_end_s, c.start_s + c.duration_s);
    }
    // A track of 10 s whose last clip ends at 8 s is told here; the difference of 2 s is not
    // rendered.
    if (length_s - last_end_s >= kTimeEpsilon_s) {
        Note("tail", "tracks",
             "the timeline lasts " + Seconds(length_s) + " s but its last clip ends at " + Seconds(last_end_s) +
                 " s: the gap at its end is not rendered");
    }
    return out;
}

}  // namespace

// Goes by the extension alone, without regard to case: "edit.OTIO" passes. The file need not
// exist.
bool IsOtioPath(const fs::path& file) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".otio";
}

// Decides between a path as written and a file: URL, and brings both to `resolve`. `path` is set
// only when the result is true.
bool TargetPath(const std::string& url, const fs::path& base, fs::path* path, std::string* why) {
    auto resolve = [&](const std::string& p) {
        fs::path given(p);
        *path = given.is_absolute() || base.empty() ? given : base / given;
    };
    if (url.empty()) {
        *why = "the media's target_url is empty";
        return false;
    }
    // A scheme is a letter, then letters, digits, + - or ., then a colon; one
    // letter alone is a drive.
    size_t colon = url.find(':');
    // The letter before a drive's colon stands alone, so "D:/a.mov" has its colon at 1 and counts
    // as a path.
    bool has_scheme = colon != std::string::npos && colon >= 2 && std::isalpha(static_cast<unsigned char>(url[0]));
    for (size_t i = 1; has_scheme && i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        has_scheme = std::isalnum(c) || c == '+' || c == '-' || c == '.';
    }
    if (!has_scheme) {
        // No decoding on this way: "100%25.mov" without a scheme names a file with just these
        // characters.
        resolve(url);
        return true;
    }
    std::string scheme = url.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme != "file") {
        *why = "the media is at a " + scheme + ": URL; tavlo reads local files only (file: URLs and paths)";
        return false;
    }
    std::string rest = url.substr(colon + 1);
    // "///a/b%20c.mov" has its slash at 2, so the host is empty and "/a/b%20c.mov" remains. With
    // one slash after the scheme there is no host to take off.
    if (rest.compare(0, 2, "//") == 0) {
        const size_t slash = rest.find('/', 2);
        std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
        std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
        // An empty host and "localhost" both mean this machine. The host was put in lower case
        // above, so "LOCALHOST" passes too.
        if (!host.empty() && host != "localhost") {
            *why = "the file URL names another host (" + host + "); tavlo reads local files only";
            return false;
        }
        rest = slash == std::string::npos ? std::string() : rest.substr(slash);
    }
    std::string decoded;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            decoded += rest[i];
            continue;
        }
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        // The bounds are tested before each digit is read, so an escape at the very end gives -1
        // and is refused as malformed.
        const int hi = i + 1 < rest.size() ? hex(rest[i + 1]) : -1;
        const int lo = i + 2 < rest.size() ? hex(rest[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
            *why = "the file URL has a malformed percent-escape at \"" + rest.substr(i, 3) + "\"";
            return false;
        }
        // A NUL byte would end the name early wherever it is handed on as a C string.
        if (hi == 0 && lo == 0) {
            *why = "the file URL escapes a NUL byte (%00)";
            return false;
        }
        // "%20" gives 2 * 16 + 0 = 32, a space. UTF-8 characters come through byte by byte.
        decoded += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // Reached by "file:" alone and by a host with nothing after it.
    if (decoded.empty()) {
        *why = "the file URL names no file";
        return false;
    }
    resolve(decoded);
    return true;
}

// Throws InvalidTimeline either with the one syntax error or with all errors of the reading;
// otherwise the timeline comes back with its notes. The media is asked about only through `query`,
// though CheckFile looks at the files themselves.
OtioTimeline ParseOtio(std::string_view text, const fs::path& file, const MediaQuery& query) {
    json root;
    if (JsonTextError error; !ParseJsonText(text, &root, &error)) {
        throw InvalidTimeline(file.string(), {{error.line, "", error.message}});
    }
    // Gets the text besides the parsed document, because the parsed values do not know their
    // lines.
    Reader reader(text, file, query);
    OtioTimeline out = reader.Read(root, file);
    // Tested before the result is used, since Read returns what it has even after errors.
    if (!reader.errors().empty()) throw InvalidTimeline(file.string(), std::move(reader.errors()));
    out.notes = reader.Notes();
    return out;
}

// Reads the file from disk, asks the real media for its facts and prints the notes to stderr, so
// that they stay out of the standard output.
TimelineFile LoadOtio(const fs::path& file) {
    OtioTimeline t = ParseOtio(ReadTimelineText(file), file, QueryMediaInfo);
    for (Problem& note : t.notes) note.message = "note: " + note.message;
    // The exception type is built only for its formatting and is not thrown; notes do not stop the
    // loading.
    if (!t.notes.empty()) std::fputs(InvalidTimeline(file.string(), t.notes).Describe().c_str(), stderr);
    // A member of a local object is not moved by itself on return, so without the explicit move
    // the timeline would be copied.
    return std::move(t.timeline);
}

}  // namespace tavlo::cli
