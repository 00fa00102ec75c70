/*
 * Splits one render over several child processes of this same executable and joins what they
 * write. RenderInJobs gets the cut from LayoutOf and PlanPieces, turns each planned piece into a
 * command line with PieceArguments and starts it with Spawn. It then polls: children are reaped in
 * whatever order they end, but their files are appended strictly by index. The Job records are the
 * state shared by starting, polling and stopping, and an exception from any of these steps goes
 * through StopAll before it leaves.
 */
#include "render/render_jobs.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include "compose/encoded_pieces.h"
#include "compose/output_file.h"
#include "compose/piece_plan.h"
#include "compose/pieces.h"
#include "shared/exit_status.h"
#include "ui/progress.h"
#include "ui/terminal_text.h"

extern "C" {
#include <libavutil/cpu.h>
}

extern char** environ;

namespace tavlo::cli {

using namespace tavlo::compose;

namespace {

namespace fs = std::filesystem;

// Seventeen significant digits bring a double back unchanged when it is parsed, so a cut point or
// a gain is not shifted by its trip through the command line: 0.1 is written as
// 0.10000000000000001.
std::string SecondsText(double s) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", s);
    return buf;
}

pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The pointers borrow the strings of `args`, which must stay alive and unchanged until
    // posix_spawn has returned.
    for (const std::string& s : args) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output may be the joined output: a piece's process keeps off it.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // /proc/self/exe is the running binary itself, so the piece is rendered by this very program
    // whatever PATH or the first argument says. posix_spawn returns its error number instead of
    // setting errno, hence strerror(err) below.
    const int err = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) throw std::runtime_error(std::string("cannot start a render process: ") + std::strerror(err));
    return pid;
}

// One piece and the process that renders it. `pid` is -1 until Spawn succeeds; `done` means the
// process has been reaped, after which its pid may belong to another process and must not be
// signalled or waited for again.
struct Job {
    PlannedPiece plan;
    fs::path piece;
    pid_t pid = -1;
    bool done = false;
    int status = 0;
};

// Stops the processes still running and waits for them.
void StopAll(std::vector<Job>& jobs) {
    // All are signalled before the first wait, so that they shut down side by side. The pid > 0
    // test matters for jobs that were never started: kill(-1) would signal every process this user
    // may signal.
    for (Job& j : jobs) {
        if (j.pid > 0 && !j.done) kill(j.pid, SIGTERM);
    }
    for (Job& j : jobs) {
        if (j.pid > 0 && !j.done) {
            int st = 0;
            waitpid(j.pid, &st, 0);
            j.done = true;
        }
    }
}

}  // namespace

PieceLayout LayoutOf(const RenderOptions& o, const JobsRange& r, const EncodedJobsRange& e) {
    PieceLayout layout;
    layout.encoded = !e.container.empty();
    // Encoded output is cut by frames if it has video, else by sample frames; `wav` decides only
    // when nothing is encoded.
    layout.by_frames = layout.encoded ? e.video : !r.wav;
    layout.first = r.first;
    layout.count = r.count;
    layout.rate = r.rate;
    layout.from_s = o.from_s;
    layout.to_s = o.to_s;
    return layout;
}

// Empty, zero or unset options give no flag, so the child falls back to its own defaults for them.
// A new option that changes pictures or samples has to be added here too, or the pieces would
// differ from the whole. The job count is left out on purpose of the split: a piece renders with
// the default of one job.
std::vector<std::string> PieceArguments(const RenderOptions& o, const PieceLayout& layout, const PlannedPiece& p,
                                        const fs::path& piece, int32_t threads) {
    std::vector<std::string> a{"render",      o.timeline.string(),
                               "-o",          piece.string(),
                               "--format",    layout.encoded ? "mov" : layout.by_frames ? "y4m" : "wav",
                               "--segment",   "-q",
                               "--resampler", o.resampler};
    if (threads > 0) a.insert(a.end(), {"--threads", std::to_string(threads)});
    if (p.from_s) a.insert(a.end(), {"--from", SecondsText(*p.from_s)});
    if (p.to_s) a.insert(a.end(), {"--to", SecondsText(*p.to_s)});
    // The pieces' video as the whole's; their audio stays PCM until the join.
    const EncoderSettings& e = o.encoding;
    if (!e.preset_name.empty()) a.insert(a.end(), {"--preset-name", e.preset_name});
    if (!e.video_codec.empty()) a.insert(a.end(), {"--video-codec", e.video_codec});
    // Tested for presence, not value: a crf of 0 is still passed on, whereas 0 for the sample rate
    // or channels below means unset.
    if (e.crf) a.insert(a.end(), {"--crf", std::to_string(*e.crf)});
    if (!e.bitrate.empty()) a.insert(a.end(), {"--bitrate", e.bitrate});
    if (!e.preset.empty()) a.insert(a.end(), {"--preset", e.preset});
    if (e.keyframe_interval_frames)
        a.insert(a.end(), {"--keyframe-interval", std::to_string(*e.keyframe_interval_frames)});
    if (!e.pixel_format.empty()) a.insert(a.end(), {"--pixel-format", e.pixel_format});
    if (!o.size.empty()) a.insert(a.end(), {"--size", o.size});
    if (!o.frame_rate.empty()) a.insert(a.end(), {"--frame-rate", o.frame_rate});
    if (o.sample_rate > 0) a.insert(a.end(), {"--sample-rate", std::to_string(o.sample_rate)});
    if (o.channels > 0) a.insert(a.end(), {"--channels", std::to_string(o.channels)});
    for (const fs::path& root : o.relink.roots) a.insert(a.end(), {"--media-root", root.string()});
    for (const auto& [from_path, to_path] : o.relink.maps)
        a.insert(a.end(), {"--media-map", from_path + "=" + to_path});
    if (o.loudness_lufs) a.insert(a.end(), {"--loudness", SecondsText(*o.loudness_lufs)});
    if (o.true_peak_dbtp) a.insert(a.end(), {"--true-peak", SecondsText(*o.true_peak_dbtp)});
    if (o.mix_gain_db) a.insert(a.end(), {"--mix-gain-db", SecondsText(*o.mix_gain_db)});
    if (o.skip_failed_clips) a.push_back("--skip-failed-clips");
    if (o.verbose) a.push_back("-v");
    return a;
}

// `r.rate` must not be 0, the mark of a range that cannot be cut, because the progress and the
// summary divide by it. The process count `n` is the size of the plan, not options.jobs.
int RenderInJobs(const RenderOptions& o, const JobsRange& r, const EncodedJobsRange& e) {
    const PieceLayout layout = LayoutOf(o, r, e);
    const std::vector<PlannedPiece> plan = PlanPieces(layout, o.jobs);
    const int32_t n = static_cast<int32_t>(plan.size());
    // Declared outside the try block, so it is destroyed only after the catch block has run
    // StopAll on the children writing into it.
    PiecesFolder folder(o.output);
    std::vector<Job> jobs(plan.size());
    Progress progress(stderr, !o.quiet && StderrIsTerminal(), static_cast<double>(r.count) / r.rate);
    const bool encoded = layout.encoded;
    // The cores shared out, so that the processes' threads do not outnumber them.
    const int32_t cores = std::max(1, o.threads > 0 ? o.threads : av_cpu_count());
    // Bytes of one frame in an unencoded piece, used to estimate progress from file sizes. Stereo
    // WAV takes 4; Y4M takes 6 for its "FRAME" line, the luma plane and two chroma planes halved
    // both ways and rounded up, so 1920x1080 gives 6 + 2073600 + 1036800 = 3110406.
    const uint64_t unit =
        r.wav ? 2u * static_cast<uint64_t>(r.channels)
              : 6u + static_cast<uint64_t>(r.width) * static_cast<uint64_t>(r.height) +
                    2u * static_cast<uint64_t>((r.width + 1) / 2) * static_cast<uint64_t>((r.height + 1) / 2);
    std::string encoded_codecs;
    try {
        for (int32_t i = 0; i < n; ++i) {
            Job& j = jobs[static_cast<size_t>(i)];
            j.plan = plan[static_cast<size_t>(i)];
            j.piece = folder.Path() / ("piece-" + std::to_string(i) + PieceExtension(layout));
            // The remainder goes to the first pieces: 10 cores over 4 pieces give 3, 3, 2 and 2.
            // With more pieces than cores each still gets one thread, since 0 would leave the
            // choice to the child.
            const int32_t threads = std::max(1, cores / n + (i < cores % n ? 1 : 0));
            std::vector<std::string> args = PieceArguments(o, layout, j.plan, j.piece, threads);
            args.insert(args.begin(), "tavlo");
            j.pid = Spawn(args);
        }
        // Created inside the try block, so that an exception while it is set up also stops the
        // children already running.
        PlannedJoin join(o.output, layout, e.container, e.video ? r.count : 0, e.audio_count, o.segment, o.encoding);
        size_t joined = 0;
        int64_t joined_units = 0;
        while (joined < jobs.size()) {
            ThrowIfInterrupted();
            bool moved = false;
            for (Job& j : jobs) {
                if (j.done) continue;
                // WNOHANG returns 0 for a child still running, so one slow piece does not hold up
                // the check on the others.
                const pid_t got = waitpid(j.pid, &j.status, WNOHANG);
                if (got == j.pid) {
                    j.done = true;
                    moved = true;
                    // One failed piece fails the whole render, as the join would have a gap.
                    if (!WIFEXITED(j.status) || WEXITSTATUS(j.status) != 0) {
                        const std::string how = WIFEXITED(j.status)
                                                    ? "ended with status " + std::to_string(WEXITSTATUS(j.status))
                                                    : "was killed by signal " + std::to_string(WTERMSIG(j.status));
                        throw std::runtime_error("the process rendering " + PieceRangeText(layout, j.plan) + " " + how);
                    }
                }
            }
            // Pieces join in order, each as soon as those before it are in.
            while (joined < jobs.size() && jobs[joined].done) {
                Job& j = jobs[joined];
                join.Append(j.plan, j.piece);
                std::error_code ec;
                // Deleted once appended, to keep disk use down; the error code overload keeps a
                // failed deletion from ending the render.
                fs::remove(j.piece, ec);
                joined_units += j.plan.to - j.plan.from;
                ++joined;
                moved = true;
            }
            if (!o.quiet) {
                int64_t made = joined_units;
                // Adds what the unjoined files hold so far. Encoded sizes say nothing about
                // frames, so there the bar moves only when a piece is joined. A file not yet
                // created sets `ec` and counts for nothing.
                for (size_t i = joined; i < jobs.size() && !encoded; ++i) {
                    std::error_code ec;
                    const uint64_t bytes = fs::file_size(jobs[i].piece, ec);
                    if (!ec) made += static_cast<int64_t>(bytes / unit);
                }
                // File headers are counted in the sizes too, so the estimate is held to the real
                // total.
                progress.Update(static_cast<double>(std::min(made, r.count)) / r.rate);
            }
            // Sleeps only after a pass in which no child ended and no piece was joined.
            if (!moved) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        join.Commit();
        encoded_codecs = join.Codecs();
    } catch (...) {
        StopAll(jobs);
        throw;
    }
    progress.Finish();
    if (!o.quiet) {
        std::string frames =
            std::to_string(r.count) + " frames (" + std::to_string(r.width) + "x" + std::to_string(r.height) + ")";
        if (encoded) {
            frames = (e.video ? frames : "") + (e.video && e.audio ? ", " : "") +
                     (e.audio ? std::to_string(e.audio_count) + " sample frames" : "") + " [" + encoded_codecs + "]";
        }
        // WAV samples are counted over all channels: 48000 stereo sample frames are reported as
        // 96000 samples.
        const std::string what = !encoded && r.wav ? std::to_string(r.count * r.channels) + " samples (" +
                                                         std::to_string(static_cast<int64_t>(r.rate)) + " Hz, " +
                                                         std::to_string(r.channels) + " channels)"
                                                   : frames;
        // Speed is media time over wall time, so 10 s made in 2.5 s is 4.0x; a time of a
        // millisecond or less shows 0.0 rather than a meaningless quotient.
        const double elapsed = progress.ElapsedSeconds();
        const double media = static_cast<double>(r.count) / r.rate;
        std::fprintf(stderr, "tavlo: wrote %s: %.3f s, %s, in %d processes, in %.2f s, %.1fx real time\n",
                     OutputName(o.output).c_str(), media, what.c_str(), n, elapsed,
                     elapsed > 0.001 ? media / elapsed : 0.0);
    }
    return kExitOk;
}

}  // namespace tavlo::cli
