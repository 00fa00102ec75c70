#include "placement/clip_timing.h"

#include <cmath>
#include <limits>

#include "base/rounding.h"
#include "media/caps_flag.h"

namespace tavlo {

namespace {

// Seconds; two lengths or rates closer than this count as equal.
constexpr double kEpsilon = 0.000001;

bool IsPositiveLength(double length_s) { return std::isfinite(length_s) && length_s > 0.0; }

}  // namespace

double CountedFrameRate(double rate) { return rate > kMaxFrameRate ? kStandInFrameRate : rate; }

bool IsMissingFrameRate(double rate) { return rate > -0.001 && rate < 0.001; }

bool ConvertsFrameRate(double source_rate, double output_rate) {
    return IsUsableRate(source_rate) && IsUsableRate(output_rate) && std::fabs(source_rate - output_rate) >= kEpsilon;
}

int64_t SampleIndexAt(double time_s, int32_t rate, int32_t channels) {
    return SaturatingMul(RoundHalfUp64(static_cast<double>(rate) * time_s), channels);
}

ClipTimes TimesOf(const AudioSourceParams& params) {
    return ClipTimes{params.dStart, params.dEnd, params.dTrimFrom, params.dTrimTo};
}

ClipTimes TimesOf(const VideoSourceParams& params) {
    return ClipTimes{params.dStart, params.dEnd, params.dTrimFrom, params.dTrimTo};
}

bool IsTimedAudioSource(const AudioInfo& source, const ClipTimes& given) {
    if (source.Duration >= kMinAudioLength_s) return true;
    const bool bounded = !IsZeroTime(given.end_s) || !IsZeroTime(given.trim_to_s);
    return (source.CapsFlag & kCapsNoLength) != 0 && bounded && source.SampleRate > 0 && source.Channels > 0;
}

AudioTiming ComputeAudioTiming(const ClipTimes& given, const AudioInfo& source, int32_t out_rate,
                               int32_t out_channels) {
    AudioTiming t;
    ClipTimes& times = t.times;
    times = given;
    // NaN counts as negative here: it would otherwise poison every position.
    if (!(times.start_s > 0.0)) times.start_s = 0.0;
    if (!(times.trim_from_s > 0.0)) times.trim_from_s = 0.0;

    double output_len = IsZeroTime(times.end_s) ? 0.0 : times.end_s - times.start_s;
    double original_len = 0.0;
    if (!IsZeroTime(times.trim_to_s)) {
        original_len = times.trim_to_s - times.trim_from_s;
    } else if ((source.CapsFlag & kCapsNoLength) != 0) {
        if (IsZeroTime(output_len)) {
            output_len = kUnboundedLength_s;
            t.unbounded = true;
        }
        original_len = output_len;
    } else {
        original_len = source.Duration - times.trim_from_s;
    }
    if (IsZeroTime(output_len)) output_len = original_len;

    t.output_len_s = output_len;
    t.original_len_s = original_len;
    times.end_s = times.start_s + output_len;
    times.trim_to_s = times.trim_from_s + original_len;
    t.original_total = SampleIndexAt(original_len, source.SampleRate, source.Channels);
    t.output_total = SampleIndexAt(output_len, out_rate, out_channels);
    t.plays = IsPositiveLength(output_len) && IsPositiveLength(original_len);
    return t;
}

AudioRates ComputeAudioRates(double output_len_s, double original_len_s, int32_t source_rate, int32_t out_rate) {
    AudioRates r;
    r.in_rate = source_rate;
    r.out_rate = out_rate;
    r.usable = true;
    if (std::fabs(output_len_s - original_len_s) >= kEpsilon) {
        r.stretched = true;
        r.stretch_factor = RoundHalfUp64(original_len_s * static_cast<double>(kStretchUnity) / output_len_s);
        if (r.stretch_factor <= 0 || source_rate <= 0 ||
            r.stretch_factor > std::numeric_limits<int64_t>::max() / source_rate) {
            r.in_rate = r.out_rate = 0;
            r.usable = false;
            return r;
        }
        r.in_rate = source_rate * r.stretch_factor;
        r.out_rate = int64_t{out_rate} * kStretchUnity;
    }
    return r;
}

bool NeedsConverter(const AudioRates& rates, int32_t source_channels, int32_t out_channels) {
    return rates.in_rate != rates.out_rate || source_channels != out_channels;
}

bool HasOwnLength(const VideoInfo& source) {
    // A source that reports frames but no usable rate has no length of its
    // own either: it is treated like one that says so in CapsFlag, rather
    // than dividing by the rate.
    return (source.CapsFlag & kCapsNoLength) == 0 && IsUsableRate(source.FrameRate);
}

VideoTiming ComputeVideoTiming(const ClipTimes& given, const VideoInfo& source, double output_rate) {
    VideoTiming t;
    ClipTimes& times = t.times;
    times = given;
    if (times.start_s < 0.0) times.start_s = 0.0;
    if (times.trim_from_s < 0.0) times.trim_from_s = 0.0;

    double output_len = IsZeroTime(times.end_s) ? 0.0 : times.end_s - times.start_s;
    double original_len = 0.0;
    const bool no_source_length = !HasOwnLength(source);
    if (!IsZeroTime(times.trim_to_s)) {
        original_len = times.trim_to_s - times.trim_from_s;
    } else if (no_source_length) {
        if (!IsZeroTime(output_len)) {
            original_len = output_len;
        } else {
            output_len = kUnboundedLength_s;
            original_len = kUnboundedLength_s;
            t.unbounded = true;
        }
    } else {
        original_len = source.TotalFrames / source.FrameRate - times.trim_from_s;
    }
    if (IsZeroTime(output_len)) output_len = original_len;

    const double source_rate = CountedFrameRate(source.FrameRate);
    const double counted_output_rate = CountedFrameRate(output_rate);
    t.output_len_s = output_len;
    t.original_len_s = original_len;
    t.output_frames = RoundHalfUp32(output_len * counted_output_rate);
    times.end_s = times.start_s + output_len;
    times.trim_to_s = times.trim_from_s + original_len;

    // Only two real rates can be converted between. A clip whose two spans
    // differ changes speed whatever the rates, as its sound does: without
    // that, picture and sound drift apart by the whole difference.
    t.converts_rate = ConvertsFrameRate(source_rate, counted_output_rate);
    // An empty or reversed span has no speed to change: such a clip shows its
    // trim start's picture and nothing more.
    t.changes_speed = IsUsableRate(source_rate) && IsUsableRate(counted_output_rate) && IsPositiveLength(output_len) &&
                      IsPositiveLength(original_len) && std::fabs(output_len - original_len) >= kEpsilon;
    if (t.Resamples()) {
        // A used span shorter than half a source frame (or reversed) still
        // shows the frame at the trim start: count it as one source frame,
        // which keeps the ratio finite.
        t.source_frames = RoundHalfUp32(source_rate * original_len);
        if (t.source_frames < 1) t.source_frames = 1;
        t.frame_ratio = static_cast<double>(t.output_frames) / t.source_frames;
    }
    return t;
}

bool ResizesPicture(const VideoInfo& source, int32_t out_width, int32_t out_height, int32_t resize_option_a) {
    return out_width != source.Width || out_height != source.Height || resize_option_a != 0;
}

double VideoLengthEnd(const ClipTimes& given, double clip_end_s) {
    double end_s = given.end_s;
    if (end_s < 0.0001) {
        end_s = given.trim_to_s - given.trim_from_s + given.start_s;
        if (IsZeroTime(given.end_s) && IsZeroTime(given.trim_to_s) && clip_end_s > end_s) end_s = clip_end_s;
    }
    return end_s;
}

}  // namespace tavlo
