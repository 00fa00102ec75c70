// The drawing of a timeline, for any host that shows one (a preview page,
// `tavlo plan --svg`): its tracks top to bottom as an editor lays them out
// (video over audio, the upper track first), each clip's span on the
// timeline with its name, fades and level, the gaps between clips, the
// transitions, and the keyframes of animated settings. It comes from the
// document and its plan only, so it needs nothing opened; the pictures and
// the sound a host draws in it come from a Session.
#ifndef TAVLO_COMPOSE_TIMELINE_DRAWING_H
#define TAVLO_COMPOSE_TIMELINE_DRAWING_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "compose/plan.h"
#include "compose/timeline_file.h"

namespace tavlo::compose {

struct DrawnClip {
    std::string field;  // `video.clips[2]`
    size_t index = 0;   // in its section's list
    std::string name;   // the file's name, as written
    double from_s = 0, to_s = 0;
    double fade_in_s = 0, fade_out_s = 0;
    int32_t level = 100;  // video: opacity percent; audio: volume percent
    bool plays = true;    // false: the plan refuses it (no stream, refused by the timeline)
};

struct DrawnTransition {
    std::string field;
    std::string kind;  // TransitionName: "dissolve", "crossfade", ...
    double from_s = 0, to_s = 0;
};

// A setting's value at a time on a clip. No setting of a document is
// animated yet, so a drawing has none; hosts draw them when there are.
struct DrawnKeyframe {
    std::string field;  // the setting, `video.clips[2].opacity`
    double at_s = 0;
};

struct DrawnTrack {
    std::string field;  // `video.tracks[1]`, or `video` for a plain list
    bool video = false;
    int32_t level = 100;
    std::vector<DrawnClip> clips;                 // in list order
    std::vector<std::pair<double, double>> gaps;  // spans from 0 to the end with no clip of the track
    std::vector<DrawnTransition> transitions;     // in list order
    std::vector<DrawnKeyframe> keyframes;
};

struct TimelineDrawing {
    double duration_s = 0;
    double frame_rate = 0;    // the ruler's time code; 0 without video
    int32_t sample_rate = 0;  // 0 without sound
    int32_t width = 0, height = 0;
    std::vector<DrawnTrack> tracks;  // top first: video tracks upper first, then audio tracks
};

// The drawing of `t` with its plan (CompleteVideoEnds' result).
TimelineDrawing DrawTimeline(const TimelineFile& t, const Plan& plan);

// "HH:MM:SS:FF" at `fps` frames per second (the frame a time falls on, by
// the library's rounding), or "HH:MM:SS.mmm" when `fps` is not a usable rate.
std::string TimecodeText(double time_s, double fps);

// The drawing as JSON, seconds throughout (the preview page's model).
std::string DrawingJson(const TimelineDrawing& drawing);

// The drawing as a standalone SVG document `width_px` wide: a ruler with
// time code, one row per track with its clips, gaps, fades and transitions.
// Each clip is a <rect> with class "clip" and data-field, data-from and
// data-to attributes (seconds), for scripts that read the file back.
std::string DrawingSvg(const TimelineDrawing& drawing, int32_t width_px = 1200);

// `t` with only the clip `index` of its video (or audio) section: on one
// track, at its own times, without fades, transitions, overlay or the
// track's level, at full frame and opacity (audio: its own volume). The
// other section is dropped. What a host opens to show a clip on its own
// (its first picture, its waveform).
TimelineFile ClipAlone(const TimelineFile& t, bool video, size_t index);

// The minimum and maximum sample (over all channels) in each of `columns`
// equal stretches of `total_frames` frames, fed in pieces of any size.
class WaveformSummary {
  public:
    WaveformSummary(int32_t columns, int64_t total_frames, int32_t channels);
    // Interleaved samples that follow those fed before; samples past
    // `total_frames` are ignored.
    void Add(const int16_t* samples, size_t count);
    // Columns no sample fell in (a clip shorter than its columns) read 0.
    const std::vector<int16_t>& Min() const { return min_; }
    const std::vector<int16_t>& Max() const { return max_; }

  private:
    int64_t total_frames_;
    int32_t channels_;
    int64_t frame_ = 0;  // frames fed so far
    std::vector<int16_t> min_, max_;
    std::vector<bool> seen_;
};

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_TIMELINE_DRAWING_H
