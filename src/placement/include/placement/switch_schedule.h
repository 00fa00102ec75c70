// The rule by which the video timeline switches from clip to clip, in one
// place: the timeline asks it at each step and at each seek, and hosts ask
// it for the whole schedule of a play from frame 0. Pure: no seam calls,
// no state.
//
// A clip becomes current at its start frame F(start) and shows its frame 0
// there; it stays current until the next clip's start frame, repeating its
// last used picture once it has shown them all. So at any output frame the
// current clip is the last (in the timeline's start order) whose start
// frame has been reached, whether playing or seeking.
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

// The output frame at which a clip starting at start_s becomes current:
// F(start). 64 bits, as the timeline keeps its switch index.
int64_t SwitchFrame(double start_s, double rate);

// Whether a clip starting at start_s has become current by output frame
// `frame` (and is current there unless a later-starting clip has too).
bool StartedBy(double start_s, double rate, int64_t frame);

// What the schedule needs of a clip: its normalised start and how many
// output frames it has (its timing's output_frames; 0 when untimed).
struct ScheduledClip {
    double start_s = 0.0;
    int32_t output_frames = 0;
};

// A stretch of output frames [from_frame, to_frame) during which one clip
// is current (or none: position -1, black) when the timeline plays from
// frame 0 by stepping. The clip shows its output frame (f - from_frame) at
// frame f, up to held_from; from held_from on it repeats its last used
// picture (held_from is to_frame when it never runs out within the run).
struct CurrentRun {
    int32_t position = -1;  // in the timeline's start order; -1: no clip
    int32_t from_frame = 0;
    int32_t to_frame = 0;
    int32_t held_from = 0;
};

// Which clip is current at each output frame while the timeline steps from
// frame 0 to total_frames, for clips in the timeline's order (ascending
// start). Clips whose start frames coincide hand over at once, the last of
// them taking the frame; the others get no run. Empty without a usable
// rate (the timeline never steps then) or frames.
std::vector<CurrentRun> SwitchSchedule(const std::vector<ScheduledClip>& clips, double rate, int32_t total_frames);

}  // namespace tavlo

#endif  // TAVLO_PLACEMENT_SWITCH_SCHEDULE_H
