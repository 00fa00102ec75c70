// Media files the tests make for themselves: scratch folders, WAV tones and
// Y4M patterns written byte by byte (independent of the writers under
// test), and a frame code that survives lossy coding.
#ifndef TAVLO_TESTING_FILES_MEDIA_H
#define TAVLO_TESTING_FILES_MEDIA_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/samples.h"

namespace tavlo::test {

// A fresh folder under the temporary directory, removed with everything in
// it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // Names of the files in the folder, sorted.
    std::vector<std::string> Files() const;

  private:
    std::filesystem::path path_;
};

// The folder of this test process (removed at exit), and a file in it.
const TempDir& ProcessTempDir();
std::string TempPath(const std::string& name);

// A path for the library: the code points of UTF-8 text.
std::wstring Wide(const std::string& utf8);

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
// Frame f flat: luma luma(f), chroma 128.
PictureFn FlatPicture(std::function<uint8_t(int frame)> luma);

// Frame index coded as bright and dark 16 x 16 blocks along the top rows,
// readable after lossy coding.
constexpr int kCodeBits = 10;
void DrawFrameCode(int frame, Yuv& picture);
// Reads it back from a decoded luma plane drawn `scale` times larger; -1
// when it is not there.
int ReadFrameCode(const uint8_t* luma, int stride, int width, int height, double scale = 1.0);

// A 16-bit PCM WAV whose frame i holds sample(i, channel).
void WriteWav(const std::filesystem::path& path, int rate, int channels, int64_t frames, const SampleFn& sample);
// A frame rate as the Y4M header gives it; a whole number converts.
struct Rate {
    Rate(int n, int d = 1) : num(n), den(d) {}  // implicit, so that 25 means 25:1
    int num;
    int den;
};
// A 4:2:0 Y4M.
void WriteY4m(const std::filesystem::path& path, int width, int height, Rate rate, int frames,
              const PictureFn& picture);
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);

}  // namespace tavlo::test

#endif  // TAVLO_TESTING_FILES_MEDIA_H
