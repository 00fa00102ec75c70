// How numbers read in the command line's tables, summaries and messages:
// one form each, so that a probe, a plan and a render say the same.
#ifndef TAVLO_COMPOSE_SHARED_TEXT_H
#define TAVLO_COMPOSE_SHARED_TEXT_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace tavlo::compose {

// "12.000": seconds to the millisecond.
inline std::string Seconds(double s) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.3f", s);
    return buf;
}

// "29.97", "25": a rate to three decimals, without trailing zeros.
inline std::string RateText(double r) {
    std::string s = Seconds(r);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// "mono", "stereo", "6 channels".
inline std::string ChannelsName(int32_t n) {
    return n == 1 ? "mono" : n == 2 ? "stereo" : std::to_string(n) + " channels";
}

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_SHARED_TEXT_H
