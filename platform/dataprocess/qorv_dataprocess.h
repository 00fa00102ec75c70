/*
 * Qorv_DataProcess settings a host may set beside the import seam.
 */
#ifndef QORV_DATAPROCESS_H
#define QORV_DATAPROCESS_H

#include <stdint.h>

#if defined(_WIN32)
#define QORV_DATAPROCESS_API __declspec(dllimport)
#else
#define QORV_DATAPROCESS_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The format at which audio processing objects created from now on, whose
 * rate and channel words are 0, hand over their audio: `rate` Hz and
 * `channels` channels (for sources of more than two channels; mono and
 * stereo keep theirs), made by a band-limited resampler and FFmpeg's
 * standard downmix. 0 for either keeps the source's (the default: the
 * source's rate and channels). A host sets it to its timeline's output
 * format, so that the timeline only copies or stretches. Safe to call from
 * any thread; values outside 1..768000 Hz and 1..8 channels count as 0. */
QORV_DATAPROCESS_API void QorvDataProcSetAudioFormat(int32_t rate, int32_t channels);

#ifdef __cplusplus
}
#endif

#endif /* QORV_DATAPROCESS_H */
