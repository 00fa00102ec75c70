// The local file that a media reference's target_url names.
#ifndef TAVLO_COMPOSE_OTIO_URL_H
#define TAVLO_COMPOSE_OTIO_URL_H

#include <filesystem>
#include <string>

namespace tavlo::compose {

// The file that a target_url names: a file URL (file:///a/b%20c.mov,
// file://localhost/..., file:/a, file:a.mov and file://a.mov beside the
// edit, file://server/share/a.mov as the share \\server\share\a.mov) with
// its percent-escapes decoded, or a plain path taken as written, relative ones
// against `base`. A URL of another scheme (http:, s3:, ...) is kept as its
// text, which only relinking turns into a file (media_relink.h). Returns
// false with `why` set for malformed file URLs.
bool TargetPath(const std::string& url, const std::filesystem::path& base, std::filesystem::path* path,
                std::string* why);

// The lower-case scheme of a URL (`http`, `file`); empty for a path (a drive
// letter is not a scheme).
std::string UrlScheme(const std::string& text);

// `text` with its %XX escapes decoded. Returns false with `why` set for a
// malformed escape or an escaped NUL.
bool PercentDecoded(const std::string& text, std::string* decoded, std::string* why);

// The path part of a URL (after its scheme and host, before ? and #), decoded.
std::string UrlPath(const std::string& url);

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_OTIO_URL_H
