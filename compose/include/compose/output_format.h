// The output format a host asks for over the one a document chose (its own
// fields, or the OpenTimelineIO reader's choice): picture size and rate,
// sample rate and channels, and the mix's loudness target. Zero, an unset
// rate and an unset target keep the document's.
#ifndef TAVLO_COMPOSE_OUTPUT_FORMAT_H
#define TAVLO_COMPOSE_OUTPUT_FORMAT_H

#include <cstdint>
#include <optional>
#include <string>

#include "compose/timeline_file.h"

namespace tavlo::compose {

struct OutputFormat {
    int32_t width = 0, height = 0;  // pixels; both or neither
    FrameRate frame_rate;           // 0/1: the document's
    int32_t sample_rate_hz = 0;
    int32_t channels = 0;
    std::optional<double> loudness_lufs;   // kMinLoudness_lufs to kMaxLoudness_lufs
    std::optional<double> true_peak_dbtp;  // kMinTruePeak_dbtp to kMaxTruePeak_dbtp
    bool IsEmpty() const {
        return width == 0 && height == 0 && frame_rate.IsFromSource() && sample_rate_hz == 0 && channels == 0 &&
               !loudness_lufs && !true_peak_dbtp;
    }
};

// "WxH" (either x), each 1 to kMaxPictureSidePixels; nothing otherwise.
std::optional<std::pair<int32_t, int32_t>> ParsePictureSize(const std::string& text);

// "25", "29.97" or "30000/1001", above 0 and at most kMaxFrameRate; nothing otherwise.
std::optional<FrameRate> ParseFrameRate(const std::string& text);

// Lays `format` over `document`'s sections. Throws InvalidRequest, naming
// the value, for a size, rate, channel count, loudness or true peak out of
// range, and for a loudness target on a document without sound.
void ApplyOutputFormat(const OutputFormat& format, TimelineFile* document);

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_OUTPUT_FORMAT_H
