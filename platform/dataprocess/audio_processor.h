// The audio processing object (Qorv_DataProcess ordinal 3): wraps any
// AudioDecoder and delivers interleaved signed 16-bit PCM at the output rate
// and channel count (by default the source's, or the host's preferred format
// when set), converting sample format, rate and channel layout with
// libswresample when they differ. Its input, when it has more than two
// channels, is in the layout its source's ReservedQuery names as a WAVE
// mask, else in FFmpeg's default layout of the count; six to eight output
// channels go out in the order the timeline's remix rules read (see
// DeliveryOrder).
#ifndef QORV_PLATFORM_DATAPROCESS_AUDIO_PROCESSOR_H
#define QORV_PLATFORM_DATAPROCESS_AUDIO_PROCESSOR_H

#include <cstdint>
#include <vector>

#include "common/ff_util.h"
#include "media/decoder_defaults.h"
#include "qorv_tavlo.h"

namespace tavlo::platform {

constexpr int32_t kMaxProcessedChannels = 8;

// For an output of `channels` channels, the default-layout channel that
// goes to each delivered place (null: delivered as they come):
//   6: L R Lb Rb C LFE      (5.1: FL FR BL BR FC LFE)
//   7: L R Ls Rs C LFE Cs   (6.1: FL FR SL SR FC LFE BC)
//   8: L R Lb Rb C LFE Ls Rs (7.1: FL FR BL BR FC LFE SL SR)
const int* DeliveryOrder(int channels);

// The host's preferred output format (0: the source's); see qorv_dataprocess.h.
void SetPreferredAudioFormat(int32_t rate, int32_t channels);

class AudioProcessor final : public AudioDecoderDefaults {
  public:
    QORV_IMPLEMENT_SLOT0(AudioProcessor)

    // `source` is borrowed and must outlive the processor. out_rate and
    // out_channels 0 keep the source's.
    AudioProcessor(AudioDecoder* source, int32_t out_rate, int32_t out_channels);
    ~AudioProcessor() override { Close(); }
    AudioProcessor(const AudioProcessor&) = delete;
    AudioProcessor& operator=(const AudioProcessor&) = delete;

    // False when neither the source nor the words give a usable format.
    bool IsUsable() const { return info_.SampleRate > 0 && info_.Channels > 0; }

    void Close() override;
    // The source's seek; on success the resampler's history is dropped, so
    // the next samples are those at the time reached. While resampling, the
    // source restarts a little before the target, at a sample where the rate
    // ratio's phase is 0, and what comes before the target is dropped: the
    // samples after a seek are those that playing gives there.
    double Seek(double time_s) override;
    // Null never; DataLength 0 once the source has ended and the resampler
    // is drained, and after Close.
    MediaFrame* ReadFrame() override;
    double GetPosition() override;
    AudioInfo* GetInfo() override { return &info_; }
    // The layout delivered, as the source's: its mask while the count stays
    // the source's, else 0 (FFmpeg's default layout of the count).
    int32_t ReservedQuery() override;

  private:
    MediaFrame* EndFrame();
    bool Configure(int32_t rate, int32_t channels, int32_t bits);
    // Drops the resampler and its history; an initialised one is kept for
    // the next that needs the same conversion (see audio_processor.cpp).
    void ReleaseResampler();
    // Puts the frame's samples (in pcm_ or the source's buffer) in the
    // delivered order, in pcm_.
    void Reorder(MediaFrameAudio& a, int frames);

    AudioDecoder* source_;  // borrowed
    AudioInfo info_{};
    MediaFrame frame_{};
    SwrPtr swr_;
    int32_t in_rate_ = 0, in_channels_ = 0, in_bits_ = 0;
    int32_t in_mask_ = 0;       // the source's ReservedQuery: its layout as a WAVE mask, 0 the default
    std::vector<uint8_t> pcm_;  // grows to the largest frame, then is reused
    double base_time_s_ = 0.0;  // position of the first sample after the last seek
    int64_t delivered_frames_ = 0;
    int64_t drop_frames_ = 0;  // output frames before a seek's target, still to drop
    bool ended_ = false;
    bool closed_ = false;
};

}  // namespace tavlo::platform

#endif  // QORV_PLATFORM_DATAPROCESS_AUDIO_PROCESSOR_H
