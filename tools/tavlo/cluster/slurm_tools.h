// Slurm's own commands (sbatch, squeue, scancel), run as programs with an
// argument vector, never through a shell: no word that a user gave can
// change what they do. Their environment is this program's, so SLURM_CONF
// and the like reach them.
#ifndef TAVLO_CLI_SLURM_TOOLS_H
#define TAVLO_CLI_SLURM_TOOLS_H

#include <map>
#include <string>
#include <vector>

namespace tavlo::cli {

struct ToolRun {
    int status = -1;  // the exit status; 128 + n for a signal n; -1 when it could not start
    std::string out, err;
};

// Runs `args` (args[0] is looked up on PATH) and collects what it writes.
ToolRun RunTool(const std::vector<std::string>& args);

// Whether `name` is a program on PATH.
bool ToolExists(const std::string& name);

// Submits `script` with `options` and the script's own `arguments`; returns
// the job id. Throws std::runtime_error with sbatch's words when it refuses.
std::string Submit(const std::vector<std::string>& options, const std::string& script,
                   const std::vector<std::string>& arguments);

// A job or array task as squeue shows it.
struct QueuedTask {
    std::string state;   // PENDING, RUNNING, COMPLETED, CANCELLED, FAILED, NODE_FAIL, ...
    std::string node;    // where it runs or ran; "" while pending
    std::string reason;  // why it waits, or "None"
};

// This user's jobs that Slurm still keeps, by "JOB" or "JOB_TASK" (one
// entry for each array task). Throws std::runtime_error when squeue fails.
std::map<std::string, QueuedTask> Queue();

// Whether a task in `state` is over (it will not run again by itself).
bool HasEnded(const std::string& state);

// scancel of `jobs` ("JOB" or "JOB_TASK"); quiet about jobs already over.
void Cancel(const std::vector<std::string>& jobs);

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_SLURM_TOOLS_H
