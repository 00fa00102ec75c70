// `tavlo render --jobs N`: the render's range cut into N pieces on frame
// (Y4M, encoded output with video) or sample (WAV, encoded audio only)
// boundaries, each rendered by a `tavlo render --segment` process of this
// same program, and the pieces joined in order into the output as they
// complete. Any range renders as that slice of the whole, so a WAV or Y4M
// output is the single render's, byte for byte; an encoded one has the
// same pictures and samples, its video encoded in N runs that each start
// on a key frame and its audio encoded once (output/encoded_pieces.h).
// Each process has its share of the cores for its decoder, scaler and
// encoder threads.
#ifndef TAVLO_CLI_RENDER_JOBS_H
#define TAVLO_CLI_RENDER_JOBS_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "compose/piece_plan.h"
#include "compose/render.h"
#include "render/render_options.h"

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

// What an encoded output adds; JobsRange's first, count and rate are then
// of frames where there is video, else of sample frames.
struct EncodedJobsRange {
    std::string container;  // libavformat's name; empty for WAV or Y4M
    bool video = false, audio = false;
    int64_t audio_first = 0, audio_count = 0;  // sample frames
};

// How `range` is cut into pieces.
PieceLayout LayoutOf(const RenderOptions& options, const JobsRange& range, const EncodedJobsRange& encoded);

// The words after the program's name of `tavlo render --segment` that write
// piece `p` to `piece` with the settings of `options` (all of them, so that
// a piece is the same slice of the whole wherever it is rendered);
// `threads` 0 leaves the piece's threads to its own machine.
std::vector<std::string> PieceArguments(const RenderOptions& options, const PieceLayout& layout, const PlannedPiece& p,
                                        const std::filesystem::path& piece, int32_t threads);

// Renders `range` in options.jobs processes and joins the pieces into
// options.output (a piece itself with options.segment).
int RenderInJobs(const RenderOptions& options, const JobsRange& range, const EncodedJobsRange& encoded = {});

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_RENDER_JOBS_H
