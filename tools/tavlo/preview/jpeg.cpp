/*
 * Encodes packed RGB as JPEG through TurboJPEG and averages tall pictures down by a whole factor.
 * For a thumbnail the server shrinks first, then encodes with the size ShrinkRgb wrote back.
 * Neither function keeps state between calls.
 */
#include "preview/jpeg.h"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace tavlo::preview {

std::string EncodeJpeg(const std::vector<uint8_t>& rgb, int32_t width, int32_t height, int quality) {
    // A longer buffer passes but a short one may not: the encoder gets only a pointer and would
    // read past the end.
    if (width <= 0 || height <= 0 || rgb.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 3) {
        throw std::runtime_error("no picture to encode");
    }
    const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
    if (!handle) throw std::runtime_error("cannot start the JPEG encoder");
    // Null lets TurboJPEG allocate the output, which must go back through tjFree, on failure too.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(handle.get(), rgb.data(), width, width * 3, height, TJPF_RGB, &out, &size, TJSAMP_420, quality,
                    TJFLAG_ACCURATEDCT) != 0) {
        const std::string why = tjGetErrorStr2(handle.get());
        tjFree(out);
        throw std::runtime_error("cannot encode the picture as JPEG: " + why);
    }
    std::string bytes(reinterpret_cast<const char*>(out), size);
    tjFree(out);
    return bytes;
}

std::vector<uint8_t> ShrinkRgb(const std::vector<uint8_t>& rgb, int32_t* width, int32_t* height, int32_t max_height) {
    const int32_t w = *width, h = *height;
    // Rounded up so the result fits: 1080 rows with a limit of 90 give 1169 / 90 = 12, hence 90
    // rows. Capped at w so that nw stays at least 1.
    const int32_t k = std::min(w, max_height > 0 && h > max_height ? (h + max_height - 1) / max_height : 1);
    if (k == 1) return rgb;
    // Columns and rows beyond the last whole block are dropped.
    const int32_t nw = w / k, nh = h / k;
    std::vector<uint8_t> out(static_cast<size_t>(nw) * static_cast<size_t>(nh) * 3);
    for (int32_t y = 0; y < nh; ++y) {
        for (int32_t x = 0; x < nw; ++x) {
            for (int32_t c = 0; c < 3; ++c) {
                uint32_t sum = 0;
                for (int32_t dy = 0; dy < k; ++dy) {
                    const uint8_t* row =
                        rgb.data() + (static_cast<size_t>(y * k + dy) * w + static_cast<size_t>(x * k)) * 3;
                    for (int32_t dx = 0; dx < k; ++dx) sum += row[dx * 3 + c];
                }
                out[(static_cast<size_t>(y) * nw + x) * 3 + c] =
                    static_cast<uint8_t>(sum / static_cast<uint32_t>(k * k));
            }
        }
    }
    *width = nw;
    *height = nh;
    return out;
}

}  // namespace tavlo::preview
