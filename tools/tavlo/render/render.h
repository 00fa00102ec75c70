// The render pipeline: reads and checks the timeline, opens the audio and
// the video timeline through the public exports as any host does, and pulls
// them into WAV, Y4M or an encoded file.
#ifndef TAVLO_CLI_RENDER_H
#define TAVLO_CLI_RENDER_H

#include "render/render_options.h"

namespace tavlo::cli {

// Renders as `o` asks; returns exit status 0. Throws InvalidTimeline,
// UsageError, Interrupted or another std::exception when it cannot.
int RenderChecked(const RenderOptions& o);

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_RENDER_H
