// Finding media that an edit names by another machine's paths: Windows
// drive paths (`D:/media/a.mov`, `D:\media\a.mov`) read as such on any
// system, prefix replacements (a media map FROM=TO) and folders searched by
// the trailing components of each path, then by its name (media roots).
#ifndef TAVLO_COMPOSE_MEDIA_RELINK_H
#define TAVLO_COMPOSE_MEDIA_RELINK_H

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavlo::compose {

struct MediaRelink {
    std::vector<std::filesystem::path> roots;               // searched in this order
    std::vector<std::pair<std::string, std::string>> maps;  // FROM=TO prefix replacements, tried in this order
    bool empty() const { return roots.empty() && maps.empty(); }
};

// True for a drive path, `X:/...` or `X:\...`, and for a UNC path `\\host\share\...`.
bool IsWindowsPath(const std::string& path);

// A Windows path with its backslashes turned to slashes; other paths as they are.
std::string WithSlashes(const std::string& path);

// Looks for the media that the edit names `written` (a path, after its URL
// is decoded) and that would be at `resolved` on this machine. A file found
// by a map or a root wins over nothing; a map is applied first, so that a
// user's explicit replacement wins over a file that happens to exist.
class MediaFinder {
  public:
    explicit MediaFinder(MediaRelink relink) : relink_(std::move(relink)) {}

    struct Found {
        std::filesystem::path path;  // where the media is, or `resolved` when it is nowhere
        bool exists = false;
        std::string via;  // how it was found ("media root DIR"): empty when as written
    };
    Found Find(const std::string& written, const std::filesystem::path& resolved);

    const MediaRelink& Relink() const { return relink_; }

  private:
    // Files under a root by name, gathered on the first search by name.
    const std::multimap<std::string, std::filesystem::path>& NamesUnder(const std::filesystem::path& root);

    MediaRelink relink_;
    std::map<std::filesystem::path, std::multimap<std::string, std::filesystem::path>> names_;
};

// True when `path` is a file that can be opened for reading.
bool IsReadableFile(const std::filesystem::path& path);

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_MEDIA_RELINK_H
