// The plan as JSON: every clip's placement, the gaps and overlaps and the
// problems, in seconds, samples and frames, for scripts (`tavlo plan
// --json`, the C and Python interfaces all give this form).
#ifndef TAVLO_COMPOSE_PLAN_JSON_H
#define TAVLO_COMPOSE_PLAN_JSON_H

#include <string>

#include "compose/plan.h"

namespace tavlo::compose {

// Each problem's message carries its hint in `words` (the library's by default).
std::string PlanJson(const Plan& plan, HintWords words = HintText);

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_PLAN_JSON_H
