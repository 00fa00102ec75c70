/*
 * Turns a timeline document into audio and video decoders that can be played, and measures how
 * loud its mix is. CheckComposition plans the document and gathers its problems; Open throws if
 * there are some, settles the mix gain and then creates the timelines, with the mixer or
 * compositor where tracks are used and plain library timelines elsewhere. Measuring opens a
 * second, audio-only composition without a mix target and reads it to its end. AudioReader gives
 * the samples of an audio timeline from a chosen start, followed by silence.
 */
#include "compose/composition.h"

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <cmath>
#include <set>
#include <stdexcept>
#include <utility>

#include "base/rounding.h"
#include "compose/audio_mixer.h"
#include "compose/otio_writer.h"
#include "compose/scratch_folder.h"
#include "compose/video_compositor.h"
#include "placement/clip_timing.h"
#include "qorv_dataprocess.h"
#include "qorv_decmgr.h"

namespace tavlo::compose {

namespace {

MediaQuery QueryOf(const CompositionOptions& options) {
    return options.query ? options.query : MediaQuery(QueryMediaInfo);
}

// Every file the composition hands the library, as the log names them.
std::set<std::string> PathsOf(const TimelineFile& t) {
    std::set<std::string> paths;
    if (t.audio) {
        for (const AudioClipEntry& c : t.audio->clips) paths.insert(c.path.string());
    }
    if (t.video) {
        for (const VideoClipEntry& c : t.video->clips) paths.insert(c.path.string());
    }
    return paths;
}

// What a measurement of the mix depends on: the document as `tavlo convert`
// keeps it (every field, to the last bit), the resampler, and each source's
// size and time of change. Empty when the document cannot be written so.
std::string MeasurementKey(const CompositionCheck& check, const CompositionOptions& options) {
    std::string key;
    try {
        std::vector<Problem> notes;
        key = TimelineToOtio(check.document, check.plan, {}, &notes).dump();
    } catch (const std::exception&) {
        // An empty key tells the caller neither to look up nor to store a result.
        return "";
    }
    key += options.linear_resampler ? "\nlinear" : "\nband-limited";
    for (const AudioClipEntry& c : check.document.audio->clips) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(c.path, ec);
        const auto changed = std::filesystem::last_write_time(c.path, ec);
        key += "\n" + c.path.string() + " " + std::to_string(ec ? 0 : size) + " " +
               std::to_string(ec ? 0 : changed.time_since_epoch().count());
    }
    return key;
}

// The mix of a checked document measured, or remembered from before.
MixLoudness MeasureChecked(const CompositionCheck& check, const CompositionOptions& options) {
    const TimelineFile& t = check.document;
    if (!check.audio) {
        throw InvalidTimeline(t.file.string(), {{t.audio ? t.audio->line : 0, "audio",
                                                 "loudness is measured on sound: the timeline has no audio clips"}});
    }
    CompositionCheck plain = check;
    // Open measures the mix when a target is set, so leaving it in this copy would make the
    // measurement call itself without end.
    plain.document.audio->loudness_lufs.reset();
    plain.video = plain.video_tracks = false;
    CompositionOptions o = options;
    o.video = false;
    o.mix_gain.reset();
    MixLoudness result;
    const bool clip_targets = std::any_of(t.audio->clips.begin(), t.audio->clips.end(),
                                          [](const AudioClipEntry& c) { return c.loudness_lufs.has_value(); });
    // What is remembered is the loudness of the mix, not the gains of single clips. A timeline
    // with clip targets is therefore measured each time, so that ClipGains has something to give.
    const std::string key = clip_targets ? "" : MeasurementKey(plain, o);
    if (std::optional<Loudness> known = key.empty() ? std::nullopt : RememberedLoudness(key)) {
        result.measured = *known;
    } else {
        // The copy is moved away here, so the key has to be made before.
        std::unique_ptr<Composition> c = Composition::Open(std::move(plain), o);
        AudioDecoder* audio = c->Audio();
        const AudioInfo* info = audio->GetInfo();
        PipedLoudnessMeter meter(info->SampleRate, info->Channels);
        for (;;) {
            const MediaFrame* f = audio->ReadFrame();
            if (!f || f->Audio.DataLength <= 0 || !f->Audio.Data) break;
            // The meter counts frames: 4608 bytes of 16-bit stereo are 1152.
            meter.Add(reinterpret_cast<const int16_t*>(f->Audio.Data),
                      f->Audio.DataLength / 2 / std::max(1, info->Channels));
        }
        result.measured = meter.Result();
        result.clip_gains = c->ClipGains();
        if (!key.empty()) RememberLoudness(key, result.measured);
    }
    // Without a target for the mix the gain stays empty and only the measurement is returned.
    if (t.audio->loudness_lufs) {
        result.gain = GainToward(result.measured, *t.audio->loudness_lufs, t.audio->true_peak_dbtp);
    }
    return result;
}

}  // namespace

MixLoudness MeasureMixLoudness(const TimelineFile& document, const CompositionOptions& options) {
    CompositionOptions o = options;
    // With video off, problems of the video section cannot stop the measurement.
    o.video = false;
    const CompositionCheck check = CheckComposition(document, o);
    if (!check.plan.problems.empty()) throw InvalidTimeline(document.file.string(), check.plan.problems);
    return MeasureChecked(check, o);
}

// Measures one file by building a timeline with it as the single clip and sending that through the
// normal path, so a source and a mix are measured alike.
Loudness MeasureSourceLoudness(const std::filesystem::path& file, int32_t program, int32_t track) {
    TimelineFile t;
    t.file = file;
    AudioSection& a = t.audio.emplace();
    // No ramps, so the edges of the source count as they are.
    a.edge_ramp_ms = 0;
    AudioClipEntry& c = a.clips.emplace_back();
    c.field = "audio.clips[0]";
    c.path_text = file.string();
    c.path = file;
    c.stream.program = program;
    c.stream.track = track;
    a.tracks.push_back({"audio", 0, 100, {0}, std::nullopt, {}});
    return MeasureMixLoudness(t).measured;
}

std::vector<std::optional<LoudnessGain>> Composition::ClipGains() const {
    if (mixer_) return mixer_->ClipGains();
    // Without a mixer no clip was measured; the list still has an empty entry for each audio clip,
    // so its indexes match the document.
    return std::vector<std::optional<LoudnessGain>>(check_.document.audio ? check_.document.audio->clips.size() : 0);
}

// Plans the document and collects the problems without throwing on them, so that a caller can show
// them together. Open and MeasureMixLoudness are what turn them into an exception. The query is
// kept in the result for Open to use again.
CompositionCheck CheckComposition(TimelineFile document, const CompositionOptions& options) {
    CompositionCheck check;
    TimelineFile& t = check.document;
    // The document is moved into the result first; everything below works on that copy through
    // `t`, which the plan completes.
    t = std::move(document);
    const bool want_audio = check.audio = options.audio && t.HasAudio();
    const bool want_video = check.video = options.video && t.HasVideo();
    // Everything the library would refuse, or show as black only, is found here first.
    check.query = RememberingQuery(QueryOf(options));
    Plan& plan = check.plan;
    plan = CompleteVideoEnds(t, check.query);
    // A section that does not play cannot stop it.
    auto unused = [&](const Problem& p) {
        // A test of how the field begins: with audio off, a problem at "audio.clips[2]" is
        // dropped.
        return (!want_audio && p.field.rfind("audio", 0) == 0) || (!want_video && p.field.rfind("video", 0) == 0);
    };
    plan.problems.erase(std::remove_if(plan.problems.begin(), plan.problems.end(), unused), plan.problems.end());
    // Runs after the filter above, so problems the caller adds are kept whichever section they
    // name.
    if (options.check) options.check(t, plan, &plan.problems);
    check.audio_tracks = want_audio && UsesAudioTracks(*t.audio);
    check.video_tracks = want_video && UsesVideoTracks(*t.video);
    // The layout passes over the clips the plan could not place, so its
    // problems come in the same report as the plan's.
    if (check.audio_tracks) check.audio_layout = LayOutAudio(t, plan.audio);
    if (check.video_tracks) check.video_layout = LayOutVideo(t, plan.video);
    for (const TrackLayout* l : {&check.audio_layout, &check.video_layout}) {
        plan.problems.insert(plan.problems.end(), l->problems.begin(), l->problems.end());
    }
    if (check.video_tracks) check.mattes = ReadStillMattes(t, plan.video, &plan.problems);
    return check;
}

Composition::Composition(CompositionCheck check) : check_(std::move(check)) {}

std::unique_ptr<Composition> Composition::Open(TimelineFile document, const CompositionOptions& options) {
    return Open(CheckComposition(std::move(document), options), options);
}

std::unique_ptr<Composition> Composition::Open(CompositionCheck check, const CompositionOptions& options) {
    if (!check.plan.problems.empty()) throw InvalidTimeline(check.document.file.string(), check.plan.problems);
    std::unique_ptr<Composition> c(new Composition(std::move(check)));
    c->query_ = c->check_.query ? c->check_.query : QueryOf(options);
    const TimelineFile& t = c->check_.document;
    // Measured before the watch opens, so that it hears none of the measuring pass's clips.
    if (c->check_.audio && t.audio->loudness_lufs) {
        // A gain handed in by the caller saves the measuring pass, and the test for silence below
        // is then skipped.
        c->mix_gain_ = options.mix_gain ? *options.mix_gain : MeasureChecked(c->check_, options).gain;
        if (!options.mix_gain && c->mix_gain_ && !std::isfinite(c->mix_gain_->reached_lufs)) {
            throw InvalidTimeline(t.file.string(),
                                  {{t.audio->line, "audio.loudness",
                                    "the mix is silent (nothing above -70 LUFS): no gain brings it to a loudness"}});
        }
    }
    // Must exist before the timelines do, so that it hears every clip that fails to open from here
    // on.
    c->watch_ = std::make_unique<ClipFailureWatch>(PathsOf(t), t.scratch ? t.scratch->Path().string() : "");
    c->OpenTimelines(options);
    return c;
}

// Creates the timelines the composition plays and adds their clips (or
// composes the tracks); a clip the library refuses stops it.
void Composition::OpenTimelines(const CompositionOptions& options) {
    const TimelineFile& t = check_.document;
    std::vector<Problem> refused;
    if (check_.audio_tracks) {
        // The layout is moved out of check_, so the timelines can be opened once for a
        // composition.
        mixer_ = std::make_unique<AudioMixer>(t, check_.plan.audio, std::move(check_.audio_layout), query_, &refused);
        audio_ = mixer_.get();
    } else if (check_.audio) {
        const AudioOutputFormat format = t.audio->Format();
        // The handle is kept twice because audio_ may later point to the gain wrapper, while the
        // destructor must release the timeline itself.
        audio_ = library_audio_ = TLAudioCreate(&format);
        if (!audio_) throw std::runtime_error("the audio timeline cannot be created");
        for (const AudioClipEntry& c : t.audio->clips) {
            const AudioSourceParams params = c.ToSourceParams();
            if (TLAddAudioSource(audio_, ToWide(c.path).c_str(), &params) != 1) {
                refused.push_back({c.line, c.field, "the audio timeline refused this clip"});
            }
        }
    }
    if (check_.video_tracks) {
        compositor_ = std::make_unique<VideoCompositor>(t, check_.plan.video, std::move(check_.video_layout), query_,
                                                        check_.mattes, &refused);
        video_ = compositor_.get();
    } else if (check_.video) {
        const VideoOutputFormat format = t.video->Format();
        video_ = TLVideoCreate(&format);
        if (!video_) throw std::runtime_error("the video timeline cannot be created");
        for (const VideoClipEntry& c : t.video->clips) {
            VideoSourceParams params = c.ToSourceParams();
            // A negative DecMod is passed on untouched; the flag is added to the others.
            if (options.deep_pictures && params.DecMod >= 0) params.DecMod |= QORV_DECMOD_DEEP_PICTURES;
            if (TLAddVideoSource(video_, ToWide(c.path).c_str(), &params) != 1) {
                refused.push_back({c.line, c.field, "the video timeline refused this clip"});
            }
        }
    }
    // Thrown after both sections are through, so one report names all the refused clips.
    if (!refused.empty()) throw InvalidTimeline(t.file.string(), refused);
    if (audio_) {
        // Before the first read, when the clips open their sources.
        const AudioInfo* info = audio_->GetInfo();
        SetSourceAudioFormat(info->SampleRate, info->Channels, options.linear_resampler);
        if (mix_gain_) {
            // The wrapper works on the mixer or the library timeline alike. From here on audio_ is
            // the wrapper, and callers get the samples with the gain applied.
            gained_ = std::make_unique<GainedAudio>(audio_, mix_gain_->Factor());
            audio_ = gained_.get();
        }
    }
}

void SetSourceAudioFormat(int32_t rate, int32_t channels, bool linear_resampler) {
    // The timeline's rules know no places for three to five channels (they
    // fall silent) and sum 5.1 and 7.1 at full level (they clip): its
    // converter is used for the rate alone.
    QorvDataProcSetAudioFormat(linear_resampler ? 0 : rate, channels);
}

Composition::~Composition() {
    // The wrapper refers to the timeline released below, so it goes first. A mixer or compositor
    // belongs to its own pointer and is not destroyed by hand.
    gained_.reset();
    if (library_audio_) TLAudioDestroy(library_audio_);
    if (video_ && !compositor_) TLVideoDestroy(video_);
}

// The longest of the document's stated duration, the audio and the video. An unusable frame rate
// leaves the video out, as the frame count is divided by it: 250 frames at 25 are 10 s.
double Composition::LengthSeconds() const {
    double length = check_.document.duration_s;
    if (audio_) length = std::max(length, audio_->GetInfo()->Duration);
    if (video_) {
        const VideoInfo* info = video_->GetInfo();
        if (IsUsableRate(info->FrameRate)) length = std::max(length, info->TotalFrames / info->FrameRate);
    }
    return length;
}

std::string Composition::ClipFailureText(const ClipOpenFailure& f) const {
    // The clip's field when one clip plays that file, else the file (the
    // library's line names the file only).
    const TimelineFile& t = check_.document;
    std::vector<std::string> fields;
    auto collect = [&](const auto& clips) {
        for (const auto& c : clips) {
            if (c.path.string() == f.path) fields.push_back(c.field);
        }
    };
    if (f.kind == "audio" && t.audio) collect(t.audio->clips);
    if (f.kind == "video" && t.video) collect(t.video->clips);
    std::string name;
    // Only a single match identifies the clip. With several, naming one could be wrong, so the
    // text gives the file and how many clips play it.
    if (fields.size() == 1) {
        name = fields[0] + " (" + f.path + ")";
    } else {
        name = "a clip of " + f.path;
        if (fields.size() > 1) name += " (" + std::to_string(fields.size()) + " " + f.kind + " clips play this file)";
    }
    std::string text = name + " could not be opened: " + f.reason;
    if (f.reason.find("Too many open files") != std::string::npos) {
        text += " (more clips play at once than this process may open files; see ulimit -n)";
    }
    return text;
}

AudioReader::AudioReader(AudioDecoder* timeline, int32_t rate, int32_t channels)
    : timeline_(timeline), rate_(rate), channels_(channels) {}

// Brings the reader to sample `first`. This counts single samples, not frames: one second of 48000
// Hz stereo is 96000. `from_s` is the time to seek to, which may lie before that sample.
void AudioReader::Start(int64_t first, double from_s) {
    if (first <= 0) return;
    // The first read fixes the timeline's length; a seek before it would be undone.
    Take();
    if (timeline_->GetInfo()->CapsFlag == 0) {
        Restart(first, from_s);
    } else {
        // A source without a usable length cannot seek: play up to the start.
        Skip(first);
    }
}

void AudioReader::Restart(int64_t first, double from_s) {
    timeline_->Seek(from_s);
    // Samples taken before the seek belong to the old place, and a timeline that had ended may
    // give sound again.
    pending_ = 0;
    ended_ = false;
    // Converted to samples so that it compares with `first`: landing on stereo frame 47900 is
    // sample 95800, and 200 more are skipped to reach 96000.
    const int64_t at = RoundHalfUp64(timeline_->GetPosition() * rate_) * channels_;
    if (at > first) throw std::runtime_error("the audio timeline sought past the start of the range");
    Skip(first - at);
}

// Copies up to `max` samples and returns how many. It stops at the end of the current library
// frame, so a caller that needs a full buffer must loop. After the end it fills the buffer with
// zeros and returns `max`, so reading can go on without limit.
size_t AudioReader::Next(int16_t* out, size_t max) {
    if (pending_ == 0 && !ended_) Take();
    if (ended_) {
        std::memset(out, 0, max * sizeof(int16_t));
        return max;
    }
    const size_t n = std::min(max, pending_);
    // data_ points to bytes, so the offset in samples is scaled. It refers to the timeline's own
    // frame, which is used up before Next takes another.
    std::memcpy(out, data_ + (offset_ * sizeof(int16_t)), n * sizeof(int16_t));
    offset_ += n;
    pending_ -= n;
    return n;
}

void AudioReader::Take() {
    const MediaFrame* f = timeline_->ReadFrame();
    offset_ = 0;
    pending_ = 0;
    if (!f || f->Audio.DataLength <= 0 || !f->Audio.Data) {
        // From here Next gives silence until Restart clears the flag.
        ended_ = true;
        return;
    }
    data_ = f->Audio.Data;
    pending_ = static_cast<size_t>(f->Audio.DataLength) / sizeof(int16_t);
}

// Reads and throws away samples, at most 4096 at a time. It also finishes when the timeline ends
// early, since Next then supplies silence. Zero or less skips nothing.
void AudioReader::Skip(int64_t samples) {
    std::vector<int16_t> scratch(4096);
    while (samples > 0)
        samples -= static_cast<int64_t>(Next(scratch.data(), static_cast<size_t>(std::min<int64_t>(samples, 4096))));
}

}  // namespace tavlo::compose
