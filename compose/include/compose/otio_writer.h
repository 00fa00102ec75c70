// Timelines written as OpenTimelineIO (`tavlo convert`), so that an edit made
// for tavlo can go to an editor and come back: the .otio reader reads the
// file written to the same placement of every clip.
//
// The mapping: audio clips go into as many Audio tracks as their overlaps
// need (each clip into the first track free at its start; they mix either
// way). The video timeline shows one clip at a time, each from its start
// until the next clip starts, so the video is one Video track of the
// pieces it shows: a clip cut by the next one ends there, its used span cut
// in proportion. Where nothing starts, a Gap.1. A clip whose used span differs
// from its length on the timeline carries a LinearTimeWarp.1 of the ratio.
// Times are written at the output's rates (the frame rate for video, the
// sample rate for audio), whole numbers wherever the seconds allow.
//
// What OpenTimelineIO has no place for is kept in the objects' metadata
// under "tavlo": the per-clip settings (volume, crop, filters, ...) by the
// timeline file's names, and the output format, both applied again by
// tavlo's reader (otio_settings.h), and the overlay, which is only kept.
// Each is told, since other readers do not apply them.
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
