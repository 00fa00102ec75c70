// Writes pictures as a YUV4MPEG2 stream (planar 4:2:0), the plain format
// that players read from a pipe.
#ifndef TAVLO_COMPOSE_Y4M_WRITER_H
#define TAVLO_COMPOSE_Y4M_WRITER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "compose/picture.h"

namespace tavlo::compose {

class Y4mWriter {
  public:
    // `out` is borrowed and must outlive the writer. Throws on a write error.
    // `extra_param` ("X..."), when given, ends the stream header.
    Y4mWriter(std::FILE* out, int32_t width, int32_t height, int64_t rate_num, int64_t rate_den,
              const std::string& extra_param = "");
    Y4mWriter(const Y4mWriter&) = delete;
    Y4mWriter& operator=(const Y4mWriter&) = delete;

    // Appends one picture; it must have the stream's size.
    void Write(const Picture& picture);
    // Appends one black picture (Y 16, U and V 128).
    void WriteBlack();
    void Finish();

    int64_t FramesWritten() const { return frames_; }

  private:
    void Put(const void* data, size_t size);
    int32_t width_, height_;
    std::vector<uint8_t> black_;
    std::FILE* out_;
    int64_t frames_ = 0;
};

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_Y4M_WRITER_H
