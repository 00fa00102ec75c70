// The video processing object (Qorv_DataProcess ordinal 1): wraps any
// VideoDecoder and delivers its pictures as YUV 4:2:0 at the output size,
// after crop, field blend, resize (fit mode, scaling quality), filter,
// contrast and brightness, saturation, flip and watermark, in that order.
// Every value these settings take is listed in the table of passed-on words (docs/words.md).
#ifndef QORV_PLATFORM_DATAPROCESS_VIDEO_PROCESSOR_H
#define QORV_PLATFORM_DATAPROCESS_VIDEO_PROCESSOR_H

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/ff_util.h"
#include "dataprocess/overlay_image.h"
#include "dataprocess/picture.h"
#include "dataprocess/threaded_scaler.h"
#include "media/decoder_defaults.h"
#include "qorv_tavlo.h"

namespace tavlo::platform {

enum class FitMode : int32_t { kStretch = 0, kFit = 1, kFill = 2 };

enum FilterId : uint32_t {
    kFilterNone = 0,
    kFilterGrey = 1,
    kFilterSepia = 2,
    kFilterNegative = 3,
    kFilterBlur = 4,
    kFilterSharpen = 5,
};

constexpr int32_t kFlipHorizontal = 1;
constexpr int32_t kFlipVertical = 2;
constexpr int32_t kExtraBlendFields = 1;
constexpr int32_t kMaxOutputSide = 16384;

class VideoProcessor final : public VideoDecoderDefaults {
  public:
    QORV_IMPLEMENT_SLOT0(VideoProcessor)

    // `source` is borrowed and must outlive the processor; it is released by
    // whoever made it. `resize` (width, height, fit mode, quality) is copied;
    // null keeps the source size.
    VideoProcessor(VideoDecoder* source, const int32_t* resize);
    ~VideoProcessor() override { Close(); }
    VideoProcessor(const VideoProcessor&) = delete;
    VideoProcessor& operator=(const VideoProcessor&) = delete;

    void SetCrop(const int32_t* rect);
    void SetBrightness(int32_t value);
    void SetContrast(int32_t value);
    void SetSaturation(int32_t value);
    void SetFilter(uint32_t id);
    void SetFlip(int32_t flip);
    void SetExtraOption(int32_t value);
    // kind 0 removes the watermark; 1: block holds a UTF-8 file name; 2:
    // block is a 16 x 16 RGBA picture. Placed by `rect` (x, y, w, h; null:
    // own size at the top-left) or, when corner > 0, in that corner.
    void SetOverlay(int32_t kind, const void* block, const int32_t* rect, int32_t corner, int32_t opacity);

    void Close() override;
    VideoInfo* GetInfo() override { return &info_; }
    double SeekTime(double time_s, int32_t mode) override;
    int32_t SeekFrame(int32_t frame, int32_t mode) override;
    // The processed picture; its planes belong to the processor (or, when
    // nothing is to be done, to the source) until its next call.
    MediaFrame* GetFrame() override;
    int32_t GetFrameIndex() override;
    int32_t Advance(int32_t count) override;

  private:
    struct Region {
        int x = 0, y = 0, w = 0, h = 0;
    };
    bool IsIdentity(int source_width, int source_height) const;
    void RebuildTables();
    MediaFrame* Render(const MediaFrame& source);
    bool ScaleRegion(const Picture& source, Region from, Picture& target, Region to);
    void PlaceOverlay();

    VideoDecoder* source_;  // borrowed
    VideoInfo info_{};
    MediaFrame frame_{};
    int out_width_ = 0;  // 0: the source's
    int out_height_ = 0;
    FitMode fit_ = FitMode::kStretch;
    int sws_flags_ = SWS_BICUBIC;

    bool crop_set_ = false;
    int32_t crop_[4] = {0, 0, 0, 0};
    int32_t brightness_ = 0;
    int32_t contrast_ = 0;
    int32_t saturation_ = 0;
    uint32_t filter_ = kFilterNone;
    int32_t flip_ = 0;
    int32_t extra_ = 0;
    PlaneTables tables_{};
    bool tables_identity_ = true;

    std::optional<RgbaImage> overlay_image_;
    int32_t overlay_rect_[4] = {0, 0, 0, 0};
    bool overlay_has_rect_ = false;
    int32_t overlay_corner_ = 0;
    int32_t overlay_opacity_ = 100;
    PlacedOverlay overlay_;
    int overlay_placed_for_w_ = -1, overlay_placed_for_h_ = -1;

    OwnedPicture output_;
    OwnedPicture fields_;
    OwnedPicture narrowed_;  // a deep source picture (FormatA 2) at 8 bits, for processing
    struct SwsContext* narrow_sws_ = nullptr;
    std::vector<uint8_t> scratch_;
    ThreadedScaler scaler_;  // kept between frames; freed by Close
    bool dirty_ = true;
    bool closed_ = false;
};

}  // namespace tavlo::platform

#endif  // QORV_PLATFORM_DATAPROCESS_VIDEO_PROCESSOR_H
