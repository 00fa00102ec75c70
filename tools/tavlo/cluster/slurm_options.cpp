/*
 * Binds --slurm and its companion options to the fields of a SlurmOptions, which must outlive the
 * parsing because CLI11 writes into it then. The defaults named in the help texts are written by
 * hand and have to follow the constants in the header.
 */
#include "cluster/slurm_options.h"

namespace tavlo::cli {

void AddSlurmOptions(CLI::App* r, SlurmOptions& s) {
    const std::string group = "Cluster (Slurm)";
    r->add_flag("--slurm", s.enabled,
                "Render in pieces as a Slurm job array, retry the pieces that fail and join them into the output")
        ->group(group);
    // The option is kept in a variable so that --piece-seconds can exclude it: the number of
    // pieces comes from one of the two.
    CLI::Option* pieces = r->add_option("--pieces", s.pieces, "With --slurm: the number of pieces")
                              ->check(CLI::Range(1, kMaxSlurmPieces))
                              ->type_name("N")
                              ->group(group);
    r->add_option("--piece-seconds", s.piece_seconds,
                  "With --slurm: pieces of at most this many seconds of the output (default: 60)")
        ->check(CLI::PositiveNumber)
        ->type_name("S")
        ->excludes(pieces)
        ->group(group);
    r->add_option("--work-dir", s.work_dir,
                  "With --slurm: the folder for the pieces, their logs and the job's state, on storage that every "
                  "node sees at the same path (default: OUT.slurm beside the output)")
        ->type_name("DIR")
        ->group(group);
    r->add_option("--partition", s.partition, "With --slurm: the partition to submit to")->type_name("P")->group(group);
    // Without allow_extra_args(false) the vector would also swallow the words that follow the
    // option's value on the command line.
    r->add_option("--sbatch", s.sbatch,
                  "With --slurm: one more argument for sbatch, e.g. --sbatch=--time=2:00:00 (repeatable)")
        ->type_name("ARG")
        ->allow_extra_args(false)
        ->group(group);
    // With 0 a piece that fails once is given up.
    r->add_option("--retries", s.retries, "With --slurm: how many times a piece that fails is tried again (default: 3)")
        ->check(CLI::Range(0, 100))
        ->type_name("N")
        ->group(group);
    r->add_flag("--no-wait", s.no_wait,
                "With --slurm: submit, print the job ids and return; tavlo slurm-wait DIR follows them later")
        ->group(group);
}

}  // namespace tavlo::cli
