/*
 * Draws test pictures and writes uncompressed media straight to disk. WriteY4m has a PictureFn
 * fill one Yuv per frame and appends its planes, while WriteWav builds the whole file in memory
 * from a SampleFn and hands it to WriteBytes. TempPath puts files in one folder per process, which
 * lasts until exit. DrawFrameCode and ReadFrameCode form a pair that must agree on block size, bit
 * order and brightness.
 */
#include "files/media.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace tavlo::test {

namespace fs = std::filesystem;

namespace {

// Low byte first, as WAV needs: a sample of -2 arrives as 0xFFFE and is stored as FE FF.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

}  // namespace

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tavlo-test-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkdtemp writes the unique name over the X's in place, so it needs a writable buffer ending
    // in a null.
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = name.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
}

std::vector<std::string> TempDir::Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

const TempDir& ProcessTempDir() {
    // Built on the first call and destroyed at normal exit, so paths in it stay usable for the
    // whole run.
    static const TempDir dir;
    return dir;
}

std::string TempPath(const std::string& name) { return (ProcessTempDir() / name).string(); }

std::wstring Wide(const std::string& utf8) {
    std::wstring out;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        uint32_t cp = c;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // Keeps only the payload bits of the lead byte. For C3 A9, extra is 1, the mask is 0x1F
        // and cp starts at 3; the next byte adds 0x29, giving 0xE9.
        if (extra > 0) cp = c & (0x3F >> extra);
        ++i;
        for (int k = 0; k < extra && i < utf8.size(); ++k, ++i) cp = (cp << 6) | (utf8[i] & 0x3F);
        out.push_back(static_cast<wchar_t>(cp));
    }
    return out;
}

PictureFn FlatPicture(std::function<uint8_t(int frame)> luma) {
    return [luma = std::move(luma)](int frame, Yuv& picture) {
        std::fill(picture.y.begin(), picture.y.end(), luma(frame));
        std::fill(picture.u.begin(), picture.u.end(), uint8_t(128));
        std::fill(picture.v.begin(), picture.v.end(), uint8_t(128));
    };
}

// Bit 0 is the leftmost block, so frame 5 lights blocks 0 and 2. Ten bits hold 0 to 1023, and a
// full code needs a picture at least 160 x 16. Chroma is left alone.
void DrawFrameCode(int frame, Yuv& picture) {
    for (int bit = 0; bit < kCodeBits; ++bit) {
        const uint8_t value = (frame >> bit) & 1 ? 220 : 30;
        for (int y = 0; y < 16 && y < picture.height; ++y)
            for (int x = bit * 16; x < bit * 16 + 16 && x < picture.width; ++x) picture.Y(x, y) = value;
    }
}

int ReadFrameCode(const uint8_t* luma, int stride, int width, int height, double scale) {
    if (width < kCodeBits * 16 * scale || height < 16 * scale) return -1;
    int frame = 0;
    const size_t row = size_t(8 * scale);
    for (int bit = 0; bit < kCodeBits; ++bit) {
        // Samples the centre of each block, farthest from edges that lossy coding blurs.
        const uint8_t v = luma[row * stride + size_t((bit * 16 + 8) * scale)];
        // Drawn levels are 220 and 30, which leaves a wide margin; a value from 81 to 170 is
        // neither, so the whole code is rejected.
        if (v > 170)
            frame |= 1 << bit;
        else if (v > 80)
            return -1;
    }
    return frame;
}

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWav(const std::filesystem::path& path, int rate, int channels, int64_t frames, const SampleFn& sample) {
    const uint32_t data_bytes = uint32_t(frames * channels * 2);
    std::vector<uint8_t> out;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the format chunk and 8
    // for the data header make 36.
    Put32(out, 36 + data_bytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(out, 16);
    Put16(out, 1);
    Put16(out, uint32_t(channels));
    Put32(out, uint32_t(rate));
    Put32(out, uint32_t(rate * channels * 2));
    Put16(out, uint32_t(channels * 2));
    Put16(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    Put32(out, data_bytes);
    for (int64_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) Put16(out, static_cast<uint16_t>(sample(f, c)));
    WriteBytes(path, out);
}

void WriteY4m(const std::filesystem::path& path, int width, int height, Rate rate, int frames,
              const PictureFn& picture) {
    std::ofstream out(path, std::ios::binary);
    out << "YUV4MPEG2 W" << width << " H" << height << " F" << rate.num << ":" << rate.den << " Ip A1:1 C420jpeg\n";
    for (int f = 0; f < frames; ++f) {
        // A fresh picture starts with all planes zero, so the callback must fill chroma too if it
        // wants neutral grey (128).
        Yuv yuv(width, height);
        picture(f, yuv);
        out << "FRAME\n";
        out.write(reinterpret_cast<const char*>(yuv.y.data()), std::streamsize(yuv.y.size()));
        out.write(reinterpret_cast<const char*>(yuv.u.data()), std::streamsize(yuv.u.size()));
        out.write(reinterpret_cast<const char*>(yuv.v.data()), std::streamsize(yuv.v.size()));
    }
}

}  // namespace tavlo::test
