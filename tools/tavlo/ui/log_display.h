// The library's log lines on standard error: its warnings always, every
// line with --verbose. (What a render learns from the log, the clips that
// could not be opened, is the composition's: compose/clip_events.h.)
#ifndef TAVLO_CLI_LOG_DISPLAY_H
#define TAVLO_CLI_LOG_DISPLAY_H

namespace tavlo::cli {

// Routes the library's log lines to standard error, erasing a progress bar
// first: all of them with `show` (--verbose), else its warnings alone.
void ShowLibraryLog(bool show);

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_LOG_DISPLAY_H
