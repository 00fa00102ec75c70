// What an OpenTimelineIO GeneratorReference shows: a solid colour (SolidColor
// with its `color` parameter, black, a Slug) or colour bars (SMPTEBars, as
// FFmpeg's smptebars draws them). A generator is opaque: it hides the tracks
// below it as a clip does. Kinds with no picture here show black, told.
#ifndef TAVLO_COMPOSE_OTIO_GENERATOR_H
#define TAVLO_COMPOSE_OTIO_GENERATOR_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "compose/scratch_folder.h"

namespace tavlo::compose {

// The picture of the generator `ref` as a short text the reader keeps on its
// piece ("bars", or "rgb R G B"). Sets `why` when it shows other than asked
// (an unknown kind, a colour it cannot read): black then.
std::string GeneratorFill(const nlohmann::json& ref, std::string* why);

// `fill` drawn at width x height as interleaved RGB, top row first.
std::vector<uint8_t> GeneratorPixels(const std::string& fill, int32_t width, int32_t height);

// The still that plays `fill` at width x height, made in `scratch` once.
std::filesystem::path GeneratorPicture(ScratchFolder& scratch, const std::string& fill, int32_t width, int32_t height);

// How long the silence that an audio section without media plays lasts:
// the output lasts the timeline, silent past its clips.
constexpr double kSilenceSound_s = 0.1;

// A WAV of kSilenceSound_s of silence at `rate` and `channels`, made in `scratch`.
std::filesystem::path SilenceSound(ScratchFolder& scratch, int32_t rate, int32_t channels);

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_OTIO_GENERATOR_H
