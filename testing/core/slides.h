// The library's timeline object behind an export's handle, for the unit
// tests that read its state.
#ifndef TAVLO_TESTING_CORE_SLIDES_H
#define TAVLO_TESTING_CORE_SLIDES_H

#include "core/timeline.h"
#include "video/video_slide.h"

namespace tavlo::test {

inline VideoSlide* Slide(const VideoTimeline& t) { return static_cast<VideoSlide*>(t.get()); }

}  // namespace tavlo::test

#endif  // TAVLO_TESTING_CORE_SLIDES_H
