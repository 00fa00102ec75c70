// The readable table of `tavlo plan`, from a plan (compose/plan.h) that it
// only reads; its JSON form is the library's (compose/plan_json.h).
#ifndef TAVLO_CLI_PLAN_FORMAT_H
#define TAVLO_CLI_PLAN_FORMAT_H

#include <string>

#include "compose/plan.h"
#include "compose/timeline_file.h"

namespace tavlo::cli {

using namespace tavlo::compose;

std::string FormatPlan(const Plan& plan);
// The tracks and transitions of a file that uses them; empty otherwise.
std::string FormatTracks(const TimelineFile& t);

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_PLAN_FORMAT_H
