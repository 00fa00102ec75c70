// The render pipeline: reads and checks the timeline, opens the audio and
// the video timeline through the public exports as any host does, and pulls
// them into WAV, Y4M or an encoded file.
#ifndef TAVLO_CLI_RENDER_H
#define TAVLO_CLI_RENDER_H

#include <memory>
#include <vector>

#include "compose/composition.h"
#include "compose/output_safety.h"
#include "compose/plan.h"
#include "compose/render.h"
#include "render/render_jobs.h"
#include "render/render_options.h"

namespace tavlo::cli {

// A render read, checked and measured, before anything is written.
struct CheckedRender {
    OutputKind kind = OutputKind::kWav;
    CompositionOptions options;
    std::unique_ptr<Composition> composition;
    RenderRange range;
    bool audio = false, video = false;
    std::vector<SpeedChange> speeds;
    std::vector<NamedInput> inputs;  // the timeline file and every medium it names
    JobsRange pieces;                // how the range cuts into pieces (rate 0: it cannot)
    EncodedJobsRange encoded;
};

// Reads the timeline, lays the output settings over it and refuses what
// cannot be made, as RenderChecked does. `in_pieces`: the output is made of
// pieces rendered elsewhere (a cluster's tasks), as --jobs makes it.
CheckedRender CheckRender(const RenderOptions& o, bool in_pieces = false);
// `o` for pieces rendered elsewhere (processes, a cluster's tasks): with the
// mix's loudness gain `c` measured, so that no piece measures the whole again.
RenderOptions WithMixGain(const RenderOptions& o, const Composition& c);

// Renders as `o` asks; returns exit status 0. Throws InvalidTimeline,
// UsageError, Interrupted or another std::exception when it cannot.
int RenderChecked(const RenderOptions& o);

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_RENDER_H
