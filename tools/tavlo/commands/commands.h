// What the subcommands of `tavlo` share: the exit statuses, the error for
// invalid arguments and the library's log. Each subcommand, its options,
// their command line and its run are in a file of its own (*_command.h);
// each run returns the process's exit status and writes its own messages.
#ifndef TAVLO_CLI_COMMANDS_H
#define TAVLO_CLI_COMMANDS_H

#include <stdexcept>

namespace tavlo::cli {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;    // the render or probe failed
constexpr int kExitBadInput = 2;  // invalid timeline file or arguments; nothing written
constexpr int kExitInterrupted = 130;

// Invalid arguments: exit status 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Routes the library's log lines to standard error, erasing a progress bar
// first: all of them with `show` (--verbose), else its warnings alone.
void ShowLibraryLog(bool show);

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_COMMANDS_H
