// A video clip held in memory, for the video timeline on its own: pictures
// 0, 1, 2, ... at the timeline's rate, tagged with the clip's name (read back
// with TagOf). Like the real clip it opens on first use, holds nothing after
// Close, gives no frame and does not step while closed, and opens again on
// a seek. With a log it records every call; without one it does no work
// beyond counting, so that benchmarks time only the timeline.
#ifndef TAVLO_TESTING_CORE_MEMORY_CLIP_H
#define TAVLO_TESTING_CORE_MEMORY_CLIP_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "media/decoder_defaults.h"
#include "media/slot0.h"
#include "qorv_tavlo.h"

namespace tavlo::test {

// What the timeline asked of its clips, in order, and how many of them held
// a "decoder" at once.
struct ClipLog {
    std::vector<std::string> events;
    int open = 0;
    int max_open = 0;
    std::vector<std::string> Matching(const std::string& what) const {
        std::vector<std::string> out;
        for (const std::string& e : events) {
            if (e.find(what) != std::string::npos) out.push_back(e);
        }
        return out;
    }
};

class MemoryClip : public VideoDecoderDefaults {
  public:
    // `frames` < 0: endless; otherwise its last picture is `frames`, where
    // Advance stops and a later seek lands.
    MemoryClip(char name, ClipLog* log, double rate, int32_t frames = -1)
        : name_(name), log_(log), rate_(rate), frames_(frames) {
        frame_.FrameType = kFrameTypeVideo;
        frame_.Video.Reserved = name;
        frame_.Video.Plane0 = pixels_;
    }
    ~MemoryClip() {
        Record("~");
        if (open_ && log_ != nullptr) --log_->open;
    }
    QORV_IMPLEMENT_SLOT0(MemoryClip)

    // The picture record it hands out (its size may be set).
    MediaFrame& frame() { return frame_; }

    void Close() override {
        Record("Close");
        if (open_ && log_ != nullptr) --log_->open;
        open_ = false;
        closed_ = true;
    }
    VideoInfo* GetInfo() override { return &info_; }
    double SeekTime(double time_s, int32_t mode) override {
        if (log_ != nullptr) {
            char text[64];
            std::snprintf(text, sizeof text, "SeekTime(%.3f, %d)", time_s, mode);
            Record(text);
        }
        closed_ = false;
        Open();
        index_ = static_cast<int32_t>(std::floor(std::max(time_s, 0.0) * rate_ + 0.5));
        if (frames_ >= 0) index_ = std::min(index_, frames_);  // past its last picture: that picture
        return time_s;
    }
    int32_t SeekFrame(int32_t, int32_t) override {
        Record("SeekFrame");
        return 0;
    }
    MediaFrame* GetFrame() override {
        if (closed_) return nullptr;
        if (!opened_) Open();
        std::memcpy(frame_.Video.Reserved2, &index_, 4);
        frame_.TimeStamp = index_;
        return &frame_;
    }
    int32_t GetFrameIndex() override { return index_; }
    int32_t Advance(int32_t count) override {
        if (log_ != nullptr) Record("Advance(" + std::to_string(count) + ")");
        if (closed_) return 0;
        if (!opened_) Open();
        if (frames_ >= 0 && index_ + count > frames_) return 0;
        index_ += count;
        return count;
    }

  private:
    void Record(const char* what) {
        if (log_ != nullptr) log_->events.push_back(std::string(1, name_) + "." + what);
    }
    void Record(const std::string& what) { Record(what.c_str()); }
    void Open() {
        if (!open_ && log_ != nullptr) {
            ++log_->open;
            log_->max_open = std::max(log_->max_open, log_->open);
        }
        open_ = opened_ = true;
    }

    char name_;
    ClipLog* log_;
    double rate_;
    int32_t frames_;
    VideoInfo info_{};
    MediaFrame frame_{};
    uint8_t pixels_[4] = {};
    int32_t index_ = 0;
    bool open_ = false;    // holds its decoder
    bool opened_ = false;  // has been used
    bool closed_ = false;
};

}  // namespace tavlo::test

#endif  // TAVLO_TESTING_CORE_MEMORY_CLIP_H
