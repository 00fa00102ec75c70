// How the command line says what the composition library hands back: its
// problems and notes on standard error, one line each, with hints in the
// command line's words (its flags).
#ifndef TAVLO_CLI_PROBLEMS_H
#define TAVLO_CLI_PROBLEMS_H

#include <filesystem>
#include <string>

#include "compose/load.h"
#include "compose/media_relink.h"
#include "compose/timeline_file.h"

namespace tavlo::cli {

using namespace tavlo::compose;

// A problem's hint in the command line's words: its flags.
std::string FlagHint(ProblemHint hint);

// A problem's message with its hint in the command line's words.
std::string MessageWithHint(const Problem& p);

// Every problem on standard error, one line each, hints as flags.
void ShowProblems(const InvalidTimeline& e);

// Reads a timeline document, with its notes on standard error ("note: ...")
// unless `quiet`. Throws InvalidTimeline.
Loaded LoadForCommand(const std::filesystem::path& file, const MediaRelink& relink, bool quiet = false);

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_PROBLEMS_H
