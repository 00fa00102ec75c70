// `tavlo convert`: its options, its command line and its run (the writer
// itself is otio/otio_writer.h).
#ifndef TAVLO_CLI_CONVERT_COMMAND_H
#define TAVLO_CLI_CONVERT_COMMAND_H

#include <filesystem>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "compose/media_relink.h"

namespace tavlo::cli {

using namespace tavlo::compose;

struct ConvertOptions {
    std::filesystem::path timeline;
    std::string output;  // an .otio file, or "-" for standard output
    MediaRelink relink;
    bool quiet = false;
};
int RunConvert(const ConvertOptions& options);

// `convert` on a command line: adds it and its options to `app`.
class ConvertCommand {
  public:
    explicit ConvertCommand(CLI::App& app);
    ConvertCommand(const ConvertCommand&) = delete;
    ConvertCommand& operator=(const ConvertCommand&) = delete;

    bool Parsed() const { return command_->parsed(); }
    // Completes the options from the words parsed; false after saying why (exit status 2).
    bool Complete();
    int Run() const { return RunConvert(options_); }

  private:
    ConvertOptions options_;
    CLI::App* command_;
    std::vector<std::string> maps_;
};

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_CONVERT_COMMAND_H
