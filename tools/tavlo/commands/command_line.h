// The command-line words that render, plan and convert share.
#ifndef TAVLO_CLI_COMMAND_LINE_H
#define TAVLO_CLI_COMMAND_LINE_H

#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "compose/media_relink.h"

namespace tavlo::cli {

using namespace tavlo::compose;

// --media-root into `relink`, and the --media-map words into `maps` (ApplyMediaMaps reads them).
void AddRelinkOptions(CLI::App* command, MediaRelink& relink, std::vector<std::string>& maps);

// Splits `FROM=TO` (at the first '='); false with `why` set when either side is empty.
bool ParseMediaMap(const std::string& text, std::pair<std::string, std::string>* map, std::string* why);

// Reads the --media-map words FROM=TO into `relink`; false after saying on
// standard error why one cannot be read.
bool ApplyMediaMaps(const std::vector<std::string>& maps, MediaRelink& relink);

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_COMMAND_LINE_H
