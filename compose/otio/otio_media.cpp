/*
 * Reduces what the media query says about a file to the few values a timeline needs: an audio
 * format, a picture description or a length in seconds. Each call asks the query again.
 */
#include "compose/otio_media.h"

#include <algorithm>

#include "base/rounding.h"
#include "media/caps_flag.h"
#include "media/media_info.h"
#include "placement/clip_timing.h"

namespace tavlo::compose {

namespace {

constexpr int32_t kLargestRate = 48000;  // the audio's format unless asked otherwise
constexpr int32_t kLargestChannels = 2;

}  // namespace

// Both values only grow, and a source counts at most up to the limits: a 96 kHz file raises a
// lower rate to 48000. Without audio they stay as they were.
void WidenAudioFormat(const MediaQuery& query, const std::filesystem::path& path, int32_t* rate, int32_t* channels) {
    const MediaFacts facts = query(path, 0);
    if (facts.found && !facts.programs.empty() && !facts.programs[0].audio.empty()) {
        const AudioInfo& info = facts.programs[0].audio[0].audio;
        *rate = std::max(*rate, std::min(info.SampleRate, kLargestRate));
        *channels = std::max(*channels, std::min(info.Channels, kLargestChannels));
    }
}

std::optional<VideoInfo> FirstVideoInfo(const MediaQuery& query, const std::filesystem::path& path) {
    const MediaFacts facts = query(path, 0);
    const MediaInfoCopy record(facts);
    const StreamInfo* stream = FirstStream(record.get(), StreamKind::kVideo);
    if (stream == nullptr) return std::nullopt;
    return stream->Video;
}

// 0 stands for a length that is not known, also for a missing stream. 240 pictures at 24 a second
// give 10 s.
double MediaLength(const MediaQuery& query, const std::filesystem::path& path, bool video) {
    const MediaFacts facts = query(path, 0);
    const MediaInfoCopy record(facts);
    const StreamInfo* s = FirstStream(record.get(), video ? StreamKind::kVideo : StreamKind::kAudio);
    if (s == nullptr) return 0;
    if (!video) return (s->Audio.CapsFlag & kCapsNoLength) ? 0.0 : s->Audio.Duration;
    // As the track layout counts it: the pictures at the stream's rate.
    if (!HasOwnLength(s->Video) || !IsUsableRate(s->Video.FrameRate)) return 0;
    return s->Video.TotalFrames / s->Video.FrameRate;
}

}  // namespace tavlo::compose
