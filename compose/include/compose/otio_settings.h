// The per-clip settings that OpenTimelineIO has no place for (volume, crop,
// filters, ...), which `tavlo convert` keeps in a clip's metadata under
// "tavlo" by the timeline file's own field names, applied again when such a
// file is read. A setting that is unknown or out of range is not applied,
// and said why.
#ifndef TAVLO_COMPOSE_OTIO_SETTINGS_H
#define TAVLO_COMPOSE_OTIO_SETTINGS_H

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "compose/timeline_file.h"

namespace tavlo::compose {

// Each applies what `settings` (an object) holds to `clip` and returns one
// message per setting it leaves out: `"speed": not a setting of audio clips`.
std::vector<std::string> ApplyAudioSettings(const nlohmann::json& settings, AudioClipEntry* clip);
std::vector<std::string> ApplyVideoSettings(const nlohmann::json& settings, VideoClipEntry* clip);

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_OTIO_SETTINGS_H
