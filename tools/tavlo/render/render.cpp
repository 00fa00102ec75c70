// The render pipeline: drives the audio and the video timeline through the
// public exports, as any host does, and writes WAV, Y4M or an encoded file.
#include "render/render.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "compose/audio_mixer.h"
#include "base/rounding.h"
#include "shared/exit_status.h"
#include "compose/encoder.h"
#include "render/feeds.h"
#include "render/log_sink.h"
#include "compose/number_text.h"
#include "compose/output_file.h"
#include "compose/output_safety.h"
#include "placement/clip_timing.h"
#include "placement/switch_schedule.h"
#include "compose/plan.h"
#include "compose/pieces.h"
#include "compose/encoded_pieces.h"
#include "render/render_jobs.h"
#include "ui/progress.h"
#include "qorv_dataprocess.h"
#include "qorv_log.h"
#include "qorv_tavlo.h"
#include "compose/timeline_file.h"
#include "compose/layout.h"
#include "compose/video_compositor.h"
#include "compose/wav_writer.h"
#include "compose/y4m_writer.h"

namespace tavlo::cli {

using namespace tavlo::compose;

namespace {

enum class OutputKind { kWav, kY4m, kMp4, kMkv, kMov };

constexpr int32_t kAacMaxChannels = 8;  // what libavcodec's AAC encoder takes

bool IsEncoded(OutputKind k) { return k == OutputKind::kMp4 || k == OutputKind::kMkv || k == OutputKind::kMov; }

const char* ContainerOf(OutputKind k) {
    switch (k) {
        case OutputKind::kMp4:
            return "mp4";
        case OutputKind::kMkv:
            return "matroska";
        case OutputKind::kMov:
            return "mov";
        default:
            return "";
    }
}

OutputKind KindOf(const RenderOptions& o, const TimelineFile& t) {
    std::string f = o.format;
    if (f.empty()) {
        f = o.output == "-" ? "" : std::filesystem::path(o.output).extension().string();
        if (!f.empty() && f[0] == '.') f.erase(0, 1);
        // A device or FIFO without an extension (/dev/null) takes what standard output takes.
        if (f.empty() && OutputFile::WritesInPlace(o.output)) f = t.HasVideo() ? "y4m" : "wav";
    }
    std::transform(f.begin(), f.end(), f.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    OutputKind kind;
    if (f == "wav")
        kind = OutputKind::kWav;
    else if (f == "y4m")
        kind = OutputKind::kY4m;
    else if (f == "mp4")
        kind = OutputKind::kMp4;
    else if (f == "mkv")
        kind = OutputKind::kMkv;
    else if (f == "mov")
        kind = OutputKind::kMov;
    else if (o.format.empty()) {
        throw UsageError("cannot tell the output format from \"" + o.output +
                         "\": name it .wav, .y4m, .mp4, .mkv or .mov, or give --format");
    } else {
        throw UsageError("unknown --format \"" + o.format + "\": use wav, y4m, mp4, mkv or mov");
    }
    if (o.output == "-" && IsEncoded(kind)) throw UsageError("standard output takes only wav or y4m");
    return kind;
}

// The timelines, destroyed through the export that matches their create call.
// Tracks composed in the host stand in for the one timeline (p points at them).
struct AudioTimeline {
    AudioDecoder* p = nullptr;
    std::unique_ptr<AudioMixer> tracks;
    AudioTimeline() = default;
    AudioTimeline(const AudioTimeline&) = delete;
    AudioTimeline& operator=(const AudioTimeline&) = delete;
    ~AudioTimeline() {
        if (!tracks) TLAudioDestroy(p);
    }
};
struct VideoTimeline {
    VideoDecoder* p = nullptr;
    std::unique_ptr<VideoCompositor> tracks;
    VideoTimeline() = default;
    VideoTimeline(const VideoTimeline&) = delete;
    VideoTimeline& operator=(const VideoTimeline&) = delete;
    ~VideoTimeline() {
        if (!tracks) TLVideoDestroy(p);
    }
};

// Delivers the audio timeline's samples from a given sample on, and silence
// past its end.
class AudioPump {
  public:
    AudioPump(AudioDecoder* timeline, int32_t rate, int32_t channels)
        : timeline_(timeline), rate_(rate), channels_(channels) {}

    // Moves to sample `first` (all channels), the sample of `from_s`.
    void Start(int64_t first, double from_s) {
        if (first <= 0) return;
        // The first read fixes the timeline's length; a seek before it would be undone.
        Take();
        if (timeline_->GetInfo()->CapsFlag == 0) {
            timeline_->Seek(from_s);
            pending_ = 0;
            const int64_t at = RoundHalfUp64(timeline_->GetPosition() * rate_) * channels_;
            if (at > first) throw std::runtime_error("the audio timeline sought past the start of the range");
            Skip(first - at);
        } else {
            // A source without a usable length cannot seek: play up to the start.
            Skip(first);
        }
    }

    // Writes up to `max` samples (all channels) to `out`; returns how many.
    size_t Next(int16_t* out, size_t max) {
        if (pending_ == 0 && !ended_) Take();
        if (ended_) {
            std::memset(out, 0, max * sizeof(int16_t));
            return max;
        }
        const size_t n = std::min(max, pending_);
        std::memcpy(out, data_ + (offset_ * sizeof(int16_t)), n * sizeof(int16_t));
        offset_ += n;
        pending_ -= n;
        return n;
    }

  private:
    void Take() {
        const MediaFrame* f = timeline_->ReadFrame();
        offset_ = 0;
        pending_ = 0;
        if (!f || f->Audio.DataLength <= 0 || !f->Audio.Data) {
            ended_ = true;
            return;
        }
        data_ = f->Audio.Data;
        pending_ = static_cast<size_t>(f->Audio.DataLength) / sizeof(int16_t);
    }
    void Skip(int64_t samples) {
        std::vector<int16_t> scratch(4096);
        while (samples > 0)
            samples -=
                static_cast<int64_t>(Next(scratch.data(), static_cast<size_t>(std::min<int64_t>(samples, 4096))));
    }

    AudioDecoder* timeline_;  // borrowed
    int32_t rate_, channels_;
    const uint8_t* data_ = nullptr;  // the timeline's frame buffer, valid until its next ReadFrame
    size_t offset_ = 0;              // samples of the frame already used
    size_t pending_ = 0;             // samples of the frame not yet used
    bool ended_ = false;
};

std::string Duration(double s) { return Seconds(s) + " s"; }

// --size, --frame-rate, --sample-rate and --channels over what the file (or the reader) chose.
void ApplyOutputOptions(const RenderOptions& o, TimelineFile& t) {
    if (!o.size.empty()) {
        int w = 0, h = 0;
        char x = 0, rest = 0;
        std::istringstream in(o.size);
        if (!(in >> w >> x >> h) || (x != 'x' && x != 'X') || (in >> rest) || w < 1 || h < 1 || w > 16384 ||
            h > 16384) {
            throw UsageError("--size takes WxH, each 1 to 16384 pixels (got \"" + o.size + "\")");
        }
        if (t.video) {
            t.video->width = t.video->format.Width = w;
            t.video->height = t.video->format.Height = h;
        }
    }
    if (!o.frame_rate.empty()) {
        FrameRate r;
        long long num = 0, den = 1;
        char slash = 0, rest = 0;
        std::istringstream in(o.frame_rate);
        if (o.frame_rate.find('/') != std::string::npos) {
            if ((in >> num >> slash >> den) && slash == '/' && !(in >> rest) && num > 0 && den > 0)
                r = FrameRate{num, den};
        } else {
            double fps = 0;
            if ((in >> fps) && !(in >> rest) && std::isfinite(fps) && fps > 0) r = FrameRateOf(fps);
        }
        if (r.IsFromSource() || r.Value() > 200.0) {
            throw UsageError(
                "--frame-rate takes frames per second above 0 and at most 200: 25, 29.97 or 30000/1001 (got \"" +
                o.frame_rate + "\")");
        }
        if (t.video) {
            t.video->frame_rate = r;
            t.video->format.FrameRate = r.Value();
        }
    }
    if (t.audio && o.sample_rate > 0) t.audio->rate = o.sample_rate;
    if (t.audio && o.channels > 0) t.audio->channels = o.channels;
}

// The clip a failure concerns: its field when one clip plays that file,
// else the file (the library's line names the file only).
std::string ClipName(const TimelineFile& t, const ClipOpenFailure& f) {
    std::vector<std::string> fields;
    auto collect = [&](const auto& clips) {
        for (const auto& c : clips) {
            if (c.path.string() == f.path) fields.push_back(c.field);
        }
    };
    if (f.kind == "audio" && t.audio) collect(t.audio->clips);
    if (f.kind == "video" && t.video) collect(t.video->clips);
    if (fields.size() == 1) return fields[0] + " (" + f.path + ")";
    std::string name = "a clip of " + f.path;
    if (fields.size() > 1) name += " (" + std::to_string(fields.size()) + " " + f.kind + " clips play this file)";
    return name;
}

std::string OpenFailureText(const TimelineFile& t, const ClipOpenFailure& f) {
    std::string text = ClipName(t, f) + " could not be opened: " + f.reason;
    if (f.reason.find("Too many open files") != std::string::npos) {
        text += " (more clips play at once than this process may open files; see ulimit -n)";
    }
    return text;
}

// A clip that cannot be opened fails the render, or with --skip-failed-clips
// is named in a warning; `*skipped` counts those left out.
void HearOpenFailures(OpenFailureWatch& watch, const TimelineFile& t, bool skip, int64_t* skipped) {
    for (const ClipOpenFailure& f : watch.TakeNew()) {
        if (!skip) throw std::runtime_error(OpenFailureText(t, f));
        std::fprintf(stderr, "%stavlo: warning: %s; it is left out\n", StderrIsTerminal() ? "\r\x1b[K" : "",
                     OpenFailureText(t, f).c_str());
        ++*skipped;
    }
}

// What the checks settle before anything opens.
struct RenderJob {
    TimelineFile t;
    OutputKind kind = OutputKind::kWav;
    bool want_audio = false, want_video = false;
    bool audio_tracks = false, video_tracks = false;  // composed in the host (track_layout.h)
    Plan plan;
    TrackLayout audio_layout, video_layout;
};

// Reads the timeline and refuses, before anything is opened or written,
// every output that cannot be made and everything the library would refuse
// or show as black only.
RenderJob CheckOutput(const RenderOptions& o) {
    RenderJob job;
    TimelineFile& t = job.t;
    t = LoadTimeline(o.timeline, o.relink);
    ApplyOutputOptions(o, t);
    const OutputKind kind = job.kind = KindOf(o, t);
    CheckOutputTarget(o.output, InputsOf(t));
    if ((kind == OutputKind::kMp4 || kind == OutputKind::kMov) && OutputIsPipe(o.output)) {
        throw UsageError(
            o.output +
            " is a pipe: an MP4 or MOV output needs a file it can seek in (a pipe takes .mkv, .wav or .y4m)");
    }
    if (kind == OutputKind::kWav && !t.HasAudio()) {
        throw InvalidTimeline(o.timeline.string(), {{t.audio ? t.audio->line : 0, "audio",
                                                     "a WAV output needs an audio section with clips"}});
    }
    if (kind == OutputKind::kY4m && !t.HasVideo()) {
        throw InvalidTimeline(o.timeline.string(), {{t.video ? t.video->line : 0, "video",
                                                     "a Y4M output needs a video section with clips"}});
    }
    const bool want_audio = job.want_audio = t.HasAudio() && (kind == OutputKind::kWav || IsEncoded(kind));
    const bool want_video = job.want_video = t.HasVideo() && (kind == OutputKind::kY4m || IsEncoded(kind));
    if (want_video && IsEncoded(kind) && (t.video->width % 2 || t.video->height % 2)) {
        throw InvalidTimeline(o.timeline.string(),
                              {{t.video->line, "video",
                                "H.264 and MPEG-4 need an even width and height, got " +
                                    std::to_string(t.video->width) + "x" + std::to_string(t.video->height)}});
    }
    if (o.output == "-" && kind == OutputKind::kY4m && t.HasAudio() && !o.quiet) {
        std::fprintf(stderr, "tavlo: standard output carries the video only; --format wav gives the audio\n");
    }
    if (o.segment && IsEncoded(kind) && kind != OutputKind::kMov) {
        throw UsageError(
            "an encoded piece is a QuickTime file that keeps its audio uncompressed until the join: name it .mov "
            "(tavlo join then writes the .mp4 or .mkv)");
    }
    if (o.from_s && !(*o.from_s >= 0)) throw UsageError("--from must be 0 or later");
    if (o.to_s && !(*o.to_s > o.from_s.value_or(0.0))) throw UsageError("--to must be later than --from");

    // Everything the library would refuse, or show as black only, is refused here first.
    Plan& plan = job.plan;
    plan = CompleteVideoEnds(t, QueryMediaInfo);
    // A section that this output leaves out cannot stop it.
    auto unused = [&](const Problem& p) {
        return (!want_audio && p.field.rfind("audio", 0) == 0) || (!want_video && p.field.rfind("video", 0) == 0);
    };
    plan.problems.erase(std::remove_if(plan.problems.begin(), plan.problems.end(), unused), plan.problems.end());
    if (want_audio && IsEncoded(kind) && plan.audio.channels > kAacMaxChannels) {
        plan.problems.push_back({t.audio->line, "audio.channels",
                                 "AAC takes at most " + std::to_string(kAacMaxChannels) +
                                     " channels, the timeline has " + std::to_string(plan.audio.channels) +
                                     " (a .wav output takes up to 14)"});
    }
    job.audio_tracks = want_audio && UsesAudioTracks(*t.audio);
    job.video_tracks = want_video && UsesVideoTracks(*t.video);
    if (plan.problems.empty() && job.audio_tracks) job.audio_layout = LayOutAudio(t, plan.audio);
    if (plan.problems.empty() && job.video_tracks) job.video_layout = LayOutVideo(t, plan.video);
    for (const TrackLayout* l : {&job.audio_layout, &job.video_layout}) {
        plan.problems.insert(plan.problems.end(), l->problems.begin(), l->problems.end());
    }
    if (!plan.problems.empty()) throw InvalidTimeline(o.timeline.string(), plan.problems);
    return job;
}

// Creates the timelines this output needs and adds their clips (or composes
// the tracks); a clip the library refuses stops the render.
void OpenTimelines(const RenderOptions& o, RenderJob& job, AudioTimeline& audio, VideoTimeline& video) {
    const TimelineFile& t = job.t;
    std::vector<Problem> refused;
    if (job.audio_tracks) {
        audio.tracks = std::make_unique<AudioMixer>(t, job.plan.audio, std::move(job.audio_layout), &refused);
        audio.p = audio.tracks.get();
    } else if (job.want_audio) {
        const AudioOutputFormat format = t.audio->Format();
        audio.p = TLAudioCreate(&format);
        if (!audio.p) throw std::runtime_error("the audio timeline cannot be created");
        for (const AudioClipEntry& c : t.audio->clips) {
            if (TLAddAudioSource(audio.p, ToWide(c.path).c_str(), &c.params) != 1) {
                refused.push_back({c.line, c.field, "the audio timeline refused this clip"});
            }
        }
    }
    if (job.video_tracks) {
        video.tracks = std::make_unique<VideoCompositor>(t, job.plan.video, std::move(job.video_layout), &refused);
        video.p = video.tracks.get();
    } else if (job.want_video) {
        video.p = TLVideoCreate(&t.video->format);
        if (!video.p) throw std::runtime_error("the video timeline cannot be created");
        for (const VideoClipEntry& c : t.video->clips) {
            if (TLAddVideoSource(video.p, ToWide(c.path).c_str(), &c.params) != 1) {
                refused.push_back({c.line, c.field, "the video timeline refused this clip"});
            }
        }
    }
    if (!refused.empty()) throw InvalidTimeline(o.timeline.string(), refused);
}

// The formats and lengths as the timelines report them, and the samples and
// frames of the range to write.
struct RenderRange {
    int32_t rate = 0, channels = 0;
    double fps = 0;
    int32_t width = 0, height = 0;
    double from = 0, to = 0;
    FrameRate frame_rate;
    int64_t audio_first = 0, audio_count = 0;
    int32_t video_first = 0;
    int64_t video_count = 0, video_real = 0;  // video_real: of video_count, those the timeline has
};

RenderRange MeasureRange(const RenderOptions& o, const RenderJob& job, AudioDecoder* audio, VideoDecoder* video) {
    const TimelineFile& t = job.t;
    const OutputKind kind = job.kind;
    RenderRange r;
    int32_t& rate = r.rate;
    int32_t& channels = r.channels;
    double audio_len = 0;
    int64_t audio_total = 0;
    if (audio) {
        const AudioInfo* info = audio->GetInfo();
        rate = info->SampleRate;
        channels = info->Channels;
        audio_len = info->Duration;
        if (rate <= 0 || channels <= 0) throw std::runtime_error("the audio timeline has no rate or channel count");
        audio_total = SampleIndexAt(audio_len, rate, channels);
        // Before the first read, when the clips open their sources.
        QorvDataProcSetAudioFormat(o.resampler == "linear" ? 0 : rate, o.resampler == "linear" ? 0 : channels);
    }
    double& fps = r.fps;
    int32_t n_frames = 0;
    if (video) {
        const VideoInfo* info = video->GetInfo();
        fps = info->FrameRate;
        n_frames = info->TotalFrames;
        r.width = info->Width;
        r.height = info->Height;
        if (!IsUsableRate(fps)) throw std::runtime_error("the video timeline has no frame rate");
    }
    const double video_len = video ? n_frames / fps : 0.0;
    const double length = std::max({audio_len, video_len, t.duration_s});
    const double from = r.from = o.from_s.value_or(0.0);
    if (from >= length && length > 0) {
        throw UsageError("--from " + RateText(from) + " is at or past the end of the timeline (" + Duration(length) +
                         ")");
    }
    const double to = r.to = IsEncoded(kind) ? o.to_s.value_or(length) : std::min(o.to_s.value_or(length), length);
    r.frame_rate = t.video && !t.video->frame_rate.IsFromSource() ? t.video->frame_rate : FrameRateOf(fps);

    // What each stream covers: a WAV or Y4M stops at its own timeline's end;
    // an encoded file pads the shorter stream so that both last as long.
    if (audio) {
        r.audio_first = std::min(SampleIndexAt(from, rate, channels), audio_total);
        // Silence past the audio timeline's end, to the end of the timeline.
        const int64_t end = std::max(audio_total, SampleIndexAt(t.duration_s, rate, channels));
        const int64_t last =
            IsEncoded(kind) ? SampleIndexAt(to, rate, channels) : std::min(SampleIndexAt(to, rate, channels), end);
        r.audio_count = std::max<int64_t>(0, last - r.audio_first);
    }
    if (video) {
        r.video_first = std::min(FrameAt(from, fps), n_frames);
        const int32_t end = std::max(n_frames, FrameAt(t.duration_s, fps));
        const int32_t last = IsEncoded(kind) ? FrameAt(to, fps) : std::min(FrameAt(to, fps), end);
        r.video_count = std::max<int64_t>(0, int64_t{last} - r.video_first);
        r.video_real = std::clamp<int64_t>(int64_t{n_frames} - r.video_first, 0, r.video_count);
    }
    return r;
}

// The output file and the one writer that fills it.
struct Writers {
    OutputFile out;
    std::unique_ptr<WavWriter> wav;
    std::unique_ptr<Y4mWriter> y4m;
    std::unique_ptr<MediaEncoder> encoder;
    explicit Writers(const std::string& output) : out(output) {}
};

void PrepareWriters(const RenderOptions& o, OutputKind kind, const RenderRange& r, bool audio, bool video, Writers& w) {
    if (kind == OutputKind::kWav) {
        w.wav = std::make_unique<WavWriter>(
            w.out.stream(), r.rate, r.channels, r.audio_count,
            o.segment ? WavPieceChunk({r.audio_first / r.channels, r.audio_count / r.channels})
                      : std::vector<uint8_t>{});
    } else if (kind == OutputKind::kY4m) {
        w.y4m = std::make_unique<Y4mWriter>(w.out.stream(), r.width, r.height, r.frame_rate.num, r.frame_rate.den,
                                            o.segment ? Y4mPieceParam({r.video_first, r.video_count}) : "");
    } else {
        w.out.ReleaseStream();
        EncodeSettings s;
        s.container = ContainerOf(kind);
        s.video = video;
        s.width = r.width;
        s.height = r.height;
        s.rate_num = r.frame_rate.num;
        s.rate_den = r.frame_rate.den;
        s.audio = audio;
        s.sample_rate = r.rate;
        s.channels = r.channels;
        s.video_codec = o.video_codec;
        s.threads = o.threads;
        if (o.segment) {
            s.container = "mov";
            s.piece = true;
            const int32_t ch = std::max(1, r.channels);
            s.tags = EncodedPieceTags(video, {r.video_first, r.video_count}, r.frame_rate.num, r.frame_rate.den, audio,
                                      {r.audio_first / ch, r.audio_count / ch});
        }
        w.encoder = std::make_unique<MediaEncoder>(w.out.temp_path(), s);
    }
}

// Pulls the range from the timelines into the writer, hearing clips that
// fail to open as it goes.
void RunLoop(const RenderOptions& o, const TimelineFile& t, const RenderRange& r, AudioDecoder* audio,
             VideoDecoder* video, Writers& w, OpenFailureWatch& watch, Progress& progress, int64_t* skipped) {
    const int32_t rate = r.rate, channels = r.channels;
    const double fps = r.fps;
    AudioPump pump(audio, rate, channels);
    if (audio) pump.Start(r.audio_first, r.from);
    if (video && r.video_first > 0 && r.video_real > 0) video->SeekTime(r.from, 1);

    // Each timeline is pulled on a thread of its own, a few items ahead;
    // the writer takes pictures and samples in the order it always has.
    // The chunks are those the pump hands out, as when one thread did it all.
    // A WAV alone takes larger ones: nothing interleaves with them, and each
    // chunk costs the two threads a hand-over.
    const size_t chunk_frames = w.wav && r.video_count == 0 ? 16 * 1152 : 1152;
    const size_t chunk_samples = static_cast<size_t>(std::max(1, channels)) * chunk_frames;
    const int64_t audio_count = r.audio_count, video_count = r.video_count, video_real = r.video_real;
    int64_t audio_made = 0, video_made = 0;
    Feed<std::vector<int16_t>> audio_feed(16, [&]() -> std::optional<std::vector<int16_t>> {
        if (audio_made >= audio_count) return std::nullopt;
        std::vector<int16_t> chunk(
            static_cast<size_t>(std::min<int64_t>(audio_count - audio_made, static_cast<int64_t>(chunk_samples))));
        size_t got = pump.Next(chunk.data(), chunk.size());
        for (size_t more = got; chunk_frames > 1152 && more > 0 && got < chunk.size(); got += more)
            more = pump.Next(chunk.data() + got, chunk.size() - got);
        chunk.resize(got);
        audio_made += static_cast<int64_t>(chunk.size());
        return chunk;
    });
    Feed<OwnedPicture> video_feed(8, [&]() -> std::optional<OwnedPicture> {
        if (video_made >= video_count) return std::nullopt;
        OwnedPicture picture;
        if (video_made < video_real) {
            const MediaFrame* frame = video->GetFrame();
            if (frame) picture = OwnedPicture::Of(PictureOf(*frame));
            video->Advance(1);
        }
        ++video_made;
        return picture;
    });
    int64_t audio_done = 0, video_done = 0;
    while (audio_done < audio_count || video_done < video_count) {
        ThrowIfInterrupted();
        const double audio_time = channels ? static_cast<double>(audio_done / channels) / rate : 1e300;
        const double video_time = fps > 0 ? video_done / fps : 1e300;
        const bool video_next = video_done < video_count && (audio_done >= audio_count || video_time <= audio_time);
        if (video_next) {
            const OwnedPicture picture = video_feed.Next();
            if (w.y4m) {
                picture.black ? w.y4m->WriteBlack() : w.y4m->Write(picture.view);
            } else {
                picture.black ? w.encoder->WriteBlackVideo() : w.encoder->WriteVideo(picture.view);
            }
            ++video_done;
        } else {
            const std::vector<int16_t> chunk = audio_feed.Next();
            const size_t got = chunk.size();
            if (w.wav) {
                w.wav->Write(chunk.data(), got);
            } else {
                w.encoder->WriteAudio(chunk.data(), static_cast<int64_t>(got) / channels);
            }
            audio_done += static_cast<int64_t>(got);
        }
        if (watch.HasNew()) HearOpenFailures(watch, t, o.skip_failed_clips, skipped);
        progress.Update(std::min(audio_count ? audio_time : 1e300, video_count ? video_time : 1e300));
    }
    ThrowIfInterrupted();
    if (watch.HasNew()) HearOpenFailures(watch, t, o.skip_failed_clips, skipped);
}

// Completes the writer, puts the output in place and says what was written.
int Finish(const RenderOptions& o, const RenderRange& r, bool audio, bool video, Writers& w, Progress& progress,
           int64_t skipped) {
    if (w.wav) w.wav->Finish();
    if (w.y4m) w.y4m->Finish();
    if (w.encoder) w.encoder->Finish();
    w.out.Commit();
    progress.Finish();
    if (skipped > 0) {
        std::fprintf(stderr, "tavlo: warning: %lld clip%s left out of %s\n", static_cast<long long>(skipped),
                     skipped == 1 ? " was" : "s were", o.output == "-" ? "standard output" : o.output.c_str());
    }

    if (!o.quiet) {
        const int32_t rate = r.rate, channels = r.channels;
        const double fps = r.fps;
        std::string what;
        if (audio) {
            what += std::to_string(r.audio_count) + " samples (" + std::to_string(rate) + " Hz " +
                    ChannelsName(channels) + ")";
        }
        if (video) {
            what += (what.empty() ? "" : ", ") + std::to_string(r.video_count) + " frames (" + std::to_string(r.width) +
                    "x" + std::to_string(r.height) + " at " + RateText(fps) + " fps)";
        }
        std::string codecs;
        if (w.encoder) {
            const MediaEncoder& e = *w.encoder;
            codecs = " [" + e.video_codec() + (e.video_codec().empty() || e.audio_codec().empty() ? "" : " + ") +
                     e.audio_codec() + "]";
        }
        const double elapsed = progress.ElapsedSeconds();
        char speed[64] = "";
        if (elapsed > 0.001) std::snprintf(speed, sizeof speed, ", %.1fx real time", (r.to - r.from) / elapsed);
        const double written = std::max(channels ? static_cast<double>(r.audio_count / channels) / rate : 0.0,
                                        fps > 0 ? r.video_count / fps : 0.0);
        std::fprintf(stderr, "tavlo: wrote %s%s: %s, %s, in %.2f s%s\n",
                     o.output == "-" ? "standard output" : o.output.c_str(), codecs.c_str(), Duration(written).c_str(),
                     what.c_str(), elapsed, speed);
    }
    return kExitOk;
}

}  // namespace

int RenderChecked(const RenderOptions& o) {
    RenderJob job = CheckOutput(o);
    // Declared before the timelines: it hears their last lines as they go.
    OpenFailureWatch watch(o.verbose);
    int64_t skipped = 0;
    AudioTimeline audio;
    VideoTimeline video;
    OpenTimelines(o, job, audio, video);
    const RenderRange range = MeasureRange(o, job, audio.p, video.p);
    if (o.jobs > 1 && IsEncoded(job.kind)) {
        EncodedJobsRange e;
        e.container = ContainerOf(job.kind);
        e.video = video.p != nullptr;
        e.audio = audio.p != nullptr;
        if (e.audio) {
            e.audio_first = range.audio_first / range.channels;
            e.audio_count = range.audio_count / range.channels;
        }
        JobsRange jr;
        jr.width = range.width;
        jr.height = range.height;
        jr.channels = range.channels;
        jr.first = e.video ? range.video_first : e.audio_first;
        jr.count = e.video ? range.video_count : e.audio_count;
        jr.rate = e.video ? range.fps : range.rate;
        return RenderInJobs(o, jr, e);
    }
    if (o.jobs > 1 && job.kind == OutputKind::kY4m) {
        return RenderInJobs(o, {false, range.video_first, range.video_count, range.fps, 0, range.width, range.height});
    }
    // Cut on sample frames: any range of the audio timeline renders as that
    // slice of the whole, converted clips included.
    if (o.jobs > 1 && job.kind == OutputKind::kWav && range.channels > 0) {
        return RenderInJobs(o, {true, range.audio_first / range.channels, range.audio_count / range.channels,
                                static_cast<double>(range.rate), range.channels, 0, 0});
    }
    Writers writers(o.output);
    PrepareWriters(o, job.kind, range, audio.p != nullptr, video.p != nullptr, writers);
    Progress progress(stderr, !o.quiet && StderrIsTerminal(), range.to - range.from);
    RunLoop(o, job.t, range, audio.p, video.p, writers, watch, progress, &skipped);
    return Finish(o, range, audio.p != nullptr, video.p != nullptr, writers, progress, skipped);
}

}  // namespace tavlo::cli
