/*
 * Turns OpenTimelineIO text into a timeline with audio and video sections. ParseOtio quotes the
 * bare literals, parses the JSON and hands it to a Reader used for that one document. When the
 * hash of the placement still equals the one kept in the metadata, Restore rebuilds the sections
 * from the records; otherwise ReadStack and ReadTrack lay out pieces in seconds, and MakeAudio and
 * MakeVideo turn them into entries. Problems gather in the reader as errors, which end in one
 * exception, or as notes, which go out with the result. Missing media are gathered too and
 * reported last.
 */
#include "compose/otio_reader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/rounding.h"
#include "compose/input_checks.h"
#include "compose/json_lines.h"
#include "compose/media_relink.h"
#include "compose/number_text.h"
#include "compose/otio_bundle.h"
#include "compose/otio_document.h"
#include "compose/otio_flatten.h"
#include "compose/otio_generator.h"
#include "compose/otio_literals.h"
#include "compose/otio_media.h"
#include "compose/otio_schema.h"
#include "compose/otio_settings.h"
#include "compose/otio_transitions.h"
#include "compose/otio_url.h"
#include "compose/scratch_folder.h"
#include "compose/words.h"
#include "media/caps_flag.h"
#include "media/media_info.h"
#include "placement/clip_timing.h"

namespace tavlo::compose {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr double kTimeEpsilon_s = 1e-6;            // the library's zero test
constexpr double kShortestAudio_s = 0.001;         // the audio timeline refuses shorter clips
constexpr int64_t kMaxSequencePictures = 1000000;  // a clip's run of stills
constexpr int32_t kNoMediaWidth = 1920;            // a picture of black when no video clip has media
constexpr int32_t kNoMediaHeight = 1080;

std::string Number(double x) {
    std::ostringstream s;
    s << x;
    return s.str();
}

// A number's text, and the bare words OpenTimelineIO writes for the others.
std::string LiteralText(const json& v) { return IsOtioLiteral(v) ? v.get<std::string>() : v.dump(); }

std::string NumberExpected(const json* v) {
    return v && IsOtioLiteral(*v) ? "expected a finite number, got " + v->get<std::string>() : "expected a number";
}

// Why the media at `path` is not there, `why` being what is wrong with the file.
std::string MissingMediaText(const std::string& path, const std::optional<std::string>& why) {
    // A Windows path is ruled out before the scheme is looked at, because its drive letter and
    // colon can pass for one. With no reason given, the file is reported as absent.
    if (!IsWindowsPath(path) && !UrlScheme(path).empty())
        return "the media is at a URL, which tavlo does not fetch (relink it with --media-map URL-PREFIX=DIR)";
    return !why || *why == "no such file" ? std::string("no such media file") : *why;
}

// A clip whose media_reference is null or absent: OpenTimelineIO reads a MissingReference.
const json& NoReference() {
    // Static, so that the pointer ReadClip keeps to it stays valid after the call.
    static const json none = {{"OTIO_SCHEMA", "MissingReference.1"}};
    return none;
}

// `clip "A001"`, or `clip` when the object has no name.
std::string Label(const char* kind, const json& object) {
    auto it = object.find("name");
    if (it != object.end() && it->is_string() && !it->get<std::string>().empty()) {
        return std::string(kind) + " \"" + it->get<std::string>() + "\"";
    }
    return kind;
}

using Placed = OtioPiece;

// One track as read, before its pieces go into an audio or video section. Times of its clips and
// transitions count in seconds from the track's own start, or from the start of its source_range
// once that has been applied. `field` is the JSON path used to find a line for messages, `label`
// the name shown in them. duration_s may exceed the end of the last clip, since gaps and disabled
// clips take time without adding a piece.
struct Track {
    std::string field;
    std::string label;
    std::string kind;
    double duration_s = 0;      // the sum of its items, within its source_range
    std::vector<Placed> clips;  // in time order; a video track's do not overlap
    std::vector<OtioTransition> transitions;
    int32_t level = 100;  // metadata.tavlo: a video track's opacity, an audio track's volume
};

// What a stack holds: its tracks in painter order (bottom first), within its
// source_range, and its length (that range's, or its longest track's).
struct StackContent {
    std::vector<Track> tracks;
    double duration_s = 0;
};

// A position in a track: the durations before it, summed per rate, so that
// items written at one rate (24000/1001 included) add up exactly.
class Clock {
  public:
    // At 24000/1001 pictures a second, ten items of 100 sum to 1000 in one bucket and are divided
    // once, where ten separate quotients would each round. Rates come from Time, which refuses
    // anything not above 0, or are the 1.0 that nested items use, so the division in Seconds is
    // defined.
    void Add(double value, double rate) { values_[rate] += value; }
    double Seconds() const {
        double s = 0;
        for (const auto& [rate, value] : values_) s += value / rate;
        return s;
    }

  private:
    std::map<double, double> values_;
};

const std::vector<std::string> kEffectSchemas = {"LinearTimeWarp.1", "FreezeFrame.1", "TimeEffect.1", "Effect.1"};

bool IsTrackSchema(const std::string& schema) { return schema == "Track.1" || schema == "Sequence.1"; }

// Reads one document and is then spent: the votes, the media already looked up, the missing files,
// errors and notes all build up over the run. An Error does not stop the reading, so that one run
// tells as many problems as it can; each caller decides whether what it has is enough to go on.
// `text` must be the very text that `root` was parsed from, or the line numbers in messages point
// elsewhere. Missing files become errors only when ReportMissing runs, so it has to follow the
// last FindMedia.
class Reader {
  public:
    Reader(std::string_view text, const fs::path& file, const MediaQuery& query, MediaFinder& finder,
           ScratchFolder& scratch)
        : lines_(text), base_(file.parent_path()), query_(query), finder_(finder), scratch_(scratch) {}

    std::vector<Problem>& errors() { return errors_; }

    std::vector<Problem> Notes() const {
        std::vector<Problem> out;
        for (const std::string& key : note_order_) {
            // The count holds only the repeats, so three disabled clips read as the first one's
            // message with " (and 2 more like it)". The order is that of first appearance, which
            // the map alone would lose.
            const auto& [first, more] = notes_.at(key);
            Problem p = first;
            if (more > 0) p.message += " (and " + std::to_string(more) + " more like it)";
            out.push_back(std::move(p));
        }
        return out;
    }

    OtioTimeline Read(const json& root, const fs::path& file);

  private:
    void Error(const std::string& field, std::string message, ProblemHint hint = ProblemHint::kNone) {
        errors_.push_back({lines_.LineOfNearest(field), field, std::move(message), hint});
    }
    // Notes of one kind (`key`) are told once, with the first object and a count.
    void Note(const std::string& key, const std::string& field, std::string message) {
        // The key sets how wide a kind is: all markers share "marker", while "disabled track "
        // followed by the field keeps one note for each track. A repeat only raises the count; its
        // own field and message are dropped.
        auto it = notes_.find(key);
        if (it != notes_.end()) {
            ++it->second.second;
            return;
        }
        notes_.emplace(key, std::make_pair(Problem{lines_.LineOfNearest(field), field, std::move(message)}, 0));
        note_order_.push_back(key);
    }
    // Transitions rendered as cuts, and other notes of otio_transitions.h.
    void Tell(const std::vector<OtioTold>& told) {
        // Messages that begin with "transition" are folded into one note, under the same key
        // ReadTrack uses for those it renders as cuts; any other message groups only with its
        // exact copies.
        for (const auto& [field, message] : told)
            Note(message.find("transition") == 0 ? "transition" : "told " + message, field, message);
    }

    // The timeline file's clip for `c`, with its source and its place on the
    // track (a time warp shows as a trim longer or shorter than the span).
    template <typename Entry>
    Entry EntryFor(const Placed& c) const {
        // The span on the track is scaled to media time for the trim's end: a piece lasting 4 s
        // from trim 1 at scalar 2 runs from 1 to 9 in the media. Opacity, fades and fit are not
        // set here and are left to the caller.
        Entry e;
        e.field = c.field;
        e.line = lines_.LineOfNearest(c.field);
        e.path_text = c.url;
        e.path = c.path;
        e.times.start_s = c.start_s;
        e.times.end_s = c.start_s + c.duration_s;
        e.times.trim_from_s = c.trim_from_s;
        e.times.trim_to_s = c.trim_from_s + c.duration_s * c.scalar;
        return e;
    }

    // A composited piece's place, opacity and fades.
    static void TakeLayout(const Placed& c, VideoClipEntry& e) {
        e.opacity = c.opacity;
        e.x = c.x;
        e.y = c.y;
        e.width = c.width;
        e.height = c.height;
        e.fade_in_s = c.fade_in_s;
        e.fade_out_s = c.fade_out_s;
    }

    // The looks of a document record's `tracks`, their LUTs read again.
    void TrackLooks(const json& records, VideoSection* v) {
        // Record k belongs to track k because TrackRecords made one entry from each record in
        // order. ApplyVideoSettings works on a clip, so a throwaway clip carries the look, which
        // is then moved to the track.
        for (size_t k = 0; k < v->tracks.size() && k < records.size(); ++k) {
            const json* look = Member(records[k], "look");
            if (!look) continue;
            const std::string field = "metadata.tavlo.document.video.tracks[" + std::to_string(k) + "].look";
            VideoClipEntry carrier;
            const std::vector<std::string> skipped = look->is_object() ? ApplyVideoSettings(*look, &carrier)
                                                                       : std::vector<std::string>{"expected an object"};
            for (const std::string& why : skipped) Error(field, why);
            v->tracks[k].look = std::move(carrier.look);
        }
    }

    // The subtitles tracks of a document record's `tracks`, their stills drawn again.
    void SubtitleTracks(const json& records, VideoSection* v) {
        for (size_t k = 0; k < v->tracks.size() && k < records.size(); ++k) {
            const json* sub = Member(records[k], "subtitles");
            if (!sub) continue;
            const std::string field = "metadata.tavlo.document.video.tracks[" + std::to_string(k) + "].subtitles";
            const json* url = sub->is_object() ? Member(*sub, "file") : nullptr;
            if (!url || !url->is_string()) {
                Error(field, "expected an object with the subtitles' \"file\", as tavlo wrote it");
                continue;
            }
            Placed file;
            file.label = "the subtitles of " + v->tracks[k].field;
            // A location that is no file, or a file that cannot be found, leaves this track
            // without subtitles and the loop goes on, so that the other tracks are checked too.
            // The error or the missing file recorded on the way still fails the document at the
            // end.
            if (!MediaPath(file, url->get<std::string>(), MemberPath(field, "file")) || !FindMedia(file)) continue;
            std::vector<TitleProblem> problems;
            SubtitleSource source = ReadSubtitleStyle(Member(*sub, "style"), &problems);
            for (const TitleProblem& p : problems) Error(MemberPath(MemberPath(field, "style"), p.field), p.message);
            source.file = file.path;
            source.path_text = file.url;
            v->tracks[k].subtitles = std::move(source);
        }
        std::vector<Problem> problems;
        MakeSubtitleClips(v, scratch_, &problems);
        for (const Problem& p : problems) Error(p.field, p.message);
    }

    // A GeneratorReference of the kind a title is written as.
    bool IsTitleReference(const json& ref) {
        const json* kind = SchemaOf(ref) == "GeneratorReference.1" ? Member(ref, "generator_kind") : nullptr;
        return kind && kind->is_string() && kind->get<std::string>() == kTitleGeneratorKind;
    }
    // The title of such a reference, each problem of its parameters an error.
    TitleEntry TitleOf(const json& ref, const std::string& ref_field) {
        std::vector<TitleProblem> problems;
        const json* parameters = Member(ref, "parameters");
        TitleEntry title = ReadTitle(parameters ? *parameters : json(), &problems);
        const std::string field = MemberPath(ref_field, "parameters");
        // A problem without a field of its own is placed at the parameters as a whole.
        for (const TitleProblem& p : problems) Error(p.field.empty() ? field : MemberPath(field, p.field), p.message);
        return title;
    }

    // The settings tavlo keeps in a clip's metadata; those it cannot apply are told.
    template <typename Entry, typename Apply>
    void ApplySettings(const Placed& c, Entry& entry, Apply apply) {
        // The settings travel as JSON text in the piece, so each cut or copied piece brings its
        // own; empty text means none. A setting that cannot be applied is only a note, and the
        // clip renders without it.
        if (c.settings.empty()) return;
        for (const std::string& why : apply(json::parse(c.settings), &entry)) {
            Note("setting " + why, c.field, c.label + ": its tavlo setting " + why + "; it is not applied");
        }
    }

    // Checks that `v` is one of `expected` (full schema names) and reports
    // what it is otherwise.
    bool Expect(const json& v, const std::string& field, const std::vector<std::string>& expected,
                const std::string& what) {
        // The schema must match in name and version both: "Clip.3" fails where "Clip.2" is
        // expected. On false the problem is already recorded, so callers just leave. The messages
        // tell apart a value that is no object, an object without a schema and one of the wrong
        // schema, whose name is added to help find it.
        const std::string schema = SchemaOf(v);
        if (std::find(expected.begin(), expected.end(), schema) != expected.end()) return true;
        std::string list;
        for (size_t i = 0; i < expected.size(); ++i) list += (i ? " or " : "") + expected[i];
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

    // A key that holds null gives a pointer to that null, not nullptr, which is why many callers
    // test both. On a value that is no object the lookup finds nothing.
    const json* Member(const json& object, const char* key) {
        auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    }

    std::optional<double> Time(const json& v, const std::string& field, double* rate = nullptr,
                               double* value_out = nullptr) {
        if (!Expect(v, field, {"RationalTime.1"}, "a time")) return std::nullopt;
        const json* value = Member(v, "value");
        const json* r = Member(v, "rate");
        if (!value || !value->is_number() || !std::isfinite(value->get<double>())) {
            Error(MemberPath(field, "value"), NumberExpected(value));
            return std::nullopt;
        }
        // Value 48 at rate 24 gives 2 s. The test guards the division below, and `!(rate > 0)` is
        // written so that a NaN would fail as well. `rate` and `value_out` are set before the
        // limit is checked, so they count only when a time is returned.
        if (!r || !r->is_number() || !std::isfinite(r->get<double>()) || !(r->get<double>() > 0)) {
            Error(MemberPath(field, "rate"),
                  "expected a rate above 0" + (r ? ", got " + LiteralText(*r) : std::string()));
            return std::nullopt;
        }
        if (rate) *rate = r->get<double>();
        if (value_out) *value_out = value->get<double>();
        const double s = value->get<double>() / r->get<double>();
        if (!std::isfinite(s) || std::fabs(s) > kMaxDocumentTime_s) {
            Error(field, "lies beyond a hundred hours (" + Number(s) + " s)");
            return std::nullopt;
        }
        return s;
    }

    struct Range {
        double start_s = 0, duration_s = 0;
        // As written: sums and differences at one rate stay exact.
        double start_value = 0, start_rate = 0, duration_value = 0, duration_rate = 0;
    };

    std::optional<Range> TimeRange(const json& v, const std::string& field) {
        if (!Expect(v, field, {"TimeRange.1"}, "a time range")) return std::nullopt;
        const json* start = Member(v, "start_time");
        const json* duration = Member(v, "duration");
        if (!start || !duration) {
            Error(MemberPath(field, start ? "duration" : "start_time"), "missing");
            return std::nullopt;
        }
        Range r;
        // Both times are read before either is tested, so that problems in each are reported in
        // one run. The values as written are kept beside the seconds because ReadClip subtracts
        // them and Clock adds them at their own rate.
        std::optional<double> s = Time(*start, MemberPath(field, "start_time"), &r.start_rate, &r.start_value);
        std::optional<double> d = Time(*duration, MemberPath(field, "duration"), &r.duration_rate, &r.duration_value);
        if (!s || !d) return std::nullopt;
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
        // An empty result means two things, no range or a bad one, and only `bad` tells them
        // apart. ReadTrack and ReadStack keep reading after a bad range to report what else is
        // wrong, and give up at the end.
        const json* v = Member(object, "source_range");
        if (!v || v->is_null()) return std::nullopt;
        std::optional<Range> r = TimeRange(*v, MemberPath(field, "source_range"));
        if (!r) *bad = true;
        return r;
    }

    // Markers and effects that nothing renders.
    void NoteMarkers(const json& object, const std::string& field, const std::string& label) {
        const json* markers = Member(object, "markers");
        if (!markers || !markers->is_array()) return;
        for (size_t i = 0; i < markers->size(); ++i) {
            const json& m = (*markers)[i];
            const std::string f = IndexPath(MemberPath(field, "markers"), i);
            if (!Expect(m, f, {"Marker.1", "Marker.2", "Marker.3"}, "a marker")) continue;
            Note("marker", f, Label("marker", m) + " on " + label + " is not rendered: the output carries no markers");
        }
    }

    // Reads the effects of a clip; returns the product of its time warps' scalars.
    double Effects(const json& object, const std::string& field, const std::string& label) {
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
            if (!KnownEffect(e, f, label)) continue;
            const std::string schema = SchemaOf(e);
            if (schema == "LinearTimeWarp.1") {
                const json* t = Member(e, "time_scalar");
                if (!t || !t->is_number() || !std::isfinite(t->get<double>())) {
                    Error(MemberPath(f, "time_scalar"), "expected a number");
                    continue;
                }
                // Scalars multiply: warps of 2 and 0.5 on one clip cancel out to 1. A freeze or
                // reverse is told and left out of the product, so only factors above 0 enter it;
                // ReadClip and ImageSequence divide by the scalar and rely on that.
                const double s = t->get<double>();
                if (s > 0) {
                    scalar *= s;
                } else {
                    Note("warp" + Number(s), f,
                         "the time warp of " + label + " (time_scalar " + Number(s) + ", " +
                             (s == 0 ? "a freeze" : "reverse play") +
                             ") is not rendered: the clip plays forwards at its own pace");
                }
                continue;
            }
            std::string name = schema == "FreezeFrame.1" ? "freeze frame" : "";
            if (const json* n = Member(e, "effect_name"); name.empty() && n && n->is_string())
                name = n->get<std::string>();
            if (name.empty()) name = NameOf(schema);
            Note("effect " + name, f, "the effect \"" + name + "\" on " + label + " is not rendered");
        }
        return scalar;
    }

    // Effects are application specific: one of a schema this reader does not
    // know (an editor's own) is told as not rendered, as other effects are.
    bool KnownEffect(const json& e, const std::string& f, const std::string& label) {
        const std::string schema = SchemaOf(e);
        if (std::find(kEffectSchemas.begin(), kEffectSchemas.end(), schema) != kEffectSchemas.end()) return true;
        // An object that is plainly something else, such as a clip among the effects, is an error,
        // whereas a schema that KnownSchemas does not list is taken for an editor's own effect and
        // only noted. A missing schema is an error too.
        if (schema.empty() || KnownSchemas().count(NameOf(schema))) {
            Expect(e, f, kEffectSchemas, "an effect");
        } else {
            Note("effect " + schema, f, "the effect of schema \"" + schema + "\" on " + label + " is not rendered");
        }
        return false;
    }

    // Effects on a track or the stack: none of them is rendered.
    void NoteOuterEffects(const json& object, const std::string& field, const std::string& label) {
        const json* effects = Member(object, "effects");
        if (!effects || !effects->is_array()) return;
        for (size_t i = 0; i < effects->size(); ++i) {
            const std::string f = IndexPath(MemberPath(field, "effects"), i);
            if (!KnownEffect((*effects)[i], f, label)) continue;
            Note("outer effect", f, "the effects of " + label + " are not rendered (only a clip's time warp is)");
        }
    }

    static bool Enabled(const json& object) {
        auto it = object.find("enabled");
        return it == object.end() || !it->is_boolean() || it->get<bool>();
    }

    // Finds the media of `c` (relinked when asked), or records it as missing:
    // each missing file is told once, with the number of clips that use it.
    bool FindMedia(Placed& c) {
        // Keyed by the path the edit names, so the finder runs once for each path however many
        // clips use it. On success the piece's path is replaced with the one found, and its shown
        // name too when a relink led there. MakeAudio and MakeVideo must call this before they use
        // a path.
        auto known = found_.find(c.path.string());
        if (known == found_.end()) {
            const MediaFinder::Found f = finder_.Find(c.path.string(), c.path);
            known = found_.emplace(c.path.string(), f).first;
            if (f.exists && !f.via.empty()) {
                Note("relinked", c.url_field,
                     "media relinked: " + c.path.string() + " is read from " + f.path.string() + " (" + f.via + ")");
            }
        }
        const MediaFinder::Found& f = known->second;
        if (f.exists) {
            if (!f.via.empty()) c.url = f.path.string();
            c.path = f.path;
            return true;
        }
        // Keyed by the path the finder settled on. The first clip lends its field and label to the
        // message and later ones only raise the count. Nothing is reported yet: ReportMissing does
        // that after the sections are made.
        auto [it, added] = missing_.try_emplace(f.path.string());
        if (added) {
            it->second.field = c.url_field;
            it->second.label = c.label;
            missing_order_.push_back(f.path.string());
        }
        ++it->second.clips;
        return false;
    }

    // Sets the path of `p` from its target_url `url`, and the name the plan
    // shows for it; reports a location that is not a file.
    bool MediaPath(Placed& p, const std::string& url, const std::string& url_field) {
        p.url = url;
        std::string why;
        if (!TargetPath(p.url, base_, &p.path, &why)) {
            Error(url_field, p.label + ": " + why);
            return false;
        }
        if (IsWindowsPath(p.path.string())) {
            p.url = p.path.string();
        } else if (p.url.size() >= 5 && std::equal(p.url.begin(), p.url.begin() + 5, "file:", [](char a, char b) {
                       return std::tolower(static_cast<unsigned char>(a)) == b;
                   })) {
            // Shown by the plan: relative to the .otio file when it lies beside it.
            std::error_code ec;
            // With the edit at /work/cut.otio, /work/media/a.mov is shown as media/a.mov, while
            // /other/a.mov would begin with ".." and is shown in full. Only the shown name
            // changes; p.path stays as it is. An error from fs::absolute also falls back to the
            // full path.
            const fs::path folder = fs::absolute(base_.empty() ? fs::path(".") : base_, ec).lexically_normal();
            const fs::path rel = p.path.lexically_normal().lexically_relative(folder);
            p.url = !ec && !rel.empty() && *rel.begin() != ".." ? rel.string() : p.path.string();
        }
        p.url_field = url_field;
        return true;
    }

    // The missing files, each once, where its first clip names it.
    void ReportMissing() {
        for (const std::string& path : missing_order_) {
            const Missing& m = missing_.at(path);
            const std::optional<std::string> why = MediaFileProblem(path);
            const std::string what = MissingMediaText(path, why) + ": " + path;
            std::string uses = m.clips > 1 ? " (used by " + std::to_string(m.clips) + " clips)" : "";
            ProblemHint hint = ProblemHint::kNone;
            // Relinking is suggested only where it was not asked for already, except for Windows
            // paths, which get their own hint in any case.
            if (IsWindowsPath(path) || finder_.Relink().empty()) {
                hint = IsWindowsPath(path) ? ProblemHint::kRelinkWindowsPath : ProblemHint::kRelink;
            }
            Error(m.field, m.label + ": " + what + uses, hint);
        }
    }

    // The rate that most of the video items' durations are written at: the edit's.
    double EditRate() const {
        double best = 0;
        int votes = 0;
        for (double rate : rate_order_) {
            // A rate needs strictly more votes to win, so a tie goes to the rate seen first: items
            // at 24, 25, 25 give 25, but one each of 24 and 25 gives 24. Rates too high for an
            // output are passed over. The result is 0 when nothing voted, and MakeVideo then looks
            // to the media.
            const int n = video_rates_.at(rate);
            if (n > votes && rate > 0 && rate <= kMaxFrameRate) best = rate, votes = n;
        }
        return best;
    }
    void VoteRate(const std::string& kind, double rate) {
        if (kind != "Video" || rate <= 0) return;
        // The old count is tested, so each rate enters the order list once, at its first vote. The
        // list is needed because the map sorts by rate and would lose which came first.
        if (video_rates_[rate]++ == 0) rate_order_.push_back(rate);
    }

    void ReadClip(const json& clip, const std::string& field, const std::string& kind, double position_s,
                  std::optional<Range>* length, std::vector<Placed>* out);
    void ImageSequence(const json& ref, const std::string& ref_field, const std::string& kind, const Placed& clip,
                       double trim_from_s, std::vector<Placed>* out);
    enum class SequenceGaps { kError, kHold, kBlack };
    std::optional<SequenceGaps> MissingFramePolicy(const json& ref, const std::string& ref_field,
                                                   const std::string& label) {
        const json* v = Member(ref, "missing_frame_policy");
        // No policy means "error": ImageSequence then does not look for the files, and a missing
        // picture surfaces later through FindMedia like any other file.
        if (!v || v->is_null() || *v == "error") return SequenceGaps::kError;
        if (*v == "hold") return SequenceGaps::kHold;
        if (*v == "black") return SequenceGaps::kBlack;
        Error(MemberPath(ref_field, "missing_frame_policy"),
              label + ": expected \"error\", \"hold\" or \"black\", got " + v->dump());
        return std::nullopt;
    }
    void Generator(const json& ref, const std::string& ref_field, const std::string& kind, Placed p,
                   std::vector<Placed>* out);
    void NoLocation(const std::string& url_field, const std::string& kind, Placed p, std::vector<Placed>* out);
    std::optional<Track> LoneItem(const json& item, const std::string& field);
    void SilenceFor(const std::vector<const Track*>& audio_tracks, AudioSection& a);
    std::optional<Track> ReadTrack(const json& track, const std::string& field);
    std::optional<StackContent> ReadStack(const json& stack, const std::string& field, const std::string& label);
    void MakeAudio(std::vector<Track>& tracks, TimelineFile& t);
    // The mix's loudness target and true-peak ceiling in the timeline's metadata.
    void MixLoudness(const json& root, TimelineFile& t) {
        const json* m = Member(root, "metadata");
        const json* tavlo = m && m->is_object() ? Member(*m, "tavlo") : nullptr;
        const json* a = tavlo && tavlo->is_object() ? Member(*tavlo, "audio") : nullptr;
        // There is nothing to set without an audio section, so this has to run after the section
        // is made. Both ways of reading call it, the restored one directly and the other through
        // OutputFormat. A value out of range is noted and leaves what the section had.
        if (!a || !a->is_object() || !t.audio) return;
        auto level = [&](const char* key, double min, double max, const char* unit) -> std::optional<double> {
            const json* v = Member(*a, key);
            if (!v) return std::nullopt;
            if (v->is_number() && v->get<double>() >= min && v->get<double>() <= max) return v->get<double>();
            Note(std::string("audio ") + key, "metadata.tavlo.audio",
                 std::string("the mix's ") + key + " " + v->dump() + " in the timeline's metadata is not a number of " +
                     unit + " from " + json(min).dump() + " to " + json(max).dump() + "; it is not applied");
            return std::nullopt;
        };
        if (auto v = level("loudness", kMinLoudness_lufs, kMaxLoudness_lufs, "LUFS")) t.audio->loudness_lufs = *v;
        if (auto v = level("true_peak", kMinTruePeak_dbtp, kMaxTruePeak_dbtp, "dBTP")) t.audio->true_peak_dbtp = *v;
    }
    // The output format tavlo convert keeps in the timeline's metadata, over the reader's choice.
    void OutputFormat(const json& root, TimelineFile& t) {
        const json* m = Member(root, "metadata");
        const json* tv = m && m->is_object() ? Member(*m, "tavlo") : nullptr;
        MixLoudness(root, t);
        const json* o = tv && tv->is_object() ? Member(*tv, "output") : nullptr;
        if (!o || !o->is_object()) return;
        auto integer = [&](const json* section, const char* key, int64_t min, int64_t max, int32_t* to) {
            const json* v = section && section->is_object() ? Member(*section, key) : nullptr;
            if (!v) return;
            // Only JSON integers pass, so 48000.0 is refused with a note, as is a number out of
            // range, and the value the reader chose stays. Sections the edit does not have are not
            // created here, which is why the call comes after MakeAudio and MakeVideo.
            if (v->is_number_integer() && v->get<int64_t>() >= min && v->get<int64_t>() <= max) {
                *to = static_cast<int32_t>(v->get<int64_t>());
            } else {
                Note(std::string("output ") + key, "metadata.tavlo.output",
                     std::string("the output's ") + key + " " + v->dump() +
                         " in the timeline's metadata is not a whole number from " + std::to_string(min) + " to " +
                         std::to_string(max) + "; it is not applied");
            }
        };
        if (t.audio) {
            integer(Member(*o, "audio"), "rate", kMinSampleRate_hz, kMaxSampleRate_hz, &t.audio->rate);
            integer(Member(*o, "audio"), "channels", 1, kMaxChannels, &t.audio->channels);
        }
        if (t.video) {
            integer(Member(*o, "video"), "width", 1, kMaxPictureSidePixels, &t.video->width);
            integer(Member(*o, "video"), "height", 1, kMaxPictureSidePixels, &t.video->height);
        }
    }
    void MakeVideo(std::vector<Track>& tracks, double length_s, TimelineFile& t);
    bool Restore(const json& stack, const json& record, TimelineFile& t);

    struct Missing {
        std::string field, label;
        int clips = 0;
    };

    JsonLines lines_;
    fs::path base_;
    const MediaQuery& query_;
    MediaFinder& finder_;     // borrowed, outlives the reader
    ScratchFolder& scratch_;  // borrowed, the document's
    // Answers of the finder by the path asked for, found or not.
    std::map<std::string, MediaFinder::Found> found_;
    // By the path searched for, with missing_order_ keeping the order in which they are told.
    std::map<std::string, Missing> missing_;
    std::vector<std::string> missing_order_;
    // Votes by rate; rate_order_ holds the same rates in order of first sight, for ties.
    std::map<double, int> video_rates_;
    std::string nest_kind_;  // the kind of the track a nested stack lies in; empty at the top
    std::vector<double> rate_order_;
    std::vector<Problem> errors_;
    // By key: the first problem of its kind, and how many followed it.
    std::map<std::string, std::pair<Problem, int>> notes_;
    std::vector<std::string> note_order_;
};

// Reads one clip at `position_s` of its track. Sets `length` to the range it
// uses, whose duration it takes in the track, whenever that is known, also
// for a clip that plays nothing (disabled, a generator); adds to `out` the
// pieces it shows: its media, and black or silence where it has none.
void Reader::ReadClip(const json& clip, const std::string& field, const std::string& kind, double position_s,
                      std::optional<Range>* length, std::vector<Placed>* out) {
    const std::string schema = SchemaOf(clip);
    const std::string label = Label("clip", clip);

    // The media reference: Clip.2 keeps several by key, Clip.1 one.
    const json* ref = nullptr;
    std::string ref_field;
    const json* refs = Member(clip, "media_references");
    // A Clip.2 whose media_references are absent or null falls through to the single
    // media_reference of the older form, and with neither the clip counts as having none. The key
    // defaults to DEFAULT_MEDIA; a key that names no entry is an error, since choosing another
    // reference would show different media.
    if (schema == "Clip.2" && refs && !refs->is_null()) {
        std::string key = "DEFAULT_MEDIA";
        if (const json* k = Member(clip, "active_media_reference_key"); k && k->is_string())
            key = k->get<std::string>();
        if (!refs->is_object()) {
            Error(MemberPath(field, "media_references"), label + ": expected an object of media references by key");
            return;
        }
        ref_field = MemberPath(MemberPath(field, "media_references"), key);
        auto it = refs->find(key);
        if (it == refs->end()) {
            Error(MemberPath(field, "active_media_reference_key"),
                  label + ": the active media reference \"" + key + "\" is not among its media_references");
            return;
        }
        ref = &*it;
    } else {
        ref_field = MemberPath(field, "media_reference");
        ref = Member(clip, "media_reference");
    }

    // Its used range, and the origin of the media's own time.
    std::optional<Range> available;
    if (ref && ref->is_object()) {
        if (const json* a = Member(*ref, "available_range"); a && !a->is_null()) {
            const std::string af = MemberPath(ref_field, "available_range");
            // Writers give stills an available_range at rate 0: it says nothing.
            auto rate_zero = [&](const char* key) {
                const json* t = a->is_object() ? Member(*a, key) : nullptr;
                const json* r = t && t->is_object() ? Member(*t, "rate") : nullptr;
                return r && r->is_number() && r->get<double>() == 0;
            };
            if (rate_zero("start_time") || rate_zero("duration")) {
                Note("available rate 0", af,
                     label +
                         ": its media's available_range is written at rate 0 (as for a still) "
                         "and is not used");
            } else {
                available = TimeRange(*a, af);
                // `length` is still unset here, which tells ReadTrack that the clip's duration is
                // unknown. The error is already recorded by TimeRange.
                if (!available) return;
            }
        }
    }
    std::optional<Range> used;
    if (const json* s = Member(clip, "source_range"); s && !s->is_null()) {
        used = TimeRange(*s, MemberPath(field, "source_range"));
        if (!used) return;
    } else if (available) {
        // Without a source_range the whole available_range is used, and the trim then comes out as
        // 0, as both ranges start together.
        used = available;
    } else {
        Error(field, label +
                         ": has neither a source_range nor a media reference with an available_range, so its "
                         "length is unknown");
        return;
    }
    *length = used;

    // From here on the clip's time in the track is fixed, so the returns below cost it its picture
    // or sound but not its place. Effects and markers are read before the disabled test, and their
    // problems are reported for disabled clips too.
    const double scalar = Effects(clip, field, label);
    NoteMarkers(clip, field, label);
    if (!Enabled(clip)) {
        Note("disabled clip", field, label + " is disabled: its time stays empty");
        return;
    }
    if (!ref || ref->is_null()) ref = &NoReference();
    const std::string ref_schema = SchemaOf(*ref);
    if (!Expect(*ref, ref_field,
                {"ExternalReference.1", "MissingReference.1", "GeneratorReference.1", "ImageSequenceReference.1"},
                "a media reference")) {
        return;
    }
    Placed p;
    p.field = field;
    p.label = label;
    p.start_s = position_s;
    p.duration_s = used->duration_s;
    p.edit_rate = used->duration_rate;
    p.scalar = scalar;
    if (const json* m = Member(clip, "metadata"); m && m->is_object()) {
        if (auto t = m->find("tavlo"); t != m->end() && t->is_object()) {
            json settings = *t;
            // The record of the original document is not a setting and is taken out; only what is
            // left is kept. An object that held just the record leaves settings empty, and
            // ApplySettings then does nothing.
            settings.erase(kOtioDocumentKey);
            if (!settings.empty()) p.settings = settings.dump();
        }
    }
    if (ref_schema == "MissingReference.1") {
        Note("missing reference", ref_field,
             label + ": its media is missing (a MissingReference.1): " + (kind == "Audio" ? "silence" : "black") +
                 " for its time");
        // `missing` means that no file is to be found or opened for the piece. It still takes part
        // in flattening, so in a flattened edit a missing clip hides the tracks below it with
        // black.
        p.missing = true;
        out->push_back(std::move(p));
        return;
    }
    if (ref_schema == "ImageSequenceReference.1") {
        ImageSequence(*ref, ref_field, kind, p, used->start_s - (available ? available->start_s : 0.0), out);
        return;
    }
    if (ref_schema == "GeneratorReference.1") {
        Generator(*ref, ref_field, kind, std::move(p), out);
        return;
    }
    const json* url = Member(*ref, "target_url");
    const std::string url_field = MemberPath(ref_field, "target_url");
    if (!url || !url->is_string()) {
        Error(url_field, label + ": expected the media's location as a string");
        return;
    }
    const std::string target = url->get<std::string>();
    if (target.empty()) {
        NoLocation(url_field, kind, std::move(p), out);
        return;
    }
    if (!MediaPath(p, target, url_field)) return;

    // source_range lies in the media's time, which starts at its available_range (a time code, often).
    if (available && available->start_rate == used->start_rate) {
        // Time codes make these values large. With both written at one rate, 86424 minus 86400 at
        // 24 is exactly 24 pictures, so 1 s; subtracting two quotients in seconds could leave a
        // rounding remainder. At differing rates seconds are the only common measure.
        p.trim_from_s = (used->start_value - available->start_value) / used->start_rate;
    } else {
        p.trim_from_s = used->start_s - (available ? available->start_s : 0.0);
    }
    if (p.trim_from_s < 0) {
        // No media before the available_range: that part of the clip shows
        // nothing, and the rest shows the media where the edit places it.
        const double lead_s = std::min(p.duration_s, -p.trim_from_s / p.scalar);
        // A start early by less than the epsilon is rounding and is clamped without a note or a
        // black piece.
        if (p.trim_from_s < -kTimeEpsilon_s) {
            Note("before available", MemberPath(field, "source_range"),
                 label + ": its source_range starts " + Seconds(-p.trim_from_s) +
                     " s before its media's available_range; it is clamped: " +
                     (kind == "Audio" ? "silence" : "black") + " for its first " + Seconds(lead_s) + " s");
            Placed lead = p;
            lead.missing = true;
            lead.duration_s = lead_s;
            lead.trim_from_s = 0;
            out->push_back(std::move(lead));
        }
        // The end of the clip stays where it was. With a trim of -2 s at scalar 2 in a 5 s clip,
        // the lead lasts 1 s and the media plays from its beginning for the other 4 s. When the
        // lead takes the whole clip nothing is left to add.
        p.start_s += lead_s;
        p.duration_s -= lead_s;
        p.trim_from_s = 0;
        if (p.duration_s < kTimeEpsilon_s) return;
    }
    if (p.trim_from_s + p.duration_s * p.scalar > kMaxDocumentTime_s) {
        Error(MemberPath(field, "source_range"), label + ": uses media beyond a hundred hours");
        return;
    }
    out->push_back(std::move(p));
}

// An image sequence plays as a run of still pictures, one per 1/rate of its
// media's time. Every name is built from the reference's fields and checked,
// so no pattern ever reaches a demuxer that would read one.
void Reader::ImageSequence(const json& ref, const std::string& ref_field, const std::string& kind, const Placed& clip,
                           double trim_from_s, std::vector<Placed>* out) {
    const std::string label = clip.label;
    if (kind != "Video") {
        Error(ref_field, label + ": an image sequence in a track of kind \"" + kind + "\"");
        return;
    }
    auto text = [&](const char* key) {
        const json* v = Member(ref, key);
        return v && v->is_string() ? v->get<std::string>() : std::string();
    };
    // Absent or null gives the fallback without a note; an empty result means that an error was
    // recorded. The three numbers are all read before they are tested, so that each bad one is
    // reported.
    auto integer = [&](const char* key, int64_t fallback, int64_t lo, int64_t hi) -> std::optional<int64_t> {
        const json* v = Member(ref, key);
        if (!v || v->is_null()) return fallback;
        if (!v->is_number_integer() || v->get<int64_t>() < lo || v->get<int64_t>() > hi) {
            Error(MemberPath(ref_field, key),
                  "expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
            return std::nullopt;
        }
        return v->get<int64_t>();
    };
    const std::string prefix = text("name_prefix"), suffix = text("name_suffix");
    const std::optional<int64_t> first = integer("start_frame", 1, -1000000000, 1000000000);
    const std::optional<int64_t> step = integer("frame_step", 1, 1, 1000000);
    const std::optional<int64_t> padding = integer("frame_zero_padding", 0, 0, 12);
    const json* r = Member(ref, "rate");
    if (!first || !step || !padding) return;
    if (!r || !r->is_number() || !(r->get<double>() > 0) || r->get<double>() > kMaxFrameRate) {
        Error(MemberPath(ref_field, "rate"), label + ": expected the sequence's rate, above 0 and at most " +
                                                 RateText(kMaxFrameRate) + " pictures a second");
        return;
    }
    for (const std::string& part : {prefix, suffix}) {
        if (part.find('/') != std::string::npos || part.find('\\') != std::string::npos ||
            part.find('%') != std::string::npos) {
            Error(ref_field, label + ": name_prefix and name_suffix must be plain names (no /, \\ or %)");
            return;
        }
    }
    const std::optional<SequenceGaps> gaps = MissingFramePolicy(ref, ref_field, label);
    if (!gaps) return;
    fs::path folder;
    std::string why;
    if (text("target_url_base").empty()) {
        folder = base_;  // names beside the edit
    } else if (!TargetPath(text("target_url_base"), base_, &folder, &why)) {
        Error(MemberPath(ref_field, "target_url_base"), label + ": " + why);
        return;
    }
    // Each picture lasts frame_step / rate of the media's time.
    const double rate = r->get<double>() / static_cast<double>(*step);
    const double used_to_s = trim_from_s + clip.duration_s * clip.scalar;
    // `from` is included and `to` is not: a trim of 1 s and 2 s of use at 24 pictures a second
    // give 24 to 72. The epsilon makes both ends forgive rounding, so that 23.9999999 counts as 24
    // and no sliver of a picture is added at either end. A negative trim starts at the first
    // picture.
    const int64_t from = static_cast<int64_t>(std::floor(std::max(0.0, trim_from_s) * rate + kTimeEpsilon_s));
    const int64_t to = static_cast<int64_t>(std::ceil(used_to_s * rate - kTimeEpsilon_s));
    fs::path held;  // the last picture found, for the hold policy
    // Checked before the loop, since each picture becomes a piece of its own.
    if (to - from > kMaxSequencePictures) {
        Error(ref_field,
              label + ": uses more than " + std::to_string(kMaxSequencePictures) + " pictures of its sequence");
        return;
    }
    for (int64_t k = from; k < to; ++k) {
        // With start_frame 1001 and frame_step 2, k = 3 names picture 1007. Padding counts digits
        // only and the sign goes in front afterwards: -5 padded to 4 is "-0005".
        const int64_t n = *first + k * *step;
        std::string number = std::to_string(n < 0 ? -n : n);
        if (number.size() < static_cast<size_t>(*padding))
            number.insert(0, static_cast<size_t>(*padding) - number.size(), '0');
        if (n < 0) number.insert(0, "-");
        Placed p = clip;
        p.url_field = MemberPath(ref_field, "target_url_base");
        p.path = folder / (prefix + number + suffix);
        p.url = p.path.string();
        if (*gaps != SequenceGaps::kError) {
            // A missing picture holds the last one found, or is black.
            if (finder_.Find(p.path.string(), p.path).exists) {
                // Under "hold" a picture missing before any was found is black, as there is
                // nothing yet to hold. The search starts at the first picture used, so one before
                // the trim is not considered.
                held = p.path;
            } else if (*gaps == SequenceGaps::kHold && !held.empty()) {
                p.path = held;
                p.url = held.string();
            } else {
                p.missing = true;
            }
        }
        // The picture's time on the track, within the clip.
        const double a = std::max(clip.start_s, clip.start_s + (k / rate - trim_from_s) / clip.scalar);
        // At 2 pictures a second, a clip at 10 s with trim 0.25 shows its first picture from 10 to
        // 10.25, the part before the trim cut off by the maximum. With a negative trim the first
        // picture starts later than the clip, and the time before it gets no piece.
        const double b = std::min(clip.EndSeconds(), clip.start_s + ((k + 1) / rate - trim_from_s) / clip.scalar);
        if (b - a < kTimeEpsilon_s) continue;
        p.start_s = a;
        p.duration_s = b - a;
        // The span is already in track time and a still has one picture, so the clip's trim and
        // warp are spent and must not be applied again.
        p.trim_from_s = 0;
        p.scalar = 1;
        p.sequence_picture = true;
        out->push_back(std::move(p));
    }
}

// A generator shows its picture on video, opaque as a clip; on audio it is silence.
void Reader::Generator(const json& ref, const std::string& ref_field, const std::string& kind, Placed p,
                       std::vector<Placed>* out) {
    // There is no file to look for, so the piece is marked missing; a title or generator text in
    // it then tells MakeVideo what to draw instead of black. The title's parameters are kept as
    // text, and "null" stands for absent ones so that the field is not empty and the piece is
    // still taken for a title.
    p.missing = true;
    if (kind == "Video" && IsTitleReference(ref)) {
        const json* parameters = Member(ref, "parameters");
        p.title = parameters ? parameters->dump() : "null";
        p.title_field = MemberPath(ref_field, "parameters");
    } else if (kind == "Video") {
        std::string why;
        p.generator = GeneratorFill(ref, &why);
        if (!why.empty()) Note("generator " + why, ref_field, "the generator of " + p.label + ": " + why);
    } else {
        Note("audio generator", ref_field, "the generator of " + p.label + " on an audio track is silence");
    }
    out->push_back(std::move(p));
}

// An ExternalReference that names no location: its media is missing.
void Reader::NoLocation(const std::string& url_field, const std::string& kind, Placed p, std::vector<Placed>* out) {
    Note("no location", url_field,
         p.label + ": its media reference has an empty target_url, so its media is missing: " +
             (kind == "Audio" ? "silence" : "black") + " for its time");
    p.missing = true;
    out->push_back(std::move(p));
}

// An item directly in a stack (OpenTimelineIO allows any): a clip or a gap
// there is a track of one item, of the kind of the track the stack lies in.
std::optional<Track> Reader::LoneItem(const json& item, const std::string& field) {
    const std::string schema = SchemaOf(item);
    const std::string label = Label(schema == "Gap.1" ? "gap" : schema == "Transition.1" ? "transition" : "clip", item);
    if (schema == "Transition.1") {
        Note("lone transition", field, label + " lies directly in a stack, between no clips, and is not rendered");
        return std::nullopt;
    }
    // ReadTrack sets nest_kind_ while it reads a stack nested in it; with it empty there is no
    // track to lend a kind, and the item cannot be placed as picture or sound.
    if (nest_kind_.empty()) {
        Note("lone item", field,
             label +
                 " lies directly in the timeline's stack, outside any track, and is not rendered (only the "
                 "tracks of the timeline's stack have a kind)");
        return std::nullopt;
    }
    Track t;
    t.field = field;
    t.label = label;
    t.kind = nest_kind_;
    std::optional<Range> length;
    if (schema == "Gap.1") {
        const json* s = Member(item, "source_range");
        if (!s || s->is_null()) {
            Error(field, label + ": has no source_range, so its length is unknown");
            return std::nullopt;
        }
        length = TimeRange(*s, MemberPath(field, "source_range"));
    } else {
        // The item starts its own one-clip track, hence position 0; a surrounding track shifts it
        // later.
        ReadClip(item, field, t.kind, 0, &length, &t.clips);
    }
    if (!length) return std::nullopt;
    VoteRate(t.kind, length->duration_rate);
    t.duration_s = length->duration_s;
    for (Placed& c : t.clips) c.track = label;
    return t;
}

// Audio tracks whose clips have no media (missing, generators) are silence
// for the timeline's length: a moment of silence in place of a clip, and the
// output lasts the timeline.
void Reader::SilenceFor(const std::vector<const Track*>& audio_tracks, AudioSection& a) {
    const Track* any = nullptr;
    for (const Track* k : audio_tracks) {
        // A track counts only when it has a piece, so an edit whose audio tracks hold gaps alone
        // gets no audio section at all. The piece found lends the silent clip its field for
        // messages.
        if (!any && !k->clips.empty()) any = k;
    }
    if (!any) return;
    constexpr int32_t kRate = 48000, kChannels = 2;
    AudioClipEntry e;
    e.field = any->clips.front().field;
    e.line = lines_.LineOfNearest(e.field);
    e.path = SilenceSound(scratch_, kRate, kChannels);
    e.path_text = "(silence)";
    e.times.start_s = 0;
    e.times.end_s = kSilenceSound_s;
    e.times.trim_from_s = 0;
    e.times.trim_to_s = kSilenceSound_s;
    a.rate = std::max(a.rate, kRate);
    a.channels = std::max(a.channels, kChannels);
    // The index is taken before the clip is added, so it points at the entry pushed on the next
    // line. The track list is filled only when MakeAudio found crossfades or volumes.
    if (!a.tracks.empty()) a.tracks.front().clips.push_back(a.clips.size());
    a.clips.push_back(std::move(e));
}

// Lays the items end to end and returns their pieces in the track's own time. The clock stands at
// the start of the item being read and moves on only after it, because ReadClip and the
// transitions take their place from it. An empty result means that the track cannot be laid out,
// for an item of unknown length or kind or a bad range, and the error has been recorded by then.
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
    if (SchemaOf(track) == "Sequence.1") Note("sequence", field, t.label + " is an old Sequence.1, read as a Track.1");
    bool bad = false;
    const std::optional<Range> window = OptionalRange(track, field, &bad);
    Clock position;
    for (size_t i = 0; i < children->size(); ++i) {
        const json& item = (*children)[i];
        const std::string f = IndexPath(MemberPath(field, "children"), i);
        const std::string schema = SchemaOf(item);
        if (!Expect(item, f, {"Clip.1", "Clip.2", "Gap.1", "Transition.1", "Stack.1", "Track.1", "Sequence.1"},
                    "a clip, a gap, a transition or a nested stack")) {
            return std::nullopt;  // the items after it have no known place
        }
        if (schema == "Transition.1") {
            // A transition overlaps its neighbours and takes no time of its own.
            std::string why;
            // The clock is at the cut between the two neighbours here, since a transition adds
            // nothing to it. One that cannot be read is a note and not an error, and the clips
            // simply meet at the cut.
            if (auto tr = ReadOtioTransition(item, f, Label("transition", item), t.kind, position.Seconds(), &why)) {
                t.transitions.push_back(std::move(*tr));
            } else {
                Note("transition", f, Label("transition", item) + " in " + t.label + " is rendered as a cut: " + why);
            }
            continue;
        }
        if (schema == "Stack.1" || IsTrackSchema(schema)) {
            // A nested edit: its content of this track's kind, in place over the item's range.
            std::optional<StackContent> inner;
            if (schema == "Stack.1") {
                // The kind is set only while the stack is read and then put back. Stacks nest, and
                // LoneItem takes its kind from this field, so a deeper stack must not leave its
                // own kind behind for items that follow in the outer one.
                const std::string outer = std::exchange(nest_kind_, t.kind);
                inner = ReadStack(item, f, Label("stack", item));
                nest_kind_ = outer;
            } else if (std::optional<Track> sub = ReadTrack(item, f)) {
                const double duration_s = sub->duration_s;
                inner = StackContent{{std::move(*sub)}, duration_s};
            }
            if (!inner) return std::nullopt;
            std::vector<std::vector<Placed>> layers;
            for (Track& sub : inner->tracks) {
                for (const OtioTransition& tr : sub.transitions) {
                    Note("transition", tr.field, tr.label + " inside a nested item is rendered as a cut");
                }
                // A nested track without a kind is taken to be of this track's kind; one of
                // another kind with pieces in it is dropped with a note. Its length still counts,
                // through duration_s below.
                if (sub.kind == t.kind || sub.kind.empty()) {
                    layers.push_back(std::move(sub.clips));
                } else if (!sub.clips.empty()) {
                    Note("nested kind " + sub.field, sub.field,
                         sub.label + " of kind \"" + sub.kind + "\" inside " + t.label + " is not rendered");
                }
            }
            std::vector<Placed> content;
            if (t.kind == "Video") {
                // Pictures hide what lies below, so nested video layers are flattened to pieces
                // that do not overlap, as this track's pieces must not. Sounds all play, so audio
                // layers are only put together and may overlap.
                content = FlattenPainter(layers);
            } else {
                for (auto& layer : layers) content.insert(content.end(), layer.begin(), layer.end());
            }
            // Nested pieces count from the start of their own stack; at position 30 s a piece at 2
            // s moves to 32 s. The clock then grows by the nested length in seconds, at rate 1, as
            // a nested item has no single rate.
            ShiftPieces(content, position.Seconds());
            t.clips.insert(t.clips.end(), content.begin(), content.end());
            position.Add(inner->duration_s, 1.0);
            continue;
        }
        std::optional<Range> length;
        if (schema == "Gap.1") {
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
            ReadClip(item, f, t.kind, position.Seconds(), &length, &t.clips);
            if (!length) continue;  // reported; the clips after it are still checked
        }
        // Gaps vote as well as clips, and a disabled clip votes too, since its length is known.
        // Transitions and nested items do not vote here; nested clips did so in their own tracks.
        VoteRate(t.kind, length->duration_rate);
        position.Add(length->duration_value, length->duration_rate);
        if (position.Seconds() > kMaxDocumentTime_s) {
            Error(f, t.label + " lasts beyond a hundred hours");
            return std::nullopt;
        }
    }
    t.duration_s = position.Seconds();
    if (window) {
        // The window runs after all items are placed, and moves time so that its start becomes 0.
        // For a range of 3 s from 5 s, a piece from 4 to 10 becomes 0 to 3 with its trim moved on
        // by 1 s of track time. Transitions go through the same window so that they keep matching
        // the clips.
        WindowPieces(t.clips, window->start_s, window->start_s + window->duration_s);
        Tell(WindowTransitions(t.transitions, window->start_s, window->start_s + window->duration_s));
        t.duration_s = window->duration_s;  // a track's range may be longer than its items: the rest is empty
    }
    if (bad) return std::nullopt;
    std::string why;
    const bool video = t.kind == "Video";
    // Opacity ends at 100, while a volume may go up to kMaxVolumePercent. A level that cannot be
    // used leaves the default of 100 and a note.
    if (std::optional<int32_t> level =
            OtioLevel(track, video ? "opacity" : "volume", video ? 100 : kMaxVolumePercent, &why)) {
        t.level = *level;
    } else {
        Note("level " + field, field, t.label + ": " + why + "; it is not applied");
    }
    NoteMarkers(track, field, t.label);
    NoteOuterEffects(track, field, t.label);
    for (Placed& c : t.clips) {
        // Pieces from nested tracks already carry the label of the inner track.
        if (c.track.empty()) c.track = t.label;
    }
    return t;
}

std::optional<StackContent> Reader::ReadStack(const json& stack, const std::string& field, const std::string& label) {
    const std::string children_field = MemberPath(field, "children");
    const json* children = Member(stack, "children");
    if (!children || !children->is_array()) {
        Error(children_field, "expected an array of tracks");
        return std::nullopt;
    }
    bool bad = false;
    const std::optional<Range> window = OptionalRange(stack, field, &bad);
    NoteMarkers(stack, field, label);
    NoteOuterEffects(stack, field, label);

    StackContent out;
    // A bad child does not end the loop: its error is recorded and the rest are still read, so one
    // run reports the problems of several tracks. The document fails in the end all the same.
    for (size_t i = 0; i < children->size(); ++i) {
        const json& track = (*children)[i];
        const std::string f = IndexPath(children_field, i);
        if (SchemaOf(track) == "Stack.1") {
            // A stack in a stack: its tracks in place, in the same painter order.
            std::optional<StackContent> inner = ReadStack(track, f, Label("stack", track));
            if (!inner) continue;
            for (Track& t : inner->tracks) out.tracks.push_back(std::move(t));
            out.duration_s = std::max(out.duration_s, inner->duration_s);
            continue;
        }
        if (std::string s = SchemaOf(track); s == "Clip.1" || s == "Clip.2" || s == "Gap.1" || s == "Transition.1") {
            if (std::optional<Track> t = LoneItem(track, f)) {
                out.duration_s = std::max(out.duration_s, t->duration_s);
                out.tracks.push_back(std::move(*t));
            }
            continue;
        }
        if (!Expect(track, f, {"Track.1", "Sequence.1"}, "a track")) continue;
        // Tracks that nothing renders are not read, so that their media need not exist.
        const json* kind = Member(track, "kind");
        const std::string k = kind && kind->is_string() ? kind->get<std::string>() : "";
        if (!Enabled(track)) {
            Note("disabled track " + f, f, Label("track", track) + " is disabled and not rendered");
            continue;
        }
        if (k != "Video" && k != "Audio") {
            Note("kind " + f, f,
                 Label("track", track) + " of kind \"" + k + "\" is not rendered (only Video and Audio are)");
            continue;
        }
        std::optional<Track> t = ReadTrack(track, f);
        if (!t) continue;
        out.duration_s = std::max(out.duration_s, t->duration_s);
        out.tracks.push_back(std::move(*t));
    }
    if (bad) return std::nullopt;
    if (window) {
        for (Track& t : out.tracks) {
            WindowPieces(t.clips, window->start_s, window->start_s + window->duration_s);
            Tell(WindowTransitions(t.transitions, window->start_s, window->start_s + window->duration_s));
            // For a range of 3 s from 4 s, a track of 10 s now lasts 3 and one of 5 s lasts 1; a
            // track that ends before the range lasts 0. The stack takes the full length of the
            // range even when its tracks are shorter.
            t.duration_s = std::clamp(t.duration_s - window->start_s, 0.0, window->duration_s);
        }
        out.duration_s = window->duration_s;
    }
    return out;
}

// Turns the pieces of the Audio tracks into clip entries, track by track. Leaves t.audio unset
// when no Audio track has a piece. Pieces without media add no entry, as silence needs no clip
// beside real sound.
void Reader::MakeAudio(std::vector<Track>& tracks, TimelineFile& t) {
    AudioSection a;
    // The largest of the sources, up to 48 kHz stereo: a mono voice-over
    // placed first must not make the whole mix mono.
    std::map<fs::path, bool> asked;
    std::vector<const Track*> audio_tracks;
    // Runs beside a.clips, one entry for each clip pushed. The clips that are skipped get no entry
    // in either, so index i means the same clip in both, in the spans and in the lengths below.
    std::vector<size_t> track_of;  // of each clip, among the audio tracks
    std::vector<OtioTold> told;
    for (Track& track : tracks) {
        if (track.kind != "Audio") continue;
        audio_tracks.push_back(&track);
        for (Placed& c : track.clips) {
            if (c.missing || !FindMedia(c)) continue;  // silence
            if (c.duration_s < kShortestAudio_s) {
                Note("short audio", c.field, c.label + " lasts less than a millisecond and is not rendered");
                continue;
            }
            // Several clips often share a file, and this asks about each path once. The path is
            // the one FindMedia has put in the piece, so the test must come after it.
            if (!asked[c.path]) {
                asked[c.path] = true;
                WidenAudioFormat(query_, c.path, &a.rate, &a.channels);
            }
            TakePieceLayout(c, false, &told);
            AudioClipEntry e = EntryFor<AudioClipEntry>(c);
            e.fade_in_s = c.fade_in_s;
            e.fade_out_s = c.fade_out_s;
            ApplySettings(c, e, ApplyAudioSettings);
            a.clips.push_back(std::move(e));
            track_of.push_back(audio_tracks.size() - 1);
        }
    }
    // Crossfades and track volumes need the clips in their tracks; otherwise all mix in one.
    if (std::any_of(audio_tracks.begin(), audio_tracks.end(),
                    [](const Track* k) { return !k->transitions.empty() || k->level != 100; })) {
        for (size_t i = 0; i < a.clips.size(); ++i) a.clips[i].track = track_of[i];
        for (size_t k = 0; k < audio_tracks.size(); ++k) {
            TrackEntry track{audio_tracks[k]->field,
                             lines_.LineOfNearest(audio_tracks[k]->field),
                             audio_tracks[k]->level,
                             {},
                             {},
                             {}};
            for (size_t i = 0; i < a.clips.size(); ++i) {
                if (track_of[i] == k) track.clips.push_back(i);
            }
            a.tracks.push_back(std::move(track));
        }
        std::vector<OtioSpan> spans;
        for (const AudioClipEntry& e : a.clips) {
            const ClipTimes& times = e.times;
            const double length = times.end_s - times.start_s;
            // Spans are built in the order of a.clips, and FitHandles gets them with one length
            // for each. The scalar is worked out again from the clip's times, media time over
            // track time: 8 s of media in a 4 s span gives 2.
            spans.push_back({e.track, times.start_s, times.end_s, times.trim_from_s,
                             length > 0 ? (times.trim_to_s - times.trim_from_s) / length : 1.0});
        }
        for (size_t k = 0; k < audio_tracks.size(); ++k) {
            for (TransitionEntry& tr : AttachTransitions(audio_tracks[k]->transitions, k, spans, &told)) {
                tr.line = lines_.LineOfNearest(tr.field);
                a.transitions.push_back(std::move(tr));
            }
        }
        std::vector<double> lengths;
        for (const AudioClipEntry& e : a.clips) lengths.push_back(MediaLength(query_, e.path, false));
        Tell(FitHandles(a.transitions, spans, lengths));
    }
    Tell(told);
    // An edit with audio clips but no usable sound gets a silent clip here. Clips whose files are
    // missing lead here as well, but the errors for them fail the document later.
    if (a.clips.empty()) SilenceFor(audio_tracks, a);
    if (!a.clips.empty()) {
        a.line = lines_.LineOfNearest(a.clips.front().field);
        t.audio = std::move(a);
    }
}

// An image sequence's picture shows from the first frame whose time lands
// in it, as OpenTimelineIO maps time; the video timeline would take it over
// at the frame nearest its start, a frame early where a warp or another
// rate puts its start early in a frame. A picture that no frame's time
// lands in is left out.
std::vector<Placed> PicturesOnFrames(const std::vector<Placed>& clips, double rate) {
    if (!(rate > 0)) return clips;
    const auto first_frame = [rate](double t) { return std::ceil(t * rate - kTimeEpsilon_s) / rate; };
    std::vector<Placed> out;
    for (Placed p : clips) {
        if (p.sequence_picture) {
            // At 24 frames a second a picture from 0.05 to 0.10 s covers frame positions 1.2 to
            // 2.4, so it is shown from frame 2 up to frame 3. Both ends go through the same
            // rounding, so pictures that touched still touch.
            const double from = first_frame(p.start_s), to = first_frame(p.EndSeconds());
            if (to - from < kTimeEpsilon_s) continue;
            p.start_s = from;
            p.duration_s = to - from;
        }
        out.push_back(std::move(p));
    }
    return out;
}

// Works in this order because each step needs the one before: the pieces get layers, the
// transitions attach to them, flattening finds what is visible, and then it is decided whether
// tracks are composited. Returning early leaves the timeline without a video section, either
// because no piece shows or because an error or a missing file is recorded.
void Reader::MakeVideo(std::vector<Track>& tracks, double length_s, TimelineFile& t) {
    // Painter order: later tracks lie on top, and their gaps show what is below.
    std::vector<std::vector<Placed>> layers;
    std::vector<const Track*> video_tracks;
    std::vector<int32_t> opacity;
    std::vector<OtioTold> told;
    for (const Track& track : tracks) {
        if (track.kind != "Video") continue;
        layers.push_back(PicturesOnFrames(track.clips, EditRate()));
        for (Placed& p : layers.back()) {
            // The layer number ties a piece to its track, its opacity and its transitions from
            // here on; it equals the index in layers, video_tracks and opacity. Audio tracks are
            // not counted.
            p.layer = layers.size() - 1;
            TakePieceLayout(p, true, &told);
        }
        video_tracks.push_back(&track);
        opacity.push_back(track.level);
    }
    // The transitions that can be made, by the clips of the tracks laid end to end.
    std::vector<OtioSpan> spans;
    std::vector<const Placed*> span_pieces;
    for (const auto& layer : layers) {
        for (const Placed& c : layer) {
            // span_pieces keeps pointers into layers, which must not grow or shrink while is_still
            // is in use. Spans, pieces and later the lengths follow one order, layer by layer, and
            // the transitions hold indexes into it.
            spans.push_back({c.layer, c.start_s, c.EndSeconds(), c.trim_from_s, c.scalar, c.missing});
            span_pieces.push_back(&c);
        }
    }
    // A still has a picture before any trim, as a timeline file's transitions take it.
    auto is_still = [&](size_t i) {
        // A copy, so that the lookup leaves the piece in the layer as it is.
        Placed c = *span_pieces[i];
        if (c.missing || !FindMedia(c)) return false;
        const std::optional<VideoInfo> info = FirstVideoInfo(query_, c.path);
        return info && (info->CapsFlag & kCapsStillImage) != 0;
    };
    std::vector<TransitionEntry> transitions;
    for (size_t k = 0; k < video_tracks.size(); ++k) {
        for (TransitionEntry& tr : AttachTransitions(video_tracks[k]->transitions, k, spans, &told, is_still)) {
            tr.line = lines_.LineOfNearest(tr.field);
            transitions.push_back(std::move(tr));
        }
    }
    Tell(told);
    std::vector<Placed> shown = FlattenPainter(layers);
    if (shown.empty()) return;
    bool files = true;
    // FindMedia stands before `files` in the condition so that it runs for each piece with media
    // and all missing files are gathered; the other way round the first missing one would end the
    // search.
    for (Placed& c : shown) files = (c.missing || FindMedia(c)) && files;
    if (!files) return;
    // Tracks that blend stay tracks, composited; the others are flattened as they show.
    const bool layered = NeedsVideoLayers(layers, shown, opacity, !transitions.empty());
    // Only composited tracks need the media of covered pieces. In the flat case a clip wholly
    // hidden by a higher track is not looked for here.
    if (layered) {
        for (auto& layer : layers) {
            for (Placed& c : layer) files = (c.missing || FindMedia(c)) && files;
        }
        if (!files) return;
        std::vector<double> lengths;
        for (const auto& layer : layers) {
            for (const Placed& c : layer) lengths.push_back(c.missing ? 0.0 : MediaLength(query_, c.path, true));
        }
        Tell(FitHandles(transitions, spans, lengths));
    }

    // The size from the first clip with media; the rate from the edit.
    const Placed* first = nullptr;
    for (const Placed& c : shown) {
        if (!c.missing) {
            first = &c;
            break;
        }
    }
    int32_t width = kNoMediaWidth, height = kNoMediaHeight;
    double source_rate = 0;
    if (first) {
        const std::optional<VideoInfo> first_video = FirstVideoInfo(query_, first->path);
        if (!first_video) {
            Error(first->field, first->label + ": no video stream in " + first->path.string() +
                                    " (the output's size comes from the first video clip)");
            return;
        }
        const VideoInfo& info = *first_video;
        if (info.Width < 1 || info.Height < 1 || info.Width > kMaxPictureSidePixels ||
            info.Height > kMaxPictureSidePixels) {
            Error(first->field, first->label + ": its picture size " + std::to_string(info.Width) + "x" +
                                    std::to_string(info.Height) + " cannot be the output's");
            return;
        }
        width = info.Width;
        height = info.Height;
        // A still's rate says nothing about motion, so it is not used. The output rate is the
        // voted edit rate, then this one, then 24.
        if ((info.CapsFlag & kCapsStillImage) == 0) source_rate = CountedFrameRate(info.FrameRate);
    } else {
        Note(
            "no video media", tracks.front().field,
            "no video clip has media: the picture is black at " + std::to_string(width) + "x" + std::to_string(height));
    }
    double output_rate = EditRate();
    if (output_rate <= 0) output_rate = source_rate > 0 ? source_rate : 24.0;

    VideoSection v;
    v.line = lines_.LineOfNearest(tracks.front().field);
    v.width = width;
    v.height = height;
    v.frame_rate = FrameRateOf(output_rate);

    // Black where nothing plays: the video timeline would hold the last picture through a gap.
    // Composited tracks are painted over black.
    std::vector<Placed> all = shown;
    // Layered output needs whole pieces, as what is covered may show through. The flattened pieces
    // served only to decide on the way and to find the first clip with media.
    if (layered) {
        all.clear();
        for (const auto& layer : layers) all.insert(all.end(), layer.begin(), layer.end());
    }
    for (const auto& [from, to] : layered ? std::vector<std::pair<double, double>>() : Holes(shown, length_s)) {
        Placed hole;
        hole.label = "nothing";
        hole.start_s = from;
        hole.duration_s = to - from;
        hole.missing = true;
        all.push_back(std::move(hole));
    }
    // For layered output the order must match the one the spans were made in, layer first and then
    // time, because the transitions refer to clips by index. The sort is stable so that pieces
    // starting together keep their order.
    std::stable_sort(all.begin(), all.end(), [layered](const Placed& a, const Placed& b) {
        return layered && a.layer != b.layer ? a.layer < b.layer : a.start_s < b.start_s;
    });
    // Left unmade when every piece has media and no piece was added.
    const fs::path black =
        all.size() > shown.size() || std::any_of(all.begin(), all.end(), [](const Placed& c) { return c.missing; })
            ? scratch_.BlackPicture(width, height)
            : fs::path();
    for (Placed& c : all) {
        if (c.missing) {
            VideoClipEntry e = EntryFor<VideoClipEntry>(c);
            e.field = c.field.empty() ? "tracks" : c.field;
            e.line = lines_.LineOfNearest(e.field);
            e.path = c.generator.empty() ? black : GeneratorPicture(scratch_, c.generator, width, height);
            e.path_text = c.generator.empty() ? "(black)" : "(generator: " + c.generator + ")";
            // EntryFor worked out a trim from the piece's span, which means nothing for a drawn
            // picture.
            e.times.trim_from_s = 0;
            e.times.trim_to_s = 0;
            e.fit = *FitWords().Find(c.generator.empty() ? "fit" : "stretch");  // a generator fills the picture
            if (layered) e.track = c.layer;
            if (!c.title.empty()) {
                // A title lets what lies below show through: painted over it, placed as the clip says.
                std::vector<TitleProblem> problems;
                e.title = ReadTitle(json::parse(c.title), &problems);
                for (const TitleProblem& p : problems) {
                    Error(p.field.empty() ? c.title_field : MemberPath(c.title_field, p.field), p.message);
                }
                e.path_text = "(title: " + ShortText(e.title->text, 12) + ")";
                e.fit = 0;
                if (layered) TakeLayout(c, e);
                ApplySettings(c, e, ApplyVideoSettings);
            }
            v.clips.push_back(std::move(e));
            continue;
        }
        VideoClipEntry e = EntryFor<VideoClipEntry>(c);
        // Each output frame shows the picture its time lands in, as the edit
        // maps time (not the timeline file's stepping): through a warp, and
        // at another rate than the media's.
        e.picks_by_time = true;
        if (layered) {
            e.track = c.layer;
            TakeLayout(c, e);
        }
        e.fit = *FitWords().Find("fit");  // other sizes keep their shape, as in an editor
        ApplySettings(c, e, ApplyVideoSettings);
        v.clips.push_back(std::move(e));
    }
    MakeTitlePictures(&v, scratch_);
    if (layered) {
        v.layered = true;
        for (size_t k = 0; k < video_tracks.size(); ++k) {
            TrackEntry track{
                video_tracks[k]->field, lines_.LineOfNearest(video_tracks[k]->field), opacity[k], {}, {}, {}};
            for (size_t i = 0; i < v.clips.size(); ++i) {
                if (v.clips[i].track == k) track.clips.push_back(i);
            }
            v.tracks.push_back(std::move(track));
        }
        v.transitions = std::move(transitions);  // the clips are the tracks' pieces in the same order
    }
    t.video = std::move(v);
}

namespace {

// The record of `object` (its metadata.tavlo.document); null when it has none.
const json* RecordOf(const json& object) {
    // Each level is tested before the next is opened, so metadata of another shape in the same
    // place gives null and no exception.
    auto m = object.find("metadata");
    if (m == object.end() || !m->is_object()) return nullptr;
    auto t = m->find("tavlo");
    if (t == m->end() || !t->is_object()) return nullptr;
    auto d = t->find(kOtioDocumentKey);
    return d != t->end() && d->is_object() ? &*d : nullptr;
}

std::optional<double> NumberAt(const json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_number() || !std::isfinite(it->get<double>())) return std::nullopt;
    return it->get<double>();
}

std::optional<int64_t> IntegerAt(const json& o, const char* key, int64_t min, int64_t max) {
    auto it = o.find(key);
    // 48.0 is not accepted, only a JSON integer, and the bounds are included. Callers narrow the
    // result by a cast and count on the bounds for that.
    if (it == o.end() || !it->is_number_integer() || it->get<int64_t>() < min || it->get<int64_t>() > max) {
        return std::nullopt;
    }
    return it->get<int64_t>();
}

// A clip's four times from its record.
std::optional<ClipTimes> RecordedTimes(const json& record) {
    ClipTimes t;
    const auto start = NumberAt(record, "start"), end = NumberAt(record, "end");
    const auto from = NumberAt(record, "trim_from"), to = NumberAt(record, "trim_to");
    if (!start || !end || !from || !to) return std::nullopt;
    for (double x : {*start, *end, *from, *to}) {
        if (std::fabs(x) > kMaxDocumentTime_s) return std::nullopt;
    }
    t.start_s = *start;
    t.end_s = *end;
    t.trim_from_s = *from;
    t.trim_to_s = *to;
    return t;
}

// One clip, black or transition of the tracks, as its record gives it.
struct RecordedItem {
    enum class Kind { kClip, kBlack, kTransition } kind = Kind::kClip;
    bool video = false;
    size_t track = 0;  // the section's track
    size_t index = 0;  // in the section, as written
    size_t otio_track = 0;
    // Borrowed from the parsed document, which outlives the restore.
    const json* item = nullptr;
    std::string field;
    ClipTimes times;
    double speed = 0;
    bool picks_by_time = false;
    OtioTransition transition;  // kTransition: as read, its lengths from its record
};

// `ok` is only ever set to false, so one flag can gather the result of both sections. Levels are
// allowed up to the volume limit here, as the function does not know the section; Restore holds
// video tracks to 100 itself.
std::vector<TrackEntry> TrackRecords(const json& section, bool* ok) {
    std::vector<TrackEntry> out;
    auto tracks = section.find("tracks");
    if (tracks == section.end() || !tracks->is_array() || tracks->empty()) {
        *ok = false;
        return out;
    }
    for (const json& r : *tracks) {
        TrackEntry e;
        auto field = r.is_object() ? r.find("field") : r.end();
        const std::optional<int64_t> level = r.is_object() ? IntegerAt(r, "level", 0, kMaxVolumePercent) : std::nullopt;
        if (!r.is_object() || field == r.end() || !field->is_string() || !level) {
            *ok = false;
            return out;
        }
        e.field = field->get<std::string>();
        e.level = static_cast<int32_t>(*level);
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

// A file tavlo wrote, its placement unchanged: the document its records
// keep, exactly. Returns false, having found and reported nothing, when a
// record is missing or damaged (the file is then read as any other).
bool Reader::Restore(const json& stack, const json& record, TimelineFile& t) {
    // Works in two halves. The first only checks and copies into local values, and it is the only
    // one that returns false; the timeline, the notes and the lookups are still untouched, so Read
    // can start over in the ordinary way. From the media step on, problems are recorded as errors
    // and the result is true. A new check that may refuse the record therefore belongs in the
    // first half.
    const json* children = Member(stack, "children");
    if (!children || !children->is_array()) return false;
    const auto duration = NumberAt(record, "duration");
    const json* audio_record = Member(record, "audio");
    const json* video_record = Member(record, "video");
    if (!duration || *duration < 0 || *duration > kMaxDocumentTime_s) return false;
    if (audio_record && !audio_record->is_object()) return false;
    if (video_record && !video_record->is_object()) return false;

    // Every item with its record first: nothing is looked for until all are whole.
    std::vector<RecordedItem> items;
    for (size_t i = 0; i < children->size(); ++i) {
        const json& track = (*children)[i];
        const std::string tf = IndexPath("tracks.children", i);
        const json* tr = track.is_object() ? RecordOf(track) : nullptr;
        const json* kind = tr ? Member(track, "kind") : nullptr;
        const json* items_json = tr ? Member(track, "children") : nullptr;
        if (!kind || !kind->is_string() || !items_json || !items_json->is_array()) return false;
        const bool video = kind->get<std::string>() == "Video";
        if (!video && kind->get<std::string>() != "Audio") return false;
        const json* section = video ? video_record : audio_record;
        // The record's track number is the one in the section, and it need not equal i: several
        // OpenTimelineIO tracks may name the same one.
        const std::optional<int64_t> k = IntegerAt(*tr, "track", 0, 1 << 20);
        if (!section || !k) return false;
        for (size_t j = 0; j < items_json->size(); ++j) {
            const json& item = (*items_json)[j];
            RecordedItem r;
            r.video = video;
            r.track = static_cast<size_t>(*k);
            r.otio_track = i;
            r.item = &item;
            r.field = IndexPath(MemberPath(tf, "children"), j);
            const std::string schema = SchemaOf(item);
            if (schema == "Transition.1") {
                r.kind = RecordedItem::Kind::kTransition;
                std::string why;
                std::optional<OtioTransition> tr =
                    ReadOtioTransition(item, r.field, Label("transition", item), video ? "Video" : "Audio", 0, &why);
                if (!tr) return false;
                // The lengths to the last bit, where they agree with the offsets.
                if (const json* lengths = RecordOf(item)) {
                    // The record may only refine the offsets. If they differ by more than a
                    // microsecond the two do not belong together, and the whole record is refused.
                    const auto in = NumberAt(*lengths, "in"), out = NumberAt(*lengths, "out");
                    if (!in || !out || std::fabs(*in - tr->in_s) > kTimeEpsilon_s ||
                        std::fabs(*out - tr->out_s) > kTimeEpsilon_s) {
                        return false;
                    }
                    tr->in_s = *in;
                    tr->out_s = *out;
                }
                r.transition = std::move(*tr);
                items.push_back(std::move(r));
                continue;
            }
            const json* cr = RecordOf(item);
            // A gap without a record only fills time and is passed over. One with a record stands
            // for a black clip of the section, and is accepted only on video with "black" true.
            if (schema == "Gap.1" && !cr) continue;  // a gap of the placement only
            if (!cr || (schema != "Gap.1" && schema != "Clip.2")) return false;
            if (schema == "Gap.1") {
                auto black = cr->find("black");
                if (!video || black == cr->end() || *black != true) return false;
                r.kind = RecordedItem::Kind::kBlack;
            }
            const std::optional<ClipTimes> times = RecordedTimes(*cr);
            const std::optional<int64_t> index = IntegerAt(*cr, "index", 0, 1 << 24);
            if (!times || !index) return false;
            r.times = *times;
            r.index = static_cast<size_t>(*index);
            r.speed = NumberAt(*cr, "speed").value_or(0.0);
            if (!(r.speed >= 0 && r.speed <= 1000)) return false;
            if (auto by_time = cr->find("picks_by_time"); by_time != cr->end()) {
                if (!by_time->is_boolean() || !video) return false;
                r.picks_by_time = by_time->get<bool>();
            }
            items.push_back(std::move(r));
        }
    }

    // The sections' own fields.
    AudioSection a;
    VideoSection v;
    bool ok = true;
    if (audio_record) {
        const auto rate = IntegerAt(*audio_record, "rate", 0, kMaxSampleRate_hz);
        const auto channels = IntegerAt(*audio_record, "channels", 0, kMaxChannels);
        const auto ramp = NumberAt(*audio_record, "edge_ramp_ms");
        if (!rate || !channels || !ramp || *ramp < 0 || *ramp > 100) return false;
        a.rate = static_cast<int32_t>(*rate);
        a.channels = static_cast<int32_t>(*channels);
        a.edge_ramp_ms = *ramp;
        a.tracks = TrackRecords(*audio_record, &ok);
    }
    if (video_record) {
        const auto width = IntegerAt(*video_record, "width", 1, kMaxPictureSidePixels);
        const auto height = IntegerAt(*video_record, "height", 1, kMaxPictureSidePixels);
        const json* rate = Member(*video_record, "frame_rate");
        const json* layered = Member(*video_record, "layered");
        if (!width || !height || !rate || !rate->is_array() || rate->size() != 2 || !(*rate)[0].is_number_integer() ||
            !(*rate)[1].is_number_integer() || !layered || !layered->is_boolean()) {
            return false;
        }
        v.width = static_cast<int32_t>(*width);
        v.height = static_cast<int32_t>(*height);
        v.frame_rate = {(*rate)[0].get<int64_t>(), (*rate)[1].get<int64_t>()};
        if (v.frame_rate.num < 0 || v.frame_rate.den < 1 || v.frame_rate.Value() > kMaxFrameRate) return false;
        v.layered = layered->get<bool>();
        v.tracks = TrackRecords(*video_record, &ok);
        const json* overlay = Member(*video_record, "overlay");
        if (overlay && (!overlay->is_object() || !Member(*overlay, "image") || !overlay->at("image").is_string())) {
            return false;
        }
        for (const TrackEntry& track : v.tracks) ok = ok && track.level <= 100;
    }
    if (!ok) return false;
    for (const RecordedItem& r : items) {
        // Track numbers from the file are checked against the section's track list here, because
        // assign later uses them as an index without a test.
        if (r.track >= (r.video ? v.tracks.size() : a.tracks.size())) return false;
    }

    // The clips in the order of the file they came from; a clip left out leaves no hole.
    std::vector<const RecordedItem*> order[2];
    for (const RecordedItem& r : items) {
        // List 0 is audio and list 1 is video. The pointers go into `items`, which must not change
        // from here on.
        if (r.kind != RecordedItem::Kind::kTransition) order[r.video].push_back(&r);
    }
    std::map<const RecordedItem*, size_t> index_of;
    for (auto& list : order) {
        std::stable_sort(list.begin(), list.end(), [](auto* x, auto* y) { return x->index < y->index; });
        for (size_t i = 0; i < list.size(); ++i) {
            // After sorting, equal indexes lie side by side. Recorded indexes 0, 2 and 5 become 0,
            // 1 and 2, while the same index twice gives no clear order, and the record is refused.
            if (i > 0 && list[i]->index == list[i - 1]->index) return false;
            index_of[list[i]] = i;
        }
    }

    // Now the media, the settings and the transitions.
    std::vector<OtioTold> told;
    std::vector<std::pair<size_t, TransitionEntry>> transitions[2];  // by the clip after
    const RecordedItem* last = nullptr;                              // the clip before, in its OpenTimelineIO track
    const RecordedItem* pending = nullptr;
    // Full size at once, so that each clip can be written to its final index while the items are
    // walked in the order of the tracks; index_of gives that place.
    a.clips.resize(order[0].size());
    v.clips.resize(order[1].size());
    size_t otio_track = SIZE_MAX;
    for (const RecordedItem& r : items) {
        if (r.otio_track != otio_track) {
            otio_track = r.otio_track;
            // A transition joins clips of one OpenTimelineIO track, so neither may carry over into
            // the next track.
            last = pending = nullptr;
        }
        if (r.kind == RecordedItem::Kind::kTransition) {
            // A transition waits here until the clip after it gives the second index. With no clip
            // before it, or none after it in the track, it is dropped without a note.
            pending = last ? &r : nullptr;
            continue;
        }
        const size_t index = index_of.at(&r);
        if (pending) {
            const OtioTransition& tr = pending->transition;
            TransitionEntry e;
            e.field = pending->field;
            e.line = lines_.LineOfNearest(e.field);
            e.kind = tr.kind;
            e.linear = tr.linear;
            e.in_s = tr.in_s;
            e.out_s = tr.out_s;
            e.before = index_of.at(last);
            e.after = index;
            transitions[r.video].push_back({index, std::move(e)});
            pending = nullptr;
        }
        last = &r;
        if (r.kind == RecordedItem::Kind::kBlack) {
            VideoClipEntry& e = v.clips[index];
            e.field = r.field;
            e.line = lines_.LineOfNearest(r.field);
            e.path = scratch_.BlackPicture(v.width, v.height);
            e.path_text = "(black)";
            e.times = r.times;
            e.fit = *FitWords().Find("fit");
            e.track = r.track;
            continue;
        }
        const json& clip = *r.item;
        Placed p;
        p.field = r.field;
        p.label = Label("clip", clip);
        const json* refs = Member(clip, "media_references");
        const json* key = Member(clip, "active_media_reference_key");
        const std::string k = key && key->is_string() ? key->get<std::string>() : "DEFAULT_MEDIA";
        const json* ref = refs && refs->is_object() ? Member(*refs, k.c_str()) : nullptr;
        const json* url = ref && ref->is_object() ? Member(*ref, "target_url") : nullptr;
        const std::string ref_field = MemberPath(MemberPath(r.field, "media_references"), k);
        const bool title = r.video && ref && IsTitleReference(*ref);
        if (!title && (!ref || SchemaOf(*ref) != "ExternalReference.1" || !url || !url->is_string())) {
            // The clip's entry stays empty, but the error makes ParseOtio throw, so it does not
            // reach the output.
            Error(ref_field, p.label + ": expected an ExternalReference.1 with its target_url, as tavlo wrote it");
            continue;
        }
        // Titles have no file. For the rest a bad location is recorded by MediaPath and an absent
        // file by FindMedia, so going on to the next clip loses no message.
        if (!title && (!MediaPath(p, url->get<std::string>(), MemberPath(ref_field, "target_url")) || !FindMedia(p)))
            continue;
        // These lookups cannot throw: RecordOf found the clip's record at this very place in the
        // first half.
        json settings = clip.at("metadata").at("tavlo");
        settings.erase(kOtioDocumentKey);
        p.settings = settings.dump();
        TakePieceLayout(p, r.video, &told);
        auto fill = [&](auto& e) {
            e.field = r.field;
            e.line = lines_.LineOfNearest(r.field);
            e.path_text = p.url;
            e.path = p.path;
            e.times = r.times;
            e.pending_speed = r.speed;
            e.track = r.track;
            e.fade_in_s = p.fade_in_s;
            e.fade_out_s = p.fade_out_s;
        };
        if (!r.video) {
            AudioClipEntry& e = a.clips[index];
            fill(e);
            ApplySettings(p, e, ApplyAudioSettings);
            continue;
        }
        VideoClipEntry& e = v.clips[index];
        fill(e);
        if (title) {
            e.title = TitleOf(*ref, ref_field);
            e.path_text = "(title: " + ShortText(e.title->text, 12) + ")";
        }
        e.picks_by_time = r.picks_by_time;
        e.opacity = p.opacity;
        e.x = p.x;
        e.y = p.y;
        e.width = p.width;
        e.height = p.height;
        ApplySettings(p, e, ApplyVideoSettings);
    }
    Tell(told);
    for (int video = 0; video < 2; ++video) {
        // Transitions were gathered in the order of the OpenTimelineIO tracks; sorted by the clip
        // after, they follow the section's own order again.
        std::stable_sort(transitions[video].begin(), transitions[video].end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
    }
    auto assign = [](std::vector<TrackEntry>& tracks, const auto& clips) {
        // The indexes go in rising order, so each track lists its clips in the order of the
        // section.
        for (size_t i = 0; i < clips.size(); ++i) tracks[clips[i].track].clips.push_back(i);
    };
    if (audio_record) {
        assign(a.tracks, a.clips);
        for (auto& [after, e] : transitions[0]) a.transitions.push_back(std::move(e));
        a.line = lines_.LineOfNearest("tracks");
        t.audio = std::move(a);
    }
    if (video_record) {
        MakeTitlePictures(&v, scratch_);
        assign(v.tracks, v.clips);
        SubtitleTracks(video_record->at("tracks"), &v);
        TrackLooks(video_record->at("tracks"), &v);
        for (auto& [after, e] : transitions[1]) v.transitions.push_back(std::move(e));
        v.line = lines_.LineOfNearest("tracks");
        if (const json* o = Member(*video_record, "overlay"); o && o->is_object()) {
            VideoOverlay overlay;
            Placed image;
            image.label = "the overlay";
            if (MediaPath(image, o->at("image").get<std::string>(), "metadata.tavlo.document.video.overlay.image") &&
                FindMedia(image)) {
                overlay.image = image.path;
                if (overlay.image.string().size() >= kOverlayBlockSize) {
                    Error(image.url_field, "the overlay's path is too long (at most " +
                                               std::to_string(kOverlayBlockSize - 1) + " bytes)");
                }
            }
            // Unlike the clips' records, a damaged overlay number does not fail anything: each one
            // falls back, to the default corner, no offset, a size of 0 or full opacity.
            overlay.corner = static_cast<int32_t>(
                IntegerAt(*o, "corner", CornerWords().min, CornerWords().max).value_or(CornerWords().fallback));
            overlay.x = static_cast<int32_t>(IntegerAt(*o, "x", 0, kMaxPictureSidePixels).value_or(0));
            overlay.y = static_cast<int32_t>(IntegerAt(*o, "y", 0, kMaxPictureSidePixels).value_or(0));
            overlay.width = static_cast<int32_t>(IntegerAt(*o, "width", 0, kMaxPictureSidePixels).value_or(0));
            overlay.height = static_cast<int32_t>(IntegerAt(*o, "height", 0, kMaxPictureSidePixels).value_or(0));
            overlay.opacity = static_cast<int32_t>(IntegerAt(*o, "opacity", 1, 100).value_or(100));
            v.overlay = std::move(overlay);
        }
        t.video = std::move(v);
    }
    t.duration_s = *duration;
    return true;
}

OtioTimeline Reader::Read(const json& root, const fs::path& file) {
    OtioTimeline out;
    out.timeline.file = file;
    if (SchemaOf(root) == "SerializableCollection.1") {
        Error("", "a SerializableCollection.1 of several objects; export the one Timeline.1 to render");
        return out;
    }
    if (!Expect(root, "", {"Timeline.1"}, "a timeline")) return out;

    if (const json* g = Member(root, "global_start_time"); g && !g->is_null()) {
        double rate = 0;
        // The start is kept beside the timeline and moves nothing in it; a start of 0 is stored
        // but not noted.
        if (std::optional<double> s = Time(*g, "global_start_time", &rate)) {
            out.global_start_s = *s;
            out.global_start_rate = rate;
            if (std::fabs(*s) >= kTimeEpsilon_s) {
                Note("global start", "global_start_time",
                     "the timeline's first frame is labelled " + Number((*g)["value"].get<double>()) + " at " +
                         Number(rate) + "/s (" + Seconds(*s) +
                         " s); it is output time 0, and the output carries "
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
    if (const json* record = RecordOf(root)) {
        const json* print = Member(*record, "placement");
        // The hash is taken again from the stack as it stands and compared with the one kept at
        // writing. Equal means that no hashed place, length or enabled state was changed, so the
        // recorded times may be used as they are. Names, settings and media locations may have
        // changed meanwhile; Restore reads those from the clips themselves and not from the
        // record.
        if (print && print->is_string() && print->get<std::string>() == OtioPlacementPrint(*stack)) {
            if (Restore(*stack, *record, out.timeline)) {
                // OutputFormat is not called on this path, as the record holds the format itself;
                // the loudness is taken from the metadata in either case. ReportMissing must
                // follow, or the files Restore did not find would go unreported.
                MixLoudness(root, out.timeline);
                ReportMissing();
                return out;
            }
            // Falling through to the ordinary reading is possible because a refused Restore has
            // changed nothing.
            Note("damaged record", "metadata.tavlo.document",
                 "the document tavlo kept in the edit's metadata is incomplete: it is read as OpenTimelineIO");
        } else {
            Note("edited", "metadata.tavlo.document",
                 "the edit's placement was changed since tavlo wrote it: it is read as OpenTimelineIO, with the "
                 "settings of its metadata, and the times that tavlo kept are not used");
        }
    }
    std::optional<StackContent> content = ReadStack(*stack, "tracks", "the timeline's stack");
    if (!content) return out;

    bool any = false;
    // It counts pieces without media too, so an edit of missing clips still renders black or
    // silence, while one of gaps alone is refused below.
    for (const Track& t : content->tracks) any = any || !t.clips.empty();
    // Also after problems in some tracks: the media of the others are checked too.
    MakeAudio(content->tracks, out.timeline);
    MakeVideo(content->tracks, content->duration_s, out.timeline);
    ReportMissing();
    // The sections may be incomplete at this point; the errors make ParseOtio throw, so they are
    // not used.
    if (!errors_.empty()) return out;
    if (!any) {
        Error("tracks", "the timeline has no clip to render in a Video or Audio track");
        return out;
    }
    // The output lasts the whole timeline: black and silence where nothing plays.
    out.timeline.duration_s = content->duration_s;
    OutputFormat(root, out.timeline);
    return out;
}

}  // namespace

OtioTimeline ParseOtio(std::string_view text, const fs::path& file, const MediaQuery& query, const MediaRelink& relink,
                       std::shared_ptr<ScratchFolder> scratch) {
    if (!scratch) scratch = std::make_shared<ScratchFolder>();
    // The quoted text serves for both parsing and line numbers. Quoting adds no line breaks, so
    // the lines match those of the file.
    const std::string quoted = QuoteOtioLiterals(text);
    json root;
    if (JsonTextError error; !ParseJsonText(quoted, &root, &error)) {
        throw InvalidTimeline(file.string(), {{error.line, "", error.message}});
    }
    MediaFinder finder(relink);
    Reader reader(quoted, file, query, finder, *scratch);
    OtioTimeline out = reader.Read(root, file);
    // The timeline takes a share in the folder, since its entries name pictures and sounds that
    // were written there. The reader's reference stays valid, as only the pointer moves and not
    // the folder itself.
    out.timeline.scratch = std::move(scratch);
    // All errors of the run go out in one exception, and the notes are not delivered then.
    if (!reader.errors().empty()) throw InvalidTimeline(file.string(), std::move(reader.errors()));
    out.notes = reader.Notes();
    return out;
}

}  // namespace tavlo::compose
