// Rendering a composition to a file: WAV (the sound), Y4M (the picture), or
// an encoded file with both (MP4, Matroska, QuickTime, WebM; the codecs of
// encoding.h), whole or a range of it, or a piece that a join puts together
// with others (pieces.h, encoded_pieces.h). The output appears under its
// name only when complete (output_file.h).
//
// A range renders as that slice of the whole render: the timelines are
// sought to its start, sample- and frame-exact. A WAV or Y4M stops at its
// own timeline's end; an encoded file pads the shorter stream with silence
// or black so that both last as long.
#ifndef TAVLO_COMPOSE_RENDER_H
#define TAVLO_COMPOSE_RENDER_H

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "compose/composition.h"
#include "compose/encoding.h"
#include "compose/timeline_file.h"

namespace tavlo::compose {

enum class OutputKind { kWav, kY4m, kMp4, kMkv, kMov, kWebm };

// The kind a format name or a file extension names ("wav", "MKV"; "mov"),
// or nothing.
std::optional<OutputKind> OutputKindNamed(std::string name);
bool IsEncoded(OutputKind kind);
// What an output that is a stream and names no format (standard output, a
// FIFO or a device without an extension) carries: Matroska when the
// timeline has picture and sound, Y4M for video alone, WAV for audio alone.
OutputKind StreamOutputKind(const TimelineFile& t);
// The kind `format` names, or else the extension of `output`; an output
// written in place that names none (standard output, a FIFO, /dev/null)
// takes StreamOutputKind. Nothing when neither names a kind; the host says why.
std::optional<OutputKind> OutputKindFor(const std::string& output, const std::string& format,
                                        const TimelineFile& document);
// Whether `kind` can be written to standard output or a pipe: all but MP4
// and MOV, which need a file they can seek in.
bool Streams(OutputKind kind);
// libavformat's name of the container: "mp4", "matroska", "mov", "webm"; "" for WAV and Y4M.
const char* ContainerOf(OutputKind kind);
// What libavcodec's AAC encoder takes.
constexpr int32_t kAacMaxChannels = 8;

// The formats and lengths as the timelines report them, and the samples and
// frames of the range to write.
struct RenderRange {
    int32_t rate = 0, channels = 0;
    double fps = 0;
    int32_t width = 0, height = 0;
    double length_s = 0;  // the composition's
    double from = 0, to = 0;
    FrameRate frame_rate;
    int64_t audio_first = 0, audio_count = 0;  // samples, all channels
    int32_t video_first = 0;
    int64_t video_count = 0, video_real = 0;  // video_real: of video_count, those the timeline has
};

// The range [from_s, to_s) of `composition` (whole when unset) written as
// `kind`. Throws std::runtime_error when a timeline has no format.
RenderRange MeasureRange(const Composition& composition, OutputKind kind, std::optional<double> from_s,
                         std::optional<double> to_s);

struct RenderRequest {
    std::string output;  // a file name, or "-" for standard output
    OutputKind kind = OutputKind::kWav;
    EncoderSettings encoding;          // checked (ResolveEncoding) before the render
    std::optional<ColourTags> colour;  // the sources' (SourcesColourOf); unset: by the picture size
    int32_t threads = 0;               // the encoder's threads; 0: one a core
    bool segment = false;              // a piece that a join takes
    bool skip_failed_clips = false;    // a clip that cannot be opened is left out, not a failed render
};

// What a render tells its host as it goes; every member may be empty.
struct RenderObserver {
    // Media seconds made so far, at each step; false stops the render
    // (Cancelled), leaving nothing under the output's name.
    std::function<bool(double done_s)> progress;
    // A clip that could not be opened and is left out (skip_failed_clips).
    std::function<void(const std::string& text)> clip_left_out;
};

// The render stopped by its host.
class Cancelled : public std::runtime_error {
  public:
    Cancelled() : std::runtime_error("the render was cancelled") {}
};

struct RenderSummary {
    int64_t clips_left_out = 0;
    std::string video_codec, audio_codec;  // encoded output: libavcodec's names
};

// Writes `range` of `composition` as `request` asks. Throws InvalidRequest
// for an output that cannot be written, std::runtime_error when a clip
// fails to open (unless skipped) or writing fails, Cancelled.
RenderSummary RenderFile(Composition& composition, const RenderRequest& request, const RenderRange& range,
                         const RenderObserver& observer = {});

// What the document must have for `kind`: a WAV needs sound, a Y4M a
// picture, the video encoders an even size. Each problem names its section.
std::vector<Problem> OutputKindProblems(const TimelineFile& document, OutputKind kind);

// The composition an output of `kind` plays: the sections it carries, and
// for encoded output the AAC encoder's channel limit checked with the plan.
CompositionOptions CompositionFor(OutputKind kind, bool linear_resampler = false);

// Everything a host asks of a render of a whole document.
struct RenderSettings {
    std::string output;  // a file name, or "-" for standard output
    std::string format;  // "wav", "y4m", "mp4", "mkv", "mov", "webm"; empty: from the output's extension
    std::optional<double> from_s, to_s;
    EncoderSettings encoding;  // codecs, quality, pixel format (encoding.h); empty: the container's defaults
    int32_t threads = 0;       // the encoders' threads, shared out among the pieces; 0: one a core
    // Pieces rendered at once, each by a composition of its own on a thread
    // of this process, joined in order: a WAV or Y4M is the single render's
    // byte for byte, an encoded file has its pictures and samples.
    int32_t jobs = 1;
    bool segment = false;
    bool skip_failed_clips = false;
    bool linear_resampler = false;
};

struct DocumentRender {
    RenderRange range;
    RenderSummary summary;
    int32_t jobs = 1;  // the pieces it was rendered in
};

// The encoding `settings` asks for an output of `kind` of `document` (its
// output format laid over), checked: throws InvalidRequest naming the
// settings at fault (encoding.h), also for encoder settings on a WAV or Y4M.
Encoding CheckEncoding(const EncoderSettings& settings, OutputKind kind, const TimelineFile& document, bool pieces,
                       SettingName name = nullptr);

// What the video clips' sources say of their colour, when they agree
// (SourcesColour of encoding.h); nothing without video.
std::optional<ColourTags> SourcesColourOf(const TimelineFile& document);

// Checks `settings` against `document`, opens what it needs and renders.
// Throws InvalidTimeline (the document cannot be rendered as asked),
// InvalidRequest (the settings or the output), Cancelled, or
// std::runtime_error when rendering fails. `observer.progress` is called on
// the calling thread, also with several jobs.
DocumentRender RenderDocument(const TimelineFile& document, const RenderSettings& settings,
                              const RenderObserver& observer = {});

// Where range i of n begins (n + 1 boundaries; equal shares).
std::vector<int64_t> JobBoundaries(int64_t first, int64_t count, int32_t n);

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_RENDER_H
