/*
 * Checks that a media frame carries a usable video picture and presents it as a Picture. Only
 * plane pointers, strides and sizes are copied, not pixels, so the result must not be used after
 * the frame's planes are gone.
 */
#include "compose/picture.h"

#include <stdexcept>
#include <string>

namespace tavlo::compose {

Picture PictureOf(const MediaFrame& frame) {
    if (frame.FrameType != kFrameTypeVideo) {
        throw std::runtime_error("the video timeline handed out a frame of type " + std::to_string(frame.FrameType));
    }
    const MediaFrameVideo& v = frame.Video;
    if (!v.Plane0 || !v.Plane1 || !v.Plane2 || v.Width <= 0 || v.Height <= 0) {
        throw std::runtime_error("the video timeline handed out a picture without planes");
    }
    Picture p;
    p.y = v.Plane0;
    p.u = v.Plane1;
    p.v = v.Plane2;
    p.width = v.Width;
    p.height = v.Height;
    p.stride_y = v.Stride0;
    p.stride_u = v.Stride1;
    p.stride_v = v.Stride2;
    p.bits = v.FormatA == 2 ? 10 : 8;
    return p;
}

}  // namespace tavlo::compose
