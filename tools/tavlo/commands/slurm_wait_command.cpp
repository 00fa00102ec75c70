/*
 * Follows an already submitted render from the command line. The constructor binds the folder and
 * the quiet flag to members, parsing fills them, and Run passes them to WaitOnSlurm and turns its
 * exceptions into exit statuses.
 */
#include "commands/slurm_wait_command.h"

#include <cstdio>
#include <exception>

#include "cluster/slurm_render.h"
#include "compose/output_file.h"
#include "shared/exit_status.h"

namespace tavlo::cli {

SlurmWaitCommand::SlurmWaitCommand(CLI::App& app)
    : command_(app.add_subcommand("slurm-wait",
                                  "Follow a render submitted with render --slurm to its end: retry the pieces that "
                                  "fail and join them into the output")) {
    // CLI11 keeps a reference to work_ and writes it during parsing, so this object must stay in
    // place until then.
    command_->add_option("dir", work_, "The work folder that render --slurm named")->required();
    command_->add_flag("-q,--quiet", quiet_, "No progress and no summary");
}

int SlurmWaitCommand::Run() const {
    InstallInterruptHandlers();
    try {
        return WaitOnSlurm(work_, quiet_);
    } catch (const UsageError& e) {
        // Caught ahead of the general handler, so that bad usage ends with kExitBadInput and not
        // kExitFailed.
        std::fprintf(stderr, "tavlo slurm-wait: %s\n", e.what());
        return kExitBadInput;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavlo slurm-wait: %s\n", e.what());
        return kExitFailed;
    }
}

}  // namespace tavlo::cli
