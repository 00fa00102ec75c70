// Media encoded at test time through FFmpeg's libraries: video (with or
// without an audio stream), audio and still pictures, with their content
// drawn by the test. Each function returns false, with the reason on
// stderr, when FFmpeg cannot encode what was asked.
#ifndef TAVLO_TESTING_FILES_ENCODE_H
#define TAVLO_TESTING_FILES_ENCODE_H

#include <cstdint>
#include <functional>
#include <string>

#include "core/samples.h"
#include "files/media.h"

namespace tavlo::test {

struct VideoRecipe {
    std::string container = "mp4";  // FFmpeg's muxer name
    std::string codec = "libx264";  // FFmpeg's encoder name; falls back to mpeg4 when missing
    int width = 192;
    int height = 112;
    int fps = 25;
    int frames = 50;
    int gop = 250;
    // When set, the time of each picture in seconds (irregular: a variable
    // frame rate, in a 1/90000 time base); otherwise picture i is at i / fps.
    std::function<double(int frame)> frame_time_s;
    std::string pixel_format;  // libavutil's name ("yuv422p10le"); empty: yuv420p
    int rotation_deg = 0;      // clockwise turn for display, written as the stream's display matrix
    std::string color_space;   // libavutil's name ("bt709"); empty: unspecified
    bool full_range = false;   // marked full range (otherwise unspecified)
    std::string audio_codec;   // empty: no audio stream
    int audio_rate = 44100;
    int audio_channels = 2;
};
// `sample` fills the audio stream (a 440 Hz tone when empty).
bool EncodeVideo(const std::string& path, const VideoRecipe& recipe, const PictureFn& picture,
                 const SampleFn& sample = {});
bool EncodeAudio(const std::string& path, const std::string& container, const std::string& codec, int rate,
                 int channels, int64_t frames, const SampleFn& sample);

using RgbaFn = std::function<void(int x, int y, uint8_t rgba[4])>;
// One picture: codec "png", "mjpeg" or "bmp"; the file holds the bare image.
bool EncodeImage(const std::string& path, const std::string& codec, int width, int height, const RgbaFn& pixel);

bool HasEncoder(const std::string& name);

}  // namespace tavlo::test

#endif  // TAVLO_TESTING_FILES_ENCODE_H
