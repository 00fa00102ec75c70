// The media of the bundled example, made on the spot so that no large
// binaries live in the repository: tones (WAV), stills (PNG), a moving test
// pattern (MP4) and a small watermark with transparency (PNG).
#ifndef TAVLO_CLI_EXAMPLE_MEDIA_H
#define TAVLO_CLI_EXAMPLE_MEDIA_H

#include <cstdint>
#include <filesystem>
#include <vector>

namespace tavlo::cli {

// An RGB or RGBA picture, rows top to bottom.
struct RgbImage {
    int width = 0;
    int height = 0;
    int channels = 3;  // 3: RGB, 4: RGBA
    std::vector<uint8_t> pixels;
};

// Writes `image` as a PNG file through libavcodec. Throws std::runtime_error.
void WritePng(const std::filesystem::path& file, const RgbImage& image);

// Writes every file of the example into `folder` (created if missing) and
// returns their names.
std::vector<std::filesystem::path> WriteExampleMedia(const std::filesystem::path& folder);

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_EXAMPLE_MEDIA_H
