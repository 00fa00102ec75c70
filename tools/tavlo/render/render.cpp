// `tavlo render`: the words of the command around the composition library's
// render. It reads the timeline, lays the output settings over it, refuses
// what cannot be made in the command line's words, opens a composition and
// hands it to compose::RenderFile (or to processes of its own, --jobs),
// with a progress bar and a summary line.
#include "render/render.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "compose/composition.h"
#include "compose/number_text.h"
#include "compose/output_file.h"
#include "compose/output_format.h"
#include "compose/output_safety.h"
#include "compose/plan.h"
#include "compose/render.h"
#include "render/render_jobs.h"
#include "shared/exit_status.h"
#include "ui/problems.h"
#include "ui/progress.h"
#include "ui/terminal_text.h"

namespace tavlo::cli {

using namespace tavlo::compose;

namespace {

// Settles the output kind from the output's name, --format and the timeline. The two failures are
// told apart by whether --format was given, so the message names the text that was not understood.
// An output of "-" must also be a kind that can be written without seeking.
OutputKind KindOf(const RenderOptions& o, const TimelineFile& t) {
    const std::optional<OutputKind> kind = OutputKindFor(o.output, o.format, t);
    if (!kind && o.format.empty()) {
        throw UsageError("cannot tell the output format from \"" + o.output +
                         "\": name it .wav, .y4m, .mp4, .mkv, .mov or .webm, or give --format");
    }
    if (!kind) throw UsageError("unknown --format \"" + o.format + "\": use wav, y4m, mp4, mkv, mov or webm");
    if (o.output == "-" && !Streams(*kind)) {
        throw UsageError(
            "standard output takes wav, y4m, mkv or webm: an MP4 or MOV output needs a file it can seek in");
    }
    return *kind;
}

std::string Duration(double s) { return Seconds(s) + " s"; }

// --size, --frame-rate, --sample-rate and --channels over what the file (or the reader) chose.
void ApplyOutputOptions(const RenderOptions& o, TimelineFile& t) {
    // An option that was not given leaves its field of f as constructed. The size and the rate are
    // parsed here so that a bad value is quoted back with its option's name.
    OutputFormat f;
    if (!o.size.empty()) {
        const auto size = ParsePictureSize(o.size);
        if (!size) {
            throw UsageError("--size takes WxH, each 1 to " + std::to_string(kMaxPictureSidePixels) +
                             " pixels (got \"" + o.size + "\")");
        }
        f.width = size->first;
        f.height = size->second;
    }
    if (!o.frame_rate.empty()) {
        const auto rate = ParseFrameRate(o.frame_rate);
        if (!rate) {
            throw UsageError("--frame-rate takes frames per second above 0 and at most " + RateText(kMaxFrameRate) +
                             ": 25, 29.97 or 30000/1001 (got \"" + o.frame_rate + "\")");
        }
        f.frame_rate = *rate;
    }
    f.sample_rate_hz = o.sample_rate;
    f.channels = o.channels;
    f.loudness_lufs = o.loudness_lufs;
    f.true_peak_dbtp = o.true_peak_dbtp;
    // A refusal of the combined settings becomes a UsageError, like the refusals above, since the
    // values came from the command line.
    try {
        ApplyOutputFormat(f, &t);
    } catch (const InvalidRequest& e) {
        throw UsageError(e.what());
    }
}

// Reads the timeline and refuses, before anything is opened or written,
// every output that cannot be made and everything the library would refuse
// or show as black only.
CompositionCheck CheckOutput(const RenderOptions& o, bool in_pieces, OutputKind* kind_out, CompositionOptions* options) {
    // Every problem of the file in one report: the reader's, the output's,
    // then what the media and the layout show of the clips the reader took.
    std::vector<Problem> problems;
    TimelineFile t;
    try {
        t = LoadForCommand(o.timeline, o.relink).document;
    } catch (const InvalidTimeline& e) {
        // A timeline with problems may still have been read in part. That part is checked further,
        // so that its other problems join the same report; with nothing read there is nothing to
        // check and the error goes on as it is.
        if (!e.AsRead()) throw;
        problems = e.Problems();
        t = *e.AsRead();
    }
    // The options go over the document before the steps below look at it, so the kind, the
    // encoding and the composition are all checked against the output as asked, not as the file
    // has it.
    ApplyOutputOptions(o, t);
    const OutputKind kind = *kind_out = KindOf(o, t);
    CheckOutputTarget(o.output, InputsOf(t));
    // KindOf has refused "-" for these kinds; this catches a path that is itself a pipe.
    if ((kind == OutputKind::kMp4 || kind == OutputKind::kMov) && OutputIsPipe(o.output)) {
        throw UsageError(
            o.output +
            " is a pipe: an MP4 or MOV output needs a file it can seek in (a pipe takes .mkv, .webm, .wav or .y4m)");
    }
    for (const Problem& p : NewProblems(problems, OutputKindProblems(t, kind))) problems.push_back(p);
    *options = CompositionFor(kind, o.resampler == "linear");
    // A gain already measured over the whole mix, as WithMixGain passes it on, is used as given.
    // It counts only when the timeline has audio with a loudness target; otherwise it is ignored.
    if (o.mix_gain_db && t.audio && t.audio->loudness_lufs) {
        LoudnessGain g;
        g.gain_db = *o.mix_gain_db;
        options->mix_gain = g;
    }
    if (o.output == "-" && kind == OutputKind::kY4m && t.HasAudio() && !o.quiet) {
        std::fprintf(stderr, "tavlo: standard output carries the video only; --format mkv gives picture and sound\n");
    }
    // Kinds that are not encoded pass here under any name, as the rule concerns encoded pieces
    // alone.
    if (o.segment && IsEncoded(kind) && kind != OutputKind::kMov) {
        throw UsageError(
            "an encoded piece is a QuickTime file that keeps its audio uncompressed until the join: name it .mov "
            "(tavlo join then writes the .mp4 or .mkv)");
    }
    if (o.segment && (!o.encoding.audio_codec.empty() || !o.encoding.audio_bitrate.empty())) {
        throw UsageError("--audio-codec and --audio-bitrate go to tavlo join: a piece keeps its audio as PCM");
    }
    // The fourth argument is true for a piece as well as for a render that will be cut into
    // pieces, so both are held to the same encoding rules.
    const Encoding encoding = CheckEncoding(o.encoding, kind, t, in_pieces || o.segment || o.jobs > 1, OptionName);
    // Written as a negated comparison so that a NaN is refused too. Without --from, --to must be
    // above 0; --from 3 with --to 3 is refused as an empty range.
    if (o.from_s && !(*o.from_s >= 0)) throw UsageError("--from must be 0 or later");
    if (o.to_s && !(*o.to_s > o.from_s.value_or(0.0))) throw UsageError("--to must be later than --from");
    // Must be set before CheckComposition, which takes these options; the bit depth is known only
    // from the checked encoding.
    options->deep_pictures = encoding.bit_depth > 8;
    // The document moves into the check here, so t must not be used below; callers find it in
    // check.document.
    CompositionCheck check = CheckComposition(std::move(t), *options);
    for (const Problem& p : NewProblems(problems, check.plan.problems)) problems.push_back(p);
    // The UsageErrors above leave the function first, so the problems gathered from the timeline
    // are reported only once the command line itself is accepted.
    if (!problems.empty()) throw InvalidTimeline(o.timeline.string(), problems);
    return check;
}

// "loudness -23.0 LUFS (gain +4.2 dB)", or what the ceiling left of it.
std::string LoudnessSummary(const LoudnessGain& g) {
    char gain[32];
    std::snprintf(gain, sizeof gain, "%+.1f dB", g.gain_db);
    // Without the ceiling in play the reached loudness is given alone; when the gain was limited,
    // the target is named beside it so that the shortfall shows.
    if (!g.limited) return "loudness " + LoudnessText(g.reached_lufs, "LUFS") + " (gain " + gain + ")";
    return "loudness " + LoudnessText(g.reached_lufs, "LUFS") + ", not the " + LoudnessText(g.target_lufs, "LUFS") +
           " asked: the gain (" + gain + ") is held to the true-peak ceiling of " +
           LoudnessText(g.ceiling_dbtp, "dBTP");
}

// Says what was written.
void Summarize(const RenderOptions& o, const RenderRange& r, bool audio, bool video, const RenderSummary& s,
               const Progress& progress, const std::vector<SpeedChange>& speeds,
               const std::optional<LoudnessGain>& loudness) {
    // Stands before the test of quiet on purpose: --quiet drops the summary but not the news that
    // clips are missing from the output.
    if (s.clips_left_out > 0) {
        std::fprintf(stderr, "tavlo: warning: %lld clip%s left out of %s\n", static_cast<long long>(s.clips_left_out),
                     s.clips_left_out == 1 ? " was" : "s were", OutputName(o.output).c_str());
    }
    if (o.quiet) return;
    const int32_t rate = r.rate, channels = r.channels;
    const double fps = r.fps;
    std::string what;
    if (audio) {
        what +=
            std::to_string(r.audio_count) + " samples (" + std::to_string(rate) + " Hz " + ChannelsName(channels) + ")";
    }
    if (video) {
        what += (what.empty() ? "" : ", ") + std::to_string(r.video_count) + " frames (" + std::to_string(r.width) +
                "x" + std::to_string(r.height) + " at " + RateText(fps) + " fps)";
    }
    std::string codecs;
    if (!s.video_codec.empty() || !s.audio_codec.empty()) {
        // The plus sign appears only between two names; a single codec stands alone in the
        // brackets.
        codecs =
            " [" + s.video_codec + (s.video_codec.empty() || s.audio_codec.empty() ? "" : " + ") + s.audio_codec + "]";
    }
    const double elapsed = progress.ElapsedSeconds();
    char speed[64] = "";
    // A range of 60 s made in 20 s reads "3.0x real time". Below a millisecond the ratio would
    // mean nothing, or divide by zero, so speed stays empty.
    if (elapsed > 0.001) std::snprintf(speed, sizeof speed, ", %.1fx real time", (r.to - r.from) / elapsed);
    // audio_count counts the samples of all channels together: 96000 samples in 2 channels at
    // 48000 Hz are 1 s. The longer of sound and picture is the length reported, and a part that is
    // absent counts as 0.
    const double written = std::max(channels ? static_cast<double>(r.audio_count / channels) / rate : 0.0,
                                    fps > 0 ? r.video_count / fps : 0.0);
    // A clip off its source's pace is said each time, so that a speed change never goes unnoticed.
    std::string paces;
    // The first change is set off by a semicolon and later ones by commas, so they read as one
    // list after the speed.
    for (const SpeedChange& c : speeds) paces += (paces.empty() ? "; " : ", ") + SpeedChangeText(c);
    if (loudness) paces += "; " + LoudnessSummary(*loudness);
    std::fprintf(stderr, "tavlo: wrote %s%s: %s, %s, in %.2f s%s%s\n", OutputName(o.output).c_str(), codecs.c_str(),
                 Duration(written).c_str(), what.c_str(), elapsed, speed, paces.c_str());
}

}  // namespace

// Copies the options with the gain of the whole mix fixed in them. CheckOutput turns that number
// back into the composition's gain, so each piece is raised by the same amount instead of by its
// own loudness. The gain is printed here because RenderChecked returns from the jobs path before
// Summarize.
RenderOptions WithMixGain(const RenderOptions& o, const Composition& c) {
    RenderOptions pieces = o;
    if (const std::optional<LoudnessGain>& gain = c.MixGain()) {
        pieces.mix_gain_db = gain->gain_db;
        if (!o.quiet) std::fprintf(stderr, "tavlo: %s\n", LoudnessSummary(*gain).c_str());
    }
    return pieces;
}

// Runs every check, opens the composition and measures the range, without writing any output. The
// result holds what a render in this process or in several needs, including the range in the units
// in which it may be cut.
CheckedRender CheckRender(const RenderOptions& o, bool in_pieces) {
    CheckedRender c;
    CompositionCheck check = CheckOutput(o, in_pieces, &c.kind, &c.options);
    // The speeds and the inputs must be taken before Open, which is handed the check by move.
    c.speeds = SpeedChanges(check.plan);
    c.inputs = InputsOf(check.document);
    c.composition = Composition::Open(std::move(check), c.options);
    const RenderRange& range = c.range = MeasureRange(*c.composition, c.kind, o.from_s, o.to_s);
    // A timeline of length 0 is let through, since there even the default start of 0 would count
    // as past the end.
    if (range.from >= range.length_s && range.length_s > 0) {
        throw UsageError("--from " + RateText(range.from) + " is at or past the end of the timeline (" +
                         Duration(range.length_s) + ")");
    }
    c.audio = c.composition->Audio() != nullptr;
    c.video = c.composition->Video() != nullptr;
    // Cut on frames where there is a picture; on sample frames for WAV or
    // sound alone: any range of the audio timeline renders as that slice of
    // the whole, converted clips included.
    JobsRange& jr = c.pieces;
    jr.width = range.width;
    jr.height = range.height;
    jr.channels = range.channels;
    if (IsEncoded(c.kind)) {
        EncodedJobsRange& e = c.encoded;
        e.container = ContainerOf(c.kind);
        e.video = c.video;
        e.audio = c.audio;
        if (e.audio) {
            // The range counts samples over all channels, while pieces are cut on sample frames:
            // 96000 samples in stereo become 48000.
            e.audio_first = range.audio_first / range.channels;
            e.audio_count = range.audio_count / range.channels;
        }
        // With a picture, first, count and rate are in video frames, otherwise in sample frames.
        // The three must share one unit; the sound's own range stays in e beside them.
        jr.first = e.video ? range.video_first : e.audio_first;
        jr.count = e.video ? range.video_count : e.audio_count;
        jr.rate = e.video ? range.fps : range.rate;
    } else if (c.kind == OutputKind::kY4m) {
        jr.first = range.video_first;
        jr.count = range.video_count;
        jr.rate = range.fps;
    } else if (range.channels > 0) {
        // With neither picture nor channels the fields stay as constructed; RenderChecked cuts
        // into jobs only when the rate is above 0.
        jr.wav = true;
        jr.first = range.audio_first / range.channels;
        jr.count = range.audio_count / range.channels;
        jr.rate = range.rate;
    }
    return c;
}

// Checks first, then renders either in several processes or here through RenderFile. Errors leave
// as exceptions, so kExitOk is returned only after the summary.
int RenderChecked(const RenderOptions& o) {
    CheckedRender c = CheckRender(o);
    // The composition opened for the check supplies the mix gain, so it has to be open before the
    // work is handed to the jobs.
    if (o.jobs > 1 && c.pieces.rate > 0) return RenderInJobs(WithMixGain(o, *c.composition), c.pieces, c.encoded);
    const OutputKind kind = c.kind;
    const RenderRange& range = c.range;
    Composition* composition = c.composition.get();
    const bool audio = c.audio, video = c.video;
    const std::vector<SpeedChange>& speeds = c.speeds;
    RenderRequest request;
    request.output = o.output;
    request.kind = kind;
    request.encoding = o.encoding;
    if (IsEncoded(kind)) request.colour = SourcesColourOf(composition->Document());
    request.threads = o.threads;
    request.segment = o.segment;
    request.skip_failed_clips = o.skip_failed_clips;
    // The bar counts seconds of the chosen range, not of the whole timeline, and is drawn only on
    // a terminal without --quiet. The object is made in either case because Summarize takes the
    // elapsed time from it.
    Progress progress(stderr, !o.quiet && StderrIsTerminal(), range.to - range.from);
    RenderObserver observer;
    observer.progress = [&progress](double done_s) {
        // An interrupt is noticed at each progress call and leaves by exception from within
        // RenderFile, so it takes effect only as often as progress is reported.
        ThrowIfInterrupted();
        progress.Update(done_s);
        return true;
    };
    observer.clip_left_out = [](const std::string& text) {
        // On a terminal the line is first cleared of the progress bar, so the warning does not run
        // into it. It is printed even with --quiet.
        std::fprintf(stderr, "%stavlo: warning: %s; it is left out\n", StderrIsTerminal() ? "\r\x1b[K" : "",
                     TerminalText(text).c_str());
    };
    const RenderSummary summary = RenderFile(*composition, request, range, observer);
    // The bar is finished before the summary is printed, as both write to standard error.
    progress.Finish();
    Summarize(o, range, audio, video, summary, progress, speeds, composition->MixGain());
    return kExitOk;
}

}  // namespace tavlo::cli
