// OpenTimelineIO transitions and layered video tracks, mapped onto the
// timeline file's tracks: a Transition.1 between two clips of a track
// becomes a transition entry of that track, and video tracks that are partly
// transparent (a track's or a clip's opacity, a still with alpha) or that
// hold a transition stay tracks, composited by the host, instead of being
// flattened into the one video timeline.
//
// The mapping: transition_type SMPTE_Dissolve is a dissolve on video and an
// equal-power crossfade on audio. The other kinds of the timeline file
// (wipes, fade through black, a linear crossfade) have no OpenTimelineIO
// type: they are written as Custom_Transition with the kind's name in
// metadata.tavlo.transition (and metadata.tavlo.curve "linear"), which is
// read back. Anything else is rendered as a cut, and told.
#ifndef TAVLO_COMPOSE_OTIO_TRANSITIONS_H
#define TAVLO_COMPOSE_OTIO_TRANSITIONS_H

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "compose/otio_flatten.h"
#include "compose/timeline_file.h"

namespace tavlo::compose {

struct OtioTransition {
    std::string field;  // its JSON path
    std::string label;  // `transition "D1" (SMPTE_Dissolve)`
    TransitionKind kind = TransitionKind::kDissolve;
    bool linear = false;
    double cut_s = 0;            // on the track: where the item before it ends
    double in_s = 0, out_s = 0;  // in_offset, out_offset
};

// A field and what to tell about it.
using OtioTold = std::pair<std::string, std::string>;

// The transition `item` at `field`, lying at `cut_s` of a track of `kind`
// ("Video" or "Audio"). Returns nothing, with `why` set, when it is rendered
// as a cut (a type with no mapping, offsets that are not times).
std::optional<OtioTransition> ReadOtioTransition(const nlohmann::json& item, const std::string& field,
                                                 const std::string& label, const std::string& kind, double cut_s,
                                                 std::string* why);

// Keeps the transitions whose cut lies inside (from_s, to_s), moved so that
// from_s becomes 0 (a track's source_range), and tells the others.
std::vector<OtioTold> WindowTransitions(std::vector<OtioTransition>& transitions, double from_s, double to_s);

// A track's level in its metadata.tavlo: `key` "opacity" (0-100) on video,
// "volume" (0-1000) on audio; 100 when absent. Returns nothing, with `why`
// set, for a value out of range.
std::optional<int32_t> OtioLevel(const nlohmann::json& object, const char* key, int32_t max, std::string* why);

// Takes what places a piece on the tracks out of its tavlo settings into the
// piece: opacity and rect on video, fade_in and fade_out on both, so the
// clip settings (which do not know them) do not tell them. Adds what is
// wrong to `told`.
void TakePieceLayout(OtioPiece& piece, bool video, std::vector<OtioTold>* told);

// True when the video tracks (bottom first) must stay tracks: a transition
// maps, a track or a clip has opacity, a clip has a rect or a fade, or a
// clip that shows (`shown`, the flattened tracks) is a still with alpha.
bool NeedsVideoLayers(const std::vector<std::vector<OtioPiece>>& layers, const std::vector<OtioPiece>& shown,
                      const std::vector<int32_t>& track_opacity, bool any_transition);

// A clip as transitions see it: its track, its times and where its source starts.
struct OtioSpan {
    size_t track = 0;
    double start_s = 0, end_s = 0, trim_from_s = 0;
    double scalar = 1;   // seconds of source per second on the track
    bool still = false;  // black or a generator's picture: a handle of any length
};

// Joins every transition of track `track` to the clips of `spans` (the
// section's clips) of that track that meet at its cut: one ending there,
// the next starting there, with source before its start for the in_offset
// (black, a generator's picture or a still picture has all it needs: a span
// marked `still`, or one `is_still(span index)` answers for, when given).
// The others are told as cuts.
std::vector<TransitionEntry> AttachTransitions(const std::vector<OtioTransition>& transitions, size_t track,
                                               const std::vector<OtioSpan>& spans, std::vector<OtioTold>* told,
                                               const std::function<bool(size_t)>& is_still = {});

// Where the clip before a transition has less media after its used span
// than the out_offset needs (`source_len_s` of each span; 0: unknown), the
// transition ends where that media ends: out_s is cut to what there is, and
// told. One left with no time is dropped (a cut). `spans` as for AttachTransitions.
std::vector<OtioTold> FitHandles(std::vector<TransitionEntry>& transitions, const std::vector<OtioSpan>& spans,
                                 const std::vector<double>& source_len_s);

// The transition of `transitions` between the clips `before` and `after`; null when none.
const TransitionEntry* TransitionBetween(const std::vector<TransitionEntry>& transitions, size_t before, size_t after);

// `tr` as a Transition.1, its offsets at `rate`.
nlohmann::ordered_json TransitionToOtio(const TransitionEntry& tr, double rate);

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_OTIO_TRANSITIONS_H
