// The local file that a media reference's target_url names.
#ifndef TAVLO_COMPOSE_OTIO_URL_H
#define TAVLO_COMPOSE_OTIO_URL_H

#include <filesystem>
#include <string>

namespace tavlo::compose {

// The local file that a target_url names: a file URL (file:///a/b%20c.mov,
// file://localhost/..., file:/a) with its percent-escapes decoded, or a plain
// path taken as written, relative ones against `base`. Returns false with
// `why` set for other schemes and malformed URLs.
bool TargetPath(const std::string& url, const std::filesystem::path& base, std::filesystem::path* path,
                std::string* why);

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_OTIO_URL_H
