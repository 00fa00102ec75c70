// What the video clip and video timeline tests build their cases from: output
// formats, clip placements, and timelines made and destroyed through the
// exports.
#ifndef TAVLO_TESTS_UNIT_VIDEO_TEST_SUPPORT_H
#define TAVLO_TESTS_UNIT_VIDEO_TEST_SUPPORT_H

#include <cstdint>
#include <memory>

#include "qorv_tavlo.h"
#include "video/video_slide.h"

namespace tavlo::video_test {

inline VideoOutputFormat Format(int32_t width, int32_t height, double frame_rate) {
    VideoOutputFormat format{};
    format.Width = width;
    format.Height = height;
    format.FrameRate = frame_rate;
    return format;
}

// Where a clip stands on the timeline and what of its source it plays, in seconds.
inline VideoSourceParams Placement(double start_s, double end_s, double trim_from_s = 0.0, double trim_to_s = 0.0) {
    VideoSourceParams params{};
    params.dStart = start_s;
    params.dEnd = end_s;
    params.dTrimFrom = trim_from_s;
    params.dTrimTo = trim_to_s;
    return params;
}

// A timeline made through the export, destroyed through the export.
struct TimelineDeleter {
    void operator()(VideoDecoder* timeline) const { TLVideoDestroy(timeline); }
};
using Timeline = std::unique_ptr<VideoDecoder, TimelineDeleter>;

inline VideoSlide* Slide(const Timeline& t) { return static_cast<VideoSlide*>(t.get()); }

}  // namespace tavlo::video_test

#endif  // TAVLO_TESTS_UNIT_VIDEO_TEST_SUPPORT_H
