// The audio processing object (Qorv_DataProcess ordinal 3): wraps any
// AudioDecoder and delivers interleaved signed 16-bit PCM at the output rate
// and channel count (by default the source's), converting sample format,
// rate and channel layout with libswresample when they differ.
#ifndef QORV_PLATFORM_DATAPROCESS_AUDIO_PROCESSOR_H
#define QORV_PLATFORM_DATAPROCESS_AUDIO_PROCESSOR_H

#include <cstdint>
#include <vector>

#include "common/ff_util.h"
#include "qorv_tavlo.h"

namespace tavlo::platform {

constexpr int32_t kMaxProcessedChannels = 8;

class AudioProcessor final : public AudioDecoder {
  public:
    QORV_IMPLEMENT_SLOT0(AudioProcessor)

    // `source` is borrowed and must outlive the processor. out_rate and
    // out_channels 0 keep the source's.
    AudioProcessor(AudioDecoder* source, int32_t out_rate, int32_t out_channels);
    ~AudioProcessor() override { Close(); }
    AudioProcessor(const AudioProcessor&) = delete;
    AudioProcessor& operator=(const AudioProcessor&) = delete;

    // False when neither the source nor the words give a usable format.
    bool usable() const { return info_.SampleRate > 0 && info_.Channels > 0; }

    void Close() override;
    int32_t ReservedOpA(int32_t, int32_t, int32_t) override { return 0; }
    // The source's seek; on success the resampler's history is dropped, so
    // the next samples are those at the time reached.
    double Seek(double time_s) override;
    // Null never; DataLength 0 once the source has ended and the resampler
    // is drained, and after Close.
    MediaFrame* ReadFrame() override;
    double GetPosition() override;
    AudioInfo* GetInfo() override { return &info_; }
    int32_t ReservedQuery() override { return 0; }

  private:
    MediaFrame* EndFrame();
    bool Configure(int32_t rate, int32_t channels, int32_t bits);

    AudioDecoder* source_;  // borrowed
    AudioInfo info_{};
    MediaFrame frame_{};
    SwrPtr swr_;
    int32_t in_rate_ = 0, in_channels_ = 0, in_bits_ = 0;
    std::vector<uint8_t> pcm_;  // grows to the largest frame, then is reused
    double base_time_s_ = 0.0;  // position of the first sample after the last seek
    int64_t delivered_frames_ = 0;
    bool ended_ = false;
    bool closed_ = false;
};

}  // namespace tavlo::platform

#endif  // QORV_PLATFORM_DATAPROCESS_AUDIO_PROCESSOR_H
