// A picture as the library hands it out: planar YUV 4:2:0, three planes with
// their strides, borrowed from the frame that holds them.
#ifndef TAVLO_COMPOSE_PICTURE_H
#define TAVLO_COMPOSE_PICTURE_H

#include <cstdint>

#include "qorv_tavlo.h"

namespace tavlo::compose {

// One picture's three planes as the library hands them out, U before V.
struct Picture {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride_y = 0;
    int32_t stride_u = 0;
    int32_t stride_v = 0;
    // 8: a byte a sample; 10: a little-endian 16-bit word a sample, 0 to
    // 1023 (a deep picture, FormatA 2). Strides are in bytes either way.
    int32_t bits = 8;
};

// The picture of a video frame of the library (FrameType 2). Throws
// std::runtime_error when the frame is no picture or has missing planes.
Picture PictureOf(const MediaFrame& frame);

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_PICTURE_H
