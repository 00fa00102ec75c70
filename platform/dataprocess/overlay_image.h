// The watermark of the video processing object: an RGBA image, and that
// image scaled to its place in the output picture as Y, Cb, Cr and alpha.
#ifndef QORV_PLATFORM_DATAPROCESS_OVERLAY_IMAGE_H
#define QORV_PLATFORM_DATAPROCESS_OVERLAY_IMAGE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/ff_util.h"
#include "dataprocess/picture.h"

namespace tavlo::platform {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // rows top to bottom, R G B A per pixel
};

constexpr int kBlockImageSide = 16;  // a 1024-byte block holds 16 x 16 RGBA pixels

// The first picture of any file FFmpeg decodes (PNG alpha kept); nothing
// when it cannot be read or is larger than 4096 x 4096.
std::optional<RgbaImage> LoadImageFile(const std::string& utf8_path);
// A 16 x 16 RGBA picture from 1024 bytes.
RgbaImage ImageFromBlock(const uint8_t* block);

// The image scaled to w x h with its top-left corner at (x, y) of the
// output (x and y rounded down to even, so chroma lines up), blended with
// `opacity_percent` of its alpha. Parts outside the picture are clipped.
class PlacedOverlay {
  public:
    bool Prepare(const RgbaImage& image, int x, int y, int w, int h, int opacity_percent);
    void BlendOnto(Picture& picture) const;

  private:
    int x_ = 0, y_ = 0, w_ = 0, h_ = 0;
    int opacity_ = 100;
    FramePtr yuva_;  // YUVA 4:2:0, FFmpeg's padded storage for swscale
};

}  // namespace tavlo::platform

#endif  // QORV_PLATFORM_DATAPROCESS_OVERLAY_IMAGE_H
