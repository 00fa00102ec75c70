// `tavlo render`: its options, its command line and its run (the pipeline
// itself is render/render.h).
#ifndef TAVLO_CLI_RENDER_COMMAND_H
#define TAVLO_CLI_RENDER_COMMAND_H

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cluster/slurm_options.h"
#include "render/render_options.h"

namespace tavlo::cli {

int RunRender(const RenderOptions& options, const SlurmOptions& slurm = {});

// `render` on a command line: adds it and its options to `app`.
class RenderCommand {
  public:
    explicit RenderCommand(CLI::App& app);
    RenderCommand(const RenderCommand&) = delete;
    RenderCommand& operator=(const RenderCommand&) = delete;

    bool Parsed() const { return command_->parsed(); }
    // Completes the options from the words parsed; false after saying why (exit status 2).
    bool Complete();
    int Run() const { return RunRender(options_, slurm_); }

  private:
    RenderOptions options_;
    SlurmOptions slurm_;  // --slurm and its options
    CLI::App* command_;
    double from_ = 0, to_ = 0;
    CLI::Option* from_option_ = nullptr;
    CLI::Option* to_option_ = nullptr;
    double loudness_ = 0, true_peak_ = 0, mix_gain_db_ = 0;
    CLI::Option* loudness_option_ = nullptr;
    CLI::Option* true_peak_option_ = nullptr;
    CLI::Option* mix_gain_option_ = nullptr;
    std::vector<std::string> maps_;
};

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_RENDER_COMMAND_H
