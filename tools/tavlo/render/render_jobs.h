// `tavlo render --jobs N`: the render's range cut into N pieces on frame
// (Y4M) or sample (WAV) boundaries, each rendered by a `tavlo render
// --segment` process of this same program, and the pieces joined in order
// into the output as they complete. Any range renders as that slice of the
// whole, so the output is the single render's, byte for byte.
#ifndef TAVLO_CLI_RENDER_JOBS_H
#define TAVLO_CLI_RENDER_JOBS_H

#include <cstdint>
#include <string>
#include <vector>

#include "commands/render_command.h"

namespace tavlo::cli {

// What the whole render writes, as the single render worked it out.
struct JobsRange {
    bool wav = false;      // else Y4M
    int64_t first = 0;     // the first frame or sample frame
    int64_t count = 0;     // frames or sample frames
    double rate = 0;       // frames or sample frames per second
    int32_t channels = 0;  // WAV
    int32_t width = 0, height = 0;
};

// Where range i of n begins (n + 1 boundaries; equal shares).
std::vector<int64_t> JobBoundaries(int64_t first, int64_t count, int32_t n);

// Renders `range` in options.jobs processes and joins the pieces into
// options.output (a piece itself with options.segment).
int RenderInJobs(const RenderOptions& options, const JobsRange& range);

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_RENDER_JOBS_H
