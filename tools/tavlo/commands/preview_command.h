// `tavlo preview`: its options, its command line and its run (the server
// and the page are preview/).
#ifndef TAVLO_CLI_PREVIEW_COMMAND_H
#define TAVLO_CLI_PREVIEW_COMMAND_H

#include <filesystem>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "compose/media_relink.h"

namespace tavlo::cli {

struct PreviewCommandOptions {
    std::filesystem::path timeline;
    compose::MediaRelink relink;
    int port = 0;  // 0: a free one
    bool no_open = false;
    bool verbose = false;
};
int RunPreview(const PreviewCommandOptions& options);

// `preview` on a command line: adds it and its options to `app`.
class PreviewCommand {
  public:
    explicit PreviewCommand(CLI::App& app);
    PreviewCommand(const PreviewCommand&) = delete;
    PreviewCommand& operator=(const PreviewCommand&) = delete;

    bool Parsed() const { return command_->parsed(); }
    // Completes the options from the words parsed; false after saying why (exit status 2).
    bool Complete();
    int Run() const { return RunPreview(options_); }

  private:
    PreviewCommandOptions options_;
    CLI::App* command_;
    std::vector<std::string> maps_;
};

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_PREVIEW_COMMAND_H
