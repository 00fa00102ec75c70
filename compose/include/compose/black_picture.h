// A black still picture of a given size, for the times of an edit where
// nothing plays: the video timeline holds the last picture through a gap,
// so black must be a clip of its own.
#ifndef TAVLO_COMPOSE_BLACK_PICTURE_H
#define TAVLO_COMPOSE_BLACK_PICTURE_H

#include <cstdint>
#include <filesystem>

namespace tavlo::compose {

// The path of a black picture (PPM) of `width` x `height` in a folder of this process,
// written on the first call for that size and removed when the process ends.
// Throws std::runtime_error when it cannot be written.
std::filesystem::path BlackPicture(int32_t width, int32_t height);

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_BLACK_PICTURE_H
