/*
 * Turns the words of a `tavlo render` command line into render options, and the way the render
 * ends into a message and an exit status. The constructor ties each option to a member that
 * parsing writes to. Values for which "not given" differs from any number are parsed into plain
 * members, and Complete copies over those that were given, so it has to run after parsing and
 * before the render. RunRender sets up interrupts, the log and the thread count, then hands over
 * to the local or the Slurm render and catches what either throws.
 */
#include "commands/render_command.h"

#include <cstdio>
#include <exception>

#include "cluster/slurm_render.h"
#include "commands/command_line.h"
#include "compose/output_file.h"
#include "compose/timeline_file.h"
#include "render/render.h"
#include "shared/exit_status.h"
#include "ui/log_display.h"
#include "ui/problems.h"
#include "ui/terminal_text.h"

extern "C" {
#include <libavutil/cpu.h>
}

namespace tavlo::cli {

using namespace tavlo::compose;

namespace {

// The encoder's options (compose/encoding.h checks their combinations once
// the output is known).
void AddEncodingOptions(CLI::App* r, EncoderSettings& e) {
    // IsMember refuses an unlisted word while parsing, before any timeline is read; it judges this
    // word alone, not how it goes with other options.
    r->add_option("--preset-name", e.preset_name,
                  "web, archive or edit: a named set of the options below, which override what it sets")
        ->check(CLI::IsMember({"web", "archive", "edit"}));
    r->add_option("--video-codec", e.video_codec,
                  "h264, hevc, prores, vp9, av1 or mpeg4 (default: H.264 where libavcodec has it; VP9 in .webm)")
        ->check(CLI::IsMember({"h264", "hevc", "prores", "vp9", "av1", "mpeg4"}));
    // The upper limit depends on the codec, so no range is set here: 60 is a quality for VP9 but
    // lies past the 51 of H.264.
    r->add_option("--crf", e.crf, "Constant quality: 0 (best) to 51 (H.264, HEVC) or 63 (VP9, AV1)")->type_name("N");
    r->add_option("--bitrate", e.bitrate, "Video bit rate instead of a quality: 5M, 800k")->type_name("RATE");
    // Left unchecked at this point for the same reason: "veryslow" suits H.264, a number VP9 and
    // "hq" ProRes.
    r->add_option("--preset", e.preset,
                  "The encoder's speed preset: ultrafast ... veryslow (H.264, HEVC), 0-8 (VP9), 0-13 (AV1), or the "
                  "ProRes profile (proxy, lt, standard, hq, 4444, 4444xq)");
    r->add_option("--keyframe-interval", e.keyframe_interval_frames, "Frames between key frames (default: 2 s)")
        ->check(CLI::Range(1, 100000))
        ->type_name("FRAMES");
    r->add_option("--pixel-format", e.pixel_format,
                  "yuv420p (default), yuv420p10le, yuv422p, yuv422p10le, yuv444p or yuv444p10le, as the codec takes")
        ->check(CLI::IsMember({"yuv420p", "yuv420p10le", "yuv422p", "yuv422p10le", "yuv444p", "yuv444p10le"}));
    r->add_option("--audio-codec", e.audio_codec, "aac, opus, flac or pcm (default: AAC; Opus in .webm)")
        ->check(CLI::IsMember({"aac", "opus", "flac", "pcm"}));
    r->add_option("--audio-bitrate", e.audio_bitrate, "Audio bit rate: 192k (AAC, Opus)")->type_name("RATE");
}

}  // namespace

RenderCommand::RenderCommand(CLI::App& app)
    : command_(app.add_subcommand("render", "Render a timeline file to .wav, .y4m, .mp4, .mkv, .mov or .webm")) {
    CLI::App* r = command_;
    // A reference, not a copy: CLI11 writes the parsed values through it into `options_`.
    RenderOptions& render = options_;
    r->add_option("timeline", render.timeline, "The timeline file (JSON, or OpenTimelineIO .otio)")->required();
    r->add_option("-o,--output", render.output, "The output file, or - for standard output (Matroska, Y4M or WAV)")
        ->required();
    r->add_option("--format", render.format, "wav, y4m, mp4, mkv, mov or webm (default: from the output's extension)");
    AddEncodingOptions(r, render.encoding);
    r->add_option("--resampler", render.resampler,
                  "band-limited (default): the platform resamples and remixes each source to the timeline's format; "
                  "linear: the timeline's own converter does")
        ->check(CLI::IsMember({"band-limited", "linear"}));
    // The option's handle is kept because the number alone cannot tell: `--from 0` and no `--from`
    // can both leave 0 in `from_`, but only the first has a count.
    from_option_ = r->add_option("--from", from_, "Start of the range to render, in seconds");
    to_option_ = r->add_option("--to", to_, "End of the range to render, in seconds");
    // The mapping words are only collected in `maps_` here; Complete applies them to
    // `render.relink`.
    AddRelinkOptions(r, render.relink, maps_);
    r->add_option("--size", render.size, "The output picture size, WxH (default: the timeline's)");
    r->add_option("--frame-rate", render.frame_rate,
                  "The output frame rate: 25, 29.97 or 30000/1001 (default: the timeline's)");
    // CLI11 checks the words given, not the field's initial value, so a default outside this range
    // is not refused.
    r->add_option("--sample-rate", render.sample_rate, "The output sample rate in Hz (default: the timeline's)")
        ->check(CLI::Range(kMinSampleRate_hz, kMaxSampleRate_hz));
    r->add_option("--channels", render.channels, "The output channel count (default: the timeline's)")
        ->check(CLI::Range(1, kMaxChannels));
    r->add_flag("-q,--quiet", render.quiet, "No progress bar and no summary");
    r->add_flag("-v,--verbose", render.verbose, "Show the library's log lines");
    r->add_flag("--skip-failed-clips", render.skip_failed_clips,
                "Leave out, with a warning naming it, a clip that cannot be opened while rendering (default: the "
                "render fails)");
    r->add_option("--jobs", render.jobs, "Render N pieces of the range at once in N processes and join them")
        ->check(CLI::Range(1, 256))
        ->type_name("N");
    r->add_flag("--segment", render.segment,
                "Write a piece for tavlo join: a wav, y4m or mov file that also names the range it holds");
    // Range refuses 0 and negative numbers on the command line, which leaves them free to mean
    // "not given" in RunRender.
    r->add_option("--threads", render.threads,
                  "Threads for decoding, scaling and encoding (default: one a core); --jobs shares the cores out "
                  "among its processes")
        ->check(CLI::Range(1, 1024))
        ->type_name("N");
    AddSlurmOptions(r, slurm_);
    // Like the range's ends, the loudness and the true peak go through plain members and their
    // options' counts, so that the timeline's own values can hold when neither is given.
    loudness_option_ = r->add_option("--loudness", loudness_,
                                     "Bring the whole mix to this integrated loudness (EBU R128), -70 to 0 LUFS: "
                                     "measured first, then one gain")
                           ->check(CLI::Range(kMinLoudness_lufs, kMaxLoudness_lufs))
                           ->type_name("LUFS");
    true_peak_option_ = r->add_option("--true-peak", true_peak_,
                                      "The true peak the loudness gain may not pass, -30 to 0 dBTP (default: the "
                                      "timeline's, else -1)")
                            ->check(CLI::Range(kMinTruePeak_dbtp, kMaxTruePeak_dbtp))
                            ->type_name("DBTP");
    // What a --jobs piece is handed by the render that measured the mix.
    mix_gain_option_ = r->add_option("--mix-gain-db", mix_gain_db_)->group("");
}

// Must have returned true before the options are used. A failed media map returns at once, before
// any of the values below is copied.
bool RenderCommand::Complete() {
    if (!ApplyMediaMaps(maps_, options_.relink)) return false;
    // An option that was not given leaves its field in `options_` as it was, instead of
    // overwriting it with the plain member's number.
    if (from_option_->count()) options_.from_s = from_;
    if (to_option_->count()) options_.to_s = to_;
    if (loudness_option_->count()) options_.loudness_lufs = loudness_;
    if (true_peak_option_->count()) options_.true_peak_dbtp = true_peak_;
    // This option sits in CLI11's empty group, which keeps it out of the help text, but it is
    // parsed and copied like the others.
    if (mix_gain_option_->count()) options_.mix_gain_db = mix_gain_db_;
    return true;
}

// The set-up comes before the render because the forced core count holds for the whole process and
// is read when threads are chosen. The handlers below go from the particular to the general:
// std::exception placed first would take the exceptions derived from it and report them all as a
// failed render.
int RunRender(const RenderOptions& options, const SlurmOptions& slurm) {
    InstallInterruptHandlers();
    ShowLibraryLog(options.verbose);
    // FFmpeg's count of cores is what the platform's automatic decoder and
    // scaler threads follow; the encoder is told the same number.
    if (options.threads > 0) av_cpu_force_count(options.threads);
    try {
        return slurm.enabled ? RenderOnSlurm(options, slurm) : RenderChecked(options);
    } catch (const InvalidTimeline& e) {
        // A timeline's problems are shown as a list, and the line after it says that no output
        // came of it.
        ShowProblems(e);
        std::fputs("tavlo: nothing was rendered\n", stderr);
        return kExitBadInput;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "tavlo render: %s\n", TerminalText(e.what()).c_str());
        return kExitBadInput;
    } catch (const Interrupted&) {
        // An output written in place may already hold part of the render, so only the other kind
        // is said to be unwritten. The joined string is a temporary that lives until fprintf
        // returns, which keeps its c_str() valid for the call.
        std::fprintf(stderr, "tavlo: interrupted; %s\n",
                     OutputFile::WritesInPlace(options.output)
                         ? "the output stops here"
                         : ("nothing was written to " + TerminalText(options.output)).c_str());
        return kExitInterrupted;
    } catch (const std::exception& e) {
        // The message can carry file names and reasons from outside, so it goes through
        // TerminalText before it reaches the terminal.
        std::fprintf(stderr, "tavlo: render failed: %s\n", TerminalText(e.what()).c_str());
        return kExitFailed;
    }
}

}  // namespace tavlo::cli
