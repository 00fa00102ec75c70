// The transparency of still pictures (PNG and other formats with alpha).
// The library's pictures are 4:2:0 without alpha, so the host reads a
// still's alpha itself and hands it to the library as a grey picture of
// the same size: played with the clip's own crop, fit, flip and scaling,
// its luma is the clip's alpha at every output pixel.
#ifndef TAVLO_COMPOSE_ALPHA_MATTE_H
#define TAVLO_COMPOSE_ALPHA_MATTE_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavlo::compose {

struct AlphaPlane {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> alpha;  // 0 transparent ... 255 opaque, rows of `width`
};

// The alpha of the first picture of `file` when it is a still picture with
// an alpha channel that is not opaque everywhere; false otherwise (no
// alpha, a moving picture, a file FFmpeg cannot read). A still whose format
// has alpha but whose picture does not decode also sets `unreadable` to why.
bool ReadStillAlpha(const std::filesystem::path& file, AlphaPlane* out, std::string* unreadable = nullptr);

// Why the first picture of `file` cannot be read within `max_side` pixels a
// side, to follow "FILE: " ("its picture does not decode (...)", "its
// picture is larger than 4096x4096, the most it may be"), or nothing when it
// decodes. Decoding stops at the limit:
// a picture far larger costs no more than one at the limit.
std::optional<std::string> StillPictureProblem(const std::filesystem::path& file, int32_t max_side);

// Writes `plane` as an RGB PNG whose grey levels are the alpha. Throws
// std::runtime_error when it cannot.
void WriteMattePng(const std::filesystem::path& file, const AlphaPlane& plane);

// Writes `rgba` (width x height, not premultiplied, rows top first) as a
// PNG with alpha. Throws std::runtime_error when it cannot.
void WriteRgbaPng(const std::filesystem::path& file, int32_t width, int32_t height, const std::vector<uint8_t>& rgba);

// The alpha that a matte's luma (limited range, as the library makes it) stands for.
inline uint8_t AlphaOfLuma(uint8_t y) {
    const int a = ((static_cast<int>(y) - 16) * 255 + 109) / 219;
    return static_cast<uint8_t>(a < 0 ? 0 : a > 255 ? 255 : a);
}

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_ALPHA_MATTE_H
