// `tavlo render --slurm` and `tavlo slurm-wait`: a render cut into the
// exact pieces of `render --segment` (compose/piece_plan.h), each rendered
// by a task of one Slurm job array into a work folder that every node sees,
// and joined here into the output as a local render writes it.
//
// The retries and the join are this command's own work, not the
// scheduler's: Slurm does not run again a task ended by scancel, and a job
// that depends on a cancelled array waits forever. So the command follows
// the tasks (squeue) and the pieces' own files, submits again the pieces
// whose task ended without a whole piece (up to --retries more times
// each), and joins when every piece is there. Pieces are named by their
// range and the render's content key, so that running the same command
// again after a failure renders only what is missing, and a changed edit
// never reuses a piece.
#ifndef TAVLO_CLI_SLURM_RENDER_H
#define TAVLO_CLI_SLURM_RENDER_H

#include <filesystem>

#include "cluster/slurm_options.h"
#include "render/render_options.h"

namespace tavlo::cli {

// Checks the render as a local one, checks that the nodes see the work
// folder, submits the pieces that are missing and, unless s.no_wait,
// follows them to the join. Returns the exit status; throws as
// RenderChecked for what cannot be rendered (nothing is submitted then).
int RenderOnSlurm(const RenderOptions& o, const SlurmOptions& s);

// Follows the render whose work folder is `work` to its join, as
// RenderOnSlurm does after submitting. Returns the exit status.
int WaitOnSlurm(const std::filesystem::path& work, bool quiet);

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_SLURM_RENDER_H
