// `tavlo plan`: its options, its command line and its run (the plan
// itself is plan/plan.h, its table and JSON plan/plan_format.h).
#ifndef TAVLO_CLI_PLAN_COMMAND_H
#define TAVLO_CLI_PLAN_COMMAND_H

#include <filesystem>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "compose/media_relink.h"

namespace tavlo::cli {

using namespace tavlo::compose;

struct PlanOptions {
    std::filesystem::path timeline;
    MediaRelink relink;
    bool json = false;
    bool verbose = false;
    std::string svg;  // also draw the timeline into this SVG file; empty: no drawing
    bool loudness = false;  // measure the mix: decode and mix the whole timeline
};
int RunPlan(const PlanOptions& options);

// `plan` on a command line: adds it and its options to `app`.
class PlanCommand {
  public:
    explicit PlanCommand(CLI::App& app);
    PlanCommand(const PlanCommand&) = delete;
    PlanCommand& operator=(const PlanCommand&) = delete;

    bool Parsed() const { return command_->parsed(); }
    // Completes the options from the words parsed; false after saying why (exit status 2).
    bool Complete();
    int Run() const { return RunPlan(options_); }

  private:
    PlanOptions options_;
    CLI::App* command_;
    std::vector<std::string> maps_;
};

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_PLAN_COMMAND_H
