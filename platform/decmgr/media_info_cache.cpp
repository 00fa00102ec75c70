#include "decmgr/media_info_cache.h"

#include <deque>
#include <mutex>
#include <optional>

namespace tavlo::platform {

namespace {

// Bounds, not policies: past them the oldest go and the next open probes again.
constexpr size_t kMaxFiles = 4096;
// Probed files kept open for the decoder that usually follows the probe:
// enough for the clips around a cut, few enough to hold little memory and
// few file handles.
constexpr size_t kMaxOpened = 4;

struct OpenedFile {
    std::string path;
    FileStamp stamp;
    int64_t max_pixels = 0;
    FormatPtr format;
};

class Cache {
  public:
    std::shared_ptr<const ProbedFile> Find(const std::string& path, const FileStamp& stamp, int64_t max_pixels) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = files_.find(path);
        if (it == files_.end()) return nullptr;
        if (it->second->stamp == stamp && it->second->max_pixels == max_pixels) return it->second;
        // The file changed, or the limit did (a stream usable under one
        // limit may be refused under the other): what it held is stale.
        files_.erase(it);
        return nullptr;
    }

    void Keep(const std::string& path, std::shared_ptr<const ProbedFile> probed, FormatPtr format) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (files_.size() >= kMaxFiles) files_.clear();
        const FileStamp stamp = probed->stamp;
        const int64_t max_pixels = probed->max_pixels;
        files_[path] = std::move(probed);
        // An earlier probe's file goes even when this one keeps none.
        for (auto it = opened_.begin(); it != opened_.end(); ++it) {
            if (it->path == path) {
                opened_.erase(it);
                break;
            }
        }
        if (!format) return;
        if (opened_.size() >= kMaxOpened) opened_.pop_front();
        opened_.push_back(OpenedFile{path, stamp, max_pixels, std::move(format)});
    }

    FormatPtr Take(const std::string& path, const FileStamp& stamp, int64_t max_pixels) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = opened_.begin(); it != opened_.end(); ++it) {
            if (it->path != path) continue;
            FormatPtr format;
            if (it->stamp == stamp && it->max_pixels == max_pixels) format = std::move(it->format);
            opened_.erase(it);
            return format;
        }
        return nullptr;
    }

  private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const ProbedFile>> files_;
    std::deque<OpenedFile> opened_;  // oldest first
};

Cache& TheCache() {
    static Cache cache;
    return cache;
}

}  // namespace

std::shared_ptr<const ProbedFile> ProbeFile(const std::string& utf8_path, std::string* problem) {
    const std::optional<FileStamp> stamp = StampOf(utf8_path);
    const int64_t max_pixels = MaxPicturePixels();
    if (stamp) {
        if (auto known = TheCache().Find(utf8_path, *stamp, max_pixels)) return known;
    }
    int error = 0;
    FormatPtr format = OpenMediaFile(utf8_path, &error);
    if (!format) {
        if (problem != nullptr) *problem = OpenFailureText(utf8_path, error);
        return nullptr;
    }
    auto probed = std::make_shared<ProbedFile>();
    probed->max_pixels = max_pixels;
    probed->programs = ListPrograms(*format);
    probed->no_video_text = NoStreamText(*format, StreamKind::kVideo, false);
    probed->no_audio_text = NoStreamText(*format, StreamKind::kAudio, false);
    probed->no_stream_text = NoStreamText(*format, StreamKind::kVideo, true);
    if (probed->programs.empty()) return probed;
    // Describing a stream may read the file (a video stream's end measured,
    // an audio stream's samples counted by decoding); such a file is no
    // longer where a decoder expects a fresh one to be.
    bool read = false;
    for (const CatalogProgram& p : probed->programs) {
        for (int index : p.video_streams) {
            if (probed->video.count(index) == 0)
                probed->video[index] = DescribeVideo(*format, *format->streams[index], &read);
        }
        for (int index : p.audio_streams) {
            if (probed->audio.count(index) == 0) probed->audio[index] = DescribeAudio(*format, *format->streams[index]);
            read = true;
        }
    }
    if (!stamp) return probed;  // cannot tell later whether it changed: not kept
    probed->stamp = *stamp;
    if (read) format.reset();
    TheCache().Keep(utf8_path, probed, std::move(format));
    return probed;
}

FormatPtr TakeOpenedFile(const std::string& utf8_path) {
    const std::optional<FileStamp> stamp = StampOf(utf8_path);
    if (!stamp) return nullptr;
    return TheCache().Take(utf8_path, *stamp, MaxPicturePixels());
}

}  // namespace tavlo::platform
