// Opening a timeline document from a file, whatever its format: a timeline
// file (JSON), or OpenTimelineIO (`.otio`, an `.otiod` bundle folder, an
// `.otioz` zip bundle). Chooses the reader by the name; neither reader
// knows the other. Prints nothing: notes and problems come back as data.
#ifndef TAVLO_COMPOSE_LOAD_H
#define TAVLO_COMPOSE_LOAD_H

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "compose/media_query.h"
#include "compose/media_relink.h"
#include "compose/scratch_folder.h"
#include "compose/timeline_file.h"

namespace tavlo::compose {

struct LoadOptions {
    MediaRelink relink;  // where an edit's missing media may be found
    MediaQuery query;    // what the reader asks of media; empty: the decoder manager (QueryMediaInfo)
    std::shared_ptr<ScratchFolder> scratch;  // the document's private folder; null: a new one
    // Asked while a bundle is unpacked (every 64 KB): true stops the load
    // with Interrupted, leaving nothing unpacked. Empty: never.
    std::function<bool()> cancelled;
};

struct Loaded {
    TimelineFile document;
    // What a render leaves out or shows otherwise than an editor would
    // (OpenTimelineIO), each with its field and line; named as in `document.file`.
    std::vector<Problem> notes;
};

// True when `file` ends in `.otio`, `.otiod` or `.otioz`, in any case.
bool IsOtioPath(const std::filesystem::path& file);

// Reads `file`. Throws InvalidTimeline with every problem found, also when
// the file cannot be read.
Loaded LoadDocument(const std::filesystem::path& file, const LoadOptions& options = {});

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_LOAD_H
