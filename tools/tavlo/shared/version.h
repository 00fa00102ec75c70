// The program's name and version, as --version says it; render --slurm
// keys its pieces with it, so that a piece another version rendered is
// not reused.
#ifndef TAVLO_CLI_VERSION_H
#define TAVLO_CLI_VERSION_H

namespace tavlo::cli {

constexpr const char* kVersion = "tavlo 0.1.0";

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_VERSION_H
