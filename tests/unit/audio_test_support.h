// What the audio clip and audio timeline tests build their cases from: output
// formats, clip parameters and the fake platform's ramp.
#ifndef TAVLO_TESTS_UNIT_AUDIO_TEST_SUPPORT_H
#define TAVLO_TESTS_UNIT_AUDIO_TEST_SUPPORT_H

#include <cstdint>

#include "fake_platform.h"
#include "qorv_tavlo.h"

namespace tavlo::audio_test {

inline AudioOutputFormat Format(int32_t rate, int32_t channels, int32_t bits = 16) {
    AudioOutputFormat f{};
    f.SampleRate = rate;
    f.Channels = channels;
    f.BitsPerSample = bits;
    return f;
}

// Times in seconds; `volum` in percent.
inline AudioSourceParams Params(double start, double end = 0.0, double trim_from = 0.0, double trim_to = 0.0,
                                int32_t volum = 100) {
    AudioSourceParams p{};
    p.dStart = start;
    p.dEnd = end;
    p.dTrimFrom = trim_from;
    p.dTrimTo = trim_to;
    p.Volum = volum;
    return p;
}

// The sample a fake source holds by default at `frame`, `channel`.
inline int16_t Ramp(int64_t frame, int32_t channel, int32_t channels) {
    return fake::RampSample(frame, channel, channels);
}

}  // namespace tavlo::audio_test

#endif  // TAVLO_TESTS_UNIT_AUDIO_TEST_SUPPORT_H
