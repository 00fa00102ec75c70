/*
 * Reads a timeline's JSON text into a TimelineFile and gathers every problem on the way, each with
 * its field and line, instead of stopping at the first. ParseTimeline hands the root to the
 * section readers, which go down through tracks and clips; each JSON object is read through a
 * Fields, which reports members nobody asked for when it goes out of scope. Readers return a
 * fallback after reporting, so reading goes on and the exception thrown at the end lists
 * everything. The rest turns the entries into the records the media library takes and formats the
 * problems for display.
 */
#include "compose/timeline_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <numeric>
#include <set>
#include <sstream>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "compose/input_checks.h"
#include "compose/json_lines.h"
#include "compose/number_text.h"
#include "compose/scratch_folder.h"
#include "compose/title_picture.h"
#include "compose/words.h"
#include "media/dec_mod.h"

namespace tavlo::compose {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Shows a value in a message. Objects and arrays are named rather than printed, as they could be
// long, and a string over 40 characters is cut to 36 plus an ellipsis and the closing quote, so 40
// again.
std::string Describe(const json& v) {
    switch (v.type()) {
        case json::value_t::object:
            return "an object";
        case json::value_t::array:
            return "an array";
        case json::value_t::null:
            return "null";
        case json::value_t::string: {
            std::string s = v.dump();
            if (s.size() > 40) s = s.substr(0, 36) + "...\"";
            return s;
        }
        default:
            return v.dump();
    }
}

// Where the sources of one file are looked for when they are not where the
// file says: each path is looked up once, and each relinked one noted once.
struct MediaLookup {
    explicit MediaLookup(const MediaRelink& relink) : finder(relink) {}
    MediaFinder finder;
    std::map<std::string, MediaFinder::Found> found;  // by the path as written
    std::vector<Problem> notes;
};

// A number of seconds or a factor as a message shows it: at most six
// decimals, trailing zeros dropped.
std::string Decimal(double x) {
    // "%.6f" always prints a point, so the loop over the zeros stops there at the latest: 2.500000
    // gives "2.5" and 10.000000 gives "10".
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", x);
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

// Collects the problems of one file, each with the line of its field.
class Report {
  public:
    // `lines` and `problems` are held by reference and must outlive the report. Without `media`,
    // notes are dropped and no relinking is tried.
    Report(const JsonLines& lines, std::vector<Problem>& problems, MediaLookup* media = nullptr)
        : lines_(lines), problems_(problems), media_(media) {}
    void Add(const std::string& field, std::string message, ProblemHint hint = ProblemHint::kNone) {
        problems_.push_back({lines_.LineOfNearest(field), field, std::move(message), hint});
    }
    void Note(const std::string& field, std::string message) {
        if (media_) media_->notes.push_back({lines_.LineOfNearest(field), field, std::move(message)});
    }
    int LineOf(const std::string& field) const { return lines_.LineOf(field); }
    MediaLookup* Media() { return media_; }  // null: sources are taken as written

  private:
    const JsonLines& lines_;
    std::vector<Problem>& problems_;
    MediaLookup* media_;  // borrowed, outlives the report
};

// Reads the members of one JSON object and reports, at the end, every
// member that no reader asked for (a misspelt field must not be ignored).
class Fields {
  public:
    // The object and the report are borrowed; `path` is the object's own place in the file and
    // goes in front of each member's name in messages.
    Fields(const json& object, std::string path, Report& report)
        : object_(object), path_(std::move(path)), report_(report) {}
    // A copy would report the same unknown members a second time when it is destroyed.
    Fields(const Fields&) = delete;
    Fields& operator=(const Fields&) = delete;

    // Runs when the reader leaves its scope, so each member the format knows must have been asked
    // for by then, even on paths that make no use of its value. A "comment" member is allowed in
    // any object.
    ~Fields() {
        for (auto it = object_.begin(); it != object_.end(); ++it) {
            if (known_.count(it.key()) == 0 && it.key() != "comment") {
                report_.Add(Path(it.key()), "unknown field" + Suggestion(it.key()));
            }
        }
    }

    std::string Path(const std::string& key) const { return MemberPath(path_, key); }

    // Marks the key as known even when it is absent. That lets Suggestion offer it for a
    // misspelling, and it makes a bare Get enough to accept a member. Asking twice does no harm.
    const json* Get(const std::string& key) {
        known_.insert(key);
        auto it = object_.find(key);
        return it == object_.end() ? nullptr : &*it;
    }

    // A number of seconds, a frame rate or similar; absent gives `fallback`.
    double Number(const std::string& key, double fallback, double min, double max) {
        const json* v = Get(key);
        if (!v) return fallback;
        if (!v->is_number()) {
            report_.Add(Path(key), "expected a number, got " + Describe(*v));
            return fallback;
        }
        double x = v->get<double>();
        // A value out of range is reported and replaced by the fallback, not clamped, so the
        // result is always either the fallback or within the limits.
        if (!std::isfinite(x) || x < min || x > max) {
            report_.Add(Path(key), "must be between " + Num(min) + " and " + Num(max) + ", got " + v->dump());
            return fallback;
        }
        return x;
    }

    int32_t Integer(const std::string& key, int32_t fallback, int64_t min, int64_t max) {
        const json* v = Get(key);
        if (!v) return fallback;
        return IntegerValue(*v, Path(key), fallback, min, max);
    }

    // Accepts a number written with a fraction part of zero, so 25.0 passes as 25 while 25.5 is
    // reported. Takes the value and its path separately so that Word can use it too.
    int32_t IntegerValue(const json& v, const std::string& path, int32_t fallback, int64_t min, int64_t max) {
        if (!v.is_number()) {
            report_.Add(path, "expected an integer, got " + Describe(v));
            return fallback;
        }
        double x = v.get<double>();
        if (!v.is_number_integer() && !v.is_number_unsigned() && (!std::isfinite(x) || std::floor(x) != x)) {
            report_.Add(path, "expected an integer, got " + v.dump());
            return fallback;
        }
        // The comparison is made in double, before any narrowing, so a number too large for
        // int32_t is reported here rather than wrapped by the cast below.
        if (x < static_cast<double>(min) || x > static_cast<double>(max)) {
            report_.Add(path,
                        "must be between " + std::to_string(min) + " and " + std::to_string(max) + ", got " + v.dump());
            return fallback;
        }
        return static_cast<int32_t>(v.is_number_unsigned() ? static_cast<int64_t>(v.get<uint64_t>())
                                                           : v.get<int64_t>());
    }

    // An empty result means absent or of the wrong type, and only the second has been reported.
    // Callers that need the member must tell the two apart with Get.
    std::optional<std::string> String(const std::string& key) {
        const json* v = Get(key);
        if (!v) return std::nullopt;
        if (!v->is_string()) {
            report_.Add(Path(key), "expected a string, got " + Describe(*v));
            return std::nullopt;
        }
        return v->get<std::string>();
    }

    // A word that the platform layer gives a meaning: one of the names of
    // `table`, or its integer value.
    int32_t Word(const std::string& key, const WordTable& table) {
        // Both forms end in the table's integer. A number is checked against the table's range
        // only, so a value without a name of its own is still accepted.
        const json* v = Get(key);
        if (!v) return table.fallback;
        if (v->is_string()) {
            if (auto value = table.Find(v->get<std::string>())) return *value;
            report_.Add(Path(key), "unknown " + std::string(table.what) + " " + Describe(*v) + "; expected one of " +
                                       table.Names());
            return table.fallback;
        }
        if (v->is_number()) return IntegerValue(*v, Path(key), table.fallback, table.min, table.max);
        report_.Add(Path(key), "expected one of " + table.Names() + ", got " + Describe(*v));
        return table.fallback;
    }

    // Absence is not a problem here; a caller that gets null has either nothing to read or a
    // problem already reported.
    const json* Object(const std::string& key) {
        const json* v = Get(key);
        if (v && !v->is_object()) {
            report_.Add(Path(key), "expected an object, got " + Describe(*v));
            return nullptr;
        }
        return v;
    }

    const json* Array(const std::string& key, bool required) {
        const json* v = Get(key);
        if (!v) {
            if (required) report_.Add(Path(key), "missing (a list of clips)");
            return nullptr;
        }
        if (!v->is_array()) {
            report_.Add(Path(key), "expected an array, got " + Describe(*v));
            return nullptr;
        }
        return v;
    }

    Report& report() { return report_; }

  private:
    static std::string Num(double x) {
        std::ostringstream s;
        s << x;
        return s.str();
    }
    // Tries the keys asked for so far, in alphabetical order, and offers the first close one. Keys
    // of one or two letters are left out because nearly any short name is one edit away from them.
    std::string Suggestion(const std::string& key) const {
        for (const std::string& k : known_) {
            if (k.size() > 2 && CloseTo(k, key)) return " (did you mean \"" + k + "\"?)";
        }
        return "";
    }
    // One edit apart, or the same letters with two swapped.
    static bool CloseTo(const std::string& a, const std::string& b) {
        if (a == b) return false;
        size_t n = a.size(), m = b.size();
        if (n == m) {
            std::vector<size_t> diff;
            for (size_t i = 0; i < n; ++i)
                if (a[i] != b[i]) diff.push_back(i);
            if (diff.size() == 1) return true;
            // Two differences count only when they are neighbours with their letters exchanged, as
            // in "wdith" for "width".
            return diff.size() == 2 && diff[1] == diff[0] + 1 && a[diff[0]] == b[diff[1]] && a[diff[1]] == b[diff[0]];
        }
        const std::string& s = n < m ? a : b;
        const std::string& l = n < m ? b : a;
        if (l.size() != s.size() + 1) return false;
        size_t i = 0;
        while (i < s.size() && s[i] == l[i]) ++i;
        // Skips one letter of the longer word and compares the rest: for "opacty" and "opacity"
        // the words part at index 4, and "ty" matches "ty".
        return s.compare(i, std::string::npos, l, i + 1, std::string::npos) == 0;
    }

    const json& object_;
    std::string path_;
    Report& report_;
    std::set<std::string> known_;
};

// Reads `path` of a clip, resolves it against the timeline's folder and
// checks that it names a readable file.
fs::path SourcePath(Fields& f, const fs::path& base, std::string* text, const std::string& key = "path") {
    std::optional<std::string> p = f.String(key);
    if (!p) {
        // String has already reported a value of the wrong type, so only a member that is truly
        // absent is reported here.
        if (!f.Get(key)) f.report().Add(f.Path(key), "missing (the source file)");
        return {};
    }
    if (p->empty()) {
        f.report().Add(f.Path(key), "must not be empty");
        return {};
    }
    *text = *p;
    // A relative path is joined to the timeline's folder. Without a folder it stays as written and
    // so is taken from the working directory.
    fs::path resolved = fs::path(*p).is_absolute() || base.empty() ? fs::path(*p) : base / fs::path(*p);
    std::optional<std::string> why = MediaFileProblem(resolved);
    // Only a source that is not there is looked for: one that is there but
    // cannot be read (a folder, no permission) is the user's to mend.
    if (why && *why == "no such file") {
        const bool windows = IsWindowsPath(*p);
        MediaLookup* media = f.report().Media();
        const bool relinking = media && !media->finder.Relink().empty();
        if (relinking) {
            // The cache is keyed by the path as written, so ten clips of one missing source cause
            // one search and at most one note. Failed searches are remembered as well.
            auto known = media->found.find(*p);
            if (known == media->found.end()) {
                known = media->found.emplace(*p, media->finder.Find(*p, resolved)).first;
                const MediaFinder::Found& found = known->second;
                if (found.exists && !found.via.empty()) {
                    f.report().Note(f.Path(key), "media relinked: " + WithSlashes(*p) + " is read from " +
                                                     found.path.string() + " (" + found.via + ")");
                }
            }
            const MediaFinder::Found& found = known->second;
            if (found.exists) {
                // The text follows the file that was found, so later messages and drawings name
                // the file actually read.
                if (!found.via.empty()) *text = found.path.string();
                return found.path;
            }
        }
        // A Windows path is reported as the file gave it, without the timeline's folder in front,
        // which the join above would have added.
        if (windows) resolved = WithSlashes(*p);
        // The hint offers relinking only where it was not yet tried, except for a Windows path,
        // which gets its own hint either way.
        const ProblemHint hint = windows     ? ProblemHint::kRelinkWindowsPath
                                 : relinking ? ProblemHint::kNone
                                             : ProblemHint::kRelink;
        f.report().Add(f.Path(key), *why + ": " + resolved.string(), hint);
        return resolved;
    }
    // The path is returned even though it cannot be read; the reported problem is what makes the
    // parse fail in the end.
    if (why) f.report().Add(f.Path(key), *why + ": " + resolved.string());
    return resolved;
}

// start, end, trim_from and trim_to, shared by both kinds of clip, and
// `speed`. A clip plays at its source's pace unless it asks otherwise: an
// end without a trim end cuts (the trim end it implies is written here, as
// the library would otherwise stretch the rest of the source into the span),
// `speed` sets the span it does not give (with neither, the plan sets both
// from the source's length), and two spans given are taken as meant. Absent end and trim_to stay 0, the library's "not
// given", where nothing implies them.
ClipTimes ReadTimes(Fields& f, double* pending_speed) {
    ClipTimes t;
    t.start_s = f.Number("start", 0.0, 0.0, kMaxDocumentTime_s);
    t.end_s = f.Number("end", 0.0, 0.0, kMaxDocumentTime_s);
    t.trim_from_s = f.Number("trim_from", 0.0, 0.0, kMaxDocumentTime_s);
    t.trim_to_s = f.Number("trim_to", 0.0, 0.0, kMaxDocumentTime_s);
    // Tells a written 0 from an absent value, since both leave 0 in the times. An explicit "end":
    // 0 is therefore checked against start, while a missing one is not.
    auto given = [&](const char* key) {
        const json* v = f.Get(key);
        return v && v->is_number();
    };
    bool ordered = true;
    if (given("end") && t.end_s <= t.start_s) {
        f.report().Add(f.Path("end"),
                       "must be later than start (" + json(t.start_s).dump() + "), got " + json(t.end_s).dump());
        ordered = false;
    }
    if (given("trim_to") && t.trim_to_s <= t.trim_from_s) {
        f.report().Add(f.Path("trim_to"), "must be later than trim_from (" + json(t.trim_from_s).dump() + "), got " +
                                              json(t.trim_to_s).dump());
        ordered = false;
    }
    double speed = 0.0;  // 0: not given
    if (const json* v = f.Get("speed")) {
        if (!v->is_number()) {
            f.report().Add(f.Path("speed"), "expected a number, got " + Describe(*v));
            ordered = false;
        } else if (const double x = v->get<double>(); !std::isfinite(x) || x <= 0.0 || x > 1000.0) {
            f.report().Add(f.Path("speed"),
                           "must be a positive number up to 1000 (1: the source's pace), got " + v->dump());
            ordered = false;
        } else {
            speed = x;
        }
    }
    const bool has_end = given("end"), has_trim_to = given("trim_to");
    // With times out of order or an unusable speed, nothing is derived: a span computed from them
    // would only bring up further misleading messages.
    if (!ordered || (f.Get("speed") && speed == 0.0)) return t;
    const double span_s = t.end_s - t.start_s, used_s = t.trim_to_s - t.trim_from_s;
    if (speed == 0.0) {
        // With start 2, end 5 and trim_from 10, trim_to becomes 13: three seconds of source for
        // three seconds of timeline.
        if (has_end && !has_trim_to) t.trim_to_s = t.trim_from_s + span_s;
    } else if (has_end && has_trim_to) {
        // Both spans and a speed: they must agree, to a microsecond of the used span.
        if (std::fabs(span_s * speed - used_s) > 1e-6) {
            f.report().Add(f.Path("speed"), "is " + Decimal(speed) + " but end - start is " + Decimal(span_s) +
                                                " s (end " + Decimal(t.end_s) + ", start " + Decimal(t.start_s) +
                                                ") and trim_to - trim_from is " + Decimal(used_s) + " s (trim_to " +
                                                Decimal(t.trim_to_s) + ", trim_from " + Decimal(t.trim_from_s) +
                                                "), a speed of " + Decimal(used_s / span_s) +
                                                "; give speed or both spans, not both");
        }
    } else if (has_end) {
        // With start 0, end 4, trim_from 1 and speed 2, trim_to becomes 9.
        t.trim_to_s = t.trim_from_s + span_s * speed;
    } else if (has_trim_to) {
        // With start 3, a used stretch of 10 s and speed 2, the clip lasts 5 s and ends at 8. The
        // speed is above 0 in this branch, so the division holds.
        t.end_s = t.start_s + used_s / speed;
    } else {
        // Both spans follow from the source's length, which the plan knows.
        *pending_speed = speed;
    }
    // The written times were limited when they were read, but an end derived from the speed can
    // pass the limit, so both are checked again.
    if (speed > 0.0 && std::max(t.end_s, t.trim_to_s) > kMaxDocumentTime_s) {
        f.report().Add(f.Path("speed"), "is " + Decimal(speed) + ", which puts " +
                                            (t.end_s > kMaxDocumentTime_s ? "end at " + Decimal(t.end_s)
                                                                          : "trim_to at " + Decimal(t.trim_to_s)) +
                                            " s, past the limit of " + Decimal(kMaxDocumentTime_s) + " s");
    }
    return t;
}

// Takes a number or a fraction in a string. An absent rate, a written 0 and a reported mistake all
// give the default FrameRate; the message further down explains 0 as the rate of the first source.
FrameRate ReadFrameRate(Fields& f) {
    const json* v = f.Get("frame_rate");
    FrameRate rate;
    if (!v) return rate;
    const std::string path = f.Path("frame_rate");
    if (v->is_string()) {
        // "30000/1001"
        const std::string s = v->get<std::string>();
        long long num = 0, den = 0;
        char slash = 0, rest = 0;
        std::istringstream in(s);
        // Everything must hold at once: two whole numbers around a slash, nothing but blanks after
        // them, both positive, and a quotient within the limit. "25" in quotes has no slash and is
        // refused. The order matters too, because den is known to be above 0 before it divides.
        if ((in >> num >> slash >> den) && slash == '/' && !(in >> rest) && num > 0 && den > 0 &&
            static_cast<double>(num) / static_cast<double>(den) <= kMaxFrameRate) {
            rate.num = num;
            rate.den = den;
            return rate;
        }
        f.report().Add(path, "expected frames per second (25, 29.97 or \"30000/1001\", at most " +
                                 RateText(kMaxFrameRate) + "), got " + Describe(*v));
        return rate;
    }
    if (!v->is_number()) {
        f.report().Add(path, "expected a number, got " + Describe(*v));
        return rate;
    }
    double x = v->get<double>();
    if (!std::isfinite(x) || x < 0.0 || x > kMaxFrameRate) {
        f.report().Add(
            path, "must be between 0 (from the first source) and " + RateText(kMaxFrameRate) + ", got " + v->dump());
        return rate;
    }
    if (x == 0.0) return rate;
    return FrameRateOf(x);
}

// Which program and track of the source a clip plays, and its decoder's threads.
StreamChoice ReadStreamChoice(Fields& f) {
    StreamChoice c;
    // The full int32_t range is let through, negative numbers included; only the thread count is
    // limited here.
    c.program = f.Integer("program", 0, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    c.track = f.Integer("track", 0, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    c.decoder_threads = f.Integer("decoder_threads", 0, 0, kDecoderThreadsMax);
    return c;
}

// A loudness target in LUFS, if given.
std::optional<double> ReadLoudness(Fields& f) {
    if (!f.Get("loudness")) return std::nullopt;
    // NaN serves as the fallback because no accepted value can equal it, so a reported mistake
    // comes back as "not given" rather than as some target level.
    const double x = f.Number("loudness", std::nan(""), kMinLoudness_lufs, kMaxLoudness_lufs);
    return std::isnan(x) ? std::nullopt : std::optional<double>(x);
}

// The fields every clip of a track may carry besides its times: fades.
template <typename Entry>
void ReadFades(Fields& f, Entry& e) {
    e.fade_in_s = f.Number("fade_in", 0.0, 0.0, kMaxDocumentTime_s);
    e.fade_out_s = f.Number("fade_out", 0.0, 0.0, kMaxDocumentTime_s);
}

// A transition entry of a track's list: its kind, its length and how it
// lies on the cut. `audio` takes crossfades, video the others.
std::optional<TransitionEntry> ReadTransition(const json& c, const std::string& field, bool audio, Report& report) {
    // These names must match those of TransitionName, which turns a kind back into its word for
    // the drawing.
    static const std::vector<std::pair<std::string, TransitionKind>> kVideo = {
        {"dissolve", TransitionKind::kDissolve},    {"wipe-left", TransitionKind::kWipeLeft},
        {"wipe-right", TransitionKind::kWipeRight}, {"wipe-up", TransitionKind::kWipeUp},
        {"wipe-down", TransitionKind::kWipeDown},   {"fade-through-black", TransitionKind::kFadeThroughBlack}};
    static const std::vector<std::pair<std::string, TransitionKind>> kAudio = {
        {"crossfade", TransitionKind::kCrossfade}};
    const auto& kinds = audio ? kAudio : kVideo;
    Fields f(c, field, report);
    TransitionEntry t;
    t.field = field;
    t.line = report.LineOf(field);
    // Reading goes on after the first mistake so that one pass reports them all; `ok` decides at
    // the end whether there is an entry to return.
    bool ok = true;
    if (std::optional<std::string> name = f.String("transition")) {
        auto it = std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.first == *name; });
        if (it == kinds.end()) {
            std::string names;
            for (const auto& k : kinds) names += (names.empty() ? "" : ", ") + k.first;
            report.Add(f.Path("transition"), "unknown " + std::string(audio ? "audio" : "video") + " transition " +
                                                 Describe(c["transition"]) + "; expected " + names);
            ok = false;
        } else {
            t.kind = it->second;
        }
    } else {
        // The caller comes here only for objects that have a "transition" member, so an empty
        // result means a value of the wrong type, which String has reported.
        ok = false;
    }
    // Presence is taken from Get because the fallback of 0 cannot tell an absent length from a
    // written one.
    const bool has_duration = f.Get("duration") != nullptr, has_in = f.Get("in") != nullptr,
               has_out = f.Get("out") != nullptr;
    const double duration = f.Number("duration", 0.0, 0.0, kMaxDocumentTime_s);
    t.in_s = f.Number("in", 0.0, 0.0, kMaxDocumentTime_s);
    t.out_s = f.Number("out", 0.0, 0.0, kMaxDocumentTime_s);
    if (has_in != has_out) {
        report.Add(f.Path(has_in ? "out" : "in"), "missing (in and out go together)");
        ok = false;
    } else if (has_in) {
        // in 0.4 and out 0.6 may be given together with duration 1, which then only confirms their
        // sum; the allowance covers rounding.
        if (has_duration && std::fabs(duration - (t.in_s + t.out_s)) > 1e-6) {
            report.Add(f.Path("duration"),
                       "must be in + out (" + json(t.in_s + t.out_s).dump() + "), got " + json(duration).dump());
            ok = false;
        }
    } else if (!has_duration) {
        report.Add(f.Path("duration"), "missing (the transition's length in seconds)");
        ok = false;
    } else {
        // A duration alone lies evenly across the cut: 1 s gives 0.5 s before it and 0.5 s after
        // it.
        t.in_s = t.out_s = duration / 2;
    }
    if (ok && t.in_s + t.out_s <= 0) {
        report.Add(f.Path(has_in ? "in" : "duration"), "the transition must last longer than 0 s");
        ok = false;
    }
    // Video never asks for the curve, so a "curve" on a video transition is reported as an unknown
    // field.
    if (audio) {
        if (std::optional<std::string> curve = f.String("curve")) {
            if (*curve == "linear")
                t.linear = true;
            else if (*curve != "equal-power") {
                report.Add(f.Path("curve"), "unknown curve " + Describe(c["curve"]) + "; expected equal-power, linear");
            }
        }
    }
    if (!ok) return std::nullopt;
    return t;
}

// A clip's `title`: its text, drawn once the whole file is read. A title
// has no source, so a path beside it is a mistake.
void ReadTitleClip(const json& title, Fields& cf, VideoClipEntry& e) {
    std::vector<TitleProblem> problems;
    e.title = ReadTitle(title, &problems);
    // A problem without a field concerns the title as a whole and is placed on the title itself;
    // others go to the member they name.
    for (const TitleProblem& p : problems) {
        cf.report().Add(p.field.empty() ? cf.Path("title") : MemberPath(cf.Path("title"), p.field), p.message);
    }
    // Asking for the path also marks it as known, so the mistake is reported once and not again as
    // an unknown field.
    if (cf.Get("path")) cf.report().Add(cf.Path("path"), "give either a path or a title, not both");
    e.path_text = "(title: " + ShortText(e.title->text, 12) + ")";
}

// The clips of one track's list. Every clip opens alike (its place for
// messages, its source file, its times); `read_rest(fields, entry)` reads
// what the kind adds. An element that is not an object is reported and
// skipped; a transition entry joins the clips on either side of it. Clips
// are appended to `entries` (the section's list, every track's) and their
// indexes to `track`.
template <typename Entry, typename ReadRest>
void ReadClips(const json& clips, const std::string& section, const fs::path& base, Report& report, bool audio,
               size_t track_index, std::vector<Entry>& entries, TrackEntry& track,
               std::vector<TransitionEntry>& transitions, ReadRest read_rest) {
    // A transition is read before the clip it leads into, so it is held here until that clip
    // arrives and its index is known.
    std::optional<TransitionEntry> pending;  // waits for the clip after it
    bool last_was_clip = false;
    for (size_t i = 0; i < clips.size(); ++i) {
        const json& c = clips[i];
        Entry e;
        e.field = IndexPath(section, i);
        e.line = report.LineOf(e.field);
        if (!c.is_object()) {
            report.Add(e.field, std::string("expected a clip") + " object, got " + Describe(c));
            last_was_clip = false;
            continue;
        }
        if (c.contains("transition")) {
            std::optional<TransitionEntry> t = ReadTransition(c, e.field, audio, report);
            // Refuses a transition at the start of the list, after an element that is no clip, and
            // directly after another transition.
            if (!last_was_clip || pending) {
                report.Add(e.field, "a transition must follow a clip and be followed by one");
                t.reset();
            }
            // Indexes count in the section's whole list, not within the track. The clip just read
            // is the last entry, as last_was_clip guarantees.
            if (t) t->before = entries.size() - 1;
            pending = std::move(t);
            last_was_clip = false;
            continue;
        }
        // Lives until the end of this round, so the clip's unknown members are reported after all
        // the readers below have asked for theirs.
        Fields cf(c, e.field, report);
        bool is_title = false;
        // The entry type decides at compile time: audio clips never ask for a title, so one on an
        // audio clip is reported as an unknown field.
        if constexpr (std::is_same_v<Entry, VideoClipEntry>) {
            if (const json* title = cf.Get("title")) {
                is_title = true;
                ReadTitleClip(*title, cf, e);
            }
        }
        if (!is_title) e.path = SourcePath(cf, base, &e.path_text);
        e.times = ReadTimes(cf, &e.pending_speed);
        // A title has no source whose length could supply an end. An absent end is 0 and so fails
        // this test as well, which is why the message is chosen by whether it was written.
        if (is_title && e.times.end_s <= e.times.start_s) {
            cf.report().Add(cf.Path("end"), cf.Get("end") ? "must be after start (a title lasts from start to end)"
                                                          : "missing (a title lasts from start to end)");
        }
        e.track = track_index;
        ReadFades(cf, e);
        read_rest(cf, e);
        if (pending) {
            // Taken before the clip is appended, so the size is the index the clip is about to
            // get.
            pending->after = entries.size();
            transitions.push_back(std::move(*pending));
            pending.reset();
        }
        track.clips.push_back(entries.size());
        entries.push_back(std::move(e));
        last_was_clip = true;
    }
    // The list ended while a transition was still waiting for its second clip.
    if (pending) report.Add(pending->field, "a transition must follow a clip and be followed by one");
}

// A video track's `subtitles` file and its `style`; the clips come once the
// section's size and rate are known.
void ReadSubtitles(Fields& tf, const fs::path& base, Report& report, TrackEntry& track) {
    std::vector<TitleProblem> problems;
    SubtitleSource source = ReadSubtitleStyle(tf.Get("style"), &problems);
    for (const TitleProblem& p : problems) {
        report.Add(p.field.empty() ? tf.Path("style") : MemberPath(tf.Path("style"), p.field), p.message);
    }
    source.file = SourcePath(tf, base, &source.path_text, "subtitles");
    // The extension is compared in lower case, so "TITLES.SRT" is accepted. The cast to unsigned
    // char is needed because tolower is undefined for negative values other than EOF.
    std::string ext = source.file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // An empty text means that SourcePath has already reported the member as missing, empty or of
    // the wrong type, so no second message is added.
    if (!source.path_text.empty() && ext != ".srt" && ext != ".ass" && ext != ".ssa") {
        report.Add(tf.Path("subtitles"), "expected an .srt, .ass or .ssa file, got " + source.path_text);
    }
    if (ext != ".srt" && tf.Get("style")) {
        report.Add(tf.Path("style"), "applies to .srt files only: an .ass file carries its own styles");
    }
    // Asking for the clips here gives this message in place of the one for an unknown field.
    if (tf.Get("clips")) report.Add(tf.Path("clips"), "a subtitles track has no clips of its own");
    track.subtitles = std::move(source);
}

// A section's `clips` (one track) or `tracks` (each an object with its
// `clips` and its `level_key`: opacity or volume).
void ReadLook(Fields& f, const fs::path& base, Look* look);

// Reads either form of a section into the same two lists. All clips land in `entries`, and each
// track keeps the indexes of its own, so code that walks the clips need not know which form was
// used. `read_rest` is handed down to ReadClips for what the kind of clip adds.
template <typename Entry, typename ReadRest>
void ReadTracks(Fields& f, const char* section, const fs::path& base, Report& report, bool audio, const char* level_key,
                int64_t level_max, std::vector<Entry>& entries, std::vector<TrackEntry>& tracks,
                std::vector<TransitionEntry>& transitions, ReadRest read_rest) {
    const bool has_tracks = f.Get("tracks") != nullptr;
    if (has_tracks && f.Get("clips")) {
        report.Add(f.Path("clips"), "give either \"clips\" (one track) or \"tracks\", not both");
        return;
    }
    // The short form becomes a single track that carries the section's name as its field and keeps
    // the default level, since there is no track object to read one from.
    if (!has_tracks) {
        const json* clips = f.Array("clips", true);
        if (!clips) return;
        TrackEntry track;
        track.field = section;
        track.line = report.LineOf(section);
        ReadClips<Entry>(*clips, MemberPath(section, "clips"), base, report, audio, 0, entries, track, transitions,
                         read_rest);
        tracks.push_back(std::move(track));
        return;
    }
    const json* list = f.Get("tracks");
    if (!list->is_array() || list->empty()) {
        report.Add(f.Path("tracks"), "expected a non-empty array of tracks, got " + Describe(*list));
        return;
    }
    for (size_t i = 0; i < list->size(); ++i) {
        const std::string field = IndexPath(f.Path("tracks"), i);
        const json& tj = (*list)[i];
        if (!tj.is_object()) {
            report.Add(field, "expected a track object, got " + Describe(tj));
            continue;
        }
        Fields tf(tj, field, report);
        TrackEntry track;
        track.field = field;
        track.line = report.LineOf(field);
        track.level = tf.Integer(level_key, 100, 0, level_max);
        // Look fields are asked for on video tracks only; on an audio track they are reported as
        // unknown fields.
        if (!audio) ReadLook(tf, base, &track.look);
        // A subtitles track is added with an empty clip list; its clips are made in ParseTimeline
        // after the whole file has been read.
        if (!audio && tf.Get("subtitles")) {
            ReadSubtitles(tf, base, report, track);
            tracks.push_back(std::move(track));
            continue;
        }
        const json* clips = tf.Array("clips", true);
        if (clips) {
            // The track number is tracks.size(), not i: elements that are not objects were
            // skipped, and the number must match the place the track gets in the list.
            ReadClips<Entry>(*clips, tf.Path("clips"), base, report, audio, tracks.size(), entries, track, transitions,
                             read_rest);
        }
        // Added even when its clips are missing, which has been reported, so that later tracks
        // keep their numbers.
        tracks.push_back(std::move(track));
    }
}

AudioSection ReadAudio(const json& object, const fs::path& base, Report& report) {
    AudioSection a;
    a.line = report.LineOf("audio");
    Fields f(object, "audio", report);
    a.rate = f.Integer("rate", 0, 0, kMaxSampleRate_hz);
    // The range check above starts at 0 to let "from the first source" through, so values between
    // 0 and the real minimum have to be caught here.
    if (a.rate != 0 && a.rate < kMinSampleRate_hz)
        f.report().Add(f.Path("rate"), "must be 0 (from the first source) or at least " +
                                           std::to_string(kMinSampleRate_hz) + ", got " + std::to_string(a.rate));
    a.channels = f.Integer("channels", 0, 0, kMaxChannels);
    a.edge_ramp_ms = f.Number("edge_ramp_ms", 5.0, 0.0, 100.0);
    a.loudness_lufs = ReadLoudness(f);
    a.true_peak_dbtp = f.Number("true_peak", kDefaultTruePeak_dbtp, kMinTruePeak_dbtp, kMaxTruePeak_dbtp);
    ReadTracks<AudioClipEntry>(f, "audio", base, report, true, "volume", kMaxVolumePercent, a.clips, a.tracks,
                               a.transitions, [](Fields& cf, AudioClipEntry& e) {
                                   e.volume_percent = cf.Integer("volume", 100, 0, kMaxVolumePercent);
                                   e.stream = ReadStreamChoice(cf);
                                   e.loudness_lufs = ReadLoudness(cf);
                               });
    // Checked after ReadTracks because only then are the clips of every track known.
    if (a.loudness_lufs && a.clips.empty()) {
        report.Add(f.Path("loudness"), "a loudness target needs sound: the audio section has no clips");
    }
    return a;
}

// The watermark: an image file placed by a corner or by a rectangle, with an opacity.
VideoOverlay ReadOverlay(const json& object, const fs::path& base, Report& report) {
    // The image is placed in one of two ways: by a corner, which is also the default, or by a
    // rectangle. Width and height must come together, and x and y need them; a size without x and
    // y places the image at 0, 0.
    Fields f(object, "video.overlay", report);
    std::string text;
    VideoOverlay o;
    o.line = report.LineOf("video.overlay");
    o.image = SourcePath(f, base, &text, "image");
    // One byte of the block is kept for the closing zero, since VideoSection::Format copies at
    // most kOverlayBlockSize - 1 bytes and would cut a longer name.
    if (o.image.string().size() >= kOverlayBlockSize) {
        report.Add(f.Path("image"),
                   "the path is too long (at most " + std::to_string(kOverlayBlockSize - 1) + " bytes)");
    }
    const bool has_corner = f.Get("corner") != nullptr;
    o.corner = f.Word("corner", CornerWords());
    // The values read below are 0 when absent, and x and y may also be written as 0, so presence
    // has to be noted separately.
    const bool has_x = f.Get("x") != nullptr, has_y = f.Get("y") != nullptr;
    const bool has_w = f.Get("width") != nullptr, has_h = f.Get("height") != nullptr;
    o.x = f.Integer("x", 0, 0, kMaxPictureSidePixels);
    o.y = f.Integer("y", 0, 0, kMaxPictureSidePixels);
    o.width = f.Integer("width", 0, 1, kMaxPictureSidePixels);
    o.height = f.Integer("height", 0, 1, kMaxPictureSidePixels);
    if (has_corner && (has_x || has_y || has_w || has_h)) {
        report.Add(f.Path("corner"), "give either a corner or x, y, width and height, not both");
    } else if (has_w != has_h) {
        report.Add(f.Path(has_w ? "height" : "width"), "missing (width and height go together)");
    } else if ((has_x || has_y) && !has_w) {
        report.Add(f.Path("width"), "missing (x and y place an image of the given width and height)");
    }
    o.opacity = f.Integer("opacity", 100, 1, 100);
    return o;
}

// A balance value: one number for the three channels, or [r, g, b].
std::array<double, 3> ReadBalance(Fields& f, const char* key, double fallback, double min, double max) {
    // An absent key gives the fallback in all three channels, the value passed by ReadLook for
    // that setting.
    std::array<double, 3> out{fallback, fallback, fallback};
    const json* v = f.Get(key);
    if (!v) return out;
    std::string why;
    if (!ReadBalanceValue(*v, min, max, &out, &why)) f.report().Add(f.Path(key), why);
    return out;
}

// A clip's look: its LUT file, read and checked now, and its balance.
void ReadLook(Fields& f, const fs::path& base, Look* look) {
    look->lift = ReadBalance(f, "lift", 0, kMinLift, kMaxLift);
    look->gamma = ReadBalance(f, "gamma", 1, kMinGamma, kMaxGamma);
    look->gain = ReadBalance(f, "gain", 1, kMinGain, kMaxGain);
    std::optional<std::string> text = f.String("lut");
    if (!text) return;
    if (text->empty()) {
        f.report().Add(f.Path("lut"), "must not be empty");
        return;
    }
    look->lut_text = *text;
    // Joined to the timeline's folder by the same rule as a clip's source, but not through
    // SourcePath, so a LUT that is not there is not searched for in the media roots.
    look->lut_path = fs::path(*text).is_absolute() || base.empty() ? fs::path(*text) : base / fs::path(*text);
    std::string why;
    if (!LoadLookLut(look, &why)) f.report().Add(f.Path("lut"), why);
}

VideoSection ReadVideo(const json& object, const fs::path& base, Report& report) {
    VideoSection v;
    v.line = report.LineOf("video");
    Fields f(object, "video", report);
    v.width = f.Integer("width", 0, 1, kMaxPictureSidePixels);
    v.height = f.Integer("height", 0, 1, kMaxPictureSidePixels);
    // Integer treats an absent member as normal and returns 0, so a missing size has to be
    // reported here. The range starts at 1, which means that a written 0 is reported by Integer
    // itself.
    if (!f.Get("width")) report.Add("video.width", "missing (the output width in pixels)");
    if (!f.Get("height")) report.Add("video.height", "missing (the output height in pixels)");
    v.frame_rate = ReadFrameRate(f);
    if (const json* overlay = f.Object("overlay")) v.overlay = ReadOverlay(*overlay, base, report);
    // Passed down to ReadClips and called once for each video clip, within the ReadTracks call
    // below, so capturing by reference is fine.
    auto read_rest = [&report, &base](Fields& cf, VideoClipEntry& e) {
        ReadLook(cf, base, &e.look);
        e.opacity = cf.Integer("opacity", 100, 0, 100);
        if (const json* rect = cf.Object("rect")) {
            // A nested object gets its own Fields, whose unknown members are reported when this
            // block closes.
            Fields r(*rect, cf.Path("rect"), report);
            // The position may be negative, which puts part of the picture outside the output;
            // width and height must be at least 1.
            e.x = r.Integer("x", 0, -kMaxPictureSidePixels, kMaxPictureSidePixels);
            e.y = r.Integer("y", 0, -kMaxPictureSidePixels, kMaxPictureSidePixels);
            e.width = r.Integer("width", 0, 1, kMaxPictureSidePixels);
            e.height = r.Integer("height", 0, 1, kMaxPictureSidePixels);
            if (!r.Get("width")) report.Add(r.Path("width"), "missing (the picture's width in output pixels)");
            if (!r.Get("height")) report.Add(r.Path("height"), "missing (the picture's height in output pixels)");
        }
        if (const json* crop = cf.Object("crop")) {
            Fields cr(*crop, cf.Path("crop"), report);
            PictureCrop& c = e.crop;
            c.left = cr.Integer("left", 0, 0, kMaxPictureSidePixels);
            c.top = cr.Integer("top", 0, 0, kMaxPictureSidePixels);
            c.right = cr.Integer("right", 0, 0, kMaxPictureSidePixels);
            c.bottom = cr.Integer("bottom", 0, 0, kMaxPictureSidePixels);
            // With left 100, a right of 100 or less is refused, but 0 stands for the picture's
            // right edge and is accepted.
            if (c.right != 0 && c.right <= c.left) {
                report.Add(cr.Path("right"),
                           "must be greater than left (" + std::to_string(c.left) + "), or 0 for the right edge");
            }
            if (c.bottom != 0 && c.bottom <= c.top) {
                report.Add(cr.Path("bottom"),
                           "must be greater than top (" + std::to_string(c.top) + "), or 0 for the bottom edge");
            }
        }
        e.brightness = cf.Integer("brightness", 0, kEffectMin, kEffectMax);
        e.contrast = cf.Integer("contrast", 0, kEffectMin, kEffectMax);
        e.saturation = cf.Integer("saturation", 0, kEffectMin, kEffectMax);
        e.filter = cf.Word("filter", FilterWords());
        e.flip = cf.Word("flip", FlipWords());
        e.fit = cf.Word("fit", FitWords());
        e.quality = cf.Word("quality", QualityWords());
        // Fit mode travels only in the resize record, which a clip sends when
        // the sizes differ or the quality word is set: bicubic, the default
        // scaling, set explicitly makes a fit mode count at any size.
        if (e.fit != 0 && e.quality == 0) e.quality = kQualityBicubic;
        e.stream = ReadStreamChoice(cf);
        // Read through Get because there is no reader for booleans; absence leaves the entry's
        // default.
        if (const json* d = cf.Get("deinterlace")) {
            if (d->is_boolean()) {
                e.deinterlace = d->get<bool>();
            } else {
                report.Add(cf.Path("deinterlace"), "expected true or false, got " + Describe(*d));
            }
        }
    };
    ReadTracks<VideoClipEntry>(f, "video", base, report, false, "opacity", 100, v.clips, v.tracks, v.transitions,
                               read_rest);
    return v;
}

}  // namespace

FrameRate FrameRateOf(double x) {
    // Keep whole and NTSC-style rates exact; anything else to a millionth.
    // Past 10^12 no rate is real, and x * 10^6 would not fit an int64.
    if (!std::isfinite(x) || x <= 0 || x > 1e12) return {};
    // 29.97 * 1.001 is 29.99997, which rounds to 30, and 30000/1001 is about 29.97003, within the
    // tolerance, so 29.97 becomes {30000, 1001}. Whole rates are settled on the line below before
    // this comparison.
    const double ntsc = x * 1001.0 / 1000.0;
    if (std::floor(x) == x) return {static_cast<int64_t>(x), 1};
    if (std::fabs(x - std::round(ntsc) * 1000.0 / 1001.0) < 5e-4)
        return {static_cast<int64_t>(std::round(ntsc)) * 1000, 1001};
    // What is left is reduced by the common divisor: 12.5 gives 12500000/1000000, whose divisor is
    // 500000, hence 25/2.
    int64_t num = std::llround(x * 1000000.0), den = 1000000;
    const int64_t g = std::gcd(num, den);
    return {num / g, den / g};
}

// There is no default case, so a compiler can warn when a new kind has no name here. The names are
// the words ReadTransition accepts.
const char* TransitionName(TransitionKind kind) {
    switch (kind) {
        case TransitionKind::kDissolve:
            return "dissolve";
        case TransitionKind::kWipeLeft:
            return "wipe-left";
        case TransitionKind::kWipeRight:
            return "wipe-right";
        case TransitionKind::kWipeUp:
            return "wipe-up";
        case TransitionKind::kWipeDown:
            return "wipe-down";
        case TransitionKind::kFadeThroughBlack:
            return "fade-through-black";
        case TransitionKind::kCrossfade:
            return "crossfade";
    }
    return "";
}

// Gives the fraction equal to the double itself, where FrameRateOf looks for the rate that was
// meant. 29.97 thus stays the binary value next to 29.97 and does not become 30000/1001.
FrameRate ExactFrameRate(double fps) {
    if (!std::isfinite(fps) || IsMissingFrameRate(fps)) return {};
    int exponent = 0;
    const double mantissa = std::frexp(fps, &exponent);  // fps = mantissa × 2^exponent, 0.5 <= |mantissa| < 1
    int64_t num = static_cast<int64_t>(std::ldexp(mantissa, 53));  // the 53 bits, exactly
    // den = 2^shift; from 0.001 up, shift is at most 62.
    int shift = 53 - exponent;
    // Halves numerator and denominator together until one is used up. For 12.5 the numerator
    // starts as 25 * 2^48 with shift 49; after 48 halvings 25 is odd and shift is 1, giving 25/2.
    for (; shift > 0 && num % 2 == 0; --shift) num /= 2;
    if (shift < 0) return {};  // 2^53 frames a second and more
    return {num, int64_t{1} << shift};
}

AudioSourceParams AudioClipEntry::ToSourceParams() const {
    // Braces set every member to zero, so fields not filled in below reach the library as 0.
    AudioSourceParams p{};
    p.dStart = times.start_s;
    p.dEnd = times.end_s;
    p.dTrimFrom = times.trim_from_s;
    p.dTrimTo = times.trim_to_s;
    p.Volum = volume_percent;
    p.DecMod = stream.decoder_threads;
    p.ProgramID = stream.program;
    p.Track = stream.track;
    return p;
}

VideoSourceParams VideoClipEntry::ToSourceParams() const {
    VideoSourceParams p{};
    p.dStart = times.start_s;
    p.dEnd = times.end_s;
    p.dTrimFrom = times.trim_from_s;
    p.dTrimTo = times.trim_to_s;
    // A right or bottom of 0 is passed on unchanged, still standing for the picture's edge.
    p.CropRect = {crop.left, crop.top, crop.right, crop.bottom};
    p.Brightness = brightness;
    p.nContrast = contrast;
    p.nSaturation = saturation;
    p.uExFilterID = static_cast<uint32_t>(filter);
    p.FlipFlag = flip;
    // The thread count and the flag share one field, so the flag is or-ed in. ReadStreamChoice
    // keeps the count between 0 and kDecoderThreadsMax.
    p.DecMod = stream.decoder_threads | (picks_by_time ? kDecModPickByTime : 0);
    p.ProgramID = stream.program;
    p.Track = stream.track;
    p.ExtraOption = deinterlace ? kExtraBlendFields : 0;
    p.ResizeOptionA = quality;
    p.ResizeOptionB = fit;
    return p;
}

AudioOutputFormat AudioSection::Format() const {
    AudioOutputFormat f{};
    f.SampleRate = rate;
    f.Channels = channels;
    f.BitsPerSample = 16;  // the mixer makes signed 16-bit samples, whatever the sources
    return f;
}

VideoOutputFormat VideoSection::Format() const {
    VideoOutputFormat f{};
    f.Width = width;
    f.Height = height;
    f.FrameRate = frame_rate.Value();
    if (overlay) {
        f.OverlayA = kOverlayImageFile;
        const std::string name = overlay->image.string();
        // The copy is bounded, and the block was zeroed with the rest of `f`, so the name always
        // ends in a zero byte.
        std::memcpy(f.OverlayBlock, name.data(), std::min(name.size(), kOverlayBlockSize - 1));
        f.OverlayRect[0] = overlay->x;
        f.OverlayRect[1] = overlay->y;
        f.OverlayRect[2] = overlay->width;
        f.OverlayRect[3] = overlay->height;
        f.OverlayN = overlay->corner;
        f.OverlayP = overlay->opacity;
    }
    return f;
}

// The base class is initialised before the members, so the message is built from `file` before the
// name is moved into file_.
InvalidTimeline::InvalidTimeline(std::string file, std::vector<Problem> problems)
    : std::runtime_error("invalid timeline file " + file), file_(std::move(file)), problems_(std::move(problems)) {}

InvalidTimeline::InvalidTimeline(std::string file, std::vector<Problem> problems, TimelineFile as_read)
    : InvalidTimeline(std::move(file), std::move(problems)) {
    // Held through a shared pointer to const, so copies of the exception share one timeline
    // instead of copying it.
    as_read_ = std::make_shared<const TimelineFile>(std::move(as_read));
}

namespace {

// "video.tracks[0].clips[2]" of "video.tracks[0].clips[2].trim_to"; "" when
// the field is not a clip's.
std::string ClipOf(const std::string& field) {
    // rfind takes the last clip list in the path. In "audio.clips[3].path" the bracket closes
    // after the 3, which gives "audio.clips[3]".
    const size_t at = field.rfind(".clips[");
    if (at == std::string::npos) return "";
    const size_t close = field.find(']', at);
    return close == std::string::npos ? "" : field.substr(0, close + 1);
}

}  // namespace

// Returns those of `more` worth adding to `known`. A clip that already has a problem is left out
// entirely, because later findings about it may only follow from the first; elsewhere just exact
// repeats are dropped. If clips[2].path is known, a new problem at clips[2].trim_to is left out
// but one at clips[3].trim_to is kept.
std::vector<Problem> NewProblems(const std::vector<Problem>& known, const std::vector<Problem>& more) {
    std::set<std::string> clips;
    for (const Problem& p : known) {
        if (std::string clip = ClipOf(p.field); !clip.empty()) clips.insert(clip);
    }
    std::vector<Problem> out;
    for (const Problem& p : more) {
        const std::string clip = ClipOf(p.field);
        if (!clip.empty() && clips.count(clip)) continue;
        const bool repeated = std::any_of(
            known.begin(), known.end(), [&](const Problem& k) { return k.field == p.field && k.message == p.message; });
        if (!repeated) out.push_back(p);
    }
    return out;
}

// Each text continues the message it is appended to, hence the leading semicolon; no hint gives an
// empty string.
std::string HintText(ProblemHint hint) {
    switch (hint) {
        case ProblemHint::kRelink:
            return "; a media root or a media map can find it elsewhere";
        case ProblemHint::kRelinkWindowsPath:
            return "; a Windows path: give a media root or a media map to find it here";
        case ProblemHint::kNone:
            break;
    }
    return "";
}

// Writes one line for each problem, such as "a.json:12: audio.rate: message". The line number is
// left out when it is 0 and the field when it is empty. Without `words` the hints are left out
// too.
std::string InvalidTimeline::Describe(HintWords words) const {
    std::string out;
    for (const Problem& p : problems_) {
        out += file_;
        if (p.line > 0) out += ":" + std::to_string(p.line);
        out += ": ";
        if (!p.field.empty()) out += p.field + ": ";
        out += p.message + (words ? words(p.hint) : std::string()) + "\n";
    }
    return out;
}

// Without relinking, sources are taken where the file says they are, and there are no notes to
// hand back.
TimelineFile ParseTimeline(std::string_view text, const fs::path& file) {
    return ParseTimeline(text, file, MediaRelink{}, nullptr);
}

TimelineFile ParseTimeline(std::string_view text, const fs::path& file, const MediaRelink& relink,
                           std::vector<Problem>* notes) {
    MediaLookup media(relink);
    std::vector<Problem> problems;
    json root;
    // Text that is not JSON leaves nothing to read on from, so it is thrown at once with its
    // single problem.
    if (JsonTextError error; !ParseJsonText(text, &root, &error)) {
        throw InvalidTimeline(file.string(), {{error.line, "", error.message}});
    }
    JsonLines lines(text);
    Report report(lines, problems, &media);
    TimelineFile t;
    t.file = file;
    if (!root.is_object()) {
        report.Add("", "expected an object with \"audio\" and/or \"video\", got " + Describe(root));
        throw InvalidTimeline(file.string(), std::move(problems));
    }
    const fs::path base = file.parent_path();
    {
        // The braces matter: `top` reports unknown members when it is destroyed, and that must
        // happen before the problems are examined below.
        Fields top(root, "", report);
        if (const json* a = top.Object("audio")) t.audio = ReadAudio(*a, base, report);
        if (const json* v = top.Object("video")) t.video = ReadVideo(*v, base, report);
    }
    const bool titles = t.video && std::any_of(t.video->clips.begin(), t.video->clips.end(),
                                               [](const VideoClipEntry& e) { return e.title.has_value(); });
    const bool subtitles = t.video && std::any_of(t.video->tracks.begin(), t.video->tracks.end(),
                                                  [](const TrackEntry& k) { return k.subtitles.has_value(); });
    if (titles || subtitles) {
        // Made only when text has to be drawn, and shared, so the pictures stay on disk while any
        // copy of the timeline exists.
        t.scratch = std::make_shared<ScratchFolder>();
        try {
            // Titles are drawn even after problems were found, but subtitle clips are made only
            // for a file without any, since a missing width, for instance, would leave the size at
            // 0.
            MakeTitlePictures(&*t.video, *t.scratch);
            if (problems.empty()) MakeSubtitleClips(&*t.video, *t.scratch, &problems);
        } catch (const std::runtime_error& e) {
            report.Add("video", std::string("text cannot be drawn: ") + e.what());
        }
    }
    // Reported only when nothing else is wrong; otherwise a section whose clips could not be read
    // would also be called empty.
    if (problems.empty() && !t.HasAudio() && !t.HasVideo()) {
        report.Add("", "the timeline has no clips: give \"audio\" or \"video\" a non-empty \"clips\" list");
    }
    // Handed over before the throw, so the caller learns which sources were relinked even when the
    // file is invalid.
    if (notes) *notes = std::move(media.notes);
    // The timeline goes along as far as it was read, with fallbacks where values were refused, so
    // a handler can still look at it.
    if (!problems.empty()) throw InvalidTimeline(file.string(), std::move(problems), std::move(t));
    return t;
}

std::string ReadTimelineText(const fs::path& file) {
    try {
        return ReadRegularFile(file);
    } catch (const std::runtime_error& e) {
        throw InvalidTimeline(file.string(), {{0, "", std::string("cannot open the timeline file: ") + e.what()}});
    }
}

}  // namespace tavlo::compose
