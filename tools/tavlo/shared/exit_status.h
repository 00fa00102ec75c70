// The bottom floor of the command line: its exit statuses and the error
// for invalid arguments, which every command may throw.
#ifndef TAVLO_CLI_EXIT_STATUS_H
#define TAVLO_CLI_EXIT_STATUS_H

#include "compose/errors.h"

namespace tavlo::cli {

using namespace tavlo::compose;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;    // the render or probe failed
constexpr int kExitBadInput = 2;  // invalid timeline file or arguments; nothing written
constexpr int kExitInterrupted = 130;

// Invalid arguments, and requests the composition library refuses: exit status 2.
using UsageError = compose::InvalidRequest;

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_EXIT_STATUS_H
