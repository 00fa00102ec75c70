// Sample content that shows every fault of a path that moves samples: a
// ramp (every dropped, repeated or misplaced sample changes it) and tones
// (for paths that filter, such as resampling and lossy coding).
#ifndef TAVLO_TESTING_CORE_SAMPLES_H
#define TAVLO_TESTING_CORE_SAMPLES_H

#include <cmath>
#include <cstdint>
#include <functional>

namespace tavlo::test {

// Value of sample frame `frame`, channel `channel`.
using SampleFn = std::function<int16_t(int64_t frame, int32_t channel)>;

// frame * channels + channel, wrapped into int16.
inline int16_t Ramp(int64_t frame, int32_t channel, int32_t channels) {
    // Counted modulo 2^64: a far seek may ask for frames whose product overflows.
    const uint64_t index =
        static_cast<uint64_t>(frame) * static_cast<uint64_t>(channels) + static_cast<uint64_t>(channel);
    return static_cast<int16_t>(static_cast<uint16_t>(index));
}
inline SampleFn RampFn(int32_t channels) {
    return [channels](int64_t frame, int32_t channel) { return Ramp(frame, channel, channels); };
}

// i % 30000: a ramp that never wraps, for paths that scale or mix it.
inline int16_t BoundedRamp(int64_t i) { return static_cast<int16_t>(i % 30000); }

// A sine tone, amplitude 10000, channel c at frequency hz * (c + 1).
inline SampleFn Tone(int32_t rate, double hz) {
    return [rate, hz](int64_t frame, int32_t channel) {
        return static_cast<int16_t>(std::lround(10000.0 * std::sin(2.0 * M_PI * hz * (channel + 1) * frame / rate)));
    };
}

}  // namespace tavlo::test

#endif  // TAVLO_TESTING_CORE_SAMPLES_H
