// What `tavlo render` checks of its output before it renders anything: the
// output must not be one of its own inputs under any name, must not be a
// folder, and must be a file the user may write (or create), so that a
// render never destroys what it reads and never fails only at its end.
#ifndef TAVLO_COMPOSE_OUTPUT_SAFETY_H
#define TAVLO_COMPOSE_OUTPUT_SAFETY_H

#include <filesystem>
#include <string>
#include <vector>

#include "compose/timeline_file.h"

namespace tavlo::compose {

// A file a render reads, and how to name it in a message.
struct NamedInput {
    std::filesystem::path path;
    std::string what;  // "the timeline file", "audio.clips[2]", "video.overlay"
};

// The timeline file, every clip's source and the overlay image.
std::vector<NamedInput> InputsOf(const TimelineFile& t);

// Throws InvalidRequest when `output` ("-" passes) is the same file as an input
// (same device and inode, whatever the spelling), a folder, a socket, a file
// or folder the user may not write, or a name that cannot be reached.
void CheckOutputTarget(const std::string& output, const std::vector<NamedInput>& inputs);

// Whether `output` is a FIFO (or a pipe behind /dev/stdout): an output that
// cannot seek, which MP4 and MOV need.
bool OutputIsPipe(const std::string& output);

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_OUTPUT_SAFETY_H
