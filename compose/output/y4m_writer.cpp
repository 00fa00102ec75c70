/*
 * Writes 8-bit 4:2:0 pictures as a YUV4MPEG2 stream. The constructor puts out the one text header,
 * which fixes size and rate; Write and WriteBlack then each append a FRAME line with the Y, U and
 * V planes and count it in frames_. The header holds no picture count, so Finish has only to
 * flush.
 */
#include "compose/y4m_writer.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tavlo::compose {

Y4mWriter::Y4mWriter(std::FILE* out, int32_t width, int32_t height, int64_t rate_num, int64_t rate_den,
                     const std::string& extra_param)
    : width_(width), height_(height), out_(out) {
    if (width <= 0 || height <= 0 || rate_num <= 0 || rate_den <= 0)
        throw std::invalid_argument("Y4M: bad size or rate");
    // The rate is kept as a fraction, so 30000:1001 stays exact. A newline ends the header, so
    // extra_param must not contain one.
    const std::string header = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F" +
                               std::to_string(rate_num) + ":" + std::to_string(rate_den) + " Ip A1:1 C420jpeg" +
                               (extra_param.empty() ? "" : " " + extra_param) + "\n";
    Put(header.data(), header.size());
}

void Y4mWriter::Put(const void* data, size_t size) {
    if (size != 0 && std::fwrite(data, 1, size, out_) != size) {
        throw std::runtime_error(std::string("cannot write the Y4M output: ") + std::strerror(errno));
    }
}

void Y4mWriter::Write(const Picture& p) {
    // The checks come before the FRAME line, so a refused picture leaves nothing half-written in
    // the stream.
    if (p.bits != 8) throw std::logic_error("a Y4M output takes 8-bit pictures");
    if (p.width != width_ || p.height != height_) {
        throw std::runtime_error("the video timeline handed out a " + std::to_string(p.width) + "x" +
                                 std::to_string(p.height) + " picture for a " + std::to_string(width_) + "x" +
                                 std::to_string(height_) + " output");
    }
    // Chroma is halved rounding up, so a picture 5 wide and 3 high has chroma planes of 3 by 2.
    const int32_t cw = (width_ + 1) / 2;
    const int32_t ch = (height_ + 1) / 2;
    if (p.stride_y < width_ || p.stride_u < cw || p.stride_v < cw) {
        throw std::runtime_error("the video timeline handed out a picture with rows shorter than its width");
    }
    Put("FRAME\n", 6);
    auto plane = [&](const uint8_t* base, int32_t stride, int32_t w, int32_t h) {
        // Without padding the plane goes out in one write; otherwise row by row, leaving out the
        // bytes between w and the stride, as the format has no padding.
        if (stride == w) {
            Put(base, static_cast<size_t>(w) * static_cast<size_t>(h));
            return;
        }
        for (int32_t r = 0; r < h; ++r) Put(base + static_cast<ptrdiff_t>(r) * stride, static_cast<size_t>(w));
    };
    plane(p.y, p.stride_y, width_, height_);
    plane(p.u, p.stride_u, cw, ch);
    plane(p.v, p.stride_v, cw, ch);
    ++frames_;
}

void Y4mWriter::WriteBlack() {
    const size_t luma = static_cast<size_t>(width_) * static_cast<size_t>(height_);
    const size_t chroma = static_cast<size_t>((width_ + 1) / 2) * static_cast<size_t>((height_ + 1) / 2);
    // Built on first use and kept, since the size is fixed: luma 16 and chroma 128 are black in
    // limited range. At 1920x1080 that is 2073600 + 2 * 518400 = 3110400 bytes.
    if (black_.empty()) {
        black_.assign(luma + 2 * chroma, 128);
        std::memset(black_.data(), 16, luma);
    }
    Put("FRAME\n", 6);
    Put(black_.data(), black_.size());
    ++frames_;
}

void Y4mWriter::Finish() {
    if (std::fflush(out_) != 0)
        throw std::runtime_error(std::string("cannot write the Y4M output: ") + std::strerror(errno));
}

}  // namespace tavlo::compose
