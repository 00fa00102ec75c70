#include "decmgr/media_info_cache.h"

#include <cstring>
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
// Files given back by closed decoders: enough for the few files a timeline
// of short clips takes turns on, and a bound on what their demuxers hold
// (the sample tables of a long file run to megabytes).
constexpr size_t kMaxGivenBack = 8;
constexpr int64_t kMaxGivenBackBytes = int64_t{64} << 20;

// The MP4 and QuickTime demuxer seeks on its sample tables: back at a
// stream's first sample, it reads exactly the packets a new open reads.
bool GoesBackExactly(const AVFormatContext& format) {
    return format.iformat != nullptr && std::strncmp(format.iformat->name, "mov,", 4) == 0;
}

// What a kept demuxer holds, roughly: its index (the sample tables beside
// it are of the same order) and its read buffer.
int64_t HeldBytes(const AVFormatContext& format) {
    int64_t bytes = format.pb != nullptr ? format.pb->buffer_size : 0;
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        bytes += int64_t{avformat_index_get_entries_count(format.streams[i])} * 2 *
                 static_cast<int64_t>(sizeof(AVIndexEntry));
    }
    return bytes;
}

// Back to stream `stream`'s first packet, every stream read again as after
// an open; false when the demuxer cannot go there.
bool BackToFirstPacket(AVFormatContext& format, int stream) {
    if (stream < 0 || static_cast<unsigned>(stream) >= format.nb_streams) return false;
    for (unsigned i = 0; i < format.nb_streams; ++i) format.streams[i]->discard = AVDISCARD_DEFAULT;
    const AVIndexEntry* first = avformat_index_get_entry(format.streams[stream], 0);
    if (first == nullptr || !(first->flags & AVINDEX_KEYFRAME)) return false;
    return av_seek_frame(&format, stream, first->timestamp, AVSEEK_FLAG_BACKWARD) >= 0;
}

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

    // The most recently given back of the file, taken out; the stale ones of
    // it are closed (outside the lock, by the caller's dropping them).
    FormatPtr TakeGivenBack(const std::string& path, const FileStamp& stamp, int64_t max_pixels,
                            std::vector<FormatPtr>* stale) {
        std::lock_guard<std::mutex> lock(mutex_);
        FormatPtr found;
        for (auto it = given_back_.end(); it != given_back_.begin();) {
            --it;
            if (it->file.path != path) continue;
            const bool fits = it->file.stamp == stamp && it->file.max_pixels == max_pixels;
            if (fits && found) continue;
            given_back_bytes_ -= it->bytes;
            if (fits) {
                found = std::move(it->file.format);
            } else {
                stale->push_back(std::move(it->file.format));
            }
            it = given_back_.erase(it);
        }
        return found;
    }

    // Keeps `format`; hands back what no longer fits, for closing outside the lock.
    std::vector<FormatPtr> GiveBack(OpenedFile file) {
        const int64_t bytes = HeldBytes(*file.format);
        std::vector<FormatPtr> out;
        std::lock_guard<std::mutex> lock(mutex_);
        if (bytes > kMaxGivenBackBytes) {
            out.push_back(std::move(file.format));
            return out;
        }
        while (!given_back_.empty() &&
               (given_back_.size() >= kMaxGivenBack || given_back_bytes_ + bytes > kMaxGivenBackBytes)) {
            given_back_bytes_ -= given_back_.front().bytes;
            out.push_back(std::move(given_back_.front().file.format));
            given_back_.pop_front();
        }
        given_back_bytes_ += bytes;
        given_back_.push_back(GivenBack{std::move(file), bytes});
        return out;
    }

  private:
    struct GivenBack {
        OpenedFile file;
        int64_t bytes = 0;
    };
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const ProbedFile>> files_;
    std::deque<OpenedFile> opened_;  // oldest first
    std::deque<GivenBack> given_back_;  // oldest first
    int64_t given_back_bytes_ = 0;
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

FormatPtr TakeOpenedFile(const std::string& utf8_path, int stream) {
    const std::optional<FileStamp> stamp = StampOf(utf8_path);
    if (!stamp) return nullptr;
    const int64_t max_pixels = MaxPicturePixels();
    if (FormatPtr fresh = TheCache().Take(utf8_path, *stamp, max_pixels)) return fresh;
    std::vector<FormatPtr> stale;
    FormatPtr kept = TheCache().TakeGivenBack(utf8_path, *stamp, max_pixels, &stale);
    if (kept && !BackToFirstPacket(*kept, stream)) kept.reset();
    return kept;
}

void GiveBackFile(const std::string& utf8_path, const FileStamp& stamp, int64_t max_pixels, FormatPtr format) {
    if (!format || !GoesBackExactly(*format)) return;
    // Closed outside the cache's lock: closing a file may wait on the disk.
    const std::vector<FormatPtr> closed =
        TheCache().GiveBack(OpenedFile{utf8_path, stamp, max_pixels, std::move(format)});
}

}  // namespace tavlo::platform
