// The library's log lines, as tavlo reads them: on standard error with
// --verbose, and, during a render, read for the clips that could not be
// opened. The library plays on without such a clip (silence, or black);
// tavlo must not let that pass unheard.
#ifndef TAVLO_CLI_LOG_SINK_H
#define TAVLO_CLI_LOG_SINK_H

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tavlo::cli {

// Routes the library's log lines to standard error, erasing a progress bar
// first: all of them with `show` (--verbose), else its warnings alone.
void ShowLibraryLog(bool show);

struct ClipOpenFailure {
    std::string kind;    // "audio" or "video"
    std::string path;    // as the timeline handed it to the library
    std::string reason;  // "Too many open files"
};

// Takes the library's log while it lives, showing each line on standard
// error when `show` is set; afterwards the log goes back to ShowLibraryLog(show).
class OpenFailureWatch {
  public:
    explicit OpenFailureWatch(bool show);
    OpenFailureWatch(const OpenFailureWatch&) = delete;
    OpenFailureWatch& operator=(const OpenFailureWatch&) = delete;
    ~OpenFailureWatch();

    bool HasNew() const { return has_new_.load(std::memory_order_acquire); }
    // The failures logged since the last call, in their order.
    std::vector<ClipOpenFailure> TakeNew();

    // One log line, without its time stamp (the sink's work, here for tests).
    void Read(const std::string& line);

  private:
    bool show_;
    std::mutex mutex_;
    // The decoder manager says why first; the clip's line then says it plays without it.
    std::map<std::string, std::vector<std::string>> reasons_;  // by kind + path
    std::vector<ClipOpenFailure> new_;
    std::atomic<bool> has_new_{false};
};

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_LOG_SINK_H
