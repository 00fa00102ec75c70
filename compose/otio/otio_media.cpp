#include "compose/otio_media.h"

#include <algorithm>

#include "media/media_info.h"

namespace tavlo::compose {

namespace {

constexpr int32_t kLargestRate = 48000;  // the audio's format unless asked otherwise
constexpr int32_t kLargestChannels = 2;

}  // namespace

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

}  // namespace tavlo::compose
