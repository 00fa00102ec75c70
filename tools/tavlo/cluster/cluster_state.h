// A render on a cluster as its work folder keeps it, so that the command
// that submitted it, or `tavlo slurm-wait DIR` later, follows it: the
// pieces planned, their files, the tries of each and the jobs submitted.
//
// The work folder holds
//   tavlo-slurm.json   this state        job.sh        the job script
//   tasks/I.args       piece I's words   status/I-JOB  how attempt JOB of piece I ended
//   pieces/            the pieces        logs/I-JOB.log what attempt JOB of piece I wrote
//   probe/             the check that the nodes see the folder
#ifndef TAVLO_CLI_CLUSTER_STATE_H
#define TAVLO_CLI_CLUSTER_STATE_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "compose/encoding.h"
#include "compose/piece_plan.h"

namespace tavlo::cli {

using namespace tavlo::compose;

struct ClusterPiece {
    PlannedPiece plan;
    std::string file;  // its name in pieces/
    int32_t tries = 0;
    std::string job;  // the array job of its last try; "" before the first
};

struct ClusterRender {
    std::filesystem::path work;  // absolute
    std::string output;          // absolute
    std::string container;       // libavformat's name for encoded pieces; "" for WAV and Y4M
    PieceLayout layout;
    int64_t frames = 0, samples = 0;  // the join's totals: frames, sample frames
    bool as_piece = false;            // the output is a piece itself (--segment)
    EncoderSettings join_audio;       // what the join encodes the pieces' PCM audio as
    std::string key;                  // the content key in the pieces' names
    int32_t retries = 0;
    std::vector<std::string> sbatch;  // the words every submission passes to sbatch
    std::vector<ClusterPiece> pieces;
    std::vector<std::string> jobs;  // every array job submitted, oldest first
    double submitted_at = 0;        // seconds since the epoch, of the first submission
};

constexpr const char* kClusterStateFile = "tavlo-slurm.json";

std::filesystem::path StateFile(const std::filesystem::path& work);
// Writes the state atomically (a temporary file renamed over it).
void SaveClusterRender(const ClusterRender& r);
// Throws UsageError when `work` holds no state, or one it cannot read.
ClusterRender LoadClusterRender(const std::filesystem::path& work);

// "JOB_I": piece i's task of array job `job`.
std::string TaskId(const std::string& job, int32_t index);

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_CLUSTER_STATE_H
