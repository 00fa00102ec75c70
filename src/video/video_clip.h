// One source file placed on the video timeline.
//
// A clip learns its source's picture format when it is built and fixes its
// timing then: its length on the timeline, the span of the source it uses and
// how many output frames it delivers. On first use it opens a decoder through
// the decoder manager and has the data-processing library wrap it in a
// processing object that resizes, crops, adjusts and overlays the pictures for
// the timeline's output format. When the source's frame rate differs from the
// output rate, stepping repeats or drops source frames.
//
// The clip hands out the processing object's own frames and copies no picture
// data; stepping, seeking and taking frames allocate nothing.
//
// Closing releases the decoder and the processing object but keeps the path,
// so that a later seek (the timeline seeking back over a clip it already
// left) opens the clip again and plays what is there.
#ifndef TAVLO_VIDEO_VIDEO_CLIP_H
#define TAVLO_VIDEO_VIDEO_CLIP_H

#include <cstdint>
#include <limits>
#include <memory>

#include "media/decoder_defaults.h"
#include "qorv_tavlo.h"

namespace tavlo {

class VideoClip : public VideoDecoderDefaults {
  public:
    // The timing members, read-only, for the timeline's log lines and tests.
    struct TimingView {
        int32_t OutputFrames;  // output frames the clip delivers in all
        int32_t SourceIndex;   // source frames stepped past since the trim start
        int32_t OutputIndex;   // current output frame, counted from the clip's start
        double OutputLen;      // seconds on the timeline
        double OriginalLen;    // seconds of the source used
        double FrameRatio;     // output frames per source frame
        bool ConvertRate;      // repeats or drops frames: the rates or the spans differ
        bool Resize;           // the processing object gets a resize record
        bool Opened;           // an open has been attempted since the last reopen point
    };

    // Copies params, path and format; queries the source's stream information
    // and fixes the timing. path may be null (the clip then opens nothing).
    VideoClip(const VideoSourceParams& params, const wchar_t* path, const VideoOutputFormat& format);
    ~VideoClip() override;
    QORV_IMPLEMENT_SLOT0(VideoClip)

    VideoClip(const VideoClip&) = delete;
    VideoClip& operator=(const VideoClip&) = delete;

    // The clip's copy of the source parameters; dStart, dEnd, dTrimFrom and
    // dTrimTo are the values CalcTiming normalised.
    const VideoSourceParams& Params() const { return Params_; }
    const VideoOutputFormat& OutFormat() const { return OutFormat_; }
    const VideoInfo& SourceInfo() const { return SourceInfo_; }
    // The path copy; null when the path was null or could not be copied.
    const wchar_t* Path() const { return Path_.get(); }
    TimingView Timing() const;
    // The decoder and processing object currently held (borrowed; null when none).
    VideoDecoder* Processor() const { return Processor_; }
    VideoDecoder* DecoderHandle() const { return DecoderHandle_; }

    // Preparing ahead of a switch. PrepareAhead does, on any one thread, what
    // the clip's first use after a switch would do: open the source and stand
    // at the clip's frame 0 (reopen: as the seek to 0 that a switch gives a
    // closed clip). Nothing else may touch the clip meanwhile. A failure to
    // open is logged by AdoptPrepared, on the timeline's thread, where the
    // first use would have logged it; DropPrepared instead releases what was
    // opened and leaves the clip as it was before.
    void PrepareAhead(bool reopen);
    void AdoptPrepared();
    void DropPrepared();

    // VideoDecoder; slots 2, 3 and 5 are VideoDecoderDefaults'.
    void Close() override;                                    // slot 1
    VideoInfo* GetInfo() override;                            // slot 4
    double SeekTime(double time_s, int32_t mode) override;    // slot 6, clip seconds
    int32_t SeekFrame(int32_t frame, int32_t mode) override;  // slot 7, clip frames
    MediaFrame* GetFrame() override;                          // slot 8
    int32_t GetFrameIndex() override;                         // slot 9
    int32_t Advance(int32_t count) override;                  // slot 10

  private:
    void GetVideoInfo();
    void CalcTiming();
    bool Create();
    void LogCreateFailure() const;
    void OpenChain();
    void ReleaseDecoder();
    int32_t StepOne();
    // Runs Create when no open has been attempted; true when Processor is there.
    bool EnsureOpen();
    // EnsureOpen, after letting a closed clip open again.
    bool EnsureOpenForSeek();
    // The SourceIndex that stepping from the clip's start reaches at output_index.
    int32_t SourceIndexForOutput(int32_t output_index) const;
    // output_index within the output frames stepping can reach: 0 to OutputFrames - 1.
    int32_t ReachableOutput(int64_t output_index) const;
    // The source's own frame rate, as the processing object numbers its frames.
    double SourceFrameRate() const;
    // Whether each output frame's picture is picked by its time rather than
    // by frame number: a source at irregular times (kCapsVariableRate) on a
    // timeline of another rate. Its frame numbers are slots of the source's
    // average rate, and converting those again would pick pictures a slot
    // off; by time, output frame o shows the last picture before the middle
    // of its span (PickTime), as FFmpeg's fps filter shows it. A clip whose
    // DecMod asks for it (kDecModPickByTime) picks by time too, each output
    // frame's time mapped through the clip's speed (MapsTime).
    bool PicksByTime() const;
    // Whether the host asked for time-mapped picking and the timing allows it.
    bool MapsTime() const;
    // Source seconds (from the stream's start) before which output frame o's picture lies.
    double PickTime(int32_t output_index) const;
    // Puts the processing object on output frame o's picture by its time.
    bool PickAt(int32_t output_index);
    // Path for the seam calls: never null.
    const wchar_t* SeamPath() const;

    VideoDecoder* Processor_ = nullptr;      // owned by the processing library; released by ReleaseDecoder
    VideoDecoder* DecoderHandle_ = nullptr;  // owned by the decoder manager; released by ReleaseDecoder
    VideoInfo Info_{};                       // what GetInfo returns
    VideoInfo SourceInfo_{};                 // the source's video stream; all zero when unknown
    VideoSourceParams Params_{};             // own copy; times in seconds, rewritten by CalcTiming
    VideoOutputFormat OutFormat_{};          // own copy of the timeline's output format
    std::unique_ptr<wchar_t[]> Path_;        // own NUL-terminated copy; kept by Close
    int32_t OutputFrames_ = 0;               // output frames in all
    int32_t SourceIndex_ = 0;                // source frames stepped past since the trim start
    int32_t OutputIndex_ = 0;                // current output frame from the clip's start
    double OutputLen_ = 0.0;                 // seconds on the timeline
    double OriginalLen_ = 0.0;               // seconds of the source used
    double FrameRatio_ = 1.0;                // output frames per source frame
    bool ConvertRate_ = false;               // repeats or drops frames: the rates or the spans differ
    bool Resize_ = false;                    // the processing object gets a resize record
    bool Opened_ = false;                    // Create has been attempted (reset by a seek after Close)
    bool closed_ = false;                    // Close ran and no seek has reopened the clip since
    MediaFrame* CurrentFrame_ = nullptr;     // owned by Processor_; null until the first frame
    int32_t trim_start_frame_ = 0;           // source frame number where Create's seek to dTrimFrom landed
    bool defer_failure_log_ = false;         // PrepareAhead runs: Create notes its failure instead of logging it
    bool failure_log_pending_ = false;       // a prepared open failed and AdoptPrepared has not logged it yet
    bool opened_before_prepare_ = false;     // Opened_ and closed_ as PrepareAhead found them
    bool closed_before_prepare_ = false;
    // The time PickAt last asked the processing object for; NaN: none since it last moved otherwise.
    double picked_time_s_ = std::numeric_limits<double>::quiet_NaN();
};

}  // namespace tavlo

#endif  // TAVLO_VIDEO_VIDEO_CLIP_H
