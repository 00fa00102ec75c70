// `tavlo slurm-wait DIR`: follows a render that render --slurm --no-wait
// submitted (or whose waiting command ended) to its join.
#ifndef TAVLO_CLI_SLURM_WAIT_COMMAND_H
#define TAVLO_CLI_SLURM_WAIT_COMMAND_H

#include <string>

#include <CLI/CLI.hpp>

namespace tavlo::cli {

class SlurmWaitCommand {
  public:
    explicit SlurmWaitCommand(CLI::App& app);
    SlurmWaitCommand(const SlurmWaitCommand&) = delete;
    SlurmWaitCommand& operator=(const SlurmWaitCommand&) = delete;

    bool Parsed() const { return command_->parsed(); }
    int Run() const;

  private:
    CLI::App* command_;
    std::string work_;
    bool quiet_ = false;
};

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_SLURM_WAIT_COMMAND_H
