// The key/value options of the C interface: each value checked as it is
// set, then read into what the session takes (opening) or a render takes.
// Values are parsed without the C locale's help, so that a host that has
// set a locale with a decimal comma still writes "2.5".
#ifndef TAVLO_COMPOSE_C_API_OPTION_SET_H
#define TAVLO_COMPOSE_C_API_OPTION_SET_H

#include <string>
#include <utility>
#include <vector>

#include "compose/render.h"
#include "compose/session.h"
#include "qorv_tavlo_compose.h"

namespace tavlo::compose::c_api {

class OptionSet {
  public:
    // Sets `key` to `value` (repeatable keys add one); on a fault changes
    // nothing and says why in `why`.
    tavlo_status Set(const std::string& key, const std::string& value, std::string* why);

    // The keys of opening, into `out`; a render key set here is refused.
    tavlo_status ForOpen(SessionOptions* out, std::string* why) const;
    // The keys of a render, into `out`; an opening key set here is refused.
    tavlo_status ForRender(RenderSettings* out, std::string* why) const;

  private:
    std::vector<std::pair<std::string, std::string>> entries_;  // in the order set
};

}  // namespace tavlo::compose::c_api

#endif  // TAVLO_COMPOSE_C_API_OPTION_SET_H
