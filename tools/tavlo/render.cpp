// `tavlo render`: drives the audio and the video timeline through the
// public exports, as any host does, and writes WAV, Y4M or an encoded file.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "audio_tracks.h"
#include "base/rounding.h"
#include "commands.h"
#include "encoder.h"
#include "feeds.h"
#include "log_sink.h"
#include "output_file.h"
#include "output_safety.h"
#include "placement/clip_timing.h"
#include "placement/switch_schedule.h"
#include "plan.h"
#include "render_jobs.h"
#include "pieces.h"
#include "progress.h"
#include "qorv_dataprocess.h"
#include "qorv_log.h"
#include "qorv_tavlo.h"
#include "timeline_file.h"
#include "track_layout.h"
#include "video_tracks.h"
#include "wav_writer.h"
#include "y4m_writer.h"

namespace tavlo::cli {

namespace {

// Renders a timeline file to one output and reports the result as an exit code. RunRender wraps
// RenderChecked and turns its exceptions into messages. RenderChecked settles options and plan,
// builds and measures the timelines, and only then opens the output. From there one feed pulls
// samples through AudioPump and another pulls pictures from the video timeline, each on its own
// thread, while the main loop writes them in order of time. The start positions must be set before
// the feeds run, and the output is committed only after its writer has finished.
enum class OutputKind { kWav, kY4m, kMp4, kMkv, kMov };

constexpr int32_t kAacMaxChannels = 8;  // what libavcodec's AAC encoder takes

// Encoded outputs are those that can hold both streams. The render asks this when it decides on
// padding, even picture sizes, splitting into pieces and the use of standard output.
bool IsEncoded(OutputKind k) { return k == OutputKind::kMp4 || k == OutputKind::kMkv || k == OutputKind::kMov; }

// These are FFmpeg's container names, hence matroska for MKV. The empty string is for WAV and Y4M,
// whose writers take no container name.
const char* ContainerOf(OutputKind k) {
    switch (k) {
        case OutputKind::kMp4: return "mp4";
        case OutputKind::kMkv: return "matroska";
        case OutputKind::kMov: return "mov";
        default: return "";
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
    // tolower is defined only for values of unsigned char and EOF, so the parameter type matters:
    // a byte of a UTF-8 name could be negative as a plain char.
    std::transform(f.begin(), f.end(), f.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    OutputKind kind;
    if (f == "wav") kind = OutputKind::kWav;
    else if (f == "y4m") kind = OutputKind::kY4m;
    else if (f == "mp4") kind = OutputKind::kMp4;
    else if (f == "mkv") kind = OutputKind::kMkv;
    else if (f == "mov") kind = OutputKind::kMov;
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
    std::unique_ptr<TrackAudio> tracks;
    AudioTimeline() = default;
    // A copy would hold the same p, and both destructors would then destroy it.
    AudioTimeline(const AudioTimeline&) = delete;
    AudioTimeline& operator=(const AudioTimeline&) = delete;
    // When tracks is set it owns the object that p points at, so p must not go through the export
    // as well; that would destroy it twice.
    ~AudioTimeline() { if (!tracks) TLAudioDestroy(p); }
};
struct VideoTimeline {
    VideoDecoder* p = nullptr;
    std::unique_ptr<TrackVideo> tracks;
    VideoTimeline() = default;
    VideoTimeline(const VideoTimeline&) = delete;
    VideoTimeline& operator=(const VideoTimeline&) = delete;
    // The same ownership rule as for the audio: p is destroyed here only when it came from
    // TLVideoCreate.
    ~VideoTimeline() { if (!tracks) TLVideoDestroy(p); }
};

// Delivers the audio timeline's samples from a given sample on, and silence
// past its end.
class AudioPump {
  public:
    // The pump is built even when there is no audio, with a null timeline. Start and Next must not
    // run then: the caller guards Start, and an audio_count of 0 keeps the feed from calling Next.
    AudioPump(AudioDecoder* timeline, int32_t rate, int32_t channels)
        : timeline_(timeline), rate_(rate), channels_(channels) {}

    // Moves to sample `first` (all channels), the sample of `from_s`.
    void Start(int64_t first, double from_s) {
        // At the very start there is nothing to seek to, and the first Next does the first read.
        if (first <= 0) return;
        // The first read fixes the timeline's length; a seek before it would be undone.
        Take();
        if (timeline_->GetInfo()->CapsFlag == 0) {
            timeline_->Seek(from_s);
            // The block read above belongs to the timeline's beginning, so it is dropped after the
            // seek.
            pending_ = 0;
            // The seek may land a little early, so the pump asks for the position and discards the
            // rest. At 48000 Hz stereo, a position of 1.99 s is sample 191040; a target of 192000
            // leaves 960 to skip. Landing late cannot be repaired by skipping, so it throws.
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
        // A new block is read only when the last one is used up, so a call may return fewer
        // samples than max and the caller has to go by the count. Once the timeline has ended, the
        // whole request is filled with silence.
        if (pending_ == 0 && !ended_) Take();
        if (ended_) {
            std::memset(out, 0, max * sizeof(int16_t));
            return max;
        }
        const size_t n = std::min(max, pending_);
        // offset_ counts samples while data_ points at bytes, hence the multiplication.
        std::memcpy(out, data_ + (offset_ * sizeof(int16_t)), n * sizeof(int16_t));
        offset_ += n;
        pending_ -= n;
        return n;
    }

  private:
    // Replaces the used block with the timeline's next one. A missing frame or one without data
    // sets ended_, which nothing clears again, so Next delivers silence from then on.
    void Take() {
        const MediaFrame* f = timeline_->ReadFrame();
        offset_ = 0;
        pending_ = 0;
        if (!f || f->Audio.DataLength <= 0 || !f->Audio.Data) {
            ended_ = true;
            return;
        }
        data_ = f->Audio.Data;
        // The length arrives in bytes: 4608 bytes are 2304 samples of 16 bits, all channels
        // counted.
        pending_ = static_cast<size_t>(f->Audio.DataLength) / sizeof(int16_t);
    }
    // Skipping is reading into a scratch buffer, at most 4096 samples a turn. It therefore also
    // gets past the timeline's end, where silence counts as skipped samples. A count of zero or
    // less does nothing.
    void Skip(int64_t samples) {
        std::vector<int16_t> scratch(4096);
        while (samples > 0) samples -= static_cast<int64_t>(Next(scratch.data(), static_cast<size_t>(std::min<int64_t>(samples, 4096))));
    }

    AudioDecoder* timeline_;  // borrowed
    int32_t rate_, channels_;
    const uint8_t* data_ = nullptr;  // the timeline's frame buffer, valid until its next ReadFrame
    size_t offset_ = 0;   // samples of the frame already used
    size_t pending_ = 0;  // samples of the frame not yet used
    bool ended_ = false;
};

std::string Duration(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f s", s);
    return buf;
}

std::string ChannelsName(int32_t n) { return n == 1 ? "mono" : n == 2 ? "stereo" : std::to_string(n) + " channels"; }

// Prints three decimals, then strips trailing zeros and a bare point: 30000/1001 gives 29.97 and
// 25 gives 25. The point stops the stripping, so 100.000 becomes 100 and not 1.
std::string RateText(double r) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", r);
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

// --size, --frame-rate, --sample-rate and --channels over what the file (or the reader) chose.
void ApplyOutputOptions(const RenderOptions& o, TimelineFile& t) {
    if (!o.size.empty()) {
        int w = 0, h = 0;
        char x = 0, rest = 0;
        std::istringstream in(o.size);
        // The last extraction must fail, because it looks for anything after the height: 1920x1080
        // passes, 1920x1080p does not. The option is checked even when the timeline has no video
        // section to apply it to.
        if (!(in >> w >> x >> h) || (x != 'x' && x != 'X') || (in >> rest) || w < 1 || h < 1 || w > 16384 || h > 16384) {
            throw UsageError("--size takes WxH, each 1 to 16384 pixels (got \"" + o.size + "\")");
        }
        if (t.video) {
            // The size is kept twice, in the section and in the format that the video timeline is
            // created with, so both change together.
            t.video->width = t.video->format.Width = w;
            t.video->height = t.video->format.Height = h;
        }
    }
    if (!o.frame_rate.empty()) {
        // r keeps its default value when parsing fails, and the IsFromSource test below turns that
        // into the usage error.
        FrameRate r;
        long long num = 0, den = 1;
        char slash = 0, rest = 0;
        std::istringstream in(o.frame_rate);
        // A fraction keeps its two integers as typed, so 30000/1001 reaches the output header
        // exactly. A decimal goes through FrameRateOf instead.
        if (o.frame_rate.find('/') != std::string::npos) {
            if ((in >> num >> slash >> den) && slash == '/' && !(in >> rest) && num > 0 && den > 0) r = FrameRate{num, den};
        } else {
            double fps = 0;
            if ((in >> fps) && !(in >> rest) && std::isfinite(fps) && fps > 0) r = FrameRateOf(fps);
        }
        if (r.IsFromSource() || r.Value() > 200.0) {
            throw UsageError("--frame-rate takes frames per second above 0 and at most 200: 25, 29.97 or 30000/1001 (got \"" +
                             o.frame_rate + "\")");
        }
        if (t.video) {
            t.video->frame_rate = r;
            t.video->format.FrameRate = r.Value();
        }
    }
    // A rate or channel count of 0 or less leaves the file's own choice in place.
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
    // The path alone cannot tell which of several clips failed, so their number is added. When no
    // clip matches the path, the name ends here.
    std::string name = "a clip of " + f.path;
    if (fields.size() > 1) name += " (" + std::to_string(fields.size()) + " " + f.kind + " clips play this file)";
    return name;
}

std::string OpenFailureText(const TimelineFile& t, const ClipOpenFailure& f) {
    std::string text = ClipName(t, f) + " could not be opened: " + f.reason;
    // This relies on the system's own wording for the open-file limit being part of the reason; a
    // reason worded otherwise goes out without the hint.
    if (f.reason.find("Too many open files") != std::string::npos) {
        text += " (more clips play at once than this process may open files; see ulimit -n)";
    }
    return text;
}

// A clip that cannot be opened fails the render, or with --skip-failed-clips
// is named in a warning; `*skipped` counts those left out.
void HearOpenFailures(OpenFailureWatch& watch, const TimelineFile& t, bool skip, int64_t* skipped) {
    for (const ClipOpenFailure& f : watch.TakeNew()) {
        // The first failure ends the render, so others taken in the same batch are not reported.
        if (!skip) throw std::runtime_error(OpenFailureText(t, f));
        // On a terminal the escape sequence returns to the start of the line and clears it, so the
        // warning does not run into the progress display. Elsewhere no control codes are written.
        std::fprintf(stderr, "%stavlo: warning: %s; it is left out\n", StderrIsTerminal() ? "\r\x1b[K" : "",
                     OpenFailureText(t, f).c_str());
        ++*skipped;
    }
}

// Failures leave here as exceptions; the only values returned are kExitOk and the result of
// RenderInJobs.
int RenderChecked(const RenderOptions& o) {
    TimelineFile t = LoadTimeline(o.timeline, o.relink);
    // The options go in before the plan is made, so the plan, the timelines and the output header
    // all see the same overridden values.
    ApplyOutputOptions(o, t);
    const OutputKind kind = KindOf(o, t);
    CheckOutputTarget(o.output, InputsOf(t));
    if ((kind == OutputKind::kMp4 || kind == OutputKind::kMov) && OutputIsPipe(o.output)) {
        throw UsageError(o.output + " is a pipe: an MP4 or MOV output needs a file it can seek in (a pipe takes .mkv, .wav or .y4m)");
    }
    if (kind == OutputKind::kWav && !t.HasAudio()) {
        throw InvalidTimeline(o.timeline.string(), {{t.audio ? t.audio->line : 0, "audio",
                                                     "a WAV output needs an audio section with clips"}});
    }
    if (kind == OutputKind::kY4m && !t.HasVideo()) {
        throw InvalidTimeline(o.timeline.string(), {{t.video ? t.video->line : 0, "video",
                                                     "a Y4M output needs a video section with clips"}});
    }
    // A WAV takes only the sound, a Y4M only the pictures, and an encoded file whatever the
    // timeline has. From here on these two flags, not the file's sections, decide what is built.
    const bool want_audio = t.HasAudio() && (kind == OutputKind::kWav || IsEncoded(kind));
    const bool want_video = t.HasVideo() && (kind == OutputKind::kY4m || IsEncoded(kind));
    if (want_video && IsEncoded(kind) && (t.video->width % 2 || t.video->height % 2)) {
        throw InvalidTimeline(o.timeline.string(),
                              {{t.video->line, "video", "H.264 and MPEG-4 need an even width and height, got " +
                                                            std::to_string(t.video->width) + "x" +
                                                            std::to_string(t.video->height)}});
    }
    if (o.output == "-" && kind == OutputKind::kY4m && t.HasAudio() && !o.quiet) {
        std::fprintf(stderr, "tavlo: standard output carries the video only; --format wav gives the audio\n");
    }
    if ((o.jobs > 1 || o.segment) && IsEncoded(kind)) {
        throw UsageError(std::string(o.segment ? "--segment" : "--jobs") +
                         " takes a wav or y4m output; an encoded file renders in one process");
    }
    // Written as a negated comparison so that NaN is refused too; a test for less than 0 would let
    // it through.
    if (o.from_s && !(*o.from_s >= 0)) throw UsageError("--from must be 0 or later");
    if (o.to_s && !(*o.to_s > o.from_s.value_or(0.0))) throw UsageError("--to must be later than --from");

    // Everything the library would refuse, or show as black only, is refused here first.
    Plan plan = CompleteVideoEnds(t, QueryMediaInfo);
    // A section that this output leaves out cannot stop it.
    auto unused = [&](const Problem& p) {
        // rfind with position 0 can match only at the beginning, so this tests whether the field
        // starts with the section's name.
        return (!want_audio && p.field.rfind("audio", 0) == 0) || (!want_video && p.field.rfind("video", 0) == 0);
    };
    plan.problems.erase(std::remove_if(plan.problems.begin(), plan.problems.end(), unused), plan.problems.end());
    if (want_audio && IsEncoded(kind) && plan.audio.channels > kAacMaxChannels) {
        plan.problems.push_back({t.audio->line, "audio.channels",
                                 "AAC takes at most " + std::to_string(kAacMaxChannels) + " channels, the timeline has " +
                                     std::to_string(plan.audio.channels) + " (a .wav output takes up to 14)"});
    }
    TrackLayout audio_layout, video_layout;
    const bool audio_tracks = want_audio && UsesAudioTracks(*t.audio);
    const bool video_tracks = want_video && UsesVideoTracks(*t.video);
    // Layouts are made only from a plan without problems. Otherwise they stay empty, and the loop
    // below adds nothing to the plan's own list.
    if (plan.problems.empty() && audio_tracks) audio_layout = LayOutAudio(t, plan.audio);
    if (plan.problems.empty() && video_tracks) video_layout = LayOutVideo(t, plan.video);
    for (const TrackLayout* l : {&audio_layout, &video_layout}) {
        plan.problems.insert(plan.problems.end(), l->problems.begin(), l->problems.end());
    }
    if (!plan.problems.empty()) throw InvalidTimeline(o.timeline.string(), plan.problems);

    // Declared before the timelines: it hears their last lines as they go.
    OpenFailureWatch watch(o.verbose);
    int64_t skipped = 0;
    AudioTimeline audio;
    VideoTimeline video;
    // Refusals are collected from both timelines before anything is thrown, so one run names all
    // the refused clips.
    std::vector<Problem> refused;
    if (audio_tracks) {
        // The layout is moved into the tracks and must not be read afterwards. p then points at an
        // object that tracks owns.
        audio.tracks = std::make_unique<TrackAudio>(t, plan.audio, std::move(audio_layout), &refused);
        audio.p = audio.tracks.get();
    } else if (want_audio) {
        const AudioOutputFormat format = t.audio->Format();
        audio.p = TLAudioCreate(&format);
        if (!audio.p) throw std::runtime_error("the audio timeline cannot be created");
        for (const AudioClipEntry& c : t.audio->clips) {
            if (TLAddAudioSource(audio.p, ToWide(c.path).c_str(), &c.params) != 1) {
                refused.push_back({c.line, c.field, "the audio timeline refused this clip"});
            }
        }
    }
    if (video_tracks) {
        video.tracks = std::make_unique<TrackVideo>(t, plan.video, std::move(video_layout), &refused);
        video.p = video.tracks.get();
    } else if (want_video) {
        video.p = TLVideoCreate(&t.video->format);
        if (!video.p) throw std::runtime_error("the video timeline cannot be created");
        for (const VideoClipEntry& c : t.video->clips) {
            if (TLAddVideoSource(video.p, ToWide(c.path).c_str(), &c.params) != 1) {
                refused.push_back({c.line, c.field, "the video timeline refused this clip"});
            }
        }
    }
    if (!refused.empty()) throw InvalidTimeline(o.timeline.string(), refused);

    // Lengths as the timelines report them.
    int32_t rate = 0, channels = 0;
    double audio_len = 0;
    int64_t audio_total = 0;
    if (audio.p) {
        const AudioInfo* info = audio.p->GetInfo();
        rate = info->SampleRate;
        channels = info->Channels;
        audio_len = info->Duration;
        if (rate <= 0 || channels <= 0) throw std::runtime_error("the audio timeline has no rate or channel count");
        // Sample counts from here on include all channels; they are divided by channels wherever a
        // count per channel is needed.
        audio_total = SampleIndexAt(audio_len, rate, channels);
        // Before the first read, when the clips open their sources.
        QorvDataProcSetAudioFormat(o.resampler == "linear" ? 0 : rate, o.resampler == "linear" ? 0 : channels);
    }
    double fps = 0;
    int32_t n_frames = 0;
    int32_t width = 0, height = 0;
    if (video.p) {
        const VideoInfo* info = video.p->GetInfo();
        fps = info->FrameRate;
        n_frames = info->TotalFrames;
        width = info->Width;
        height = info->Height;
        // Past this check fps can be divided by. Without video it stays 0, which is why later code
        // tests fps > 0 first.
        if (!IsUsableRate(fps)) throw std::runtime_error("the video timeline has no frame rate");
    }
    const double video_len = video.p ? n_frames / fps : 0.0;
    // The longest of the three counts, so the duration set in the file can lengthen the render but
    // not shorten it.
    const double length = std::max({audio_len, video_len, t.duration_s});
    const double from = o.from_s.value_or(0.0);
    // An empty timeline has length 0 and would fail this test at its default start of 0, so it is
    // exempt.
    if (from >= length && length > 0) {
        throw UsageError("--from " + RateText(from) + " is at or past the end of the timeline (" + Duration(length) + ")");
    }
    // An encoded file may run past the timeline's end and is padded there, while WAV and Y4M stop.
    // With a length of 10 s, --to 12 ends an MP4 at 12 s and a WAV at 10 s.
    const double to = IsEncoded(kind) ? o.to_s.value_or(length) : std::min(o.to_s.value_or(length), length);
    // The exact fraction from the file or the option is preferred. Only a rate taken from a source
    // is rebuilt from the timeline's double.
    const FrameRate frame_rate = t.video && !t.video->frame_rate.IsFromSource() ? t.video->frame_rate : FrameRateOf(fps);

    // What each stream covers: a WAV or Y4M stops at its own timeline's end;
    // an encoded file pads the shorter stream so that both last as long.
    int64_t audio_first = 0, audio_count = 0;
    if (audio.p) {
        audio_first = std::min(SampleIndexAt(from, rate, channels), audio_total);
        // Silence past the audio timeline's end, to the end of the timeline.
        const int64_t end = std::max(audio_total, SampleIndexAt(t.duration_s, rate, channels));
        const int64_t last = IsEncoded(kind) ? SampleIndexAt(to, rate, channels) : std::min(SampleIndexAt(to, rate, channels), end);
        audio_count = std::max<int64_t>(0, last - audio_first);
    }
    int32_t video_first = 0;
    int64_t video_count = 0, video_real = 0;
    if (video.p) {
        video_first = std::min(FrameAt(from, fps), n_frames);
        const int32_t end = std::max(n_frames, FrameAt(t.duration_s, fps));
        const int32_t last = IsEncoded(kind) ? FrameAt(to, fps) : std::min(FrameAt(to, fps), end);
        video_count = std::max<int64_t>(0, int64_t{last} - video_first);
        // The part of video_count that the timeline itself can deliver; the rest is written as
        // black. With 100 frames, a start at 40 and a count of 80, 60 are real and 20 black.
        video_real = std::clamp<int64_t>(int64_t{n_frames} - video_first, 0, video_count);
    }

    // Audio renders in one process: a piece that starts before or inside a
    // converted clip does not yet match the whole render sample for sample.
    if (o.jobs > 1 && kind == OutputKind::kY4m) return RenderInJobs(o, {false, video_first, video_count, fps, 0, width, height});
    if (o.jobs > 1 && !o.quiet) std::fprintf(stderr, "tavlo: a wav output renders in one process; --jobs splits pictures\n");
    // Made only after all the checks above, so a refused option or timeline never gets as far as
    // the output.
    OutputFile out(o.output);
    std::unique_ptr<WavWriter> wav;
    std::unique_ptr<Y4mWriter> y4m;
    std::unique_ptr<MediaEncoder> encoder;
    if (kind == OutputKind::kWav) {
        // With --segment the header also records where the piece starts and how long it is, in
        // samples per channel here and in frames for Y4M.
        wav = std::make_unique<WavWriter>(out.stream(), rate, channels, audio_count,
                                          o.segment ? WavPieceChunk({audio_first / channels, audio_count / channels})
                                                    : std::vector<uint8_t>{});
    } else if (kind == OutputKind::kY4m) {
        y4m = std::make_unique<Y4mWriter>(out.stream(), width, height, frame_rate.num, frame_rate.den,
                                          o.segment ? Y4mPieceParam({video_first, video_count}) : "");
    } else {
        // The encoder is given the temporary file's path rather than the stream, so the stream is
        // let go before the encoder is made.
        out.ReleaseStream();
        EncodeSettings s;
        s.container = ContainerOf(kind);
        s.video = video.p != nullptr;
        s.width = width;
        s.height = height;
        s.rate_num = frame_rate.num;
        s.rate_den = frame_rate.den;
        s.audio = audio.p != nullptr;
        s.sample_rate = rate;
        s.channels = channels;
        s.video_codec = o.video_codec;
        encoder = std::make_unique<MediaEncoder>(out.temp_path(), s);
    }

    Progress progress(stderr, !o.quiet && StderrIsTerminal(), to - from);
    AudioPump pump(audio.p, rate, channels);
    // Both start positions are set on this thread, before the feeds exist. Once they run, each
    // timeline is read by its feed, and a seek from here would collide with it.
    if (audio.p) pump.Start(audio_first, from);
    // No seek is needed at frame 0, nor when only black is left to write.
    if (video.p && video_first > 0 && video_real > 0) video.p->SeekTime(from, 1);

    // Each timeline is pulled on a thread of its own, a few items ahead;
    // the writer takes pictures and samples in the order it always has.
    // The chunks are those the pump hands out, as when one thread did it all.
    const size_t chunk_samples = static_cast<size_t>(std::max(1, channels)) * 1152;
    // The made counts belong to the feeds' callbacks and the done counts to the loop below, so
    // neither side needs a lock for them. They are declared before the feeds, which refer to them
    // and are destroyed first.
    int64_t audio_made = 0, video_made = 0;
    Feed<std::vector<int16_t>> audio_feed(16, [&]() -> std::optional<std::vector<int16_t>> {
        if (audio_made >= audio_count) return std::nullopt;
        std::vector<int16_t> chunk(static_cast<size_t>(std::min<int64_t>(audio_count - audio_made, static_cast<int64_t>(chunk_samples))));
        // Next may deliver less than asked at the end of a block. The chunk shrinks to what came,
        // and only that is counted, so the total still reaches audio_count exactly.
        chunk.resize(pump.Next(chunk.data(), chunk.size()));
        audio_made += static_cast<int64_t>(chunk.size());
        return chunk;
    });
    Feed<OwnedPicture> video_feed(8, [&]() -> std::optional<OwnedPicture> {
        if (video_made >= video_count) return std::nullopt;
        OwnedPicture picture;
        // Beyond the real frames, or when GetFrame has none, the picture is passed on as
        // constructed and the writer puts black in its place.
        if (video_made < video_real) {
            const MediaFrame* frame = video.p->GetFrame();
            // The picture is taken before Advance, since the frame belongs to the timeline that is
            // about to move on.
            if (frame) picture = OwnedPicture::Of(PictureOf(*frame));
            video.p->Advance(1);
        }
        ++video_made;
        return picture;
    });
    int64_t audio_done = 0, video_done = 0;
    while (audio_done < audio_count || video_done < video_count) {
        ThrowIfInterrupted();
        const double audio_time = channels ? static_cast<double>(audio_done / channels) / rate : 1e300;
        const double video_time = fps > 0 ? video_done / fps : 1e300;
        // The stream that is behind in time goes next, and video wins a tie. At 25 fps and 48000
        // Hz stereo, the first picture moves video to 0.04 s; two full chunks of 2304 samples then
        // bring the audio to 0.048 s, and the second picture follows. Once one stream is complete,
        // the other is written to its end.
        const bool video_next = video_done < video_count && (audio_done >= audio_count || video_time <= audio_time);
        if (video_next) {
            const OwnedPicture picture = video_feed.Next();
            if (y4m) {
                picture.black ? y4m->WriteBlack() : y4m->Write(picture.view);
            } else {
                picture.black ? encoder->WriteBlackVideo() : encoder->WriteVideo(picture.view);
            }
            ++video_done;
        } else {
            const std::vector<int16_t> chunk = audio_feed.Next();
            const size_t got = chunk.size();
            if (wav) {
                wav->Write(chunk.data(), got);
            } else {
                // The encoder counts samples per channel, whereas the WAV writer above takes the
                // count over all channels.
                encoder->WriteAudio(chunk.data(), static_cast<int64_t>(got) / channels);
            }
            audio_done += static_cast<int64_t>(got);
        }
        // Clips open their sources while the render runs, so failures are looked for on each pass
        // rather than once at the start.
        if (watch.HasNew()) HearOpenFailures(watch, t, o.skip_failed_clips, &skipped);
        // Progress follows the stream that is further behind. One with nothing to write counts as
        // 1e300, so the minimum ignores it.
        progress.Update(std::min(audio_count ? audio_time : 1e300, video_count ? video_time : 1e300));
    }
    // Interrupts and open failures that came in during the last pass are handled here, before the
    // output is completed.
    ThrowIfInterrupted();
    if (watch.HasNew()) HearOpenFailures(watch, t, o.skip_failed_clips, &skipped);
    if (wav) wav->Finish();
    if (y4m) y4m->Finish();
    if (encoder) encoder->Finish();
    // Commit follows Finish, so an interrupt or failure before this point does not put a partial
    // file in the place of the output, unless the output is written in place.
    out.Commit();
    progress.Finish();
    if (skipped > 0) {
        std::fprintf(stderr, "tavlo: warning: %lld clip%s left out of %s\n", static_cast<long long>(skipped),
                     skipped == 1 ? " was" : "s were", o.output == "-" ? "standard output" : o.output.c_str());
    }

    if (!o.quiet) {
        std::string what;
        if (audio.p) {
            what += std::to_string(audio_count) + " samples (" + std::to_string(rate) + " Hz " + ChannelsName(channels) + ")";
        }
        if (video.p) {
            what += (what.empty() ? "" : ", ") + std::to_string(video_count) + " frames (" + std::to_string(width) + "x" +
                    std::to_string(height) + " at " + RateText(fps) + " fps)";
        }
        std::string codecs;
        if (encoder) {
            // The plus sign appears only when both codecs have a name, so a file with a single
            // stream shows just that one.
            codecs = " [" + encoder->video_codec() + (encoder->video_codec().empty() || encoder->audio_codec().empty() ? "" : " + ") +
                     encoder->audio_codec() + "]";
        }
        const double elapsed = progress.ElapsedSeconds();
        char speed[64] = "";
        // Rendered time over elapsed time: 10 s done in 2.5 s prints as 4.0x. A run of a
        // millisecond or less prints no speed, as the quotient would mean little.
        if (elapsed > 0.001) std::snprintf(speed, sizeof speed, ", %.1fx real time", (to - from) / elapsed);
        // Taken from the counts written, using the longer of the two streams.
        const double written = std::max(channels ? static_cast<double>(audio_count / channels) / rate : 0.0,
                                        fps > 0 ? video_count / fps : 0.0);
        std::fprintf(stderr, "tavlo: wrote %s%s: %s, %s, in %.2f s%s\n", o.output == "-" ? "standard output" : o.output.c_str(),
                     codecs.c_str(), Duration(written).c_str(), what.c_str(), elapsed, speed);
    }
    return kExitOk;
}

}  // namespace

// Installs the interrupt handlers before any work, because RenderChecked only polls for an
// interrupt between steps. The handlers for particular exceptions come before the one for
// std::exception, which would otherwise catch those derived from it. Invalid timelines and wrong
// options share one exit code; interrupts and other failures have their own.
int RunRender(const RenderOptions& options) {
    InstallInterruptHandlers();
    ShowLibraryLog(options.verbose);
    try {
        return RenderChecked(options);
    } catch (const InvalidTimeline& e) {
        std::fputs(e.Describe().c_str(), stderr);
        std::fputs("tavlo: nothing was rendered\n", stderr);
        return kExitBadInput;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "tavlo render: %s\n", e.what());
        return kExitBadInput;
    } catch (const Interrupted&) {
        // An output written in place has already received data, so the message cannot claim that
        // nothing was written.
        std::fprintf(stderr, "tavlo: interrupted; %s\n",
                     OutputFile::WritesInPlace(options.output) ? "the output stops here"
                                                               : ("nothing was written to " + options.output).c_str());
        return kExitInterrupted;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavlo: render failed: %s\n", e.what());
        return kExitFailed;
    }
}

}  // namespace tavlo::cli
