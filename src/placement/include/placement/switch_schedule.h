// The rule by which the video timeline switches from clip to clip while it
// steps, in one place: the timeline asks it for each switch, and hosts ask
// it for the whole schedule of a play from frame 0. Pure: no seam calls,
// no state.
//
// Frame times: F(t) = R(t × r), R the library's "add 0.5, truncate"
// rounding, r the output frame rate. A rate that is 0, negative or not
// finite gives no time axis: every time is frame 0.
#ifndef TAVLO_PLACEMENT_SWITCH_SCHEDULE_H
#define TAVLO_PLACEMENT_SWITCH_SCHEDULE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavlo {

// F(t); 0 without a usable rate.
int32_t FrameAt(double time_s, double rate);

// The output frame whose step makes a clip starting at start_s current:
// stepping from frame F(start) onto F(start) + 1 switches, so the frame
// F(start) still shows the clip before. 64 bits: a start at the saturated
// frame INT32_MAX must not wrap.
int64_t SwitchFrame(double start_s, double rate);

// Whether the first clip, starting at first_start_s, is current from frame
// 0 on, before any step: when it starts within half a frame of 0.
bool CurrentFromFrameZero(double first_start_s, double rate);

// A stretch of output frames [from_frame, to_frame) during which one clip
// is current (or none: position -1, black) when the timeline plays from
// frame 0 by stepping.
struct CurrentRun {
    int32_t position = -1;           // in the timeline's start order; -1: no clip
    int32_t from_frame = 0;
    int32_t to_frame = 0;
    int32_t first_output_index = 0;  // the clip's own output index at from_frame
};

// Which clip is current at each output frame while the timeline steps from
// frame 0 to total_frames: starts_s are the clips' normalised starts in the
// timeline's order (ascending). A clip stays current past its end until the
// next switch; clips that switch on the same step hand over in that one
// step, the last of them taking the frame, and get no run. Empty without a
// usable rate (the timeline never steps then) or frames.
std::vector<CurrentRun> SwitchSchedule(const std::vector<double>& starts_s, double rate, int32_t total_frames);

}  // namespace tavlo

#endif  // TAVLO_PLACEMENT_SWITCH_SCHEDULE_H
