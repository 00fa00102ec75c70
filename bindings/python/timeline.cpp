/*
 * Presents a compose session to Python: arguments are turned into plain C++ values, the session
 * does its work, and the results go back as numpy arrays, dicts and lists. Python objects are made
 * and read under the GIL, while the session opens, decodes and renders without it. Session calls
 * go through one mutex, except a render, which keeps its own reference to the session. Picture
 * bytes travel in a loop: a spare buffer is taken, filled by the session, lent to numpy arrays,
 * and given back when the last of them is freed. Closing empties the session slot shared with the
 * frame iterators, so they stop working too.
 */
#include "timeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "compose/errors.h"
#include "compose/output_file.h"
#include "compose/plan_json.h"
#include "compose/render.h"
#include "errors.h"

namespace py = pybind11;

namespace tavlo::python {

using compose::InvalidRequest;
using compose::PixelFormat;
using compose::Session;

namespace {

constexpr const char* kClosed = "the timeline is closed";

// A path argument (str, bytes or os.PathLike) as the file system's bytes;
// os.fsencode raises TypeError for anything else.
std::string PathBytes(py::handle value) {
    return py::module_::import("os").attr("fsencode")(value).cast<std::string>();
}

// Both callers need this test because a str or bytes is itself iterable: without it "/media" would
// be read as a list of one-character paths.
bool IsPathLike(py::handle value) {
    return py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value) || py::hasattr(value, "__fspath__");
}

// None gives an empty list and a single path a list of one. The test for a path has to come before
// the test for an iterable.
std::vector<std::filesystem::path> MediaRoots(py::handle roots) {
    std::vector<std::filesystem::path> out;
    if (roots.is_none()) return out;
    if (IsPathLike(roots)) return {PathBytes(roots)};
    if (!py::isinstance<py::iterable>(roots)) {
        throw py::type_error("media_root takes a path or a list of paths, not " +
                             py::str(py::type::handle_of(roots).attr("__name__")).cast<std::string>());
    }
    for (py::handle root : roots) out.emplace_back(PathBytes(root));
    return out;
}

std::vector<std::pair<std::string, std::string>> MediaMaps(py::handle maps) {
    std::vector<std::pair<std::string, std::string>> out;
    if (maps.is_none()) return out;
    // A mapping is read through its items(), so a dict and a list of pairs go through the same
    // loop below.
    const py::object pairs =
        py::hasattr(maps, "items") ? maps.attr("items")() : py::reinterpret_borrow<py::object>(maps);
    if (IsPathLike(maps) || !py::isinstance<py::iterable>(pairs)) {
        throw py::type_error("media_map takes a dict FROM -> TO (or a list of (FROM, TO) pairs)");
    }
    for (py::handle pair : pairs) {
        // The conversion accepts a list or other sequence of two as well as a tuple, and the size
        // is checked before either element is read.
        const py::tuple t = py::tuple(py::reinterpret_borrow<py::object>(pair));
        if (t.size() != 2) throw py::type_error("media_map takes pairs (FROM, TO)");
        out.emplace_back(PathBytes(t[0]), PathBytes(t[1]));
    }
    return out;
}

// Picture buffers of arrays that have gone, for the next pictures: a new
// buffer costs a memset and the page faults of 3 to 6 MB at 1080p, more than
// the module's other work for a picture (35 us of 115 us for a 1080p still
// in YUV). Emptied when a timeline closes. Used under the GIL; leaked, so
// that arrays freed late in the interpreter's exit still find it.
class PictureBuffers {
  public:
    static PictureBuffers& Get() {
        static PictureBuffers* buffers = new PictureBuffers();
        return *buffers;
    }
    // A reused buffer comes back with its old size and old bytes, so whoever takes it must have
    // the session write the picture before using it. With none spare the result is an empty
    // vector, which is just as valid a start.
    std::vector<uint8_t> Take() {
        if (free_.empty()) return {};
        std::vector<uint8_t> b = std::move(free_.back());
        free_.pop_back();
        return b;
    }
    // With kKeptBuffers already held, `b` is not moved from, and its memory goes when the caller's
    // vector is destroyed.
    void Give(std::vector<uint8_t>&& b) {
        if (free_.size() < kKeptBuffers) free_.push_back(std::move(b));
    }
    void Clear() { free_.clear(); }

  private:
    static constexpr size_t kKeptBuffers = 2;
    std::vector<std::vector<uint8_t>> free_;
};

// `bytes` (a picture as the session wrote it) as arrays that own it.
py::object PictureArrays(std::vector<uint8_t>&& bytes, PixelFormat format, int32_t width, int32_t height) {
    auto owned = std::make_unique<std::vector<uint8_t>>(std::move(bytes));
    uint8_t* data = owned->data();
    const py::capsule base(owned.get(), [](void* p) {
        std::unique_ptr<std::vector<uint8_t>> gone(static_cast<std::vector<uint8_t>*>(p));
        PictureBuffers::Get().Give(std::move(*gone));
    });
    // Released only once the capsule exists: if making the capsule throws, the unique_ptr still
    // frees the vector, and from here on the capsule alone does.
    owned.release();
    const py::ssize_t w = width, h = height;
    if (format == PixelFormat::kRgb24) return py::array_t<uint8_t>({h, w, py::ssize_t{3}}, data, base);
    // Chroma planes round up for odd sizes. A 5x3 picture has 3x2 chroma planes: 15 bytes of luma,
    // the second plane at offset 15, the third at 21, and 27 bytes in all.
    const py::ssize_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    return py::make_tuple(py::array_t<uint8_t>({h, w}, data, base), py::array_t<uint8_t>({ch, cw}, data + w * h, base),
                          py::array_t<uint8_t>({ch, cw}, data + w * h + cw * ch, base));
}

// The media seconds a render of `s` covers, as MeasureRange counts them,
// for the callback's second argument; 0 for settings the render refuses.
double RenderSeconds(Session& session, const compose::RenderSettings& s) {
    std::string name = s.format;
    // The format falls back to the file extension without its dot, so "out.wav" gives "wav". An
    // output with no name to go by, or one written in place, falls through to y4m or wav,
    // depending on whether the document has video.
    if (name.empty() && s.output != "-") {
        name = std::filesystem::path(s.output).extension().string();
        if (!name.empty()) name.erase(0, 1);
    }
    if (name.empty() && (s.output == "-" || compose::OutputFile::WritesInPlace(s.output))) {
        name = session.Document().HasVideo() ? "y4m" : "wav";
    }
    const std::optional<compose::OutputKind> kind = compose::OutputKindNamed(name);
    if (!kind) return 0;
    const compose::TimelineFile& doc = session.Document();
    const compose::Plan& plan = session.ClipPlan();
    const bool encoded = compose::IsEncoded(*kind);
    // The length is the longest of the document's duration and the streams this kind of output
    // carries: a WAV ignores the video, a Y4M the audio. With a document of 9.5 s and 300 frames
    // at 30 fps, a Y4M counts 10 s.
    double length = doc.duration_s;
    if ((encoded || *kind == compose::OutputKind::kWav) && doc.HasAudio()) {
        // The document can have audio that this session does not offer; the plan's duration stands
        // in then, as the plan's frame count and rate do for video below.
        length = std::max(length, session.HasAudio() ? session.Audio()->GetInfo()->Duration : plan.audio.duration_s);
    }
    if ((encoded || *kind == compose::OutputKind::kY4m) && doc.HasVideo()) {
        const VideoInfo* info = session.HasVideo() ? session.Video()->GetInfo() : nullptr;
        const double frames = info ? info->TotalFrames : plan.video.total_frames;
        const double fps = info ? info->FrameRate : plan.video.frame_rate;
        if (fps > 0) length = std::max(length, frames / fps);
    }
    const double from = s.from_s.value_or(0.0);
    // An encoded output keeps an end past the length, the others are cut to it. With a length of
    // 10 s and a range of 2 to 15, encoded gives 13 s and WAV 8 s. A start past the end gives 0,
    // not a negative total.
    const double to = encoded ? s.to_s.value_or(length) : std::min(s.to_s.value_or(length), length);
    return std::max(0.0, to - from);
}

}  // namespace

namespace {

// The output format asked for at open(), checked as Python's conventions
// say: a wrong kind is a TypeError, a value out of range a ValueError
// (InvalidRequestError, from the library).
compose::OutputFormat OutputFormatOf(const OpenArguments& args) {
    compose::OutputFormat f;
    if (!args.size.is_none()) {
        const auto size = args.size.cast<std::pair<int32_t, int32_t>>();
        f.width = size.first;
        f.height = size.second;
        if (f.width == 0 || f.height == 0) throw py::value_error("size takes (width, height), each 1 or more");
    }
    if (!args.frame_rate.is_none()) {
        // str() of a number or a Fraction ("30000/1001") is what the library parses.
        const std::string text = py::str(args.frame_rate);
        // str() succeeds on nearly any object, so the type is checked separately; otherwise a list
        // would be reported as a bad value instead of a wrong type.
        if (!py::isinstance<py::str>(args.frame_rate) && !py::isinstance<py::int_>(args.frame_rate) &&
            !py::isinstance<py::float_>(args.frame_rate) &&
            !py::isinstance(args.frame_rate, py::module_::import("fractions").attr("Fraction"))) {
            throw py::type_error("frame_rate takes a number, a fractions.Fraction or a str");
        }
        const std::optional<compose::FrameRate> rate = compose::ParseFrameRate(text);
        if (!rate) throw py::value_error("frame_rate takes frames per second above 0 and at most 200, got " + text);
        f.frame_rate = *rate;
    }
    if (!args.sample_rate.is_none()) f.sample_rate_hz = args.sample_rate.cast<int32_t>();
    if (!args.channels.is_none()) f.channels = args.channels.cast<int32_t>();
    if (!args.loudness.is_none()) f.loudness_lufs = args.loudness.cast<double>();
    if (!args.true_peak.is_none()) f.true_peak_dbtp = args.true_peak.cast<double>();
    return f;
}

}  // namespace

// Names must match exactly, in lower case. The picture methods call this before taking a buffer or
// the mutex, so a bad name costs nothing.
PixelFormat PixelFormatNamed(const std::string& name) {
    if (name == "rgb24") return PixelFormat::kRgb24;
    if (name == "yuv420p") return PixelFormat::kYuv420p;
    throw py::value_error("unknown format \"" + name + "\": use \"rgb24\" or \"yuv420p\"");
}

// `closed_` and `open_` are read while the GIL is still held, and the copied pointer keeps the
// mutex alive during the call. The session is tested again under the mutex because Close() may run
// between giving up the GIL and getting the lock. On return or throw the mutex is released first
// and the GIL taken back after. `fn` must not touch Python objects, and it returns by value, so
// its result outlives the lock.
template <typename F>
auto Timeline::WithSession(F&& fn) {
    if (closed_) throw InvalidRequest(kClosed);
    const std::shared_ptr<OpenSession> open = open_;
    py::gil_scoped_release nogil;
    std::lock_guard<std::mutex> lock(open->mutex);
    if (!open->session) throw InvalidRequest(kClosed);
    return fn(*open);
}

// Python arguments are converted before the GIL is dropped, leaving Session::Open with C++ values
// only. No lock is taken, as nothing else can reach `open_` yet. The facts are copied out at the
// end so that later reads need neither the mutex nor the session.
Timeline::Timeline(const OpenArguments& args) : open_(std::make_shared<OpenSession>()) {
    const std::string file = PathBytes(args.file);
    compose::SessionOptions options;
    options.audio = args.audio;
    options.video = args.video;
    if (args.resampler == "linear") {
        options.linear_resampler = true;
    } else if (args.resampler != "band-limited") {
        throw py::value_error("unknown resampler \"" + args.resampler + "\": use \"band-limited\" or \"linear\"");
    }
    options.relink.roots = MediaRoots(args.media_root);
    options.relink.maps = MediaMaps(args.media_map);
    options.output = OutputFormatOf(args);
    {
        py::gil_scoped_release nogil;
        open_->session = Session::Open(file, options);
    }
    Session& s = *open_->session;
    facts_.path = file;
    facts_.duration_s = s.DurationSeconds();
    facts_.has_audio = s.HasAudio();
    facts_.has_video = s.HasVideo();
    facts_.sample_rate = s.SampleRate();
    facts_.channels = s.Channels();
    facts_.width = s.Width();
    facts_.height = s.Height();
    facts_.frame_rate = s.FrameRate();
    facts_.frame_count = s.FrameCount();
    file_ = s.Document().file.string();
    notes_ = s.Notes();
}

// Methods that need no fact still call this for its throw on a closed timeline.
const TimelineFacts& Timeline::Facts() const {
    if (closed_) throw InvalidRequest(kClosed);
    return facts_;
}

bool Timeline::IsClosed() const { return closed_; }

// Does not empty the session slot as Close() does: a frame iterator shares `open_` and can go on
// after the Timeline is gone. The spare buffers are common to all timelines, so clearing them
// costs another open one no more than a fresh allocation.
Timeline::~Timeline() { PictureBuffers::Get().Clear(); }

void Timeline::Close() {
    if (closed_) return;
    // Set before the GIL is given up, so a second Close() returns at once and new calls are
    // refused while this one waits for the mutex.
    closed_ = true;
    PictureBuffers::Get().Clear();
    const std::shared_ptr<OpenSession> open = open_;
    py::gil_scoped_release nogil;
    std::shared_ptr<Session> gone;
    {
        std::lock_guard<std::mutex> lock(open->mutex);
        // Moving leaves the shared pointer null, which is what WithSession and FrameIterator::Next
        // test for. The session itself is destroyed after the lock is released, and without the
        // GIL.
        gone = std::move(open->session);
    }
    // The decoders and the document's private folder go now, unless a
    // render in flight still holds the session.
    gone.reset();
}

py::list Timeline::Problems() const {
    Facts();
    return py::list();
}

py::list Timeline::Notes() const {
    Facts();
    return ProblemRecords(file_, notes_);
}

// The JSON text is made once, under the mutex, and copied out. Parsing needs the GIL, so it
// happens afterwards, and each call returns fresh objects that the caller may change freely.
py::object Timeline::Plan() {
    const std::string text = WithSession([](OpenSession& o) {
        if (o.plan_json.empty()) o.plan_json = compose::PlanJson(o.session->ClipPlan(), HintWords);
        return o.plan_json;
    });
    return py::module_::import("json").attr("loads")(Text(text));
}

py::dict Timeline::Loudness() {
    const compose::MixLoudness m = WithSession([](OpenSession& o) {
        if (!o.session->HasAudio()) throw InvalidRequest("the timeline has no sound");
        return o.session->Loudness();
    });
    // Infinite or NaN levels become None, since a level in decibels has no finite value for pure
    // silence.
    auto level = [](double x) { return std::isfinite(x) ? py::object(py::float_(x)) : py::object(py::none()); };
    py::dict out;
    out["integrated"] = level(m.measured.integrated_lufs);
    out["range"] = m.measured.range_lu;
    out["true_peak"] = level(m.measured.true_peak_dbtp);
    out["seconds"] = m.measured.seconds;
    if (m.gain) {
        py::dict g;
        g["target"] = m.gain->target_lufs;
        g["true_peak_ceiling"] = m.gain->ceiling_dbtp;
        g["gain_db"] = m.gain->gain_db;
        g["reached"] = level(m.gain->reached_lufs);
        g["limited"] = m.gain->limited;
        out["gain"] = g;
    } else {
        out["gain"] = py::none();
    }
    return out;
}

py::list Timeline::ClipFailures() {
    const std::vector<std::string> failures = WithSession([](OpenSession& o) { return o.session->ClipFailures(); });
    py::list out;
    for (const std::string& f : failures) out.append(Text(f));
    return out;
}

py::object Timeline::Size() const {
    const TimelineFacts& f = Facts();
    if (!f.has_video) return py::none();
    return py::make_tuple(f.width, f.height);
}

// The buffer is taken and wrapped under the GIL, and only the filling runs without it. If the
// session throws, the buffer is simply freed. `f` stays readable even if Close() runs meanwhile,
// because closing leaves the facts in place.
py::object Timeline::Frame(double time_s, const std::string& format) {
    const TimelineFacts& f = Facts();
    const PixelFormat pixels = PixelFormatNamed(format);
    std::vector<uint8_t> bytes = PictureBuffers::Get().Take();
    WithSession([&](OpenSession& o) { o.session->PictureAt(time_s, pixels, &bytes); });
    return PictureArrays(std::move(bytes), pixels, f.width, f.height);
}

py::object Timeline::FrameAtIndex(int64_t index, const std::string& format) {
    const TimelineFacts& f = Facts();
    const PixelFormat pixels = PixelFormatNamed(format);
    if (!f.has_video) throw InvalidRequest("the timeline has no picture");
    // Negative indexes count from the end as in Python: with 300 frames, -1 becomes 299, while
    // -301 becomes -1 and raises IndexError.
    if (index < 0) index += f.frame_count;
    if (index < 0 || index >= f.frame_count) {
        throw py::index_error("frame index out of range (the timeline has " + std::to_string(f.frame_count) +
                              " frames)");
    }
    std::vector<uint8_t> bytes = PictureBuffers::Get().Take();
    WithSession([&](OpenSession& o) { o.session->Picture(index, pixels, &bytes); });
    return PictureArrays(std::move(bytes), pixels, f.width, f.height);
}

FrameIterator Timeline::Frames(std::optional<double> start_s, std::optional<double> end_s, const std::string& format) {
    const TimelineFacts& f = Facts();
    const PixelFormat pixels = PixelFormatNamed(format);
    if (!f.has_video) throw InvalidRequest("the timeline has no picture");
    // Written as a negated condition so that NaN, which fails every comparison, is refused too.
    if (start_s && !(*start_s >= 0 && std::isfinite(*start_s))) {
        throw InvalidRequest("frames start at a time of 0 or later");
    }
    if (end_s && std::isnan(*end_s)) throw InvalidRequest("frames end at a time, not NaN");
    // As a render of [start, end) to Y4M counts its pictures.
    const auto [first, stop] = WithSession([&](OpenSession& o) {
        const Session& s = *o.session;
        const int64_t count = s.FrameCount();
        const int64_t from = start_s ? std::min(s.FrameIndexAt(*start_s), count) : 0;
        const int64_t to = end_s ? std::min(s.FrameIndexAt(std::max(0.0, *end_s)), count) : count;
        return std::make_pair(from, std::max(from, to));
    });
    return FrameIterator(open_, f, first, stop, pixels);
}

// The array takes over the vector through a capsule, as in PictureArrays, but the memory is
// deleted afterwards, not kept for reuse.
py::array_t<int16_t> Timeline::Samples(double start_s, double end_s) {
    const TimelineFacts& f = Facts();
    auto samples = std::make_unique<std::vector<int16_t>>(
        WithSession([&](OpenSession& o) { return o.session->Samples(start_s, end_s); }));
    // At least 1, so the division below is defined when there are no channels. Samples are
    // interleaved, one row per frame: 96000 values in 2 channels make an array of 48000 by 2.
    const py::ssize_t channels = std::max(1, f.channels);
    const py::ssize_t frames = static_cast<py::ssize_t>(samples->size()) / channels;
    int16_t* data = samples->data();
    const py::capsule base(samples.get(), [](void* p) { delete static_cast<std::vector<int16_t>*>(p); });
    samples.release();
    return py::array_t<int16_t>({frames, channels}, data, base);
}

py::dict Timeline::Render(const RenderArguments& args) {
    Facts();
    // Checked before any work, so a wrong argument does not surface in the middle of a render.
    if (!args.progress.is_none() && !PyCallable_Check(args.progress.ptr())) {
        throw py::type_error("progress must be a callable taking (done_s, total_s)");
    }
    compose::RenderSettings settings;
    settings.output = PathBytes(args.output);
    settings.format = args.format;
    settings.from_s = args.start;
    settings.to_s = args.end;
    settings.encoding = args.encoding;
    settings.threads = args.threads;
    settings.jobs = args.jobs;
    settings.segment = args.segment;
    settings.skip_failed_clips = args.skip_failed_clips;

    // The render keeps its own reference: the session's mutex stays free for
    // pictures and samples while it runs, and close() cannot pull it away.
    const auto [session, total_s] =
        WithSession([&](OpenSession& o) { return std::make_pair(o.session, RenderSeconds(*o.session, settings)); });

    // The callback runs on this thread with the GIL taken back, at most every
    // 50 ms besides the first and the last call: the render does not wait
    // on the GIL at every picture while other Python threads hold it.
    struct Progress {
        py::object callback;
        std::optional<py::error_already_set> error;  // raised by the callback, or a signal (Ctrl-C)
        std::chrono::steady_clock::time_point last;
        bool told = false;
        double told_s = -1;
    } progress{args.progress, std::nullopt, {}, false, -1};
    std::vector<std::string> left_out;
    compose::RenderObserver observer;
    // `total_s` is captured by a copy of its own because C++17 does not let a lambda capture a
    // structured binding directly. Returning false asks the render to stop.
    observer.progress = [&progress, total_s = total_s](double done_s) {
        const auto now = std::chrono::steady_clock::now();
        // The small tolerance lets a last step that rounding left just short of the total still
        // count as the end, and so escape the 50 ms limit.
        const bool end = done_s >= total_s - 1e-9;
        if (progress.told && !end && now - progress.last < std::chrono::milliseconds(50)) return true;
        progress.told = true;
        progress.last = now;
        py::gil_scoped_acquire gil;
        try {
            // Python does not run its signal handlers while C++ code is busy, so Ctrl-C is looked
            // for here, even when there is no callback.
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            if (progress.callback.is_none()) return true;
            const py::object answer = progress.callback(done_s, total_s);
            progress.told_s = done_s;
            // A callback that returns nothing means go on; only a false value such as False or 0
            // stops the render.
            if (answer.is_none()) return true;
            const int go_on = PyObject_IsTrue(answer.ptr());
            if (go_on < 0) throw py::error_already_set();
            return go_on != 0;
        } catch (py::error_already_set& e) {
            // The Python exception is stored rather than thrown through the render, and is raised
            // again once the render has ended as cancelled and the GIL is back.
            progress.error.emplace(std::move(e));
            return false;
        }
    };
    // Collected as C++ strings because the render runs without the GIL; the Python list is built
    // afterwards.
    observer.clip_left_out = [&left_out](const std::string& text) { left_out.push_back(text); };

    compose::DocumentRender result;
    try {
        py::gil_scoped_release nogil;
        result = session->Render(settings, observer);
    } catch (const compose::Cancelled&) {
        // A stored error takes precedence. Without one the callback asked to stop by its answer,
        // and Cancelled itself goes on to the caller.
        if (progress.error) throw *progress.error;
        throw;
    }
    const double rendered_s = result.range.to - result.range.from;
    // Reports the real end if the last call fell short of it. As `told_s` starts at -1, a callback
    // that was never reached is called once even for an empty range. The answer is ignored, as
    // nothing is left to stop.
    if (!progress.callback.is_none() && progress.told_s < rendered_s - 1e-9) progress.callback(rendered_s, total_s);

    py::dict out;
    out["output"] = py::module_::import("os").attr("fsdecode")(py::bytes(settings.output));
    out["start"] = result.range.from;
    out["end"] = result.range.to;
    out["jobs"] = result.jobs;
    py::list texts;
    for (const std::string& t : left_out) texts.append(Text(t));
    out["clips_left_out"] = texts;
    out["video_codec"] = result.summary.video_codec.empty() ? py::object(py::none()) : Text(result.summary.video_codec);
    out["audio_codec"] = result.summary.audio_codec.empty() ? py::object(py::none()) : Text(result.summary.audio_codec);
    return out;
}

// Reads the stored facts without Facts(), so it works on a closed timeline too. An open one reads
// like "<tavlo.Timeline 'a.x' 12.500 s, 1920x1080 at 25 fps, 48000 Hz 2 ch>", with the parts for
// missing video or audio left out.
std::string Timeline::Repr() const {
    const std::string path = py::repr(py::module_::import("os").attr("fsdecode")(py::bytes(facts_.path)));
    if (closed_) return "<tavlo.Timeline " + path + " closed>";
    char text[256];
    std::snprintf(text, sizeof text, "%.3f s", facts_.duration_s);
    std::string out = "<tavlo.Timeline " + path + " " + text;
    if (facts_.has_video) {
        std::snprintf(text, sizeof text, ", %dx%d at %g fps", facts_.width, facts_.height, facts_.frame_rate);
        out += text;
    }
    if (facts_.has_audio) {
        std::snprintf(text, sizeof text, ", %d Hz %d ch", facts_.sample_rate, facts_.channels);
        out += text;
    }
    return out + ">";
}

FrameIterator::FrameIterator(std::shared_ptr<OpenSession> open, const TimelineFacts& facts, int64_t first, int64_t stop,
                             PixelFormat format)
    : open_(std::move(open)), width_(facts.width), height_(facts.height), next_(first), stop_(stop), format_(format) {}

py::object FrameIterator::Next() {
    if (next_ >= stop_) throw py::stop_iteration();
    std::vector<uint8_t> bytes = PictureBuffers::Get().Take();
    bool got = false;
    {
        py::gil_scoped_release nogil;
        std::lock_guard<std::mutex> lock(open_->mutex);
        if (!open_->session) throw InvalidRequest(kClosed);
        Session& s = *open_->session;
        // Another iterator or a seek may have moved the session: go on from
        // this iterator's own place.
        const int64_t stood = std::exchange(open_->next_picture, -1);
        if (stood != next_) s.SetNextPicture(next_);
        got = s.NextPicture(format_, &bytes);
        if (got) open_->next_picture = next_ + 1;
    }
    if (!got) {
        // The session ran out before `stop_`. Moving to the end makes later calls stop at once, as
        // Python expects of a finished iterator.
        next_ = stop_;
        throw py::stop_iteration();
    }
    // Advanced only after a picture was received, so a call that threw leaves the iterator on the
    // same frame.
    ++next_;
    return PictureArrays(std::move(bytes), format_, width_, height_);
}

}  // namespace tavlo::python
