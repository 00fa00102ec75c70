// The timeline document: an audio and a video section (output formats,
// tracks, clips and transitions) in types of its own, as the JSON timeline
// file and OpenTimelineIO read into it. A clip holds its four times and its
// settings by name; the binary interface's records are built from them only
// where a clip or a section is handed to a library timeline (ToSourceParams,
// Format). Every problem of a file is found before anything is rendered,
// and each is reported with the field it concerns and, where known, its line.
#ifndef TAVLO_COMPOSE_TIMELINE_FILE_H
#define TAVLO_COMPOSE_TIMELINE_FILE_H

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "compose/look.h"
#include "compose/media_relink.h"
#include "compose/title_picture.h"
#include "placement/clip_timing.h"
#include "qorv_tavlo.h"

namespace tavlo::compose {

class ScratchFolder;

// The limits of a document, which every reader and the command line's
// overrides hold it to. The frame rate's is placement's kMaxFrameRate (200
// frames per second): the library takes a higher rate for a bogus one.
constexpr int32_t kMaxPictureSidePixels = 16384;  // output size, placement, crop and overlay
constexpr double kMaxDocumentTime_s = 360000.0;   // a hundred hours: every time and length
constexpr int32_t kMaxChannels = 14;              // what the mixer's frame holds
constexpr int32_t kMinSampleRate_hz = 1000;
constexpr int32_t kMaxSampleRate_hz = 768000;
constexpr int32_t kMaxVolumePercent = 1000;  // 100 leaves the samples unchanged
// Loudness targets (ITU-R BS.1770 integrated loudness) and the true-peak
// ceiling a gain toward one may not push the sound past.
constexpr double kMinLoudness_lufs = -70.0;  // the standard's absolute gate
constexpr double kMaxLoudness_lufs = 0.0;
constexpr double kDefaultTruePeak_dbtp = -1.0;
constexpr double kMinTruePeak_dbtp = -30.0;
constexpr double kMaxTruePeak_dbtp = 0.0;

// A frame rate as written: 25, 29.97 or "30000/1001". 0/1 means "from the
// first source".
struct FrameRate {
    int64_t num = 0;
    int64_t den = 1;
    double Value() const { return den == 0 ? 0.0 : static_cast<double>(num) / static_cast<double>(den); }
    bool IsFromSource() const { return num == 0; }
};

// The rate `fps` as a fraction: whole and NTSC-style rates exactly (29.97 is
// 30000/1001), others to a millionth. 0/1 for anything not positive, not
// finite or past 10^12.
FrameRate FrameRateOf(double fps);
// A rate measured rather than written (a source's, completed by the plan) as
// the fraction whose Value() is `fps` to the last bit (its denominator a
// power of two). A rate the library counts as missing (IsMissingFrameRate),
// one that is not finite and one of 2^53 or more give 0/1.
FrameRate ExactFrameRate(double fps);

// Which stream of its source a clip plays and how its decoder runs: the
// words the decoder manager gets.
struct StreamChoice {
    int32_t program = 0;          // program ID; the first program when none matches
    int32_t track = 0;            // stream ID (StreamInfo ID) of the clip's kind of stream
    int32_t decoder_threads = 0;  // 0 to kDecoderThreadsMax; 0 lets the decoder manager use one
};

struct AudioClipEntry {
    std::string field;           // `audio.clips[1]`, for messages
    int line = 0;                // line of the clip's object in the file; 0 when unknown
    std::string path_text;       // as written
    std::filesystem::path path;  // resolved against the timeline file's folder
    // As given: end and trim_to 0 are "not given", and the library completes them.
    ClipTimes times;
    // A speed given with neither end nor trim_to: CompleteVideoEnds sets both
    // from the source's length, then clears it. 0 otherwise.
    double pending_speed = 0;
    int32_t volume_percent = 100;  // 0 to kMaxVolumePercent; 100 leaves the samples as they are
    StreamChoice stream;
    size_t track = 0;  // index into the section's tracks
    double fade_in_s = 0, fade_out_s = 0;
    // The loudness the clip is brought to before the mix, by one gain
    // measured over its used span as it plays; unset: none.
    std::optional<double> loudness_lufs;

    // The record TLAddAudioSource takes for this clip.
    AudioSourceParams ToSourceParams() const;
};

// A transition between two clips that follow each other in a track's list:
// the cut between them becomes a blend over [cut - in_s, cut + out_s).
enum class TransitionKind { kDissolve, kWipeLeft, kWipeRight, kWipeUp, kWipeDown, kFadeThroughBlack, kCrossfade };
struct TransitionEntry {
    std::string field;
    int line = 0;
    TransitionKind kind = TransitionKind::kDissolve;
    double in_s = 0, out_s = 0;    // before and after the cut
    bool linear = false;           // crossfade: linear gains instead of equal power
    size_t before = 0, after = 0;  // clip indexes in the section
};
const char* TransitionName(TransitionKind kind);

// One track of a section: its clips (indexes into the section's list) in
// list order. Tracks lie bottom first.
struct TrackEntry {
    std::string field;  // `video.tracks[1]`, or `video` for the plain clips list
    int line = 0;
    int32_t level = 100;  // video: opacity 0-100; audio: volume percent 0-1000
    std::vector<size_t> clips;
    // A video track of burnt-in subtitles; its clips are the stills
    // MakeSubtitleClips draws.
    std::optional<SubtitleSource> subtitles;
    // A video track's look, applied to each of its clips' pictures after the
    // clip's own.
    Look look;
};

struct AudioSection {
    int line = 0;
    int32_t rate = 0;                   // frames per second; 0: from the first source
    int32_t channels = 0;               // 0: from the first source
    std::vector<AudioClipEntry> clips;  // every track's, in file order
    std::vector<TrackEntry> tracks;     // a plain `clips` list is one track
    std::vector<TransitionEntry> transitions;
    // A short ramp at every clip edge that starts or stops mid-signal; 0: none.
    double edge_ramp_ms = 5;
    // The loudness the whole mix is brought to by one gain, measured over
    // the whole timeline; unset: the mix as it is.
    std::optional<double> loudness_lufs;
    // The true peak that the gains toward a loudness (the mix's and the
    // clips') may not push the sound past.
    double true_peak_dbtp = kDefaultTruePeak_dbtp;
    // The output format TLAudioCreate takes.
    AudioOutputFormat Format() const;
};

// The part of the source picture a clip shows, in source pixels: right and
// bottom are exclusive, and 0 stands for the picture's edge. All 0: no crop.
struct PictureCrop {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool IsNone() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
};

struct VideoClipEntry {
    std::string field;
    int line = 0;
    std::string path_text;
    std::filesystem::path path;
    // As given: end and trim_to 0 are "not given", and the library completes them.
    ClipTimes times;
    double pending_speed = 0;  // as AudioClipEntry's
    // What the processing object does to the source picture, in the words of
    // words.h (docs/words.md).
    PictureCrop crop;
    int32_t brightness = 0;    // percent, kEffectMin to kEffectMax; 0 leaves the picture as it is
    int32_t contrast = 0;      // percent, likewise
    int32_t saturation = 0;    // percent, likewise
    int32_t filter = 0;        // FilterWords(); 0: none
    int32_t flip = 0;          // FlipWords(); 0: none
    int32_t fit = 0;           // FitWords(): how another shape meets the output's; travels in the resize record
    int32_t quality = 0;       // QualityWords(): the scaling; set, the picture is always resized
    bool deinterlace = false;  // blend the two fields of interlaced pictures
    // Each output frame shows the source picture its time lands in, mapped
    // through the clip's speed from the exact trim start (an edit's time
    // warp); false: the timeline library's frame stepping, as timeline files have it.
    bool picks_by_time = false;
    StreamChoice stream;
    size_t track = 0;
    int32_t opacity = 100;  // percent, 0-100
    // Where the picture goes in the output, in output pixels; width 0: the whole frame.
    int32_t x = 0, y = 0, width = 0, height = 0;
    double fade_in_s = 0, fade_out_s = 0;
    // A title shows its text instead of a source: `path` is the still it is
    // drawn into (MakeTitlePictures), `path_text` a label.
    std::optional<TitleEntry> title;
    // The LUT and colour balance applied to the clip's picture before it is
    // composited (look.h); a clip with one is composited.
    Look look;

    // The record TLAddVideoSource takes for this clip.
    VideoSourceParams ToSourceParams() const;
};

// The largest watermark image, a side, that the processing object reads.
constexpr int32_t kMaxOverlaySidePixels = 4096;

// The watermark: an image file that the processing object lays over every
// picture, at its own size by a corner, or scaled into a rectangle.
struct VideoOverlay {
    int line = 0;
    std::filesystem::path image;  // resolved like a clip's path; its name must fit OverlayBlock
    int32_t corner = 0;           // CornerWords(); 0: by the rectangle
    // The rectangle, in output pixels; width or height 0: the image at its own size, top left.
    int32_t x = 0, y = 0, width = 0, height = 0;
    int32_t opacity = 100;  // percent, 1-100
};

struct VideoSection {
    int line = 0;
    int32_t width = 0;     // pixels
    int32_t height = 0;    // pixels
    FrameRate frame_rate;  // 0/1: from the first source
    std::optional<VideoOverlay> overlay;
    std::vector<VideoClipEntry> clips;  // every track's, in file order
    std::vector<TrackEntry> tracks;
    std::vector<TransitionEntry> transitions;
    // Set by the OpenTimelineIO reader: composite the tracks although they look plain.
    bool layered = false;
    // The output format TLVideoCreate takes: size, rate and the overlay words.
    VideoOutputFormat Format() const;
};

struct TimelineFile {
    std::filesystem::path file;  // as given on the command line
    std::optional<AudioSection> audio;
    std::optional<VideoSection> video;
    // The length the output lasts at least (an edit's trailing gap); 0: as its clips.
    double duration_s = 0;
    // The private folder of the files the reader made (black stills, an
    // unpacked bundle); it lives as long as the document or a copy of it.
    std::shared_ptr<ScratchFolder> scratch;
    bool HasAudio() const { return audio && !audio->clips.empty(); }
    bool HasVideo() const { return video && !video->clips.empty(); }
};

// Advice a host words in its own terms (a command line names its flags).
enum class ProblemHint {
    kNone,
    kRelink,             // a media root or a media map can find the file elsewhere
    kRelinkWindowsPath,  // the same, for a path another machine wrote as a Windows path
};

struct Problem {
    int line = 0;       // 0: no line
    std::string field;  // `video.clips[2].start`; empty for the file as a whole
    std::string message;
    ProblemHint hint = ProblemHint::kNone;
};

// The library's own words for a hint, with the separator that follows the
// message ("; a media root or a media map can find it elsewhere"); "" for kNone.
std::string HintText(ProblemHint hint);
using HintWords = std::string (*)(ProblemHint);

// Thrown with every problem found in one file.
class InvalidTimeline : public std::runtime_error {
  public:
    InvalidTimeline(std::string file, std::vector<Problem> problems);
    // With the document as read, each invalid value at its default, so that a
    // host can look for the problems that only the media, the layout or the
    // output show, and report them in the same run.
    InvalidTimeline(std::string file, std::vector<Problem> problems, TimelineFile as_read);
    const std::vector<Problem>& Problems() const { return problems_; }
    const std::string& File() const { return file_; }
    // The document as read; null when the reader could not get that far.
    const std::shared_ptr<const TimelineFile>& AsRead() const { return as_read_; }
    // One line per problem: `FILE:LINE: FIELD: MESSAGE`, each hint in `words`.
    std::string Describe(HintWords words = HintText) const;

  private:
    std::string file_;
    std::vector<Problem> problems_;
    std::shared_ptr<const TimelineFile> as_read_;
};

// `more` without the problems of a clip that `known` already has one of
// (a missing file is not also a file without a stream) and without those
// `known` holds word for word: what a later check adds to a reader's report.
std::vector<Problem> NewProblems(const std::vector<Problem>& known, const std::vector<Problem>& more);

// Parses `text` as the contents of `file`: relative paths in it are resolved
// against the folder of `file`, and every source must exist. Throws
// InvalidTimeline.
TimelineFile ParseTimeline(std::string_view text, const std::filesystem::path& file);
// The same, with a source that is not where the file says looked for as
// `relink` says; each relinked source is told in `notes` (when not null).
TimelineFile ParseTimeline(std::string_view text, const std::filesystem::path& file, const MediaRelink& relink,
                           std::vector<Problem>* notes);

// The whole text of a timeline file. Throws InvalidTimeline when it cannot
// be opened.
std::string ReadTimelineText(const std::filesystem::path& file);

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_TIMELINE_FILE_H
