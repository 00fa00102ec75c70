// The command-line words that render, plan and convert share, and how the
// command line says what the composition library hands back.
#ifndef TAVLO_CLI_COMMAND_LINE_H
#define TAVLO_CLI_COMMAND_LINE_H

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "compose/load.h"
#include "compose/media_relink.h"
#include "compose/timeline_file.h"

namespace tavlo::cli {

using namespace tavlo::compose;

// --media-root into `relink`, and the --media-map words into `maps` (ApplyMediaMaps reads them).
void AddRelinkOptions(CLI::App* command, MediaRelink& relink, std::vector<std::string>& maps);

// Splits `FROM=TO` (at the first '='); false with `why` set when either side is empty.
bool ParseMediaMap(const std::string& text, std::pair<std::string, std::string>* map, std::string* why);

// Reads the --media-map words FROM=TO into `relink`; false after saying on
// standard error why one cannot be read.
bool ApplyMediaMaps(const std::vector<std::string>& maps, MediaRelink& relink);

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

#endif  // TAVLO_CLI_COMMAND_LINE_H
