// The subcommands of `tavlo`. Each returns the process's exit status and
// writes its own messages; main only parses the arguments.
#ifndef TAVLO_CLI_COMMANDS_H
#define TAVLO_CLI_COMMANDS_H

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "media_relink.h"

namespace tavlo::cli {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;        // the render or probe failed
constexpr int kExitBadInput = 2;      // invalid timeline file or arguments; nothing written
constexpr int kExitInterrupted = 130;

// Invalid arguments: exit status 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct RenderOptions {
    std::filesystem::path timeline;
    std::string output;  // a file name, or "-" for standard output
    std::string format;  // empty: from the output's extension
    std::string video_codec;  // "h264", "mpeg4"; empty: H.264 where available
    std::string resampler = "band-limited";  // or "linear": the timeline's own converter
    std::optional<double> from_s;
    std::optional<double> to_s;
    MediaRelink relink;
    // Output settings over the timeline file's (or the .otio reader's) choice; empty or 0: theirs.
    std::string size;        // "WxH"
    std::string frame_rate;  // 25, 29.97, "30000/1001"
    int32_t sample_rate = 0;
    int32_t channels = 0;
    bool quiet = false;
    bool verbose = false;
    bool skip_failed_clips = false;  // a clip that cannot be opened: a warning, not a failed render
    int32_t jobs = 1;      // processes rendering pieces of the range at once (render_jobs.h)
    bool segment = false;  // write a piece that `tavlo join` takes (pieces.h)
};
int RunRender(const RenderOptions& options);

struct ProbeOptions {
    std::vector<std::filesystem::path> files;
    bool json = false;
    bool verbose = false;
};
int RunProbe(const ProbeOptions& options);

struct PlanOptions {
    std::filesystem::path timeline;
    MediaRelink relink;
    bool json = false;
    bool verbose = false;
};
int RunPlan(const PlanOptions& options);

// `tavlo convert` (otio_writer.h).
struct ConvertOptions {
    std::filesystem::path timeline;
    std::string output;  // an .otio file, or "-" for standard output
    MediaRelink relink;
    bool quiet = false;
};
int RunConvert(const ConvertOptions& options);

struct ExampleMediaOptions {
    std::filesystem::path folder;
    bool quiet = false;
};
int RunExampleMedia(const ExampleMediaOptions& options);

// Routes the library's log lines to standard error, erasing a progress bar
// first: all of them with `show` (--verbose), else its warnings alone.
void ShowLibraryLog(bool show);

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_COMMANDS_H
