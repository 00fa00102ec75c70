// The one rounding rule of the library ("add 0.5, truncate toward zero"; for
// negative values this is not the nearest integer), the zero test for times,
// and the conversions between seconds and 100-ns ticks. Every conversion from
// double to integer goes through here, so none of them ever converts a NaN,
// an infinity or an out-of-range value: those saturate (NaN gives 0).
#ifndef TAVLO_BASE_ROUNDING_H
#define TAVLO_BASE_ROUNDING_H

#include <cmath>
#include <cstdint>
#include <limits>

namespace tavlo {

// Truncation toward zero that saturates at the type's range; NaN gives 0.
template <typename Int>
constexpr Int TruncateSaturating(double x) {
    if (!(x == x)) return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
    // 2^(bits-1) exactly; anything at or above it does not fit.
    constexpr double hi = -lo;
    if (x <= lo) return std::numeric_limits<Int>::min();
    if (x >= hi) return std::numeric_limits<Int>::max();
    return static_cast<Int>(x);
}

// x + 0.5 truncated toward zero, to 32 bits: R(-30.0) is -29.
constexpr int32_t RoundHalfUp32(double x) { return TruncateSaturating<int32_t>(x + 0.5); }
// x + 0.5 truncated toward zero, to 64 bits.
constexpr int64_t RoundHalfUp64(double x) { return TruncateSaturating<int64_t>(x + 0.5); }

// A time counts as not given when its magnitude is below a microsecond.
inline bool IsZeroTime(double time_s) { return std::fabs(time_s) < 0.000001; }

constexpr double kTicksPerSecond = 10000000.0;  // MediaFrame time unit: 100 ns

// Seconds to a 100-ns time stamp, rounded half up.
constexpr int64_t SecondsToTicks64(double time_s) { return RoundHalfUp64(time_s * kTicksPerSecond); }
// Seconds to a 100-ns duration, rounded half up.
constexpr int32_t SecondsToTicks32(double time_s) { return RoundHalfUp32(time_s * kTicksPerSecond); }

// A finite, strictly positive rate; anything else is unusable as a divisor.
inline bool IsUsableRate(double rate) { return std::isfinite(rate) && rate > 0.0; }

// a × b without overflow: saturates at the int64 range.
constexpr int64_t SaturatingMul(int64_t a, int64_t b) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    if (a == 0 || b == 0) return 0;
    const bool negative = (a < 0) != (b < 0);
    const uint64_t ua = a < 0 ? 0 - static_cast<uint64_t>(a) : static_cast<uint64_t>(a);
    const uint64_t ub = b < 0 ? 0 - static_cast<uint64_t>(b) : static_cast<uint64_t>(b);
    const uint64_t limit = negative ? static_cast<uint64_t>(kMax) + 1 : static_cast<uint64_t>(kMax);
    if (ua > limit / ub) return negative ? kMin : kMax;
    const uint64_t product = ua * ub;
    if (!negative) return static_cast<int64_t>(product);
    return product == static_cast<uint64_t>(kMax) + 1 ? kMin : -static_cast<int64_t>(product);
}

}  // namespace tavlo

#endif  // TAVLO_BASE_ROUNDING_H
