// OpenTimelineIO timelines (.otio, JSON) read into the timeline file's
// records, so that `tavlo render` and `tavlo plan` take the files that
// editors and pipeline tools exchange. The document is parsed as plain JSON:
// no OpenTimelineIO library is involved.
//
// The mapping: every audio track goes into the one audio timeline, where
// overlapping clips mix; the video timeline shows one clip at a time, so it
// takes the topmost video track (the last enabled one with a clip: later
// children of a stack lie on top). A clip starts where the durations of the
// items before it in its track end, uses its source_range (counted from the
// start of its media's available_range), and a LinearTimeWarp's time_scalar
// s makes it use duration x s of the source in its duration on the
// timeline (tracks with transitions, opacity or alpha stills stay tracks,
// otio_transitions.h). What the timelines cannot show (other video tracks,
// transitions that do not map, other effects, markers, ...) is collected as notes, never
// dropped silently; what cannot be read at all is an InvalidTimeline.
//
// An .otio file carries no output format. The video's size and frame rate
// come from the first clip of the shown track (for a still picture, which
// has no rate, the rate its duration is written at); the audio's rate and
// channels from the first audio clip, as the audio timeline completes them.
#ifndef TAVLO_COMPOSE_OTIO_READER_H
#define TAVLO_COMPOSE_OTIO_READER_H

#include <filesystem>
#include <string_view>
#include <vector>

#include "compose/media_query.h"
#include "compose/media_relink.h"
#include "compose/timeline_file.h"

namespace tavlo::compose {

// True when `file` ends in `.otio`, `.otiod` (a bundle folder holding content.otio) or `.otioz`
// (a zip bundle, otio_bundle.h), in any case.
bool IsOtioPath(const std::filesystem::path& file);

struct OtioTimeline {
    TimelineFile timeline;
    // What the render leaves out or shows otherwise than an editor would,
    // each with the object it concerns (its JSON path) and its line.
    std::vector<Problem> notes;
    // The Timeline's global_start_time in seconds (0 when null): the label
    // of the first frame. Output time 0 is that frame.
    double global_start_s = 0;
    double global_start_rate = 0;  // its rate; 0 when null
};

// Maps the .otio document `text`, the contents of `file`, onto a timeline
// file. Relative paths and file URLs are resolved against the folder of
// `file`, and every media file must exist. `query` answers for the media of
// the first video clip (the output size) and of time-warped video clips.
// Throws InvalidTimeline with every problem found.
OtioTimeline ParseOtio(std::string_view text, const std::filesystem::path& file, const MediaQuery& query,
                       const MediaRelink& relink = {});

// Reads and maps an .otio file with the decoder manager's answers, and
// writes its notes to standard error. Throws InvalidTimeline, also when the
// file cannot be read.
TimelineFile LoadOtio(const std::filesystem::path& file, const MediaRelink& relink = {});

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_OTIO_READER_H
