// A composition: a timeline document opened for playing. It checks the
// document as the library will take it, then opens what plays it: for a
// section of one plain track, the library's own timeline; for tracks,
// transitions, fades, opacity or picture in picture, a VideoCompositor or an
// AudioMixer over several library timelines. Either way the composed result
// is an AudioDecoder and a VideoDecoder, the interfaces a host already
// knows: a composition is itself a source.
//
// A composition owns all its state: its timelines, its media query, the
// watch that hears its clips fail to open and (through its document) its
// private folder. Two compositions in one process share none of it. One
// thread at a time may use a composition; several compositions may be used
// on several threads at once.
//
// One setting is the platform's, per process: the resampler of the audio
// sources (QorvDataProcSetAudioFormat). The last composition opened sets it
// for the sources opened after it.
#ifndef TAVLO_COMPOSE_COMPOSITION_H
#define TAVLO_COMPOSE_COMPOSITION_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compose/clip_events.h"
#include "compose/layout.h"
#include "compose/loudness.h"
#include "compose/media_query.h"
#include "compose/plan.h"
#include "compose/timeline_file.h"
#include "qorv_tavlo.h"

namespace tavlo::compose {

class AudioMixer;
class VideoCompositor;

// Sets the platform's format for the audio sources opened next (see above):
// the output's rate and channels, or with the linear resampler only its
// channels, the rate then left to the timeline's own converter.
void SetSourceAudioFormat(int32_t rate, int32_t channels, bool linear_resampler);

struct CompositionOptions {
    bool audio = true;  // open the audio section (when the document has clips in it)
    bool video = true;  // open the video section
    MediaQuery query;   // what the plan asks of media; empty: the decoder manager (QueryMediaInfo)
    // Band-limited resampling of the sources to the output's rate and
    // channels by the platform (FFmpeg's resampler), or the timeline's own
    // linear converter for the rate (channels are remixed by the platform
    // either way, so both place them alike).
    bool linear_resampler = false;
    // A host's own checks of the plan (an encoder's channel limit), made
    // before the layout; their problems are reported with the library's.
    std::function<void(const TimelineFile&, const Plan&, std::vector<Problem>*)> check;
    // Pictures of sources deeper than 8 bits kept at 10 bits (Picture::bits)
    // where the video is one library timeline, no tracks composited, and the
    // platform has nothing to do to the clip; for a 10-bit encoded output.
    // Composited tracks, processed clips and 8-bit sources are 8-bit.
    bool deep_pictures = false;
    // The gain that brings the mix to the document's loudness target, when a
    // host measured it already (the pieces of one render); unset: measured
    // (or remembered) when the composition opens.
    std::optional<LoudnessGain> mix_gain;
};

// What the checks settle before anything opens.
struct CompositionCheck {
    TimelineFile document;                            // with the ends of open-ended video clips completed
    bool audio = false, video = false;                // the sections that will play
    bool audio_tracks = false, video_tracks = false;  // composed over several timelines
    Plan plan;                                        // plan.problems: every problem found
    TrackLayout audio_layout, video_layout;
    MediaQuery query;  // the one the plan asked, its answers kept for the lanes
    // Composited stills with alpha: each source's matte, in the document's private folder.
    std::map<std::filesystem::path, std::filesystem::path> mattes;
};

// Checks `document` for the sections `options` asks for. Never throws for
// the document's faults: they are in the result's plan.problems.
CompositionCheck CheckComposition(TimelineFile document, const CompositionOptions& options = {});

// The loudness of a document's mix as it plays without a target of its own
// (its clips at their gains), and the gain toward its target when it has one.
struct MixLoudness {
    Loudness measured;
    std::optional<LoudnessGain> gain;
    // Each clip's gain toward its own target, by index in the audio section.
    std::vector<std::optional<LoudnessGain>> clip_gains;
};

// Measures the mix of the whole of `document`: decoded and mixed, nothing
// encoded. A measurement of the same document and media state made before
// in this process is taken again. Throws InvalidTimeline for a document that
// cannot play, or that has no sound; std::runtime_error when reading fails.
MixLoudness MeasureMixLoudness(const TimelineFile& document, const CompositionOptions& options = {});
// The loudness of one audio stream of a media file (its program and track,
// as StreamChoice names them) as a clip plays it whole, at its own rate and
// channels. Throws as MeasureMixLoudness.
Loudness MeasureSourceLoudness(const std::filesystem::path& file, int32_t program = 0, int32_t track = 0);

class Composition {
  public:
    // Opens a checked document. Throws InvalidTimeline with every problem of
    // the check, or of clips the library refuses; std::runtime_error when a
    // timeline cannot be made.
    static std::unique_ptr<Composition> Open(CompositionCheck check, const CompositionOptions& options = {});
    // CheckComposition, then Open.
    static std::unique_ptr<Composition> Open(TimelineFile document, const CompositionOptions& options = {});

    Composition(const Composition&) = delete;
    Composition& operator=(const Composition&) = delete;
    ~Composition();

    const TimelineFile& Document() const { return check_.document; }
    const Plan& ClipPlan() const { return check_.plan; }

    // The composed sound and picture; null for a section that does not play.
    // Owned by the composition, valid while it lives.
    AudioDecoder* Audio() const { return audio_; }
    VideoDecoder* Video() const { return video_; }

    // The length of the composition: the longer of its timelines, and at
    // least the document's own length (an edit's trailing gap). Seconds.
    double LengthSeconds() const;

    // The gain that brings the mix to the document's loudness target; unset
    // without a target or without sound.
    const std::optional<LoudnessGain>& MixGain() const { return mix_gain_; }
    // Each clip's gain toward its own loudness target, by index in the audio
    // section; known once the sound has been read or sought.
    std::vector<std::optional<LoudnessGain>> ClipGains() const;

    // The clips that failed to open since the last call, in their order.
    bool HasNewClipFailures() const { return watch_->HasNew(); }
    std::vector<ClipOpenFailure> TakeClipFailures() { return watch_->TakeNew(); }
    // "video.clips[2] (PATH) could not be opened: REASON".
    std::string ClipFailureText(const ClipOpenFailure& failure) const;

  private:
    explicit Composition(CompositionCheck check);
    void OpenTimelines(const CompositionOptions& options);

    CompositionCheck check_;
    // Before the timelines: it hears their lines as they open and close.
    std::unique_ptr<ClipFailureWatch> watch_;
    std::unique_ptr<AudioMixer> mixer_;
    std::unique_ptr<VideoCompositor> compositor_;
    AudioDecoder* audio_ = nullptr;          // what plays: the gained sound, the mixer, or a library timeline
    AudioDecoder* library_audio_ = nullptr;  // a library timeline of our own
    std::optional<LoudnessGain> mix_gain_;
    std::unique_ptr<GainedAudio> gained_;
    VideoDecoder* video_ = nullptr;
    MediaQuery query_;
};

// Reads a composition's sound from a given sample on, in any pieces, as the
// timeline plays it from there; silence past its end.
class AudioReader {
  public:
    // `timeline` is borrowed and must outlive the reader.
    AudioReader(AudioDecoder* timeline, int32_t rate, int32_t channels);

    // Moves to sample `first` (all channels), the sample of `from_s`, on a
    // timeline not read before. Call once, before the first Next.
    void Start(int64_t first, double from_s);
    // The same on a timeline that has been read (and can seek: CapsFlag 0).
    void Restart(int64_t first, double from_s);

    // Writes up to `max` samples (all channels) to `out`; returns how many.
    size_t Next(int16_t* out, size_t max);

  private:
    void Take();
    void Skip(int64_t samples);

    AudioDecoder* timeline_;  // borrowed
    int32_t rate_, channels_;
    const uint8_t* data_ = nullptr;  // the timeline's frame buffer, valid until its next ReadFrame
    size_t offset_ = 0;              // samples of the frame already used
    size_t pending_ = 0;             // samples of the frame not yet used
    bool ended_ = false;
};

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_COMPOSITION_H
