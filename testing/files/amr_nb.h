// AMR-NB speech made at test time: Debian's ffmpeg decodes AMR-NB but has
// no encoder for it, so the codec's own library (opencore-amrnb) encodes.
#ifndef TAVLO_TESTING_FILES_AMR_NB_H
#define TAVLO_TESTING_FILES_AMR_NB_H

#include <cstdint>
#include <string>

#include "core/samples.h"

namespace tavlo::test {

// Writes `frames` samples of 8 kHz mono (channel 0 of `sample`) as a raw
// AMR-NB file ("#!AMR\n", 12.2 kbit/s frames of 160 samples). False, with the
// reason on stderr, when the library is not at hand or the file cannot be written.
bool EncodeAmrNb(const std::string& path, int64_t frames, const SampleFn& sample);

}  // namespace tavlo::test

#endif  // TAVLO_TESTING_FILES_AMR_NB_H
