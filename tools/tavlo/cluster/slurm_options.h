// What `tavlo render --slurm` adds to a render: how many pieces, where they
// are rendered and how Slurm is asked.
#ifndef TAVLO_CLI_SLURM_OPTIONS_H
#define TAVLO_CLI_SLURM_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace tavlo::cli {

constexpr double kDefaultPieceSeconds = 60;
// Slurm's default MaxArraySize is 1001: array indices 0 to 1000.
constexpr int32_t kMaxSlurmPieces = 1000;
constexpr int32_t kDefaultSlurmRetries = 3;

struct SlurmOptions {
    bool enabled = false;
    int32_t pieces = 0;        // 0: by piece_seconds
    double piece_seconds = 0;  // 0: kDefaultPieceSeconds
    std::string work_dir;      // empty: OUT.slurm beside the output
    std::string partition;
    std::vector<std::string> sbatch;  // more words for sbatch, each one argument
    bool no_wait = false;
    int32_t retries = kDefaultSlurmRetries;  // further tries of each piece after its first
};

// Adds --slurm and its options to `render`.
void AddSlurmOptions(CLI::App* render, SlurmOptions& options);

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_SLURM_OPTIONS_H
