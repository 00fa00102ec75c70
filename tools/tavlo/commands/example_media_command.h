// `tavlo example-media`: its options, its command line and its run (the
// media themselves are commands/example_media.h).
#ifndef TAVLO_CLI_EXAMPLE_MEDIA_COMMAND_H
#define TAVLO_CLI_EXAMPLE_MEDIA_COMMAND_H

#include <filesystem>

#include <CLI/CLI.hpp>

namespace tavlo::cli {

struct ExampleMediaOptions {
    std::filesystem::path folder;
    bool quiet = false;
};
int RunExampleMedia(const ExampleMediaOptions& options);

// `example-media` on a command line: adds it and its options to `app`.
class ExampleMediaCommand {
  public:
    explicit ExampleMediaCommand(CLI::App& app);
    ExampleMediaCommand(const ExampleMediaCommand&) = delete;
    ExampleMediaCommand& operator=(const ExampleMediaCommand&) = delete;

    bool Parsed() const { return command_->parsed(); }
    int Run() const { return RunExampleMedia(options_); }

  private:
    ExampleMediaOptions options_;
    CLI::App* command_;
};

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_EXAMPLE_MEDIA_COMMAND_H
