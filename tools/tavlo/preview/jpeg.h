// Pictures for the page: packed RGB encoded as baseline JPEG by
// libjpeg-turbo, and the small pictures of the clips' thumbnails.
#ifndef TAVLO_PREVIEW_JPEG_H
#define TAVLO_PREVIEW_JPEG_H

#include <cstdint>
#include <string>
#include <vector>

namespace tavlo::preview {

// `rgb` holds `height` rows of `width` * 3 bytes. Chroma at half size both
// ways, as the timeline's pictures have it. Throws std::runtime_error.
std::string EncodeJpeg(const std::vector<uint8_t>& rgb, int32_t width, int32_t height, int quality);

// `rgb` made at most `max_height` rows tall, each pixel the mean of the
// whole-number block it stands for; `width` and `height` become the new size.
std::vector<uint8_t> ShrinkRgb(const std::vector<uint8_t>& rgb, int32_t* width, int32_t* height, int32_t max_height);

}  // namespace tavlo::preview

#endif  // TAVLO_PREVIEW_JPEG_H
