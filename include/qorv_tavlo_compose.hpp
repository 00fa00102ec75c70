// Qorv_Tavlo composition for C++: the calls of qorv_tavlo_compose.h behind
// an owning class, header-only (link Qorv::TavloCompose, or
// `pkg-config qorv-tavlo-compose`).
//
//   tavlo::Composition c("edit.otio", {{"media_root", "/mnt/media"}});
//   std::vector<uint8_t> rgb = c.PictureAt(3.1);       // width * height * 3 bytes
//   std::vector<int16_t> pcm = c.Samples(3.1, 3.2);    // interleaved
//   c.Render("out.mp4", {{"from", "2"}}, [](double done_s, double total_s) { return true; });
//
// One error style: every fault throws tavlo::Error, which carries the
// status of the C call, its message and, for a document that cannot be
// opened or rendered as asked, every problem found. Options are key/value
// strings as the C calls take them (docs/c-api.md lists them); a key may
// repeat (media_root, media_map), in order. Needs C++17.
#ifndef QORV_TAVLO_COMPOSE_HPP
#define QORV_TAVLO_COMPOSE_HPP

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "qorv_tavlo_compose.h"

namespace tavlo {

// A problem of a document, or a note on one.
struct Problem {
    std::string file;   // the document, as named when opened
    int32_t line = 0;   // 0: none
    std::string field;  // "video.clips[2].start"; empty for the file as a whole
    std::string message;
    std::string hint;  // what may help, in the library's words; empty for none
};

// Keys and values; equal keys keep the order they were inserted in.
using Options = std::multimap<std::string, std::string>;

enum class PixelFormat {
    kRgb24 = TAVLO_PIXEL_RGB24,     // packed R, G, B
    kYuv420p = TAVLO_PIXEL_YUV420P  // planar Y, then U, then V
};

struct AudioFormat {
    int32_t sample_rate = 0;  // frames per second
    int32_t channels = 0;
};

struct VideoFormat {
    int32_t width = 0, height = 0;  // pixels
    double frame_rate = 0;          // frames per second
    int64_t frame_count = 0;        // pictures to the end of the composition
};

// Media seconds done and in all; false cancels the render.
using Progress = std::function<bool(double done_s, double total_s)>;

class Error : public std::runtime_error {
  public:
    Error(tavlo_status status, const std::string& message, std::vector<Problem> problems = {})
        : std::runtime_error(message), status_(status), problems_(std::move(problems)) {}
    tavlo_status Status() const { return status_; }
    // Every problem, when Status() is TAVLO_ERROR_INVALID_TIMELINE.
    const std::vector<Problem>& Problems() const { return problems_; }

  private:
    tavlo_status status_;
    std::vector<Problem> problems_;
};

namespace detail {

inline Problem ProblemOf(const tavlo_problem& p) { return {p.file, p.line, p.field, p.message, p.hint}; }

inline std::vector<Problem> ProblemsOf(tavlo_composition* c) {
    std::vector<Problem> problems;
    size_t n = 0;
    if (tavlo_problem_count(c, &n) != TAVLO_OK) return problems;
    for (size_t i = 0; i < n; ++i) {
        tavlo_problem p{};
        if (tavlo_problem_at(c, i, &p) == TAVLO_OK) problems.push_back(ProblemOf(p));
    }
    return problems;
}

// Throws unless `status` is TAVLO_OK or TAVLO_END; returns it.
inline tavlo_status Check(tavlo_status status, tavlo_composition* c) {
    if (status == TAVLO_OK || status == TAVLO_END) return status;
    // A null handle has no message of its own: the status says it.
    const char* message = c ? tavlo_last_error(c) : nullptr;
    std::string text = message && *message ? message : tavlo_status_text(status);
    throw Error(status, text, status == TAVLO_ERROR_INVALID_TIMELINE ? ProblemsOf(c) : std::vector<Problem>{});
}

// A tavlo_options made from Options, freed with it; null for none.
class OptionsHandle {
  public:
    explicit OptionsHandle(const Options& options) {
        if (options.empty()) return;
        const tavlo_status made = tavlo_options_new(&handle_);
        if (made != TAVLO_OK) throw Error(made, tavlo_status_text(made));
        for (const auto& [key, value] : options) {
            const tavlo_status set = tavlo_options_set(handle_, key.c_str(), value.c_str());
            if (set != TAVLO_OK) {
                const std::string why = tavlo_options_last_error(handle_);
                tavlo_options_free(handle_);
                throw Error(set, why.empty() ? tavlo_status_text(set) : why);
            }
        }
    }
    OptionsHandle(const OptionsHandle&) = delete;
    OptionsHandle& operator=(const OptionsHandle&) = delete;
    ~OptionsHandle() {
        if (handle_) tavlo_options_free(handle_);
    }
    const tavlo_options* get() const { return handle_; }

  private:
    tavlo_options* handle_ = nullptr;
};

struct ProgressCall {
    const Progress* progress;
    std::exception_ptr error;  // what the progress threw, rethrown after the render
};

inline int CallProgress(double done_s, double total_s, void* user) noexcept {
    auto* call = static_cast<ProgressCall*>(user);
    try {
        return (*call->progress)(done_s, total_s) ? 1 : 0;
    } catch (...) {
        call->error = std::current_exception();
        return 0;
    }
}

}  // namespace detail

// An opened document. Moves; closes its handle when destroyed. A moved-from
// object throws Error (TAVLO_ERROR_HANDLE) from every call.
class Composition {
  public:
    // Opens `path`. Throws Error: TAVLO_ERROR_INVALID_TIMELINE with every
    // problem, or the status of whatever else kept it from opening.
    explicit Composition(const std::string& path, const Options& options = {}) {
        const detail::OptionsHandle o(options);
        const tavlo_status status = tavlo_open(path.c_str(), o.get(), &handle_);
        if (status != TAVLO_OK) {
            try {
                detail::Check(status, handle_);
            } catch (...) {
                tavlo_close(handle_);
                handle_ = nullptr;
                throw;
            }
        }
    }
    Composition(Composition&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Composition& operator=(Composition&& other) noexcept {
        if (this != &other) {
            if (handle_) tavlo_close(handle_);
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Composition(const Composition&) = delete;
    Composition& operator=(const Composition&) = delete;
    ~Composition() {
        if (handle_) tavlo_close(handle_);
    }

    // The C handle, for calls of qorv_tavlo_compose.h; owned by this object.
    tavlo_composition* Handle() const { return handle_; }

    // What plays otherwise than an editor would show it (OpenTimelineIO).
    std::vector<Problem> Notes() const {
        size_t n = 0;
        Check(tavlo_note_count(handle_, &n));
        std::vector<Problem> notes;
        for (size_t i = 0; i < n; ++i) {
            tavlo_problem p{};
            Check(tavlo_note_at(handle_, i, &p));
            notes.push_back(detail::ProblemOf(p));
        }
        return notes;
    }
    // The plan as JSON (the form of `tavlo plan --json`).
    std::string PlanJson() const {
        const char* json = nullptr;
        Check(tavlo_plan_json(handle_, &json));
        return json;
    }
    double Duration() const {  // seconds
        double s = 0;
        Check(tavlo_duration(handle_, &s));
        return s;
    }
    bool HasAudio() const {
        tavlo_audio_info a{};
        return tavlo_audio_format(handle_, &a) == TAVLO_OK;
    }
    bool HasVideo() const {
        tavlo_video_info v{};
        return tavlo_video_format(handle_, &v) == TAVLO_OK;
    }
    tavlo::AudioFormat AudioFormat() const {
        tavlo_audio_info a{};
        Check(tavlo_audio_format(handle_, &a));
        return {a.sample_rate, a.channels};
    }
    // The mix's loudness over the whole document and the gain its target
    // takes: decodes and mixes the whole sound (remembered for the process).
    tavlo_loudness_info Loudness() const {
        tavlo_loudness_info l{};
        Check(tavlo_loudness(handle_, &l));
        return l;
    }
    tavlo::VideoFormat VideoFormat() const {
        tavlo_video_info v{};
        Check(tavlo_video_format(handle_, &v));
        return {v.width, v.height, v.frame_rate, v.frame_count};
    }

    // The picture at `time_s`, or of frame `frame`, as a render from there shows it.
    std::vector<uint8_t> PictureAt(double time_s, PixelFormat format = PixelFormat::kRgb24) {
        std::vector<uint8_t> picture(PictureBytes(format));
        Check(
            tavlo_picture_at_time(handle_, time_s, static_cast<int>(format), picture.data(), picture.size(), nullptr));
        return picture;
    }
    std::vector<uint8_t> Picture(int64_t frame, PixelFormat format = PixelFormat::kRgb24) {
        std::vector<uint8_t> picture(PictureBytes(format));
        Check(
            tavlo_picture_at_frame(handle_, frame, static_cast<int>(format), picture.data(), picture.size(), nullptr));
        return picture;
    }
    // The next picture from frame 0 into `picture`; false after the last.
    bool NextPicture(std::vector<uint8_t>& picture, PixelFormat format = PixelFormat::kRgb24) {
        picture.resize(PictureBytes(format));
        return Check(tavlo_next_picture(handle_, static_cast<int>(format), picture.data(), picture.size(), nullptr)) ==
               TAVLO_OK;
    }
    // The samples from `from_s` to `to_s`, interleaved, as a render of that range writes them.
    std::vector<int16_t> Samples(double from_s, double to_s) {
        size_t n = 0;
        Check(tavlo_sample_count(handle_, from_s, to_s, &n));
        std::vector<int16_t> samples(n);
        Check(tavlo_samples(handle_, from_s, to_s, samples.data(), samples.size(), nullptr));
        return samples;
    }

    // "FIELD (PATH) could not be opened: REASON" for each clip that failed so far.
    std::vector<std::string> ClipFailures() {
        size_t n = 0;
        Check(tavlo_clip_failure_count(handle_, &n));
        std::vector<std::string> texts;
        for (size_t i = 0; i < n; ++i) {
            const char* text = nullptr;
            Check(tavlo_clip_failure_at(handle_, i, &text));
            texts.emplace_back(text);
        }
        return texts;
    }

    // Renders the document to `output` with the render options. Throws
    // Error (TAVLO_ERROR_CANCELLED when `progress` returned false), or what
    // `progress` threw.
    void Render(const std::string& output, const Options& options = {}, const Progress& progress = {}) {
        const detail::OptionsHandle o(options);
        detail::ProgressCall call{&progress, nullptr};
        const tavlo_status status =
            tavlo_render(handle_, output.c_str(), o.get(), progress ? detail::CallProgress : nullptr, &call);
        if (call.error) std::rethrow_exception(call.error);
        Check(status);
    }

    // The composed sound and picture; owned by this object, valid while it
    // lives. Pulling them moves its position: pictures and samples then seek.
    ::AudioDecoder* AudioDecoder() {
        ::AudioDecoder* audio = tavlo_audio(handle_);
        if (!audio) {
            tavlo_audio_info a{};
            Check(tavlo_audio_format(handle_, &a));  // why there is none
            Check(TAVLO_ERROR_FAILED);
        }
        return audio;
    }
    ::VideoDecoder* VideoDecoder() {
        ::VideoDecoder* video = tavlo_video(handle_);
        if (!video) {
            tavlo_video_info v{};
            Check(tavlo_video_format(handle_, &v));
            Check(TAVLO_ERROR_FAILED);
        }
        return video;
    }

  private:
    tavlo_status Check(tavlo_status status) const { return detail::Check(status, handle_); }
    size_t PictureBytes(PixelFormat format) const {
        size_t bytes = 0;
        Check(tavlo_picture_size(handle_, static_cast<int>(format), &bytes));
        return bytes;
    }

    tavlo_composition* handle_ = nullptr;
};

}  // namespace tavlo

#endif  // QORV_TAVLO_COMPOSE_HPP
