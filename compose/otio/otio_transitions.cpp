/*
 * Turns OTIO transitions into entries tied to clips, and back into OTIO. ReadOtioTransition checks
 * one item, WindowTransitions moves the cuts to the start of a trimmed track, AttachTransitions
 * finds the two spans that meet at each cut, and FitHandles then shortens what the first clip has
 * no media for. The entries hold indices into the spans, so both steps need the same span list in
 * the same order. Whatever is dropped or changed is told to the user as an OtioTold.
 * TakePieceLayout and NeedsVideoLayers deal with the placing, opacity and fades of single pieces.
 */
#include "compose/otio_transitions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "compose/alpha_matte.h"

namespace tavlo::compose {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

constexpr double kTimeEpsilon_s = 1e-6;
constexpr double kLongestTransition_s = 3600.0;

// The result points into the given object, so it is good only while that object lives unchanged.
const json* TavloMetadata(const json& object) {
    auto m = object.find("metadata");
    if (m == object.end() || !m->is_object()) return nullptr;
    auto t = m->find("tavlo");
    return t != m->end() && t->is_object() ? &*t : nullptr;
}

// A RationalTime in seconds; nothing when it is not one.
std::optional<double> Offset(const json& item, const char* key) {
    auto it = item.find(key);
    // An absent or null offset counts as 0, while a malformed one gives nothing and so refuses the
    // transition.
    if (it == item.end() || it->is_null()) return 0.0;
    if (!it->is_object()) return std::nullopt;
    auto value = it->find("value");
    auto rate = it->find("rate");
    if (value == it->end() || rate == it->end() || !value->is_number() || !rate->is_number()) return std::nullopt;
    const double r = rate->get<double>(), v = value->get<double>();
    // The rate must be above 0 before it divides: value 12 at rate 24 is 0.5 s.
    if (!std::isfinite(r) || !(r > 0) || !std::isfinite(v) || v < 0) return std::nullopt;
    const double s = v / r;
    if (s > kLongestTransition_s) return std::nullopt;
    return s;
}

}  // namespace

// On failure it returns nothing and sets *why to a phrase about "it", for the caller to put after
// a label of its own. On success the label carries the transition_type, for later messages.
std::optional<OtioTransition> ReadOtioTransition(const json& item, const std::string& field, const std::string& label,
                                                 const std::string& kind, double cut_s, std::string* why) {
    OtioTransition t;
    t.field = field;
    t.cut_s = cut_s;
    auto type_it = item.find("transition_type");
    const std::string type = type_it != item.end() && type_it->is_string() ? type_it->get<std::string>() : "";
    t.label = label + (type.empty() ? "" : " (" + type + ")");
    const bool audio = kind == "Audio";
    std::string name;
    bool linear = false;
    if (const json* m = TavloMetadata(item)) {
        if (auto n = m->find("transition"); n != m->end() && n->is_string()) name = n->get<std::string>();
        if (auto c = m->find("curve"); c != m->end() && c->is_string()) linear = c->get<std::string>() == "linear";
    }
    // A name in the tavlo metadata wins over the type. A plain SMPTE_Dissolve gets its name from
    // the kind of track.
    if (name.empty() && type == "SMPTE_Dissolve") name = audio ? "crossfade" : "dissolve";
    if (name.empty()) {
        *why = type.empty() ? "it has no transition_type" : "tavlo has no transition for the type " + type;
        return std::nullopt;
    }
    bool known = false;
    for (TransitionKind k :
         {TransitionKind::kDissolve, TransitionKind::kWipeLeft, TransitionKind::kWipeRight, TransitionKind::kWipeUp,
          TransitionKind::kWipeDown, TransitionKind::kFadeThroughBlack, TransitionKind::kCrossfade}) {
        // The second test ties crossfade to audio tracks and the other kinds to the rest, so a
        // wipe on an audio track stays unknown.
        if (name == TransitionName(k) && (k == TransitionKind::kCrossfade) == audio) {
            t.kind = k;
            known = true;
        }
    }
    if (!known) {
        *why = "its tavlo transition \"" + name + "\" is not one of a" + (audio ? "n audio" : " video") + " track";
        return std::nullopt;
    }
    // A linear curve on a video transition is dropped without a message.
    t.linear = audio && linear;
    const std::optional<double> in = Offset(item, "in_offset"), out = Offset(item, "out_offset");
    if (!in || !out) {
        *why = "its in_offset and out_offset must be times from 0 to an hour";
        return std::nullopt;
    }
    // Only the sum has to be more than nothing: a transition may lie wholly on one side of its
    // cut.
    if (*in + *out < kTimeEpsilon_s) {
        *why = "it lasts no time (in_offset and out_offset are 0)";
        return std::nullopt;
    }
    t.in_s = *in;
    t.out_s = *out;
    return t;
}

// Keeps the cuts that lie strictly inside the window and counts them from its start: with a window
// of 10 to 20 s, a cut at 15 becomes 5. A cut at 10 or 20 is told and dropped, as the window
// leaves a clip on one side of it only.
std::vector<OtioTold> WindowTransitions(std::vector<OtioTransition>& transitions, double from_s, double to_s) {
    std::vector<OtioTold> told;
    std::vector<OtioTransition> kept;
    for (OtioTransition& t : transitions) {
        if (t.cut_s > from_s + kTimeEpsilon_s && t.cut_s < to_s - kTimeEpsilon_s) {
            t.cut_s -= from_s;
            kept.push_back(std::move(t));
        } else {
            told.push_back({t.field, t.label + " lies outside its track's source_range and is not rendered"});
        }
    }
    transitions = std::move(kept);
    return told;
}

// A missing tavlo object, a missing key and a null all mean the full level of 100. A number is
// rounded to the nearest whole, so 49.6 gives 50; anything else returns nothing and sets *why.
std::optional<int32_t> OtioLevel(const json& object, const char* key, int32_t max, std::string* why) {
    const json* m = TavloMetadata(object);
    if (!m) return 100;
    auto o = m->find(key);
    if (o == m->end() || o->is_null()) return 100;
    if (!o->is_number() || !(o->get<double>() >= 0) || o->get<double>() > max) {
        *why = "its tavlo " + std::string(key) + " must be a number from 0 to " + std::to_string(max) + ", got " +
               o->dump();
        return std::nullopt;
    }
    return static_cast<int32_t>(std::lround(o->get<double>()));
}

// Moves the layout keys out of the piece's settings text into its own fields and writes the rest
// back. The clip appliers have no reader for these keys and would report them as unknown. For
// audio only the fades are taken, so an opacity or rect stays in the text.
void TakePieceLayout(OtioPiece& piece, bool video, std::vector<OtioTold>* told) {
    if (piece.settings.empty()) return;
    // With exceptions turned off, text that does not parse gives a discarded value, which is not
    // an object, and the piece is left as it was.
    json settings = json::parse(piece.settings, nullptr, false);
    if (!settings.is_object()) return;
    auto bad = [&](const std::string& why) {
        told->push_back({piece.field, piece.label + ": " + why + "; it is not applied"});
    };
    if (video && settings.contains("opacity")) {
        std::string why;
        const std::optional<int32_t> opacity =
            OtioLevel(json{{"metadata", {{"tavlo", settings}}}}, "opacity", 100, &why);
        if (opacity) {
            piece.opacity = *opacity;
        } else {
            bad(why);
        }
        // Erased even when refused, so that the key is not reported a second time further on.
        settings.erase("opacity");
    }
    if (video && settings.contains("rect")) {
        const json& r = settings["rect"];
        auto side = [&](const char* key, int64_t min) -> std::optional<int32_t> {
            auto it = r.is_object() ? r.find(key) : r.end();
            if (it == r.end() || !it->is_number_integer() || it->get<int64_t>() < min ||
                it->get<int64_t>() > kMaxPictureSidePixels) {
                return std::nullopt;
            }
            return static_cast<int32_t>(it->get<int64_t>());
        };
        const auto x = side("x", -kMaxPictureSidePixels), y = side("y", -kMaxPictureSidePixels);
        // A size of at least 1 lets NeedsVideoLayers take a width above 0 as the sign that a rect
        // was given. The position may be negative, which starts the picture outside the output.
        const auto w = side("width", 1), h = side("height", 1);
        if (x && y && w && h) {
            piece.x = *x;
            piece.y = *y;
            piece.width = *w;
            piece.height = *h;
        } else {
            bad("its tavlo rect must hold x, y, width and height in output pixels");
        }
        // Must stay after the last use of r, which refers into settings.
        settings.erase("rect");
    }
    for (const auto& [key, to] :
         {std::make_pair("fade_in", &piece.fade_in_s), std::make_pair("fade_out", &piece.fade_out_s)}) {
        if (!settings.contains(key)) continue;
        const json& v = settings[key];
        if (v.is_number() && v.get<double>() >= 0 && v.get<double>() <= kMaxDocumentTime_s) {
            *to = v.get<double>();
        } else {
            bad(std::string("its tavlo ") + key + " must be seconds from 0");
        }
        settings.erase(key);
    }
    // An object with nothing left becomes an empty string, the same form that the first test of
    // this function takes as no settings.
    piece.settings = settings.empty() ? std::string() : settings.dump();
}

// Tells whether anything calls for layered video. The tests on values already in memory come
// first, and the pictures' alpha is looked at only when none of them has decided.
bool NeedsVideoLayers(const std::vector<std::vector<OtioPiece>>& layers, const std::vector<OtioPiece>& shown,
                      const std::vector<int32_t>& track_opacity, bool any_transition) {
    if (any_transition) return true;
    for (int32_t o : track_opacity) {
        if (o != 100) return true;
    }
    std::set<std::string> clips;
    for (const auto& layer : layers) {
        for (const OtioPiece& p : layer) {
            if (p.opacity != 100 || p.width > 0 || p.fade_in_s > 0 || p.fade_out_s > 0) return true;
        }
    }
    for (const OtioPiece& p : shown) {
        // The first picture of each clip: an image sequence is read once.
        if (p.missing || !clips.insert(p.field).second) continue;
        AlphaPlane alpha;
        // Reached once per field. A missing piece does not use up its field, because the test
        // above stops before the insert, so a later piece of the same clip is still looked at.
        if (ReadStillAlpha(p.path, &alpha)) return true;
    }
    return false;
}

// Pairs each transition with the span that ends at its cut and the one that starts there, both on
// the given track. If either is absent, or the second clip lacks media for the in_offset, the
// transition is told and becomes a cut. is_still may be empty; it is asked only about spans not
// already marked still.
std::vector<TransitionEntry> AttachTransitions(const std::vector<OtioTransition>& transitions, size_t track,
                                               const std::vector<OtioSpan>& spans, std::vector<OtioTold>* told,
                                               const std::function<bool(size_t)>& is_still) {
    // Half a millisecond: the times come from one edit's sums.
    constexpr double kMeet_s = 0.0005;
    std::vector<TransitionEntry> out;
    for (const OtioTransition& tr : transitions) {
        // spans.size() stands for "not found", as no span has that index.
        size_t before = spans.size(), after = spans.size();
        for (size_t i = 0; i < spans.size(); ++i) {
            if (spans[i].track != track) continue;
            if (std::fabs(spans[i].end_s - tr.cut_s) < kMeet_s) before = i;
            if (after == spans.size() && std::fabs(spans[i].start_s - tr.cut_s) < kMeet_s) after = i;
        }
        if (before == spans.size() || after == spans.size()) {
            told->push_back({tr.field, tr.label + " is rendered as a cut: it does not lie between two clips with media "
                                                  "(a gap, a nest or missing media beside it)"});
            continue;
        }
        // An editor needs the handle too: without it the clip after would start before its media.
        if (!spans[after].still && !(is_still && is_still(after)) &&
            spans[after].trim_from_s - tr.in_s * spans[after].scalar < -kTimeEpsilon_s) {
            // The handle is measured in source time, so in_s is multiplied by the clip's speed.
            // With trim_from_s 0.2, in_s 0.5 and scalar 1 the clip would start at -0.3 s of its
            // media. Stills have no such limit.
            told->push_back({tr.field, tr.label + " is rendered as a cut: its in_offset needs media before the "
                                                  "source_range of the clip after it, which has none there"});
            continue;
        }
        TransitionEntry e;
        e.field = tr.field;
        e.kind = tr.kind;
        e.linear = tr.linear;
        e.in_s = tr.in_s;
        e.out_s = tr.out_s;
        e.before = before;
        e.after = after;
        out.push_back(std::move(e));
    }
    return out;
}

// Shortens each out_offset to the media left after the clip before the cut. source_len_s is
// indexed like spans; a length of 0 or an index past its end means the length is not known, and
// the transition passes unchanged.
std::vector<OtioTold> FitHandles(std::vector<TransitionEntry>& transitions, const std::vector<OtioSpan>& spans,
                                 const std::vector<double>& source_len_s) {
    // A little under the end, so that the layout's own test of the handle holds.
    constexpr double kMargin_s = 1e-5;
    std::vector<OtioTold> told;
    std::vector<TransitionEntry> kept;
    for (TransitionEntry& tr : transitions) {
        const OtioSpan& a = spans[tr.before];
        const double len = tr.before < source_len_s.size() ? source_len_s[tr.before] : 0;
        // Where the clip stops in its own source: a span of 4 s from trim_from_s 2 at scalar 2
        // ends at 10 s.
        const double used_to = a.trim_from_s + (a.end_s - a.start_s) * a.scalar;
        if (len > 0 && used_to + tr.out_s * a.scalar > len + 1e-6) {
            // Dividing by scalar turns source time back into timeline time. With used_to 10, a
            // source of 11 s and scalar 2, 0.5 s less the margin remains; a clip already past its
            // end gives 0.
            const double out = std::max(0.0, (len - used_to) / a.scalar - kMargin_s);
            char text[160];
            // Formatted before out_s is overwritten, as the message quotes the offset that was
            // asked for.
            std::snprintf(text, sizeof text,
                          " has media for %.3f s of its out_offset (%.3f s) after the clip before it: it ends there",
                          std::max(0.0, out), tr.out_s);
            tr.out_s = out < kTimeEpsilon_s ? 0 : out;
            // Without an out_offset the transition can still run on its in_offset alone; it
            // becomes a cut only when that is nothing too.
            if (tr.in_s + tr.out_s < kTimeEpsilon_s) {
                told.push_back({tr.field,
                                "a transition is rendered as a cut: the clip before it has no media after "
                                "its source_range for the out_offset"});
                continue;
            }
            told.push_back({tr.field, "a transition" + std::string(text)});
        }
        kept.push_back(std::move(tr));
    }
    transitions = std::move(kept);
    return told;
}

// Returns the first match, or null where the two spans meet in a plain cut. The pointer is into
// the vector and does not survive a change to it.
const TransitionEntry* TransitionBetween(const std::vector<TransitionEntry>& transitions, size_t before, size_t after) {
    for (const TransitionEntry& t : transitions) {
        if (t.before == before && t.after == after) return &t;
    }
    return nullptr;
}

ojson TransitionToOtio(const TransitionEntry& tr, double rate) {
    auto time = [rate](double s) {
        double v = s * rate;
        // Takes off the rounding error of the product, so 11.9999999 is written as 12, while a
        // true fraction such as 12.5 stays.
        if (std::fabs(v - std::round(v)) < 1e-6) v = std::round(v);
        return ojson{{"OTIO_SCHEMA", "RationalTime.1"}, {"rate", rate}, {"value", v}};
    };
    // These are the two cases that ReadOtioTransition restores from SMPTE_Dissolve and the kind of
    // track alone. The others need their name in the metadata, and a linear crossfade its curve as
    // well, or they would not read back the same.
    const bool smpte = tr.kind == TransitionKind::kDissolve || (tr.kind == TransitionKind::kCrossfade && !tr.linear);
    ojson metadata = ojson::object();
    if (!smpte) {
        metadata["tavlo"] = {{"transition", TransitionName(tr.kind)}};
        if (tr.linear) metadata["tavlo"]["curve"] = "linear";
    }
    return {{"OTIO_SCHEMA", "Transition.1"},
            {"metadata", std::move(metadata)},
            {"name", std::string(TransitionName(tr.kind))},
            {"transition_type", smpte ? "SMPTE_Dissolve" : "Custom_Transition"},
            {"in_offset", time(tr.in_s)},
            {"out_offset", time(tr.out_s)}};
}

}  // namespace tavlo::compose
