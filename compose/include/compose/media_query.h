// What the decoder manager says of a source file, copied out of its
// MediaInfo record so that the record can go back at once, and so that the
// placement code can be tested without media files.
#ifndef TAVLO_COMPOSE_MEDIA_QUERY_H
#define TAVLO_COMPOSE_MEDIA_QUERY_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "media/media_info.h"
#include "qorv_tavlo.h"

namespace tavlo::compose {

struct StreamFacts {
    int32_t id = 0;  // StreamInfo ID, matched against Track
    VideoInfo video{};
    AudioInfo audio{};
};

struct ProgramFacts {
    int32_t id = 0;
    std::vector<StreamFacts> video;
    std::vector<StreamFacts> audio;
};

struct MediaFacts {
    bool found = false;   // the query returned a record
    std::string problem;  // else why not, in the decoder manager's words ("empty file", ...)
    std::vector<ProgramFacts> programs;
};

// The facts again in the decoder manager's record shape, so that the
// library's own stream selection (FirstStream, SelectStream) reads them as
// it reads the record. Not copyable: the record points into its own arrays.
class MediaInfoCopy {
  public:
    explicit MediaInfoCopy(const MediaFacts& facts);
    MediaInfoCopy(const MediaInfoCopy&) = delete;
    MediaInfoCopy& operator=(const MediaInfoCopy&) = delete;
    // Null when the query found nothing; owned by this copy.
    const MediaInfo* get() const { return found_ ? &info_ : nullptr; }

  private:
    bool found_ = false;
    MediaInfo info_{};
    std::vector<ProgramInfo> programs_;
    std::vector<StreamInfo> streams_;  // every program's video, then audio streams
};

using MediaQuery = std::function<MediaFacts(const std::filesystem::path& path, int32_t dec_mod)>;

// The decoder manager's answer for `path` (DecMgrGetMediaInfo).
MediaFacts QueryMediaInfo(const std::filesystem::path& path, int32_t dec_mod);

// `query` with each answer kept: a file is asked once for each decoder
// word, however many clips and lanes play it. Safe to use from several
// threads; copies share the answers.
MediaQuery RememberingQuery(MediaQuery query);

// "no video stream in PATH" (`kind` "video" or "audio") where the file has
// none of that kind, else "PATH: " and what is wrong with it.
std::string NoStreamMessage(const MediaFacts& facts, const char* kind, const std::filesystem::path& path);

// A path as the library takes it: the wide form of the file name's bytes
// (base/wide_text.h), which the platform maps back to the same bytes.
std::wstring ToWide(const std::filesystem::path& path);

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_MEDIA_QUERY_H
