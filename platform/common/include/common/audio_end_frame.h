// The frame an audio stage of the platform libraries hands out once it has
// no more samples to give.
#ifndef QORV_PLATFORM_COMMON_AUDIO_END_FRAME_H
#define QORV_PLATFORM_COMMON_AUDIO_END_FRAME_H

#include <cstdint>
#include <vector>

#include "base/rounding.h"
#include "qorv_tavlo.h"

namespace tavlo::platform {

// Fills `frame` as the end of a stream: the stage's format as 16-bit PCM, no
// samples (DataLength 0), the stage's reused buffer `pcm` as its capacity,
// stamped at `position_s` (seconds) with no duration. Returns `frame`, which
// stays owned by the stage.
inline MediaFrame* FillAudioEndFrame(MediaFrame& frame, const AudioInfo& info, std::vector<uint8_t>& pcm,
                                     double position_s) {
    MediaFrameAudio& a = frame.Audio;
    a.SampleRate = info.SampleRate;
    a.Channels = info.Channels;
    a.BitsPerSample = 16;
    a.Data = pcm.empty() ? nullptr : pcm.data();
    a.DataLength = 0;
    a.Capacity = static_cast<int32_t>(pcm.size());
    frame.TimeStamp = SecondsToTicks64(position_s);
    frame.TimeStamp2 = frame.TimeStamp;
    frame.Duration = 0;
    return &frame;
}

}  // namespace tavlo::platform

#endif  // QORV_PLATFORM_COMMON_AUDIO_END_FRAME_H
