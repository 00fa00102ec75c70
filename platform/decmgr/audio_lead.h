// The silence an audio stream starts with when it begins after the file's
// other streams, so that a file placed on both timelines stays in step: the
// audio decoder hands out this lead first, then the stream's own samples.
#ifndef QORV_PLATFORM_DECMGR_AUDIO_LEAD_H
#define QORV_PLATFORM_DECMGR_AUDIO_LEAD_H

#include <cstdint>
#include <vector>

#include "qorv_tavlo.h"

namespace tavlo::platform {

class AudioLead {
  public:
    // `frames` sample frames of silence before the stream; none when 0 or less.
    void Reset(int64_t frames) {
        frames_ = frames > 0 ? frames : 0;
        next_ = 0;
    }
    int64_t Frames() const { return frames_; }
    // The next silent frame to hand out; Frames() once the stream plays.
    int64_t NextFrame() const { return next_; }
    bool Pending() const { return next_ < frames_; }
    void SeekTo(int64_t frame) { next_ = frame < 0 ? 0 : frame > frames_ ? frames_ : frame; }
    void Finish() { next_ = frames_; }

    // Fills `frame` with the next run of silence (at most a few thousand
    // frames) in `pcm`, the caller's reused buffer, stamped at its position.
    MediaFrame* Next(MediaFrame& frame, std::vector<uint8_t>& pcm, int32_t rate, int32_t channels);

  private:
    int64_t frames_ = 0;
    int64_t next_ = 0;
};

}  // namespace tavlo::platform

#endif  // QORV_PLATFORM_DECMGR_AUDIO_LEAD_H
