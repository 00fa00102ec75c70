// The job script that render --slurm submits. Its text is fixed: every word
// that comes from the user (the timeline's name, the output's, the media
// roots) reaches a task as an argument or through the task's words file
// (NUL-separated, read into an array), never as shell text.
//
//   job.sh piece WORK        an array task: renders piece SLURM_ARRAY_TASK_ID
//   job.sh probe WORK TOKEN TIMELINE
//                            says, in WORK/probe/TOKEN.seen, whether this node
//                            sees WORK/probe/TOKEN.asked and TIMELINE, and who it is
#ifndef TAVLO_CLI_JOB_SCRIPT_H
#define TAVLO_CLI_JOB_SCRIPT_H

#include <filesystem>
#include <string>
#include <vector>

namespace tavlo::cli {

// Writes WORK/job.sh; returns its path.
std::filesystem::path WriteJobScript(const std::filesystem::path& work);

// Writes `words` (the program first) NUL-separated into `file`, atomically.
void WriteTaskWords(const std::filesystem::path& file, const std::vector<std::string>& words);

// The marker whose presence tells a task to add --threads with the CPUs
// Slurm gave it (absent when the user set --threads).
constexpr const char* kThreadsFromSlurm = "threads-from-slurm";

// How a task's try ended, as the script writes it in status/I-JOB.
struct TaskEnd {
    bool found = false;
    int status = -1;
    double started_at = 0, ended_at = 0;  // seconds since the epoch, the node's clock
    double cpu_s = 0;                     // the piece's render, user and system
    std::string host;
};
TaskEnd ReadTaskEnd(const std::filesystem::path& file);

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_JOB_SCRIPT_H
