// The bottom floor of the command line: its exit statuses and the error
// for invalid arguments, which every command may throw.
#ifndef TAVLO_CLI_EXIT_STATUS_H
#define TAVLO_CLI_EXIT_STATUS_H

#include <algorithm>
#include <string>

#include "compose/errors.h"

namespace tavlo::cli {

using namespace tavlo::compose;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;    // the render or probe failed
constexpr int kExitBadInput = 2;  // invalid timeline file or arguments; nothing written
constexpr int kExitInterrupted = 130;

// Invalid arguments, and requests the composition library refuses: exit status 2.
using UsageError = compose::InvalidRequest;

// A setting's key as the library's messages name it, in the command line's
// words: "video_codec" -> "--video-codec".
inline std::string OptionName(const std::string& key) {
    std::string name = "--" + key;
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_EXIT_STATUS_H
