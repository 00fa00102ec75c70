// The composition library's one error for requests that cannot be met as
// asked (an output it may not write, pieces that do not join, a range past
// the end). Invalid documents are InvalidTimeline (timeline_file.h); both
// are std::runtime_error, so a host that only shows the text can catch that.
#ifndef TAVLO_COMPOSE_ERRORS_H
#define TAVLO_COMPOSE_ERRORS_H

#include <stdexcept>

namespace tavlo::compose {

class InvalidRequest : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_ERRORS_H
