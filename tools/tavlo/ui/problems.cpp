/*
 * Prints the library's problems and notes through one path: LoadForCommand turns notes into
 * problems, and ShowProblems adds the flag hints and escapes the text before InvalidTimeline lays
 * out the lines.
 */
#include "ui/problems.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "compose/output_file.h"
#include "ui/terminal_text.h"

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

void ShowProblems(const InvalidTimeline& e) {
    // Names and values come from the file: each line is shown as one line.
    std::vector<Problem> shown = e.Problems();
    for (Problem& p : shown) {
        p.field = TerminalText(p.field);
        p.message = TerminalText(MessageWithHint(p));
        // The hint is now part of the message; clearing it keeps the copy from carrying it twice.
        p.hint = ProblemHint::kNone;
    }
    // This exception is never thrown: it is built from the escaped copies only for the layout
    // Describe gives.
    std::fputs(InvalidTimeline(TerminalText(e.File()), std::move(shown)).Describe().c_str(), stderr);
}

Loaded LoadForCommand(const std::filesystem::path& file, const MediaRelink& relink, bool quiet) {
    LoadOptions options;
    options.relink = relink;
    // A render's Ctrl-C stops the unpacking of a bundle too.
    options.cancelled = InterruptRequested;
    Loaded loaded = LoadDocument(file, options);
    if (!loaded.notes.empty() && !quiet) {
        // Works on a copy, so the notes handed back to the caller stay without the prefix.
        std::vector<Problem> notes = loaded.notes;
        for (Problem& note : notes) note.message = "note: " + note.message;
        ShowProblems(InvalidTimeline(file.string(), std::move(notes)));
    }
    return loaded;
}

}  // namespace tavlo::cli
