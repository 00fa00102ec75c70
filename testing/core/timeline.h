// Output formats, clip parameters and owning handles for timelines made
// through the exports: what tests of the timelines build their cases from.
#ifndef TAVLO_TESTING_CORE_TIMELINE_H
#define TAVLO_TESTING_CORE_TIMELINE_H

#include <cstdint>
#include <memory>

#include "qorv_tavlo.h"

namespace tavlo::test {

inline AudioOutputFormat Format(int32_t rate, int32_t channels, int32_t bits = 16) {
    AudioOutputFormat f{};
    f.SampleRate = rate;
    f.Channels = channels;
    f.BitsPerSample = bits;
    return f;
}

// The frame rate is a double: that is what tells this from the audio format.
inline VideoOutputFormat Format(int32_t width, int32_t height, double frame_rate) {
    VideoOutputFormat f{};
    f.Width = width;
    f.Height = height;
    f.FrameRate = frame_rate;
    return f;
}

// An audio clip: times in seconds, `volum` in percent.
inline AudioSourceParams Params(double start_s, double end_s = 0.0, double trim_from_s = 0.0, double trim_to_s = 0.0,
                                int32_t volum = 100) {
    AudioSourceParams p{};
    p.dStart = start_s;
    p.dEnd = end_s;
    p.dTrimFrom = trim_from_s;
    p.dTrimTo = trim_to_s;
    p.Volum = volum;
    return p;
}

// A video clip: where it stands on the timeline and what of its source it
// plays, in seconds.
inline VideoSourceParams Placement(double start_s, double end_s, double trim_from_s = 0.0, double trim_to_s = 0.0) {
    VideoSourceParams p{};
    p.dStart = start_s;
    p.dEnd = end_s;
    p.dTrimFrom = trim_from_s;
    p.dTrimTo = trim_to_s;
    return p;
}

// Timelines made through the exports, destroyed through the exports.
struct AudioTimelineDeleter {
    void operator()(AudioDecoder* timeline) const { TLAudioDestroy(timeline); }
};
struct VideoTimelineDeleter {
    void operator()(VideoDecoder* timeline) const { TLVideoDestroy(timeline); }
};
using AudioTimeline = std::unique_ptr<AudioDecoder, AudioTimelineDeleter>;
using VideoTimeline = std::unique_ptr<VideoDecoder, VideoTimelineDeleter>;

}  // namespace tavlo::test

#endif  // TAVLO_TESTING_CORE_TIMELINE_H
