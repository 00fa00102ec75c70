// The readable table and the JSON form of `tavlo plan`, from a plan
// (plan/plan.h) that they only read.
#ifndef TAVLO_CLI_PLAN_FORMAT_H
#define TAVLO_CLI_PLAN_FORMAT_H

#include <string>

#include "compose/plan.h"

namespace tavlo::cli {

using namespace tavlo::compose;

std::string FormatPlan(const Plan& plan);
std::string PlanJson(const Plan& plan);

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_PLAN_FORMAT_H
