// Timelines written as OpenTimelineIO (`tavlo convert`), so that an edit made
// for tavlo can go to an editor and come back: the .otio reader reads the
// file written to the same document, and so to the same render.
//
// The mapping: a section with tracks (video tracks, transitions, fades,
// opacity, rect) is a Stack of tracks in painter order, the bottom one
// first; each timeline-file track becomes as many OpenTimelineIO tracks as
// its overlapping clips need (a transition's two clips on one of them), a
// Transition.1 between the clips it joins. Audio is written so always.
// A plain video clips list plays through one video timeline, which shows
// one clip at a time, each from its start until the next clip starts: it
// is one Video track of the pieces it shows (a clip cut by the next one
// ends there, its used span cut in proportion; one never shown is written
// disabled, lasting no time). Where nothing starts, a Gap.1. A clip whose
// used span differs from its length on the timeline carries a
// LinearTimeWarp.1 of the ratio. Times are written at the output's rates
// (the frame rate for video, the sample rate for audio), whole numbers
// wherever the seconds allow.
//
// What OpenTimelineIO has no place for is kept in the objects' metadata
// under "tavlo": the per-clip settings (volume, crop, filters, opacity,
// rect, fades, ...) by the timeline file's names, a track's opacity or
// volume, the output format, the overlay and the edge ramps; each is told,
// since other readers do not apply them. Beside them, each object's
// "document" record keeps the document to the last bit (otio_document.h).
#ifndef TAVLO_COMPOSE_OTIO_WRITER_H
#define TAVLO_COMPOSE_OTIO_WRITER_H

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "compose/plan.h"
#include "compose/timeline_file.h"

namespace tavlo::compose {

// The OpenTimelineIO document of `t`, whose video ends are completed
// (CompleteVideoEnds) and whose `plan` that is. Media paths are written
// relative to `folder` when they lie below it, else as file URLs. Adds to
// `notes` what the document does not carry as OpenTimelineIO.
nlohmann::ordered_json TimelineToOtio(const TimelineFile& t, const Plan& plan, const std::filesystem::path& folder,
                                      std::vector<Problem>* notes);

// A file URL for an absolute path, percent-escaping what a URL cannot hold.
std::string FileUrl(const std::filesystem::path& absolute);

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_OTIO_WRITER_H
