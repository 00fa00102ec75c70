// What the OpenTimelineIO reader asks of its media: the audio format of
// the mix, the output picture's size and rate, the length of a clip's media.
// Each asks the media query once and reads its answer one way.
#ifndef TAVLO_COMPOSE_OTIO_MEDIA_H
#define TAVLO_COMPOSE_OTIO_MEDIA_H

#include <cstdint>
#include <filesystem>
#include <optional>

#include "compose/media_query.h"

namespace tavlo::compose {

// Raises `*rate` and `*channels` to those of the first audio stream of
// `path`, up to 48 kHz stereo (the audio's format unless asked otherwise).
void WidenAudioFormat(const MediaQuery& query, const std::filesystem::path& path, int32_t* rate, int32_t* channels);

// The first video stream of `path`, as the video timeline picks it; none
// when the file has no video.
std::optional<VideoInfo> FirstVideoInfo(const MediaQuery& query, const std::filesystem::path& path);

// The length in seconds of the first video (or audio) stream of `path` as
// the track layout counts it; 0 when it has none or no length of its own.
double MediaLength(const MediaQuery& query, const std::filesystem::path& path, bool video);

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_OTIO_MEDIA_H
