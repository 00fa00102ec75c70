#include "placement/switch_schedule.h"

#include <cstdint>

#include "base/rounding.h"

namespace tavlo {

int32_t FrameAt(double time_s, double rate) { return IsUsableRate(rate) ? RoundHalfUp32(time_s * rate) : 0; }

int64_t SwitchFrame(double start_s, double rate) { return int64_t{FrameAt(start_s, rate)} + 1; }

bool CurrentFromFrameZero(double first_start_s, double rate) {
    const double half_frame_s = IsUsableRate(rate) ? 0.5 / rate : 0.0;
    return first_start_s < half_frame_s;
}

std::vector<CurrentRun> SwitchSchedule(const std::vector<double>& starts_s, double rate, int32_t total_frames) {
    std::vector<CurrentRun> runs;
    if (!IsUsableRate(rate) || total_frames <= 0) return runs;
    const size_t count = starts_s.size();
    // The next switch: the step onto this frame makes the clip at `next` current.
    const auto switch_at = [&](size_t next) { return next < count ? SwitchFrame(starts_s[next], rate) : INT64_MAX; };

    int64_t frame = 0;
    int64_t current = -1;
    size_t next = 0;
    if (count > 0 && CurrentFromFrameZero(starts_s[0], rate)) {
        current = 0;
        next = 1;
    }
    int32_t first_output_index = 0;
    while (frame < total_frames) {
        // The current clip (or none) holds until the step onto the next
        // switch frame. One behind the frame never comes: no switch follows.
        const int64_t switch_frame = switch_at(next);
        const bool switches = switch_frame > frame && switch_frame < total_frames;
        const int64_t until = switches ? switch_frame : total_frames;
        runs.push_back(CurrentRun{static_cast<int32_t>(current), static_cast<int32_t>(frame),
                                  static_cast<int32_t>(until), current >= 0 ? first_output_index : 0});
        if (!switches) break;
        frame = switch_frame;
        // Every clip whose switch is this step takes over in turn; the last keeps it.
        while (next < count && switch_at(next) == frame) current = static_cast<int64_t>(next++);
        // A clip switched to mid-play has been stepped once by the time its frame shows.
        first_output_index = 1;
    }
    return runs;
}

}  // namespace tavlo
