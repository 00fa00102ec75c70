#include "decmgr/audio_lead.h"

#include <algorithm>
#include <cstring>

#include "base/rounding.h"

namespace tavlo::platform {

namespace {
// Silence per frame: about what one codec frame holds, so that a reader
// that asks frame by frame sees runs of the usual size.
constexpr int64_t kSilenceRun = 4096;
}  // namespace

MediaFrame* AudioLead::Next(MediaFrame& frame, std::vector<uint8_t>& pcm, int32_t rate, int32_t channels) {
    const int64_t n = std::min(kSilenceRun, frames_ - next_);
    const size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(channels) * 2;
    if (pcm.size() < bytes) pcm.resize(bytes);
    std::memset(pcm.data(), 0, bytes);
    MediaFrameAudio& a = frame.Audio;
    a.SampleRate = rate;
    a.Channels = channels;
    a.BitsPerSample = 16;
    a.Data = pcm.data();
    a.DataLength = static_cast<int32_t>(bytes);
    a.Capacity = static_cast<int32_t>(pcm.size());
    frame.TimeStamp = SecondsToTicks64(static_cast<double>(next_) / rate);
    frame.TimeStamp2 = frame.TimeStamp;
    frame.Duration = SecondsToTicks32(static_cast<double>(n) / rate);
    next_ += n;
    return &frame;
}

}  // namespace tavlo::platform
