/*
 * Finds out from the library's log why clips could not be opened. One router for the process
 * installs the log sink and hands each line to the display and, without its time stamp, to every
 * registered watch. A watch stores the reasons given for its own files and reports a failure when
 * a later line says that the clip was not created, so the order of lines matters. The router's
 * lock is taken before a watch's lock, and not the other way round.
 */
#include "compose/clip_events.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "base/wide_text.h"
#include "qorv_log.h"

namespace tavlo::compose {

namespace {

// "2026-01-02 10:20:38.698 " before every line.
constexpr size_t kStampLength = 24;

// The one sink of the process and whom it hands lines to.
class LogRouter {
  public:
    static LogRouter& Get() {
        static LogRouter router;
        return router;
    }
    void SetDisplay(LogDisplay display) {
        // Done before taking the lock, which Sink takes too.
        Install();
        std::lock_guard<std::mutex> lock(mutex_);
        display_ = std::move(display);
    }
    void Add(ClipFailureWatch* watch) {
        Install();
        std::lock_guard<std::mutex> lock(mutex_);
        watches_.push_back(watch);
    }
    void Remove(ClipFailureWatch* watch) {
        std::lock_guard<std::mutex> lock(mutex_);
        watches_.erase(std::remove(watches_.begin(), watches_.end(), watch), watches_.end());
    }

  private:
    void Install() {
        std::call_once(installed_, [] { QorvLogSetSink(&LogRouter::Sink, nullptr); });
    }
    static void Sink(const wchar_t* line, void*) {
        const std::string text = WideToDisplayBytes(line);
        LogRouter& router = Get();
        // Under the lock, so that no watch hears a line once it is removed.
        std::lock_guard<std::mutex> lock(router.mutex_);
        // The display runs under the router's lock, so it must not set a display or create or
        // destroy a watch: that would lock the same mutex twice.
        if (router.display_) router.display_(text);
        if (router.watches_.empty()) return;
        const std::string bare = WithoutStamp(text);
        for (ClipFailureWatch* watch : router.watches_) watch->Read(bare);
    }

    std::once_flag installed_;
    std::mutex mutex_;
    LogDisplay display_;
    std::vector<ClipFailureWatch*> watches_;
};

// The text between `head` and the last `close` of `line` when the line
// starts with `head`.
bool Between(const std::string& line, const std::string& head, const std::string& close, std::string* path,
             std::string* rest) {
    if (line.compare(0, head.size(), head) != 0) return false;
    // Searching from the end keeps a path whole that contains the closing text itself: "[a]: b]:
    // gone" gives the path "a]: b".
    const size_t end = line.rfind(close);
    if (end == std::string::npos || end < head.size()) return false;
    *path = line.substr(head.size(), end - head.size());
    *rest = line.substr(end + close.size());
    return true;
}

}  // namespace

void SetLogDisplay(LogDisplay display) { LogRouter::Get().SetDisplay(std::move(display)); }

std::string WithoutStamp(const std::string& line) {
    // A stamp is recognised by the dash after a four-digit year; shorter or other lines come back
    // unchanged.
    return line.size() > kStampLength && line[4] == '-' ? line.substr(kStampLength) : line;
}

bool IsLogWarning(const std::string& text) {
    // The text must have lost its stamp, or the first space found would be the one after the date.
    const size_t space = text.find(' ');
    return space != std::string::npos && text.compare(space, 10, " warning: ") == 0;
}

ClipFailureWatch::ClipFailureWatch(std::set<std::string> paths, std::string folder)
    : paths_(std::move(paths)), folder_(std::move(folder)) {
    LogRouter::Get().Add(this);
}

// Waits for the router's lock, so a line being handed out is finished before the members go.
ClipFailureWatch::~ClipFailureWatch() { LogRouter::Get().Remove(this); }

// Hands over the failures and leaves the list empty. The flag is cleared under the lock that Read
// holds when it sets it, so a failure found meanwhile is not missed.
std::vector<ClipOpenFailure> ClipFailureWatch::TakeNew() {
    std::lock_guard<std::mutex> lock(mutex_);
    has_new_.store(false, std::memory_order_release);
    return std::move(new_);
}

bool ClipFailureWatch::Owns(const std::string& path) const {
    if (paths_.count(path)) return true;
    // The slash keeps neighbours out: folder "out/a" owns "out/a/x.wav" but not "out/ab.wav".
    return !folder_.empty() && path.size() > folder_.size() && path.compare(0, folder_.size(), folder_) == 0 &&
           path[folder_.size()] == '/';
}

void ClipFailureWatch::Read(const std::string& line) {
    std::string path, rest;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const char* kind : {"audio", "video"}) {
        const std::string call = std::string("DecMgr::Open") + (kind[0] == 'a' ? "Audio" : "Video");
        const std::string key = std::string(kind) + ":";
        if (Between(line, call + ": [", "]: ", &path, &rest)) {
            // "DecMgr::OpenAudio: [PATH]: REASON."
            if (!Owns(path)) continue;
            if (!rest.empty() && rest.back() == '.') rest.pop_back();
            // Reasons queue up by kind and path, since one file may fail for several clips.
            reasons_[key + path].push_back(rest);
        } else if (const std::string head = call + ": stream ";
                   line.compare(0, head.size(), head) == 0 && line.find(" of [") != std::string::npos &&
                   Between(line, line.substr(0, line.find(" of [") + 5), "] does not decode.", &path, &rest)) {
            if (!Owns(path)) continue;
            reasons_[key + path].push_back("its " + std::string(kind) + " stream does not decode");
        } else if (Between(line,
                           kind[0] == 'a' ? "AudioClip::Create audio decoder faild. file name["
                                          : "VideoClip::Create video decoder faild. file name[",
                           "]", &path, &rest)) {
            // Without a reason first, the clip opened nothing because it plays nothing.
            auto it = reasons_.find(key + path);
            // Ownership needs no test here, because reasons are stored for owned paths alone. Each
            // such line uses up the oldest reason.
            if (it == reasons_.end() || it->second.empty()) continue;
            new_.push_back({kind, path, it->second.front()});
            it->second.erase(it->second.begin());
            has_new_.store(true, std::memory_order_release);
        }
    }
}

}  // namespace tavlo::compose
