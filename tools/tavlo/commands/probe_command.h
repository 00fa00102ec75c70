// `tavlo probe`: its options, its command line and its run.
#ifndef TAVLO_CLI_PROBE_COMMAND_H
#define TAVLO_CLI_PROBE_COMMAND_H

#include <filesystem>
#include <vector>

#include <CLI/CLI.hpp>

namespace tavlo::cli {

struct ProbeOptions {
    std::vector<std::filesystem::path> files;
    bool json = false;
    bool verbose = false;
    bool loudness = false;  // measure each audio stream: decodes it whole
};
int RunProbe(const ProbeOptions& options);

// `probe` on a command line: adds it and its options to `app`.
class ProbeCommand {
  public:
    explicit ProbeCommand(CLI::App& app);
    ProbeCommand(const ProbeCommand&) = delete;
    ProbeCommand& operator=(const ProbeCommand&) = delete;

    bool Parsed() const { return command_->parsed(); }
    int Run() const { return RunProbe(options_); }

  private:
    ProbeOptions options_;
    CLI::App* command_;
};

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_PROBE_COMMAND_H
