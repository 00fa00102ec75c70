// A whole document rendered as a host asks: the checks, then one
// composition and RenderFile, or pieces on threads joined in order.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "compose/encoded_pieces.h"
#include "compose/errors.h"
#include "compose/output_file.h"
#include "compose/output_safety.h"
#include "compose/piece_plan.h"
#include "compose/pieces.h"
#include "compose/render.h"

extern "C" {
#include <libavutil/cpu.h>
}

namespace tavlo::compose {

namespace fs = std::filesystem;

std::vector<Problem> OutputKindProblems(const TimelineFile& t, OutputKind kind) {
    if (kind == OutputKind::kWav && !t.HasAudio()) {
        return {{t.audio ? t.audio->line : 0, "audio", "a WAV output needs an audio section with clips"}};
    }
    if (kind == OutputKind::kY4m && !t.HasVideo()) {
        return {{t.video ? t.video->line : 0, "video", "a Y4M output needs a video section with clips"}};
    }
    if (IsEncoded(kind) && t.HasVideo() && (t.video->width % 2 || t.video->height % 2)) {
        return {{t.video->line, "video",
                 "the video encoders need an even width and height, got " + std::to_string(t.video->width) + "x" +
                     std::to_string(t.video->height)}};
    }
    return {};
}

CompositionOptions CompositionFor(OutputKind kind, bool linear_resampler) {
    CompositionOptions options;
    options.audio = kind == OutputKind::kWav || IsEncoded(kind);
    options.video = kind == OutputKind::kY4m || IsEncoded(kind);
    options.linear_resampler = linear_resampler;
    if (IsEncoded(kind)) {
        // The channel count comes from the plan, which does not exist yet when the options are
        // built, so the test is handed over as a callback.
        options.check = [](const TimelineFile& doc, const Plan& plan, std::vector<Problem>* problems) {
            if (doc.HasAudio() && plan.audio.channels > kAacMaxChannels) {
                problems->push_back({doc.audio->line, "audio.channels",
                                     "AAC takes at most " + std::to_string(kAacMaxChannels) +
                                         " channels, the timeline has " + std::to_string(plan.audio.channels) +
                                         " (a .wav output takes up to " + std::to_string(kMaxChannels) + ")"});
            }
        };
    }
    return options;
}

// files and tracks run in step: entry i of each belongs to the same clip, so whatever is added to
// one needs its partner in the other.
std::optional<ColourTags> SourcesColourOf(const TimelineFile& t) {
    if (!t.HasVideo()) return std::nullopt;
    std::vector<fs::path> files;
    std::vector<int32_t> tracks;
    for (const VideoClipEntry& c : t.video->clips) {
        files.push_back(c.path);
        tracks.push_back(c.stream.track);
    }
    return SourcesColour(files, tracks);
}

// For WAV and Y4M, encoder settings that were given are gathered into one error; with none given,
// an empty Encoding comes back. For an encoded kind, ResolveEncoding decides against a target
// built from the document alone.
Encoding CheckEncoding(const EncoderSettings& settings, OutputKind kind, const TimelineFile& t, bool pieces,
                       SettingName name) {
    if (!IsEncoded(kind)) {
        const std::vector<std::string> given = GivenSettings(settings, name);
        if (given.empty()) return {};
        std::string list;
        for (const std::string& g : given) list += (list.empty() ? "" : ", ") + g;
        throw InvalidRequest(list + (given.size() == 1 ? " applies" : " apply") +
                             " to encoded output (.mp4, .mkv, .mov, .webm), not " +
                             (kind == OutputKind::kWav ? "WAV" : "Y4M"));
    }
    EncodeTarget target;
    target.container = ContainerOf(kind);
    target.video = t.HasVideo();
    target.audio = t.HasAudio();
    if (t.video) {
        target.width = t.video->width;
        target.height = t.video->height;
        // A rate taken from the source cannot be read from the document, so 25 stands in for this
        // check. PrepareWriters resolves the settings again with the measured rate.
        target.fps = t.video->frame_rate.IsFromSource() ? 25.0 : t.video->frame_rate.Value();
    }
    target.pieces = pieces;
    return ResolveEncoding(settings, target, name);
}

// Piece i runs from b[i] up to b[i + 1]. Quotient and remainder are spread separately, which
// avoids the large product count * i: with first 0, count 10 and n 3, the boundaries are 0, 3, 6
// and 10. n must be at least 1, as 0 would divide by zero.
std::vector<int64_t> JobBoundaries(int64_t first, int64_t count, int32_t n) {
    std::vector<int64_t> b;
    for (int32_t i = 0; i <= n; ++i) b.push_back(first + count / n * i + count % n * i / n);
    return b;
}

namespace {

OutputKind KindFor(const RenderSettings& s, const TimelineFile& t) {
    const std::optional<OutputKind> kind = OutputKindFor(s.output, s.format, t);
    if (!kind) {
        throw InvalidRequest(s.format.empty()
                                 ? "cannot tell the output format from \"" + s.output +
                                       "\": name it .wav, .y4m, .mp4, .mkv, .mov or .webm, or give a format"
                                 : "unknown output format \"" + s.format + "\": use wav, y4m, mp4, mkv, mov or webm");
    }
    if (s.output == "-" && !Streams(*kind)) {
        throw InvalidRequest(
            "standard output takes wav, y4m, mkv or webm: an MP4 or MOV output needs a file it can seek in");
    }
    return *kind;
}

// Returns the encoding the settings ask for.
Encoding CheckSettings(const RenderSettings& s, const TimelineFile& t, OutputKind kind) {
    if (s.output.empty()) throw InvalidRequest("no output was named");
    CheckOutputTarget(s.output, InputsOf(t));
    if ((kind == OutputKind::kMp4 || kind == OutputKind::kMov) && OutputIsPipe(s.output)) {
        throw InvalidRequest(s.output + " is a pipe: an MP4 or MOV output needs a file it can seek in");
    }
    if (s.segment && IsEncoded(kind) && kind != OutputKind::kMov) {
        throw InvalidRequest("an encoded piece is a QuickTime file that keeps its audio uncompressed: name it .mov");
    }
    if (s.segment && (!s.encoding.audio_codec.empty() || !s.encoding.audio_bitrate.empty())) {
        throw InvalidRequest("audio_codec and audio_bitrate go to the join: a piece keeps its audio as PCM");
    }
    // Written as a negated comparison so that NaN, which fails the comparison, is refused too.
    if (s.from_s && !(*s.from_s >= 0)) throw InvalidRequest("the range must start at 0 or later");
    // With no start given, the end is compared with 0. A range from 5 to 5 is refused as empty.
    if (s.to_s && !(*s.to_s > s.from_s.value_or(0.0))) throw InvalidRequest("the range must end after its start");
    if (s.jobs < 1 || s.jobs > 1024) throw InvalidRequest("jobs must be 1 to 1024, got " + std::to_string(s.jobs));
    if (s.threads < 0) throw InvalidRequest("threads must be 0 (one a core) or more");
    return CheckEncoding(s.encoding, kind, t, s.jobs > 1 || s.segment);
}

// One piece of a render on a thread of its own.
struct PieceJob {
    PlannedPiece plan;
    fs::path path;
    int32_t threads = 1;
    // Written by the piece's thread while the joining loop adds up the progress without the mutex,
    // hence atomic.
    std::atomic<double> done_s{0};
    bool finished = false;  // under the render's mutex
    // Set before finished and read after the thread is joined, so it needs no lock.
    std::exception_ptr error;
    std::thread thread;
};

// Pieces render on threads of their own, each opening its own Composition, while the calling
// thread appends finished files in order and is the one that talks to the observer. A piece's
// failure surfaces when its turn to join comes; the others are then stopped and joined before the
// exception leaves.
DocumentRender RenderInJobs(const TimelineFile& document, const RenderSettings& s, OutputKind kind,
                            const CompositionOptions& options, const RenderRange& whole,
                            const RenderObserver& observer) {
    const bool encoded = IsEncoded(kind);
    const bool video = whole.width > 0 && whole.fps > 0;
    const std::optional<ColourTags> colour = encoded ? SourcesColourOf(document) : std::nullopt;
    const bool by_frames = video && kind != OutputKind::kWav;
    // RenderRange counts interleaved samples, while the layout counts samples per channel: 96000
    // stereo samples are 48000 here. The lower bound of 1 keeps the divisions valid when there is
    // no audio.
    const int32_t channels = std::max(1, whole.channels);
    const int64_t first = by_frames ? whole.video_first : whole.audio_first / channels;
    const int64_t count = by_frames ? whole.video_count : whole.audio_count / channels;
    const double rate = by_frames ? whole.fps : whole.rate;
    PieceLayout layout;
    layout.by_frames = by_frames;
    layout.encoded = encoded;
    layout.first = first;
    layout.count = count;
    layout.rate = rate;
    layout.from_s = s.from_s;
    layout.to_s = s.to_s;
    const std::vector<PlannedPiece> plan = PlanPieces(layout, s.jobs);
    const int32_t n = static_cast<int32_t>(plan.size());
    // The cores shared out, so that the pieces' threads do not outnumber them.
    const int32_t cores = std::max(1, s.threads > 0 ? s.threads : av_cpu_count());

    PiecesFolder folder(s.output);
    // Built at full size at once: the threads keep references to the elements, which must not
    // move, and the atomic makes a PieceJob immovable anyway.
    std::vector<PieceJob> jobs(static_cast<size_t>(n));
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> stop{false};
    DocumentRender result;
    result.range = whole;
    result.jobs = n;
    std::atomic<int64_t> left_out{0};
    std::vector<std::string> left_out_texts;

    // An exception leaving a thread's function would end the program, so it is kept in j.error for
    // the calling thread. finished is set on success and failure alike, or the joining loop would
    // wait for ever.
    auto run = [&](PieceJob& j) {
        try {
            std::unique_ptr<Composition> c = Composition::Open(document, options);
            const OutputKind piece_kind = encoded ? OutputKind::kMov : kind;
            const RenderRange r = MeasureRange(*c, piece_kind, j.plan.from_s, j.plan.to_s);
            RenderRequest request;
            request.output = j.path.string();
            request.kind = piece_kind;
            request.encoding = s.encoding;
            request.colour = colour;
            request.threads = j.threads;
            request.segment = true;
            request.skip_failed_clips = s.skip_failed_clips;
            RenderObserver o;
            // Returning false makes RunLoop throw Cancelled, which is how stop ends a piece
            // midway.
            o.progress = [&](double done_s) {
                j.done_s.store(done_s);
                return !stop.load();
            };
            o.clip_left_out = [&](const std::string& text) {
                std::lock_guard<std::mutex> lock(mutex);
                left_out_texts.push_back(text);
            };
            left_out += RenderFile(*c, request, r, o).clips_left_out;
        } catch (...) {
            j.error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex);
        j.finished = true;
        changed.notify_all();
    };
    // Must run before jobs goes out of scope, as destroying a thread that is still joinable ends
    // the program. The joinable test skips pieces already joined and those that never started.
    auto stop_all = [&] {
        stop = true;
        for (PieceJob& j : jobs) {
            if (j.thread.joinable()) j.thread.join();
        }
    };

    try {
        for (int32_t i = 0; i < n; ++i) {
            PieceJob& j = jobs[static_cast<size_t>(i)];
            j.plan = plan[static_cast<size_t>(i)];
            j.path = folder.Path() / ("piece-" + std::to_string(i) + PieceExtension(layout));
            // The remainder goes to the first pieces: 10 cores over 4 pieces give 3, 3, 2 and 2.
            // With 2 cores over 4 pieces, each still gets 1.
            j.threads = std::max(1, cores / n + (i < cores % n ? 1 : 0));
        }
        for (PieceJob& j : jobs) j.thread = std::thread(run, std::ref(j));

        PlannedJoin join(s.output, layout, ContainerOf(kind), video ? whole.video_count : 0,
                         whole.audio_count / channels, s.segment, s.encoding);
        size_t joined = 0;
        size_t told = 0;
        while (joined < jobs.size()) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                // No predicate is needed, because the finished flags are read again below after
                // each wake-up. The 50 ms limit keeps progress and cancelling alive while no piece
                // finishes.
                changed.wait_for(lock, std::chrono::milliseconds(50));
            }
            // Pieces join in order, each as soon as those before it are in.
            for (;;) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (joined >= jobs.size() || !jobs[joined].finished) break;
                }
                PieceJob& j = jobs[joined];
                j.thread.join();
                if (j.error) std::rethrow_exception(j.error);
                join.Append(j.plan, j.path);
                std::error_code ec;
                fs::remove(j.path, ec);
                ++joined;
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                // told remembers how far the observer has got, so a text is passed on once. The
                // lock is held during the call, so a piece with a text to add waits.
                for (; told < left_out_texts.size(); ++told) {
                    if (observer.clip_left_out) observer.clip_left_out(left_out_texts[told]);
                }
            }
            double done = 0;
            // Each piece counts seconds from its own start, so the sum is the progress of the
            // whole: pieces at 4, 3 and 2 s make 9 s.
            for (const PieceJob& j : jobs) done += j.done_s.load();
            if (observer.progress && !observer.progress(done)) throw Cancelled();
        }
        join.Commit();
        if (encoded) {
            const std::string codecs = join.Codecs();
            // "a + b" is cut into "a" and "b". Without a separator, the one name belongs to video
            // if there is any, else to audio.
            const size_t plus = codecs.find(" + ");
            result.summary.video_codec = video ? codecs.substr(0, plus) : "";
            result.summary.audio_codec = plus == std::string::npos ? (video ? "" : codecs) : codecs.substr(plus + 3);
        }
    } catch (...) {
        // The threads use this function's locals by reference, so they have to end before the
        // exception unwinds those locals.
        stop_all();
        throw;
    }
    result.summary.clips_left_out = left_out.load();
    return result;
}

}  // namespace

// The kind is settled first because the checks after it depend on it. The start of the range can
// be tested only once the timeline is open and its length known.
DocumentRender RenderDocument(const TimelineFile& document, const RenderSettings& s, const RenderObserver& observer) {
    const OutputKind kind = KindFor(s, document);
    if (const std::vector<Problem> problems = OutputKindProblems(document, kind); !problems.empty()) {
        throw InvalidTimeline(document.file.string(), problems);
    }
    const Encoding encoding = CheckSettings(s, document, kind);
    CompositionOptions options = CompositionFor(kind, s.linear_resampler);
    options.deep_pictures = encoding.bit_depth > 8;
    std::unique_ptr<Composition> c = Composition::Open(document, options);
    // The pieces take the mix's gain measured here, rather than each measuring the whole mix again.
    options.mix_gain = c->MixGain();
    DocumentRender result;
    result.range = MeasureRange(*c, kind, s.from_s, s.to_s);
    // A timeline of 12 s refuses a start at 12 but takes 11.9. A length of 0 is let through.
    if (result.range.from >= result.range.length_s && result.range.length_s > 0) {
        throw InvalidRequest("the range starts at or past the end of the timeline (" +
                             std::to_string(result.range.length_s) + " s)");
    }
    if (s.jobs > 1) {
        // The range and the mix gain have already been taken from this composition, so it can
        // close before the pieces open their own.
        c.reset();
        return RenderInJobs(document, s, kind, options, result.range, observer);
    }
    RenderRequest request;
    request.output = s.output;
    request.kind = kind;
    request.encoding = s.encoding;
    if (IsEncoded(kind)) request.colour = SourcesColourOf(document);
    request.threads = s.threads;
    request.segment = s.segment;
    request.skip_failed_clips = s.skip_failed_clips;
    result.summary = RenderFile(*c, request, result.range, observer);
    return result;
}

}  // namespace tavlo::compose
