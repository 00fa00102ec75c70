// The library's log lines on standard error: its warnings always, every
// line with --verbose; during a render, the clips that could not be opened.
#include "render/log_sink.h"

#include <cstdio>
#include <string>

#include "base/wide_text.h"
#include "shared/exit_status.h"
#include "ui/progress.h"
#include "qorv_log.h"

namespace tavlo::cli {

namespace {

// "2026-01-02 10:20:38.698 " before every line.
constexpr size_t kStampLength = 24;

// A platform warning: "WHO warning: ..." after the stamp.
bool IsWarning(const std::string& text) {
    const size_t space = text.find(' ');
    return space != std::string::npos && text.compare(space, 10, " warning: ") == 0;
}

std::string WithoutStamp(const std::string& line) {
    return line.size() > kStampLength && line[4] == '-' ? line.substr(kStampLength) : line;
}

extern "C" void StderrSink(const wchar_t* line, void* user) {
    const bool verbose = user != nullptr;
    // The line starts at the left edge, over a progress bar if one is drawn;
    // the bar comes back with its next update.
    const std::string text = WideToDisplayBytes(line);
    if (!verbose && !IsWarning(WithoutStamp(text))) return;
    std::fprintf(stderr, "%s%s\n", StderrIsTerminal() ? "\r\x1b[K" : "", text.c_str());
}

extern "C" void WatchSink(const wchar_t* line, void* user) {
    auto* watch = static_cast<OpenFailureWatch*>(user);
    const std::string text = WideToDisplayBytes(line);
    watch->Read(WithoutStamp(text));
}

// The text between `open` and the last `close` of `line` when the line
// starts with `head`.
bool Between(const std::string& line, const std::string& head, const std::string& close, std::string* path,
             std::string* rest) {
    if (line.compare(0, head.size(), head) != 0) return false;
    const size_t end = line.rfind(close);
    if (end == std::string::npos || end < head.size()) return false;
    *path = line.substr(head.size(), end - head.size());
    *rest = line.substr(end + close.size());
    return true;
}

}  // namespace

void ShowLibraryLog(bool show) {
    static int verbose_tag = 0;  // any non-null user pointer marks --verbose
    QorvLogSetSink(StderrSink, show ? &verbose_tag : nullptr);
}

OpenFailureWatch::OpenFailureWatch(bool show) : show_(show) { QorvLogSetSink(WatchSink, this); }

OpenFailureWatch::~OpenFailureWatch() { ShowLibraryLog(show_); }

std::vector<ClipOpenFailure> OpenFailureWatch::TakeNew() {
    std::lock_guard<std::mutex> lock(mutex_);
    has_new_.store(false, std::memory_order_release);
    return std::move(new_);
}

void OpenFailureWatch::Read(const std::string& line) {
    if (show_ || IsWarning(line)) std::fprintf(stderr, "%s%s\n", StderrIsTerminal() ? "\r\x1b[K" : "", line.c_str());
    std::string path, rest;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const char* kind : {"audio", "video"}) {
        const std::string call = std::string("DecMgr::Open") + (kind[0] == 'a' ? "Audio" : "Video");
        const std::string key = std::string(kind) + ":";
        if (Between(line, call + ": [", "]: ", &path, &rest)) {
            // "DecMgr::OpenAudio: [PATH]: REASON."
            if (!rest.empty() && rest.back() == '.') rest.pop_back();
            reasons_[key + path].push_back(rest);
        } else if (const std::string head = call + ": stream ";
                   line.compare(0, head.size(), head) == 0 && line.find(" of [") != std::string::npos &&
                   Between(line, line.substr(0, line.find(" of [") + 5), "] does not decode.", &path, &rest)) {
            reasons_[key + path].push_back("its " + std::string(kind) + " stream does not decode");
        } else if (Between(line,
                           kind[0] == 'a' ? "AudioClip::Create audio decoder faild. file name["
                                          : "VideoClip::Create video decoder faild. file name[",
                           "]", &path, &rest)) {
            // Without a reason first, the clip opened nothing because it plays nothing.
            auto it = reasons_.find(key + path);
            if (it == reasons_.end() || it->second.empty()) continue;
            new_.push_back({kind, path, it->second.front()});
            it->second.erase(it->second.begin());
            has_new_.store(true, std::memory_order_release);
        }
    }
}

}  // namespace tavlo::cli
