#include "ui/problems.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace tavlo::cli {

std::string FlagHint(ProblemHint hint) {
    switch (hint) {
        case ProblemHint::kRelink:
            return "; --media-root DIR or --media-map FROM=TO can find it elsewhere";
        case ProblemHint::kRelinkWindowsPath:
            return "; a Windows path: give --media-root DIR or --media-map FROM=TO to find it here";
        case ProblemHint::kNone:
            break;
    }
    return "";
}

std::string MessageWithHint(const Problem& p) { return p.message + FlagHint(p.hint); }

void ShowProblems(const InvalidTimeline& e) { std::fputs(e.Describe(FlagHint).c_str(), stderr); }

Loaded LoadForCommand(const std::filesystem::path& file, const MediaRelink& relink, bool quiet) {
    LoadOptions options;
    options.relink = relink;
    Loaded loaded = LoadDocument(file, options);
    if (!loaded.notes.empty() && !quiet) {
        std::vector<Problem> notes = loaded.notes;
        for (Problem& note : notes) note.message = "note: " + note.message;
        ShowProblems(InvalidTimeline(file.string(), std::move(notes)));
    }
    return loaded;
}

}  // namespace tavlo::cli
