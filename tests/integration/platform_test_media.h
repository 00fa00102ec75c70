// Media files the integration tests make for themselves: WAV tones and Y4M
// patterns written by hand, and small MP4 / MKV / FLAC / MP3 / PNG / JPEG /
// BMP files encoded at test time with FFmpeg's libraries.
#ifndef TAVLO_TESTS_INTEGRATION_PLATFORM_TEST_MEDIA_H
#define TAVLO_TESTS_INTEGRATION_PLATFORM_TEST_MEDIA_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace media {

// A directory of this test process, removed at exit.
const std::string& TempDir();
std::string TempPath(const std::string& name);
std::wstring Wide(const std::string& utf8);

using SampleFn = std::function<int16_t(int64_t frame, int channel)>;
// Y, Cb, Cr planes of one 4:2:0 picture, tightly packed.
struct Yuv {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> y, u, v;
    Yuv(int w, int h) : width(w), height(h), y(size_t(w) * h), u(size_t((w + 1) / 2) * ((h + 1) / 2)), v(u.size()) {}
    uint8_t& Y(int x, int yy) { return y[size_t(yy) * width + x]; }
    uint8_t& U(int x, int yy) { return u[size_t(yy) * ((width + 1) / 2) + x]; }
    uint8_t& V(int x, int yy) { return v[size_t(yy) * ((width + 1) / 2) + x]; }
};
using PictureFn = std::function<void(int frame, Yuv& picture)>;
using RgbaFn = std::function<void(int x, int y, uint8_t rgba[4])>;

// Frame index coded as bright and dark 16 x 16 blocks along the top rows,
// readable after lossy coding.
constexpr int kCodeBits = 10;
void DrawFrameCode(int frame, Yuv& picture);
// Reads it back from a decoded luma plane drawn `scale` times larger; -1
// when it is not there.
int ReadFrameCode(const uint8_t* luma, int stride, int width, int height, double scale = 1.0);

// A sine tone, amplitude 10000, channel c at frequency hz * (c + 1).
SampleFn Tone(int rate, double hz);
// frame * channels + channel, wrapped into int16: shows every lost sample.
SampleFn Ramp(int channels);

void WriteWav(const std::string& path, int rate, int channels, int64_t frames, const SampleFn& sample);
void WriteY4m(const std::string& path, int width, int height, int fps, int frames, const PictureFn& picture);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadBytes(const std::string& path);

struct VideoRecipe {
    std::string container = "mp4";  // FFmpeg's muxer name
    std::string codec = "libx264";  // FFmpeg's encoder name; falls back to mpeg4 when missing
    int width = 192;
    int height = 112;
    int fps = 25;
    int frames = 50;
    int gop = 250;
    std::string audio_codec;  // empty: no audio stream
    int audio_rate = 44100;
    int audio_channels = 2;
};
// False (with a reason on stderr) when FFmpeg cannot encode it.
bool EncodeVideo(const std::string& path, const VideoRecipe& recipe, const PictureFn& picture,
                 const SampleFn& sample = {});
bool EncodeAudio(const std::string& path, const std::string& container, const std::string& codec, int rate,
                 int channels, int64_t frames, const SampleFn& sample);
// One picture: codec "png", "mjpeg" or "bmp"; the file holds the bare image.
bool EncodeImage(const std::string& path, const std::string& codec, int width, int height, const RgbaFn& pixel);
bool HasEncoder(const std::string& name);

}  // namespace media

#endif  // TAVLO_TESTS_INTEGRATION_PLATFORM_TEST_MEDIA_H
