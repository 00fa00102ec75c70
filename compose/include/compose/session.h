// A timeline document opened by a host that is not the command line: a C
// program, a C++ program, a Python script, a preview. It reads the file
// (timeline file or OpenTimelineIO, with relinking), keeps the reader's
// notes, opens a composition, and answers by time: the picture at a time
// and the samples between two times, exactly as a render of that range
// writes them, and renders files. The C interface (qorv_tavlo_compose.h)
// and the Python module are thin over it.
//
// One thread at a time may use a session; sessions on several threads at
// once are independent (each has its own composition, folder and clip
// failures).
#ifndef TAVLO_COMPOSE_SESSION_H
#define TAVLO_COMPOSE_SESSION_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "compose/composition.h"
#include "compose/load.h"
#include "compose/media_relink.h"
#include "compose/output_format.h"
#include "compose/render.h"
#include "compose/timeline_file.h"

namespace tavlo::compose {

struct SessionOptions {
    MediaRelink relink;             // where an edit's missing media may be found
    bool audio = true;              // open the sound (when the document has any)
    bool video = true;              // open the picture
    bool linear_resampler = false;  // the timeline's linear converter instead of FFmpeg's resampler
    OutputFormat output;            // over the document's own format
};

enum class PixelFormat {
    kRgb24,    // packed R, G, B; height rows of width * 3 bytes (BT.601, limited range in)
    kYuv420p,  // planar Y (width x height), then U and V ((width + 1) / 2 x (height + 1) / 2)
};

// The bytes a picture of `width` x `height` takes in `format`.
size_t PictureBytes(int32_t width, int32_t height, PixelFormat format);

class Session {
  public:
    // Reads and opens `file`. Throws InvalidTimeline with every problem (of
    // the file, its media, or the composition), std::runtime_error when a
    // timeline cannot be made.
    static std::unique_ptr<Session> Open(const std::filesystem::path& file, const SessionOptions& options = {});
    // Opens a document already read (options.relink is not used): a host
    // that keeps the reader's document, or shows a part of it (ClipAlone).
    static std::unique_ptr<Session> Open(Loaded loaded, const SessionOptions& options = {});

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    const TimelineFile& Document() const { return document_; }
    // What plays otherwise than an editor would show it (OpenTimelineIO).
    const std::vector<Problem>& Notes() const { return notes_; }
    const Plan& ClipPlan() const { return composition_->ClipPlan(); }

    double DurationSeconds() const { return duration_s_; }
    bool HasAudio() const { return composition_->Audio() != nullptr; }
    bool HasVideo() const { return composition_->Video() != nullptr; }
    int32_t SampleRate() const { return rate_; }
    int32_t Channels() const { return channels_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    double FrameRate() const { return fps_; }
    // Pictures from 0 to the end of the session (black after the video's own end).
    int64_t FrameCount() const;
    // The frame a time falls on: time x rate + 0.5, truncated.
    int64_t FrameIndexAt(double time_s) const;

    // The picture of frame `index` (0 <= index < FrameCount()), as a render
    // from that frame shows it, into `out` (resized to PictureBytes). Throws
    // InvalidRequest without video or outside the range.
    void Picture(int64_t index, PixelFormat format, std::vector<uint8_t>* out);
    // The picture at `time_s` (0 <= time_s < DurationSeconds()): that of the
    // frame it falls on, or in the last half frame the last picture.
    void PictureAt(double time_s, PixelFormat format, std::vector<uint8_t>* out);
    // The picture of the next frame of the iteration (frame 0 first, or the
    // one SetNextPicture names; Picture and PictureAt do not move it), then a
    // step; false past the last. Stepping costs what playing costs.
    bool NextPicture(PixelFormat format, std::vector<uint8_t>* out);
    // Makes frame `index` the one NextPicture gives next (0 <= index <=
    // FrameCount()), so that iterating from there steps instead of seeking
    // at every picture. Throws InvalidRequest without video or outside the range.
    void SetNextPicture(int64_t index);

    // The samples from `from_s` to `to_s`, interleaved, as a render of that
    // range writes them: frames [S(from), S(to)) x channels, silence past
    // the end of the sound. Throws InvalidRequest without sound or for a
    // range that is not 0 <= from_s < to_s.
    std::vector<int16_t> Samples(double from_s, double to_s);
    // How many samples (all channels) Samples(from_s, to_s) returns; 0 for a
    // range it refuses or without sound.
    size_t SampleCount(double from_s, double to_s) const;

    // The clips that failed to open so far, each as "FIELD (PATH) could not
    // be opened: REASON", oldest first.
    const std::vector<std::string>& ClipFailures();

    // The loudness of the document's mix over its whole length, and the gain
    // toward its target (the document's, or the output format's): a pass
    // that decodes and mixes the whole sound, remembered for the process.
    // Throws InvalidTimeline without sound.
    MixLoudness Loudness() const;

    // Renders the document (not this session's position) as `settings` ask.
    DocumentRender Render(const RenderSettings& settings, const RenderObserver& observer = {}) const;
    // The media seconds a render of `settings` makes: where its progress
    // ends. Opens a composition of the output's kind to measure the range;
    // throws what opening it throws (Render then refuses the same settings).
    double RenderSeconds(const RenderSettings& settings) const;

    // The composed sound and picture, for hosts that pull them as they pull
    // a library timeline; null when absent; owned by the session and valid
    // while it lives. Reading them moves the session's position: once one
    // is handed out, every picture and every range of samples seeks, and a
    // sound that cannot seek is no longer played again from the start.
    AudioDecoder* Audio();
    VideoDecoder* Video();

  private:
    Session() = default;
    void Reopen();
    void Convert(const MediaFrame* frame, PixelFormat format, std::vector<uint8_t>* out);

    TimelineFile document_;
    std::vector<Problem> notes_;
    CompositionOptions options_;
    std::unique_ptr<Composition> composition_;
    double duration_s_ = 0;
    int32_t rate_ = 0, channels_ = 0;
    int64_t audio_total_ = 0;  // samples, all channels, as the timeline said before its first read
    int32_t width_ = 0, height_ = 0;
    double fps_ = 0;
    int32_t video_frames_ = 0;
    bool audio_read_ = false;  // the audio timeline has been read since it opened
    bool video_read_ = false;
    int64_t next_picture_ = 0;  // for NextPicture
    int64_t video_at_ = -1;     // the frame the video timeline stands on; -1: not known
    bool shared_ = false;       // Audio() or Video() was handed out: the host moves them too
    std::vector<std::string> failures_;
    struct Scaler;
    std::unique_ptr<Scaler> scaler_;
};

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_SESSION_H
