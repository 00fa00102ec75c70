// Where a clip lands: the pure rules by which an audio or a video clip fixes
// its timing from the four times a host gives it and what the decoder
// manager says of its source, the frame rates the video side counts with,
// and the rates an audio clip's converter runs at. No seam calls and no
// state: the clips compute their timing here, and so does every host tool
// that shows a placement before rendering, so the two cannot disagree.
#ifndef TAVLO_PLACEMENT_CLIP_TIMING_H
#define TAVLO_PLACEMENT_CLIP_TIMING_H

#include <cstdint>

#include "qorv_tavlo.h"

namespace tavlo {

// The length a clip takes when neither its source nor its times give one:
// ten hours, on the timeline and in the source.
constexpr double kUnboundedLength_s = 36000.0;
// An audio source, or an audio clip on the timeline, shorter than this has
// nothing to play.
constexpr double kMinAudioLength_s = 0.001;
// Stretch factor 1.0: the factor has 12 fraction bits.
constexpr int64_t kStretchUnity = 4096;
// Frame rates above this are taken as bogus (time-base values) ...
constexpr double kMaxFrameRate = 200.0;
// ... and count as this.
constexpr double kStandInFrameRate = 30.0;

// The rate the video side counts with: above kMaxFrameRate, kStandInFrameRate.
double CountedFrameRate(double rate);
// A rate this close to 0 is not given: the video timeline takes its rate
// from its first source then.
bool IsMissingFrameRate(double rate);
// Whether a clip converts between two counted rates: both usable and apart
// by at least 1e-6.
bool ConvertsFrameRate(double source_rate, double output_rate);

// The sample index of time_s: rate × time_s + 0.5 truncated toward zero to
// 64 bits, then × channels. Saturates instead of overflowing; NaN gives 0.
int64_t SampleIndexAt(double time_s, int32_t rate, int32_t channels);

// The four times of AudioSourceParams / VideoSourceParams, seconds.
struct ClipTimes {
    double start_s = 0.0;
    double end_s = 0.0;
    double trim_from_s = 0.0;
    double trim_to_s = 0.0;
};
ClipTimes TimesOf(const AudioSourceParams& params);
ClipTimes TimesOf(const VideoSourceParams& params);

struct AudioTiming {
    // Normalised: start and trim start not negative (NaN counts as negative),
    // end = start + output length, trim end = trim start + used length.
    ClipTimes times;
    double output_len_s = 0.0;    // on the timeline
    double original_len_s = 0.0;  // of the source used
    int64_t original_total = 0;   // source samples in the used span, all channels
    int64_t output_total = 0;     // output samples in all, all channels
    bool unbounded = false;       // kUnboundedLength_s was taken
    // Both spans are positive and finite: anything else (empty, reversed,
    // endless) has nothing to play, and the timeline refuses the clip.
    bool plays = false;
};

// Whether an audio clip times its source at all: a source under
// kMinAudioLength_s is not timed, unless it has no length of its own (a
// live stream, a file that decodes to nothing) and the clip's end or trim
// end gives one: it then plays what the source gives, silence after.
bool IsTimedAudioSource(const AudioInfo& source, const ClipTimes& given);
// The timing of an audio clip on a timeline of out_rate and out_channels.
AudioTiming ComputeAudioTiming(const ClipTimes& given, const AudioInfo& source, int32_t out_rate, int32_t out_channels);

// The rates an audio clip's converter runs at. A clip whose two spans differ
// is stretched: both rates are scaled by kStretchUnity, the input one by the
// stretch factor too, in 64 bits (source rate × factor leaves 32 bits once
// the used span is some ten times the timeline span).
struct AudioRates {
    bool stretched = false;
    int64_t stretch_factor = kStretchUnity;  // used span / timeline span, 12 fraction bits
    int64_t in_rate = 0;
    int64_t out_rate = 0;
    // False when the factor is not positive or the scaled rate would not fit
    // 64 bits: the clip cannot play (in_rate and out_rate are then 0).
    bool usable = false;
};
AudioRates ComputeAudioRates(double output_len_s, double original_len_s, int32_t source_rate, int32_t out_rate);
// Whether the clip needs a converter: the channels or the effective rates differ.
bool NeedsConverter(const AudioRates& rates, int32_t source_channels, int32_t out_channels);

struct VideoTiming {
    // Normalised: start and trim start not negative, end = start + output
    // length, trim end = trim start + used length.
    ClipTimes times;
    double output_len_s = 0.0;    // on the timeline
    double original_len_s = 0.0;  // of the source used
    int32_t output_frames = 0;    // R(output length × counted output rate)
    bool converts_rate = false;   // source and output counted rates differ
    bool changes_speed = false;   // the two lengths differ by 1e-6 s or more
    int32_t source_frames = 0;    // when resampling: used source frames, at least 1
    double frame_ratio = 1.0;     // output frames per source frame
    bool unbounded = false;       // kUnboundedLength_s was taken
    // The clip repeats or drops source frames, by one rule for a rate change
    // and a speed change alike; otherwise it copies frame for frame.
    bool Resamples() const { return converts_rate || changes_speed; }
};

// Whether a video source has a length of its own: not flagged kCapsNoLength,
// and a usable frame rate to divide its frame count by.
bool HasOwnLength(const VideoInfo& source);

// The timing of a video clip whose source reports frames (TotalFrames > 0;
// a clip without them is not timed), on a timeline of output_rate.
VideoTiming ComputeVideoTiming(const ClipTimes& given, const VideoInfo& source, double output_rate);

// Whether the processing object gets a resize record.
bool ResizesPicture(const VideoInfo& source, int32_t out_width, int32_t out_height, int32_t resize_option_a);

// The time up to which a video clip lengthens the timeline. It follows the
// host's own times; a clip given neither an end nor a trim end lasts as
// long as its source, so its own end (clip_end_s, the normalised end) counts
// then too.
double VideoLengthEnd(const ClipTimes& given, double clip_end_s);

}  // namespace tavlo

#endif  // TAVLO_PLACEMENT_CLIP_TIMING_H
