// One source file placed on the audio timeline.
//
// A clip learns its source's stream information when it is built and fixes
// its timing then: its length on the timeline (OutputLen), the span of the
// source it uses (OriginalLen) and the totals in samples on both sides. On
// first use it opens a decoder through the decoder manager and has the
// data-processing library wrap it in a processing object that delivers 16-bit
// PCM. ReadPcm turns the used span into exactly OutputTotal samples in the
// timeline's format: stretched when the two spans differ, remixed and
// resampled by a PcmConverter when the channels or the effective rates
// differ, scaled by Volum, padded with silence where the source runs dry.
//
// Decoded bytes wait in a ring until a read needs them, and converted samples
// wait in the converter. Every output sample is a function of the clip and its
// position alone: the converter places each output frame by exact integer
// steps from the clip's first, so neither the sizes of the reads nor a Seek
// (which lands the source on the frame the converter's rule names for the new
// position) changes a sample.
//
// Closing releases the decoder, the processing object, the converter, the
// scratch buffer and the ring's storage (all made again on open) but keeps the
// path, so that the timeline can Rewind a clip it already passed and play it
// again after a seek back.
#ifndef TAVLO_AUDIO_AUDIO_CLIP_H
#define TAVLO_AUDIO_AUDIO_CLIP_H

#include <cstdint>
#include <memory>

#include "audio/buffer_stream.h"
#include "audio/pcm_converter.h"
#include "media/decoder_defaults.h"
#include "placement/clip_timing.h"
#include "qorv_tavlo.h"

namespace tavlo {

// rate × channels × bits ÷ 8, truncating, clamped to the 32-bit field.
int32_t BytesPerSecondOf(int32_t rate, int32_t channels, int32_t bits);

class AudioClip : public AudioDecoderDefaults {
  public:
    // The timing members, read-only, for the timeline and tests.
    struct TimingView {
        // Output… is the timeline side, Original… the source side (see the members).
        double OutputLen;       // seconds on the timeline
        double OriginalLen;     // seconds of the source used
        double RateRatio;       // converter input rate / output rate; 1.0 without one
        int64_t OriginalTotal;  // source samples in the used span, all channels
        int64_t OutputTotal;    // output samples in all, all channels
        int64_t OriginalPos;    // source samples consumed, all channels
        int64_t OutputPos;      // output samples delivered, all channels
        int64_t StretchFactor;  // used span / timeline span, 12 fraction bits (4096 = 1.0); 4096 unstretched
        bool Opened;            // an open has been attempted since construction or the last Rewind
        bool MoreData;          // the source has not run dry
    };

    // Copies params, path and format, queries the source's stream information
    // and fixes the timing. path may be null (the clip then opens nothing).
    // format is the timeline's output format with its zero fields completed.
    AudioClip(const AudioSourceParams& params, const wchar_t* path, const AudioOutputFormat& format);
    ~AudioClip() override;
    QORV_IMPLEMENT_SLOT0(AudioClip)

    AudioClip(const AudioClip&) = delete;
    AudioClip& operator=(const AudioClip&) = delete;

    // Writes up to byte_count bytes of PCM in the output format to dest,
    // from the clip's own position on, and advances it. Returns the bytes
    // written: the request rounded down to whole samples while the clip lasts,
    // fewer when its span ends inside the request, 0 when nothing is left, the
    // count is not positive, the clip is closed or cannot be opened.
    // dest must hold byte_count bytes and be aligned for 16-bit samples.
    int32_t ReadPcm(void* dest, int32_t byte_count);

    // Lets a closed clip play again from its start: the next Seek or ReadPcm
    // reopens the source. A clip whose open failed stays failed.
    void Rewind();
    bool IsClosed() const { return closed_; }
    // The whole span has been delivered: further reads return 0.
    bool IsFinished() const { return Opened_ && OutputPos_ >= OutputTotal_; }

    // Start on the timeline, seconds (dStart after normalisation).
    double StartTime() const { return Params_.dStart; }
    // The clip's copy of the source parameters; the four times are normalised.
    const AudioSourceParams& Params() const { return Params_; }
    const AudioInfo& SourceInfo() const { return SourceInfo_; }
    TimingView Timing() const;
    // Currently held (borrowed; null when none).
    AudioDecoder* Processor() const { return Processor_; }
    AudioDecoder* DecoderHandle() const { return DecoderHandle_; }
    const PcmConverter* Converter() const { return Converter_.get(); }

    // AudioDecoder; slots 2 and 7 are AudioDecoderDefaults'.
    void Close() override;                // slot 1
    double Seek(double time_s) override;  // slot 3, clip seconds
    MediaFrame* ReadFrame() override;     // slot 4: always null
    double GetPosition() override;        // slot 5: always 0.0
    AudioInfo* GetInfo() override;        // slot 6

  private:
    void GetAudioInfo();
    // Fixes the timing (ComputeAudioTiming); false when the spans have nothing to play.
    bool CalcTiming();
    bool Create();
    // Fills dest with size_bytes from the ring, topping it up from the
    // processing object; fewer only when the source has ended.
    int32_t FillBuf(uint8_t* dest, int32_t size_bytes);
    bool ResetBuf(int64_t samples);
    void ReleaseDecoder();
    // Forgets decoded and converted samples; the converter goes back to output frame 0.
    void RestartStream();
    // Fetches up to `samples` source samples into Scratch and pushes them to
    // the converter. Returns the samples fetched (clearing MoreData when the
    // source is dry), or -1 when Scratch cannot be made large enough.
    int64_t FeedConverter(int64_t samples, int32_t bytes_per_sample);
    // One block of FeedConverter, of a bounded size.
    int64_t FeedBlock(int64_t samples, int32_t bytes_per_sample);
    // Releases whatever a failed open left behind, logs it, returns false.
    bool FailOpen();
    // The path for the seam calls: never null.
    const wchar_t* SeamPath() const;
    static void ApplyVolume(int32_t volume, int16_t* samples, int64_t count_samples);

    // Two sides, with the names the timing rules give them. Output… and
    // OutFormat_ are the timeline side. Original… and SourceInfo_ are both the
    // source side: SourceInfo_ is the whole audio stream as the media
    // information describes it, Original… the used span of it (from dTrimFrom,
    // OriginalLen_ seconds). OriginalTotal_ is counted in SourceInfo_'s format
    // before any open; OriginalPos_ and the reads count the PCM the processing
    // object delivers (delivered_…), which is the same format unless the host
    // asked the platform for another.
    AudioDecoder* Processor_ = nullptr;      // owned by the processing library; released by ReleaseDecoder
    AudioDecoder* DecoderHandle_ = nullptr;  // owned by the decoder manager; released by ReleaseDecoder
    std::unique_ptr<wchar_t[]> Path_;        // own NUL-terminated copy; kept by Close
    AudioSourceParams Params_{};             // own copy; times rewritten by CalcTiming
    AudioInfo Info_{};                       // what GetInfo returns
    AudioInfo SourceInfo_{};                 // source side: the whole audio stream; all zero when unknown
    AudioOutputFormat OutFormat_{};          // own copy of the timeline's format
    double OutputLen_ = 0.0;                 // timeline side: seconds on the timeline
    double OriginalLen_ = 0.0;               // source side: seconds of the source used
    double RateRatio_ = 1.0;                 // converter input rate / output rate
    std::unique_ptr<PcmConverter> Converter_;
    int64_t OriginalTotal_ = 0;               // source side: samples in the used span, all channels
    int64_t OutputTotal_ = 0;                 // timeline side: samples in all, all channels
    int64_t OriginalPos_ = 0;                 // source side: samples consumed, all channels
    int64_t OutputPos_ = 0;                   // timeline side: samples delivered, all channels
    std::unique_ptr<int16_t[]> Scratch_;      // source PCM before conversion
    int32_t ScratchCap_ = 0;                  // samples in Scratch_
    int64_t stretch_factor_ = kStretchUnity;  // 12 fraction bits
    int64_t span_start_frame_ = 0;            // source side: the delivered frame the used span begins at
    int32_t delivered_channels_ = 0;          // source side: of the processing object's PCM
    int32_t delivered_rate_hz_ = 0;           // source side: of the processing object's PCM
    bool Opened_ = false;                     // Create has been attempted
    bool MoreData_ = true;                    // the source has not run dry
    bool closed_ = false;                     // Close ran and no Rewind since
    bool open_failed_ = false;                // Create failed; it is not tried again
    BufferStream Ring_;                       // decoded bytes not yet consumed
};

}  // namespace tavlo

#endif  // TAVLO_AUDIO_AUDIO_CLIP_H
