// The video timeline that TLVideoCreate hands out.
//
// A timeline holds one clip per source, ordered by start time, and presents
// them as one run of pictures at the output frame rate. It counts output
// frames with a frame index; at most one clip is current, and GetFrame hands
// out a copy of the current clip's 80-byte frame record (never the pictures),
// or of the timeline's own black picture, stamped with the time of the index.
// A clip becomes current at its start frame and shows its frame 0 there; it
// stays current until the next clip's start frame, holding its last used
// picture through a gap. Seeking lands exactly where playing stands: the
// current clip at a frame is the last one whose start frame has been
// reached (the placement rules' switch schedule), at the frame playing
// would have reached in it.
//
// Only the current clip holds a decoder, and the next one while it is being
// prepared: a clip is closed whenever it stops being current, by a switch,
// by a seek elsewhere or by Close. A clip closed that way is not lost: a seek
// back into it opens it again at that time, and a switch into it seeks it to
// its start first, so it plays as it did the first time.
//
// So that a cut costs no more than a step, the clip that comes next is opened
// and put on its frame 0 on a worker thread once its cut is 2 s away, doing
// exactly what its first use would do, and the clip left behind is closed on
// a worker too. The timeline's thread touches neither until that work is
// done; a seek keeps the preparation when the same clip still comes next,
// adopts it when it lands in that clip, and drops it otherwise. The pictures
// are the same as without it; only when the decoder calls happen differs.
//
// Frame times: F(t) = R(t * r), R the library's "add 0.5, truncate" rounding,
// r the output frame rate. A timeline whose rate is 0, negative or not finite
// has no time axis: every time maps to frame 0 and every frame to 0 s, its
// frames carry no time stamp (-1) and a duration of 0, and it never steps.
#ifndef TAVLO_VIDEO_VIDEO_SLIDE_H
#define TAVLO_VIDEO_VIDEO_SLIDE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/decoder_defaults.h"
#include "media/slot0.h"
#include "qorv_tavlo.h"
#include "video/worker_thread.h"

namespace tavlo {

class VideoClip;

// Bytes of the black picture's buffer for a w x h output: the luma plane,
// two chroma planes of ((w + 1) / 2) x ((h + 1) / 2) and 512 spare bytes,
// computed in 64 bits. -1 when a dimension is negative. A timeline makes no
// black frame above 2^31 - 1 bytes, or when the memory cannot be had.
int64_t BlackFrameSizeBytes(int32_t width, int32_t height);

// Whether timelines made from now on open the next clip on a worker thread
// ahead of its cut: yes, unless the environment variable TAVLO_PREPARE_AHEAD
// is "0". Hosts that need every decoder call on their own thread, such as a
// recording fake of the decoder libraries, set it before making timelines.
bool PrepareAhead();

class VideoSlide : public VideoDecoderDefaults {
  public:
    // One clip of the list, as the timeline sees it.
    struct ClipView {
        VideoDecoder* clip;  // owned by the timeline
        double start_s;      // timeline seconds
        double end_s;        // timeline seconds
    };

    // Copies the format, its FrameRate counted (CountedFrameRate).
    explicit VideoSlide(const VideoOutputFormat& format);
    // Closes and deletes every clip.
    ~VideoSlide();
    QORV_IMPLEMENT_SLOT0(VideoSlide)

    VideoSlide(const VideoSlide&) = delete;
    VideoSlide& operator=(const VideoSlide&) = delete;

    // Builds a clip for the source and puts it on the timeline. 1 when the
    // clip was added (also when its source cannot be opened: it then shows
    // black), 0 when refused: after start or Close, a null argument, no
    // frame rate to be had from the source, or no memory for the clip.
    int32_t AddVideoSource(const VideoSourceParams* params, const wchar_t* path);

    // Takes ownership of owned_clip in every case and places it before the
    // first clip that starts strictly later, so equal starts keep the order of
    // adding. Only before start and Close; otherwise (or when the list cannot
    // grow) the clip is deleted and the result is false. Touches neither the
    // length nor the capability flags.
    bool InsertClip(VideoDecoder* owned_clip, double start_s, double end_s);
    // Grows TotalFrames to F(end_s) when that is larger.
    void ExtendTo(double end_s);

    // True until the timeline starts or is closed.
    bool AcceptsSources() const { return !started_ && !closed_; }
    const VideoOutputFormat& Format() const { return format_; }
    size_t ClipCount() const { return clips_.size(); }
    ClipView ClipAt(size_t position) const;
    // The current clip (borrowed), or null.
    VideoDecoder* CurrentClip() const;

    // VideoDecoder; slots 2, 3 and 5 are VideoDecoderDefaults'.
    void Close() override;                                    // slot 1
    VideoInfo* GetInfo() override;                            // slot 4
    double SeekTime(double time_s, int32_t mode) override;    // slot 6, timeline seconds
    int32_t SeekFrame(int32_t frame, int32_t mode) override;  // slot 7, output frames
    MediaFrame* GetFrame() override;                          // slot 8
    int32_t GetFrameIndex() override;                         // slot 9
    int32_t Advance(int32_t count) override;                  // slot 10

  private:
    struct ClipDeleter {
        void operator()(VideoDecoder* clip) const { DeleteThroughSlot0(clip); }
    };
    struct Entry {
        std::unique_ptr<VideoDecoder, ClipDeleter> clip;
        double start_s;  // the clip's normalised dStart
        double end_s;    // the clip's normalised dEnd
        // The timeline closed the clip; it is sought before it is stepped again.
        bool needs_seek;
    };

    // The one clip being opened ahead of its cut, on the worker.
    struct Preparation {
        WorkerThread worker;
        size_t position = 0;        // the clip; meaningful while active
        VideoClip* clip = nullptr;  // the clip at position
        bool reopen = false;        // the clip had been closed: it is sought to its frame 0
        bool active = false;        // a clip is being, or has been, prepared and is not yet settled
        bool cancelled = false;     // a seek left it behind: dropped once the worker has finished
    };

    // "No further switch": the largest signed 32-bit value.
    static constexpr int64_t kNoSwitch = INT32_MAX;

    // Completes a missing output frame rate from the video stream the clip
    // plays (its program and track); false (logged) when the source gives no
    // information.
    bool TakeRateFromSource(const wchar_t* path, const VideoSourceParams& params);
    void StartOnce();
    void MakeBlackFrame();
    void ReleaseBlackFrame();
    // Closes the current clip, if any, and leaves no clip current.
    void LeaveCurrent();
    void SwitchToNext();
    // How many clips have started by output frame `frame` (StartedBy of the
    // placement rules): the last of them is current there.
    size_t StartedBy(int64_t frame) const;
    // A seek to time_s (frame F(time_s)) lands past the end of the timeline.
    bool IsPastTheEnd(double time_s, int64_t frame) const;
    void SetNext(size_t position);  // the next switch goes to the clip at position
    // SwitchFrame of the clip at position, or kNoSwitch past the last clip.
    int64_t SwitchIndexFor(size_t position) const;

    // Preparing the next clip. MaybePrepare starts it when the next switch is
    // near and nothing is being prepared; settling joins the worker, then
    // hands the clip over as opened (Adopt) or releases what it opened (Drop).
    void MaybePrepare();
    static void PrepareJob(void* slide);  // the worker's part
    size_t PrepareTarget() const;         // the clip the next switch leaves current, or the clip count
    void AdoptPrepared(size_t position);  // if that clip is prepared: join, keep it open
    void SettlePreparation(bool adopt);
    // Closing a clip that stops being current: on the worker when the timeline
    // prepares ahead (a decoder's threads take a while to end), else at once.
    // Anything that touches a clip first waits for its release.
    void CloseLeftClip(size_t position);
    void FinishRelease(size_t position);
    void FinishRelease();
    static void ReleaseJob(void* slide);
    // After a seek: keep a preparation of the clip now coming next, adopt one
    // of the clip now current, and drop (or mark for dropping) any other.
    void ReaimPreparation(int32_t current_position);

    bool HasRate() const;
    int32_t FrameOf(double time_s) const;  // F(t); 0 without a rate
    double TimeOf(int64_t frame) const;    // frame / r; 0.0 without a rate
    double HalfFrame() const;              // 0.5 / r; 0.0 without a rate

    VideoOutputFormat format_{};  // own copy; FrameRate clamped, maybe completed by the first source
    VideoInfo info_{};            // what GetInfo returns; TotalFrames is N
    std::vector<Entry> clips_;    // ascending start
    int32_t frame_index_ = 0;     // the frame GetFrame stamps
    bool has_current_ = false;    // the clip at current_position_ is current
    // Position of the current clip; with none, of the clip before the gap; -1 before the first.
    int32_t current_position_ = -1;
    int64_t switch_index_ = kNoSwitch;  // Advance switches when frame index + 1 reaches it
    size_t next_position_ = 0;          // the clip the next switch makes current
    bool started_ = false;
    bool closed_ = false;
    std::unique_ptr<uint8_t[]> black_pixels_;  // null: no black frame
    MediaFrame black_frame_{};
    MediaFrame output_frame_{};  // what GetFrame fills and returns
    const bool prepares_ahead_;  // PrepareAhead() when the timeline was made
    Preparation prep_;
    WorkerThread release_worker_;
    size_t released_position_ = 0;      // the clip release_worker_ closes while it runs
    VideoDecoder* released_ = nullptr;  // that clip
};

}  // namespace tavlo

#endif  // TAVLO_VIDEO_VIDEO_SLIDE_H
