// The timeline file: a JSON description of an audio and a video timeline
// (output formats and clips), read into the library's own records. Every
// problem of a file is found before anything is rendered, and each is
// reported with the field it concerns and, where known, its line.
#ifndef TAVLO_CLI_TIMELINE_FILE_H
#define TAVLO_CLI_TIMELINE_FILE_H

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_tavlo.h"

namespace tavlo::cli {

// A frame rate as written: 25, 29.97 or "30000/1001". 0/1 means "from the
// first source".
struct FrameRate {
    int64_t num = 0;
    int64_t den = 1;
    double Value() const { return den == 0 ? 0.0 : static_cast<double>(num) / static_cast<double>(den); }
    bool IsFromSource() const { return num == 0; }
};

// The rate `fps` as a fraction: whole and NTSC-style rates exactly (29.97 is
// 30000/1001), others to a millionth. 0/1 for anything not positive.
FrameRate FrameRateOf(double fps);

struct AudioClipEntry {
    std::string field;              // `audio.clips[1]`, for messages
    int line = 0;                   // line of the clip's object in the file; 0 when unknown
    std::string path_text;          // as written
    std::filesystem::path path;     // resolved against the timeline file's folder
    AudioSourceParams params{};
};

struct AudioSection {
    int line = 0;
    int32_t rate = 0;      // frames per second; 0: from the first source
    int32_t channels = 0;  // 0: from the first source
    std::vector<AudioClipEntry> clips;
    AudioOutputFormat Format() const;
};

struct VideoClipEntry {
    std::string field;
    int line = 0;
    std::string path_text;
    std::filesystem::path path;
    VideoSourceParams params{};
};

struct VideoSection {
    int line = 0;
    int32_t width = 0;   // pixels
    int32_t height = 0;  // pixels
    FrameRate frame_rate;
    // The output format handed to TLVideoCreate: size, rate and the overlay words.
    VideoOutputFormat format{};
    std::vector<VideoClipEntry> clips;
};

struct TimelineFile {
    std::filesystem::path file;  // as given on the command line
    std::optional<AudioSection> audio;
    std::optional<VideoSection> video;
    // The length the output lasts at least (an edit's trailing gap); 0: as its clips.
    double duration_s = 0;
    bool HasAudio() const { return audio && !audio->clips.empty(); }
    bool HasVideo() const { return video && !video->clips.empty(); }
};

struct Problem {
    int line = 0;        // 0: no line
    std::string field;   // `video.clips[2].start`; empty for the file as a whole
    std::string message;
};

// Thrown with every problem found in one file.
class InvalidTimeline : public std::runtime_error {
  public:
    InvalidTimeline(std::string file, std::vector<Problem> problems);
    const std::vector<Problem>& problems() const { return problems_; }
    // One line per problem: `FILE:LINE: FIELD: MESSAGE`.
    std::string Describe() const;

  private:
    std::string file_;
    std::vector<Problem> problems_;
};

// Parses `text` as the contents of `file`: relative paths in it are resolved
// against the folder of `file`, and every source must exist. Throws
// InvalidTimeline.
TimelineFile ParseTimeline(std::string_view text, const std::filesystem::path& file);

// The whole text of a timeline file. Throws InvalidTimeline when it cannot
// be opened.
std::string ReadTimelineText(const std::filesystem::path& file);

// Reads and parses a timeline file; a path ending in .otio is read as an
// OpenTimelineIO timeline (otio_reader.h). Throws InvalidTimeline, also when
// the file cannot be read.
TimelineFile LoadTimeline(const std::filesystem::path& file);
// The same, with an .otio file's missing media looked for as `relink` says.
struct MediaRelink;
TimelineFile LoadTimeline(const std::filesystem::path& file, const MediaRelink& relink);

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_TIMELINE_FILE_H
