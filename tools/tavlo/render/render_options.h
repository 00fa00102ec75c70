// What `tavlo render` is asked to do, as the command line's words give it.
#ifndef TAVLO_CLI_RENDER_OPTIONS_H
#define TAVLO_CLI_RENDER_OPTIONS_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "compose/encoding.h"
#include "compose/media_relink.h"

namespace tavlo::cli {

using namespace tavlo::compose;

struct RenderOptions {
    std::filesystem::path timeline;
    std::string output;                      // a file name, or "-" for standard output
    std::string format;                      // empty: from the output's extension
    EncoderSettings encoding;                // --video-codec, --crf, ... (compose/encoding.h); empty: the defaults
    std::string resampler = "band-limited";  // or "linear": the timeline's own converter
    std::optional<double> from_s;
    std::optional<double> to_s;
    MediaRelink relink;
    // Output settings over the timeline file's (or the .otio reader's) choice; empty or 0: theirs.
    std::string size;        // "WxH"
    std::string frame_rate;  // 25, 29.97, "30000/1001"
    int32_t sample_rate = 0;
    int32_t channels = 0;
    bool quiet = false;
    bool verbose = false;
    bool skip_failed_clips = false;  // a clip that cannot be opened: a warning, not a failed render
    int32_t jobs = 1;                // processes rendering pieces of the range at once (render/render_jobs.h)
    bool segment = false;            // write a piece that `tavlo join` takes (output/pieces.h)
    int32_t threads = 0;             // threads for decoding, scaling and encoding; 0: the cores

    // The mix's loudness target and its true-peak ceiling, over the file's.
    std::optional<double> loudness_lufs;
    std::optional<double> true_peak_dbtp;
    // The mix's gain, measured by the render that started this piece (--jobs); unset: measured here.
    std::optional<double> mix_gain_db;
};

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_RENDER_OPTIONS_H
