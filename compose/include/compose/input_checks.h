// What tavlo reads: timeline files and the media files they name. Both are
// looked at before they are opened for real, so that a FIFO, a device or a
// folder under a media name is refused with its real reason rather than
// read forever, hung on, or reported as "not valid JSON".
#ifndef TAVLO_COMPOSE_INPUT_CHECKS_H
#define TAVLO_COMPOSE_INPUT_CHECKS_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tavlo::compose {

// The largest timeline file read: far past any real timeline (a million
// clips take about 100 MB), small enough to refuse /dev/zero-like inputs.
constexpr int64_t kMaxTimelineBytes = int64_t{256} << 20;

// Why a path cannot be opened, from errno: "no such file", "too many levels
// of symbolic links (a link loop?)", "the name is too long", and the like.
std::string PathErrorText(int error);

// "a FIFO", "a character device", ... for a file that is not a regular one.
std::string FileTypeText(unsigned mode);

// Why `path` cannot be a media source, or nothing when it is a regular file
// this process may read. The reason reads after a field name:
// "no such file", "is a folder, not a media file", "is a FIFO, not a
// regular file", "cannot be read: Permission denied".
std::optional<std::string> MediaFileProblem(const std::filesystem::path& path);

// The whole text of a timeline file, refused (std::runtime_error with the
// reason, "is a folder, not a timeline file", "is 300 MB; ...") unless it is
// a regular file of at most `max_bytes`. Never blocks on a FIFO or a device.
std::string ReadRegularFile(const std::filesystem::path& path, int64_t max_bytes = kMaxTimelineBytes);

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_INPUT_CHECKS_H
