/*
 * Builds the play schedule by walking from one switch frame to the next. The index next marks the
 * first clip not yet started, so next - 1 is the current one, or -1 before any has started. Starts
 * must ascend, since the scan stops at the first clip still to come.
 */
#include "placement/switch_schedule.h"

#include <algorithm>
#include <cstdint>

#include "base/rounding.h"

namespace tavlo {

int32_t FrameAt(double time_s, double rate) { return IsUsableRate(rate) ? RoundHalfUp32(time_s * rate) : 0; }

int64_t SwitchFrame(double start_s, double rate) { return FrameAt(start_s, rate); }

bool StartedBy(double start_s, double rate, int64_t frame) { return SwitchFrame(start_s, rate) <= frame; }

std::vector<CurrentRun> SwitchSchedule(const std::vector<ScheduledClip>& clips, double rate, int32_t total_frames) {
    std::vector<CurrentRun> runs;
    if (!IsUsableRate(rate) || total_frames <= 0) return runs;
    const size_t count = clips.size();
    // Clips that have started by frame 0 are all switched in before the first picture.
    size_t next = 0;
    while (next < count && StartedBy(clips[next].start_s, rate, 0)) ++next;
    int64_t frame = 0;
    while (frame < total_frames) {
        // Clips started by frame are already passed, so switch_frame lies beyond it and the run
        // holds at least one frame.
        const int64_t switch_frame = next < count ? SwitchFrame(clips[next].start_s, rate) : INT64_MAX;
        const int64_t until = std::min<int64_t>(switch_frame, total_frames);
        CurrentRun run{static_cast<int32_t>(next) - 1, static_cast<int32_t>(frame), static_cast<int32_t>(until),
                       static_cast<int32_t>(until)};
        if (run.position >= 0) {
            // A clip with no output frames counts as one picture: switched in at frame 50 with
            // until at 100, it gets held_from 51.
            const int64_t used = std::max(clips[next - 1].output_frames, 1);
            run.held_from = static_cast<int32_t>(std::min(frame + used, until));
        }
        runs.push_back(run);
        if (until >= total_frames) break;
        frame = until;
        // Every clip starting on this frame takes over in turn; the last keeps it.
        while (next < count && StartedBy(clips[next].start_s, rate, frame)) ++next;
    }
    return runs;
}

}  // namespace tavlo
