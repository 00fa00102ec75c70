// OpenTimelineIO timelines (.otio, JSON) read into the timeline document,
// parsed as plain JSON (no OpenTimelineIO library is involved). How each
// schema maps, which tracks are composited or flattened and where the output
// format comes from is docs/otio.md; what the render leaves out or shows
// otherwise than an editor would is handed back as notes, never dropped.
#ifndef TAVLO_COMPOSE_OTIO_READER_H
#define TAVLO_COMPOSE_OTIO_READER_H

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "compose/media_query.h"
#include "compose/media_relink.h"
#include "compose/scratch_folder.h"
#include "compose/timeline_file.h"

namespace tavlo::compose {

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
// Black stills for the edit's holes go into `scratch` (a new folder when
// null), which the document then holds. Throws InvalidTimeline with every
// problem found.
OtioTimeline ParseOtio(std::string_view text, const std::filesystem::path& file, const MediaQuery& query,
                       const MediaRelink& relink = {}, std::shared_ptr<ScratchFolder> scratch = nullptr);

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_OTIO_READER_H
