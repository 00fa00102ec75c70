// `tavlo render`: its options, its command line and its run (the pipeline
// itself is render/render.h).
#ifndef TAVLO_CLI_RENDER_COMMAND_H
#define TAVLO_CLI_RENDER_COMMAND_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "otio/media_relink.h"

namespace tavlo::cli {

struct RenderOptions {
    std::filesystem::path timeline;
    std::string output;                      // a file name, or "-" for standard output
    std::string format;                      // empty: from the output's extension
    std::string video_codec;                 // "h264", "mpeg4"; empty: H.264 where available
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
    int32_t jobs = 1;                // processes rendering pieces of the range at once (render/render_jobs.h)
    bool segment = false;            // write a piece that `tavlo join` takes (output/pieces.h)
    int32_t threads = 0;             // threads for decoding, scaling and encoding; 0: the cores
};
int RunRender(const RenderOptions& options);

// `render` on a command line: adds it and its options to `app`.
class RenderCommand {
  public:
    explicit RenderCommand(CLI::App& app);
    RenderCommand(const RenderCommand&) = delete;
    RenderCommand& operator=(const RenderCommand&) = delete;

    bool parsed() const { return command_->parsed(); }
    // Completes the options from the words parsed; false after saying why (exit status 2).
    bool Complete();
    int Run() const { return RunRender(options_); }

  private:
    RenderOptions options_;
    CLI::App* command_;
    double from_ = 0, to_ = 0;
    CLI::Option* from_option_ = nullptr;
    CLI::Option* to_option_ = nullptr;
    std::vector<std::string> maps_;
};

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_RENDER_COMMAND_H
