// The clips that could not be opened, learnt from the library's log. The
// library plays on without such a clip (silence, or black) and says so only
// in its log, so a composition must read the log not to let it pass unheard.
//
// The platform has one log sink per process; the composition library
// installs it once and hands every line to the host's display, if the host
// set one (SetLogDisplay), and to every live ClipFailureWatch. Each watch
// keeps only the failures of the files its own composition plays, so two
// compositions in one process are each told their own (two compositions
// playing the same file that fails are both told).
#ifndef TAVLO_COMPOSE_CLIP_EVENTS_H
#define TAVLO_COMPOSE_CLIP_EVENTS_H

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tavlo::compose {

struct ClipOpenFailure {
    std::string kind;    // "audio" or "video"
    std::string path;    // as the composition handed it to the library
    std::string reason;  // "Too many open files"
};

// Receives each log line of the library as it comes, stamp included
// ("2026-01-02 10:20:38.698 DecMgr::..."), from any thread.
using LogDisplay = std::function<void(const std::string& line)>;

// The host's display of the library's log; an empty one shows nothing (the
// default). Safe to call from any thread.
void SetLogDisplay(LogDisplay display);

// A line without its time stamp.
std::string WithoutStamp(const std::string& line);

// A platform warning: "WHO warning: ..." (after the stamp).
bool IsLogWarning(const std::string& line_without_stamp);

class ClipFailureWatch {
  public:
    // Watches the failures of the files named in `paths` and of every file
    // under `folder` (a composition's private folder; empty: none).
    ClipFailureWatch(std::set<std::string> paths, std::string folder);
    ClipFailureWatch(const ClipFailureWatch&) = delete;
    ClipFailureWatch& operator=(const ClipFailureWatch&) = delete;
    ~ClipFailureWatch();

    bool HasNew() const { return has_new_.load(std::memory_order_acquire); }
    // The failures logged since the last call, in their order.
    std::vector<ClipOpenFailure> TakeNew();

    // One log line, without its time stamp (what the log hands the watch).
    void Read(const std::string& line);

  private:
    bool Owns(const std::string& path) const;

    const std::set<std::string> paths_;
    const std::string folder_;
    std::mutex mutex_;
    // The decoder manager says why first; the clip's line then says it plays without it.
    std::map<std::string, std::vector<std::string>> reasons_;  // by kind + path
    std::vector<ClipOpenFailure> new_;
    std::atomic<bool> has_new_{false};
};

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_CLIP_EVENTS_H
