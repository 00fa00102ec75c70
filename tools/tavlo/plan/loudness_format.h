// The loudness measurements of `tavlo plan --loudness` and `tavlo probe
// --loudness`, as lines of text and as JSON.
#ifndef TAVLO_CLI_LOUDNESS_FORMAT_H
#define TAVLO_CLI_LOUDNESS_FORMAT_H

#include <string>

#include <nlohmann/json.hpp>

#include "compose/composition.h"
#include "compose/loudness.h"

namespace tavlo::cli {

using namespace tavlo::compose;

// "integrated -23.0 LUFS, range 4.1 LU, true peak -3.2 dBTP"
std::string LoudnessLine(const Loudness& l);
// The mix's measurement, what its target's gain does, and each clip's gain
// toward its own target, one line each, indented by two.
std::string FormatMixLoudness(const MixLoudness& m, const TimelineFile& t);

// {"integrated": -23.0, "range": 4.1, "true_peak": -3.2, "seconds": 12.0};
// null for minus infinity (silence).
nlohmann::ordered_json LoudnessJson(const Loudness& l);
// The measurement, with "gain" and "clips" where targets ask for them.
nlohmann::ordered_json MixLoudnessJson(const MixLoudness& m);

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_LOUDNESS_FORMAT_H
