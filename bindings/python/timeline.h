// tavlo.Timeline: a compose::Session as Python sees it. Pictures and samples
// come back as numpy arrays that own their bytes; the GIL is released while
// the session decodes or renders, so other Python threads run meanwhile.
//
// Locking: a session is not thread-safe, so every call takes the session's
// mutex, always after giving up the GIL (a thread holding the mutex may need
// the GIL back, for a render's callback). A render holds its own reference
// to the session instead of the mutex: Session::Render reads only the
// document, so pictures can be asked for while it runs, from the callback
// too. close() drops the timeline's reference under the mutex; a render in
// flight finishes on its own.
#ifndef TAVLO_PYTHON_TIMELINE_H
#define TAVLO_PYTHON_TIMELINE_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "compose/session.h"

namespace tavlo::python {

// What a Timeline shares with its frame iterators while open.
struct OpenSession {
    std::mutex mutex;                           // one call at a time on `session`
    std::shared_ptr<compose::Session> session;  // null once closed
    int64_t next_picture = 0;                   // the frame session->NextPicture gives next
    std::string plan_json;                      // made at the first plan()
};

// The facts of a session that do not change while it is open.
struct TimelineFacts {
    std::string path;
    double duration_s = 0;
    bool has_audio = false, has_video = false;
    int32_t sample_rate = 0, channels = 0;
    int32_t width = 0, height = 0;
    double frame_rate = 0;
    int64_t frame_count = 0;
};

struct OpenArguments {
    pybind11::object file;
    pybind11::object media_root;  // None, a path, or an iterable of paths
    pybind11::object media_map;   // None, a mapping FROM -> TO, or an iterable of pairs
    bool audio = true, video = true;
    std::string resampler;         // "band-limited" or "linear"
    pybind11::object size;         // None or (width, height)
    pybind11::object frame_rate;   // None, a number, a fractions.Fraction or "30000/1001"
    pybind11::object sample_rate;  // None or Hz
    pybind11::object channels;     // None or a count
    pybind11::object loudness;     // None or the mix's target in LUFS
    pybind11::object true_peak;    // None or its ceiling in dBTP
};

struct RenderArguments {
    pybind11::object output;
    int32_t jobs = 1;
    pybind11::object progress;  // None or callable(done_s, total_s)
    std::optional<double> start, end;
    std::string format;
    compose::EncoderSettings encoding;
    int32_t threads = 0;
    bool segment = false, skip_failed_clips = false;
};

compose::PixelFormat PixelFormatNamed(const std::string& name);

// Pictures from one frame on, each by a step of the session.
class FrameIterator {
  public:
    FrameIterator(std::shared_ptr<OpenSession> open, const TimelineFacts& facts, int64_t first, int64_t stop,
                  compose::PixelFormat format);
    pybind11::object Next();
    int64_t Index() const { return next_; }

  private:
    std::shared_ptr<OpenSession> open_;
    int32_t width_, height_;
    int64_t next_, stop_;
    compose::PixelFormat format_;
};

class Timeline {
  public:
    explicit Timeline(const OpenArguments& args);
    ~Timeline();
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;

    const TimelineFacts& Facts() const;  // throws InvalidRequest once closed
    const std::string& Path() const { return facts_.path; }
    bool IsClosed() const;
    void Close();

    pybind11::list Problems() const;
    pybind11::list Notes() const;
    pybind11::object Plan();
    pybind11::dict Loudness();
    pybind11::list ClipFailures();
    pybind11::object Size() const;

    pybind11::object Frame(double time_s, const std::string& format);
    pybind11::object FrameAtIndex(int64_t index, const std::string& format);
    FrameIterator Frames(std::optional<double> start_s, std::optional<double> end_s, const std::string& format);
    pybind11::array_t<int16_t> Samples(double start_s, double end_s);
    pybind11::dict Render(const RenderArguments& args);
    std::string Repr() const;

  private:
    // Runs `fn(session)` without the GIL and under the session's mutex.
    template <typename F>
    auto WithSession(F&& fn);

    std::shared_ptr<OpenSession> open_;
    bool closed_ = false;  // under the GIL
    TimelineFacts facts_;
    std::string file_;  // as the library names it in notes
    std::vector<compose::Problem> notes_;
};

}  // namespace tavlo::python

#endif  // TAVLO_PYTHON_TIMELINE_H
