#include "compose/load.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <system_error>
#include <utility>

#include "compose/otio_bundle.h"
#include "compose/otio_reader.h"

namespace tavlo::compose {

namespace fs = std::filesystem;

namespace {

// `folder` in every message replaced by `bundle`, so that messages name the
// bundle (`edit.otioz/media/a.mov`), never the private folder it was unpacked in.
std::vector<Problem> NamedAs(std::vector<Problem> problems, const std::string& folder, const std::string& bundle) {
    for (Problem& p : problems) {
        for (size_t at = p.message.find(folder); at != std::string::npos; at = p.message.find(folder, at)) {
            p.message.replace(at, folder.size(), bundle);
            at += bundle.size();
        }
    }
    return problems;
}

Loaded LoadOtio(const fs::path& file, const LoadOptions& options) {
    const MediaQuery query = options.query ? options.query : MediaQuery(QueryMediaInfo);
    std::shared_ptr<ScratchFolder> scratch = options.scratch ? options.scratch : std::make_shared<ScratchFolder>();
    if (IsOtiozPath(file)) {
        const fs::path document = UnpackOtioz(file, *scratch, options.cancelled);
        const std::string folder = document.parent_path().string();
        OtioTimeline t;
        try {
            t = ParseOtio(ReadTimelineText(document), document, query, options.relink, scratch);
        } catch (const InvalidTimeline& e) {
            throw InvalidTimeline(file.string(), NamedAs(e.Problems(), folder, file.string()));
        }
        // The bundle is the input a render must never write over.
        t.timeline.file = file;
        return {std::move(t.timeline), NamedAs(std::move(t.notes), folder, file.string())};
    }
    // A bundle folder (.otiod) holds content.otio, its media paths relative to the folder.
    std::error_code ec;
    const fs::path document = fs::is_directory(file, ec) ? file / "content.otio" : file;
    OtioTimeline t = ParseOtio(ReadTimelineText(document), document, query, options.relink, scratch);
    return {std::move(t.timeline), std::move(t.notes)};
}

}  // namespace

bool IsOtioPath(const fs::path& file) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".otio" || ext == ".otiod" || ext == ".otioz";
}

Loaded LoadDocument(const fs::path& file, const LoadOptions& options) {
    if (IsOtioPath(file)) return LoadOtio(file, options);
    Loaded loaded;
    loaded.document = ParseTimeline(ReadTimelineText(file), file, options.relink, &loaded.notes);
    return loaded;
}

}  // namespace tavlo::compose
