// The C interface over compose::Session. Each call finds its handle among
// the live ones, takes the handle's lock, and runs its body with every
// exception turned into a status and the handle's message: nothing thrown
// crosses into C. The composing is all Session's; this file only checks
// arguments, converts options and copies results into the caller's memory.
#include "qorv_tavlo_compose.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "compose/errors.h"
#include "compose/plan_json.h"
#include "compose/render.h"
#include "compose/session.h"
#include "compose/timeline_file.h"
#include "handle_registry.h"
#include "option_set.h"

namespace tavlo::compose::c_api {

namespace {

// Needs no object behind it: a dead handle has nowhere to keep a message, so the last-error calls
// return this literal instead.
constexpr const char* kNotLive = "not a live handle: it is NULL, closed, or was never made";

// What an options handle stands for. No call on it runs the caller's code, so a plain mutex is
// enough. Opening and rendering take it while they hold the composition's lock; keep that order
// and never take a composition's lock under this one, or two threads could wait for each other.
struct OptionsObject {
    std::mutex mutex;
    OptionSet set;
    std::string error;  // why the last call failed; "" after a success
};

// A problem or a note, owning the strings a tavlo_problem points into.
struct Record {
    std::string file, field, message, hint;
    int32_t line = 0;
};

// The library's words for a hint, without the separator HintText puts before them.
std::string HintWords(ProblemHint hint) {
    std::string words = HintText(hint);
    // Searching back from position 0 can match only at the start, so this is a prefix test: "; ab"
    // becomes "ab", while "a; b" and an empty hint stay as they are.
    if (words.rfind("; ", 0) == 0) words.erase(0, 2);
    return words;
}

// Copies every string, because the exception that carries the problems is gone once its handler
// ends, while the records must outlast the call. The file name is repeated in each record so that
// a tavlo_problem can point at a single owner.
std::vector<Record> RecordsOf(const std::string& file, const std::vector<Problem>& problems) {
    std::vector<Record> records;
    records.reserve(problems.size());
    // Filled by position: the strings in the order Record declares them, then the line. RecordAt
    // fills tavlo_problem in a different order, so a new field has to be placed in both.
    for (const Problem& p : problems) records.push_back({file, p.field, p.message, HintWords(p.hint), p.line});
    return records;
}

// What a composition handle stands for: the session and all the text lent to the caller. The
// pointers given out for errors, problems, notes, the plan and clip failures lead into these
// fields, so changing a field ends the life of what was handed out from it. All of it is reached
// under the mutex.
struct CompositionObject {
    // Recursive: a render's progress callback may call back in on its thread.
    std::recursive_mutex mutex;
    std::unique_ptr<Session> session;  // null: the document did not open
    std::string open_error;            // why it did not
    // Replaced when a call meets an InvalidTimeline and emptied at the start of each render; other
    // calls leave it alone, so it can be read one record at a time.
    std::vector<Record> problems;
    // Written once, when the document opens, so pointers into it last as long as the object.
    std::vector<Record> notes;
    // Made on the first request and then kept, so that every caller gets the same pointer.
    std::optional<std::string> plan_json;
    // A deque: texts already handed out stay where they are as more come.
    std::deque<std::string> failures;
    // The index of the first entry of the session's list that TakeFailures has not copied yet.
    size_t session_failures_taken = 0;
    std::vector<uint8_t> picture;  // the session's picture, before it is copied out
    std::string error;             // the last call's message; "" after a success

    // Hands back the status it was given, so that a check can record its message and leave in one
    // return statement. It must not throw, since Run calls it from inside its handlers.
    tavlo_status Fail(tavlo_status status, const char* message) noexcept {
        try {
            error = message;
        } catch (...) {
            // No memory for the message: it is left empty rather than stale, and the caller still
            // gets the right status.
            error.clear();
        }
        return status;
    }
    // Joining the text happens in the caller, before this is entered, and may throw there; that is
    // why such messages are built inside a body that Run guards.
    tavlo_status Fail(tavlo_status status, const std::string& message) noexcept {
        return Fail(status, message.c_str());
    }

    // Brings the session's new clip failures into `failures`.
    void TakeFailures() {
        // Needs an open session. The list is read by index and not emptied, which relies on it
        // growing only at its end: with 3 failures there and 1 taken, this copies the second and
        // the third.
        const std::vector<std::string>& all = session->ClipFailures();
        for (; session_failures_taken < all.size(); ++session_failures_taken) {
            // The count moves on only after the copy succeeded, so a throw here neither loses a
            // failure nor doubles one on the next call.
            failures.push_back(all[session_failures_taken]);
        }
    }
};

template <class T>
std::shared_ptr<T> Live(const void* handle) noexcept {
    // Each kind has its own registry and keys are unique across kinds, so an options handle passed
    // as a composition is simply not found.
    if (!handle) return nullptr;
    try {
        return RegistryOf<T>().Find(handle);
    } catch (...) {
        // A lookup that throws counts as not found, which lets the callers stay noexcept.
        return nullptr;
    }
}

template <class T>
T* HandleOf(uintptr_t key) {
    // The pointer only carries the key through the C interface. It leads to no object and must
    // never be dereferenced; Find and Remove turn it back into the number.
    return reinterpret_cast<T*>(key);
}

// Runs `body`, turning what it throws into a status and `c`'s message.
// `request_status` is what an InvalidRequest means for the call.
template <class Body>
tavlo_status Run(CompositionObject& c, tavlo_status request_status, Body&& body) noexcept {
    try {
        // A status the body returns passes through untouched, along with any message it set by
        // Fail; only exceptions are translated below. The first handler that fits wins, so the
        // specific types must stay ahead of std::exception: bad_alloc, for one, derives from it
        // and would otherwise come out as TAVLO_ERROR_FAILED.
        return body();
    } catch (const InvalidTimeline& e) {
        // Copying the problems allocates and may itself throw. The inner handler then falls back
        // to the short message, so the caller still learns that the document is at fault.
        try {
            c.problems = RecordsOf(e.File(), e.Problems());
            std::string lines = e.Describe();
            // Drops one closing newline, so "a\nb\n" is kept as "a\nb" and the message ends like
            // the others.
            if (!lines.empty() && lines.back() == '\n') lines.pop_back();
            return c.Fail(TAVLO_ERROR_INVALID_TIMELINE, lines);
        } catch (...) {
            return c.Fail(TAVLO_ERROR_INVALID_TIMELINE, e.what());
        }
    } catch (const InvalidRequest& e) {
        // The same exception means different things to different calls: a picture call passes
        // TAVLO_ERROR_OUT_OF_RANGE, a render TAVLO_ERROR_REQUEST, the plain queries
        // TAVLO_ERROR_FAILED.
        return c.Fail(request_status, e.what());
    } catch (const Cancelled& e) {
        return c.Fail(TAVLO_ERROR_CANCELLED, e.what());
    } catch (const std::bad_alloc&) {
        return c.Fail(TAVLO_ERROR_NO_MEMORY, "memory ran out");
    } catch (const std::exception& e) {
        return c.Fail(TAVLO_ERROR_FAILED, e.what());
    } catch (...) {
        return c.Fail(TAVLO_ERROR_FAILED, "an unknown error");
    }
}

// A call on any live handle, open or not.
template <class Body>
tavlo_status OnLive(tavlo_composition* handle, Body&& body) noexcept {
    // Declared before the lock so that it is released after it: if the handle was closed meanwhile
    // this may be the last owner, and the mutex has to be unlocked before the object that contains
    // it goes.
    const std::shared_ptr<CompositionObject> c = Live<CompositionObject>(handle);
    if (!c) return TAVLO_ERROR_HANDLE;
    std::lock_guard<std::recursive_mutex> lock(c->mutex);
    // Cleared under the lock at the start, so a body that succeeds need not touch it. This also
    // ends the life of text returned earlier by tavlo_last_error.
    c->error.clear();
    return Run(*c, TAVLO_ERROR_FAILED, [&] { return body(*c); });
}

// A call that needs the document open.
template <class Body>
tavlo_status OnOpen(tavlo_composition* handle, tavlo_status request_status, Body&& body) noexcept {
    const std::shared_ptr<CompositionObject> c = Live<CompositionObject>(handle);
    if (!c) return TAVLO_ERROR_HANDLE;
    std::lock_guard<std::recursive_mutex> lock(c->mutex);
    c->error.clear();
    return Run(*c, request_status, [&] {
        // Tested inside Run because joining the message can throw. Past this line a body may use
        // the session without a test of its own.
        if (!c->session) return c->Fail(TAVLO_ERROR_NOT_OPEN, "the document did not open: " + c->open_error);
        return body(*c, *c->session);
    });
}

// Takes an int since a C caller can pass any number; a value that is neither constant gives
// nullopt, which the callers report as a bad argument.
std::optional<PixelFormat> PixelFormatOf(int format) {
    if (format == TAVLO_PIXEL_RGB24) return PixelFormat::kRgb24;
    if (format == TAVLO_PIXEL_YUV420P) return PixelFormat::kYuv420p;
    return std::nullopt;
}

// Checks a picture call's arguments and the caller's buffer; TAVLO_OK when
// the picture may be made into it.
tavlo_status CheckPictureCall(CompositionObject& c, const Session& s, int format, const uint8_t* buffer,
                              size_t size_bytes, size_t* needed_bytes, PixelFormat* pixel_format) {
    // The order of the checks decides which error is reported when several apply: the format, then
    // the lack of video, then the buffer.
    const std::optional<PixelFormat> f = PixelFormatOf(format);
    if (!f) return c.Fail(TAVLO_ERROR_ARGUMENT, "unknown pixel format " + std::to_string(format));
    if (!s.HasVideo()) return c.Fail(TAVLO_ERROR_NO_VIDEO, "the composition has no picture");
    *pixel_format = *f;
    const size_t bytes = PictureBytes(s.Width(), s.Height(), *f);
    // Set before the buffer is judged, so a call with a NULL buffer and size 0 works as a
    // question: if the picture takes 691200 bytes, it gets that number together with
    // TAVLO_ERROR_BUFFER_TOO_SMALL, and no picture is made.
    if (needed_bytes) *needed_bytes = bytes;
    // With this refused, a size large enough for a picture also means that there is a buffer to
    // write to.
    if (!buffer && size_bytes != 0) return c.Fail(TAVLO_ERROR_ARGUMENT, "the buffer is NULL but its size is not 0");
    if (size_bytes < bytes) {
        return c.Fail(TAVLO_ERROR_BUFFER_TOO_SMALL, "the picture takes " + std::to_string(bytes) +
                                                        " bytes, the buffer holds " + std::to_string(size_bytes));
    }
    return TAVLO_OK;
}

tavlo_status CopyPicture(const std::vector<uint8_t>& picture, uint8_t* buffer, size_t size_bytes) {
    // memcpy may not be given a null pointer even for 0 bytes, hence the test. The smaller of the
    // two sizes bounds the copy, so it cannot run past the caller's buffer whatever length the
    // picture has.
    if (!picture.empty()) std::memcpy(buffer, picture.data(), std::min(picture.size(), size_bytes));
    return TAVLO_OK;
}

// Serves problems and notes alike; `what` is the noun for the message. With 2 records the valid
// indexes are 0 and 1, and asking for 2 gives "problem 2 of 2 does not exist".
tavlo_status RecordAt(CompositionObject& c, const std::vector<Record>& records, size_t index, tavlo_problem* out,
                      const char* what) {
    if (!out) return c.Fail(TAVLO_ERROR_ARGUMENT, "the record pointer is NULL");
    if (index >= records.size()) {
        return c.Fail(TAVLO_ERROR_OUT_OF_RANGE, std::string(what) + " " + std::to_string(index) + " of " +
                                                    std::to_string(records.size()) + " does not exist");
    }
    // Must refer to the stored record, not to a copy: the pointers put into `out` are borrowed
    // from its strings and end when the list is replaced or cleared.
    const Record& r = records[index];
    *out = {r.file.c_str(), r.line, r.field.c_str(), r.message.c_str(), r.hint.c_str()};
    return TAVLO_OK;
}

// The options of a call, or a status when they cannot be used.
tavlo_status OptionsFor(CompositionObject& c, const tavlo_options* options, bool open, SessionOptions* session,
                        RenderSettings* render) {
    // No options means the defaults: the caller's settings stay as they were constructed.
    if (!options) return TAVLO_OK;
    const std::shared_ptr<OptionsObject> o = Live<OptionsObject>(options);
    if (!o) return c.Fail(TAVLO_ERROR_HANDLE, std::string("the options are ") + kNotLive);
    // Keeps another thread from changing the set halfway through the conversion. It is released on
    // return, so a long render does not hold up calls on the options.
    std::lock_guard<std::mutex> lock(o->mutex);
    std::string why;
    // `open` picks the conversion and with it the one output pointer that is used; the callers
    // pass null for the other.
    const tavlo_status status = open ? o->set.ForOpen(session, &why) : o->set.ForRender(render, &why);
    return status == TAVLO_OK ? status : c.Fail(status, why);
}

}  // namespace

}  // namespace tavlo::compose::c_api

using namespace tavlo::compose;
using namespace tavlo::compose::c_api;

extern "C" {

// Returns literals only, so the text needs no handle, is never freed and can be asked for from any
// thread. It takes an int so that a number outside the enum still gets an answer.
const char* tavlo_status_text(int status) {
    switch (status) {
        case TAVLO_OK:
            return "done";
        case TAVLO_END:
            return "no picture after the last";
        case TAVLO_ERROR_ARGUMENT:
            return "a NULL pointer or an argument out of its domain";
        case TAVLO_ERROR_HANDLE:
            return kNotLive;
        case TAVLO_ERROR_UNKNOWN_OPTION:
            return "an option the call does not take";
        case TAVLO_ERROR_OPTION_VALUE:
            return "a value the option does not take";
        case TAVLO_ERROR_INVALID_TIMELINE:
            return "the document has problems";
        case TAVLO_ERROR_NOT_OPEN:
            return "the document did not open";
        case TAVLO_ERROR_NO_AUDIO:
            return "the composition has no sound";
        case TAVLO_ERROR_NO_VIDEO:
            return "the composition has no picture";
        case TAVLO_ERROR_OUT_OF_RANGE:
            return "outside the composition";
        case TAVLO_ERROR_BUFFER_TOO_SMALL:
            return "the buffer is too small";
        case TAVLO_ERROR_REQUEST:
            return "the render cannot be made as asked";
        case TAVLO_ERROR_CANCELLED:
            return "the render was cancelled";
        case TAVLO_ERROR_FAILED:
            return "the operation failed";
        case TAVLO_ERROR_NO_MEMORY:
            return "memory ran out";
        default:
            return "unknown status";
    }
}

tavlo_status tavlo_options_new(tavlo_options** out) {
    // With nowhere to put the handle, nothing is created. Once past this, `*out` is NULL until a
    // handle exists, so a failed call never leaves an old value there.
    if (!out) return TAVLO_ERROR_ARGUMENT;
    *out = nullptr;
    // Making the object and registering it both allocate, and neither may throw into C.
    try {
        *out = HandleOf<tavlo_options>(RegistryOf<OptionsObject>().Add(std::make_shared<OptionsObject>()));
        return TAVLO_OK;
    } catch (...) {
        return TAVLO_ERROR_NO_MEMORY;
    }
}

tavlo_status tavlo_options_set(tavlo_options* options, const char* key, const char* value) {
    const std::shared_ptr<OptionsObject> o = Live<OptionsObject>(options);
    if (!o) return TAVLO_ERROR_HANDLE;
    std::lock_guard<std::mutex> lock(o->mutex);
    try {
        o->error.clear();
        // Tested before the call to Set, whose parameters are std::string: constructing one from a
        // null pointer is undefined.
        if (!key || !value) {
            o->error = !key ? "the key is NULL" : "the value is NULL";
            return TAVLO_ERROR_ARGUMENT;
        }
        // Set writes its reason straight into the handle's message, which was cleared above and so
        // stays empty on success.
        return o->set.Set(key, value, &o->error);
    } catch (...) {
        o->error.clear();
        return TAVLO_ERROR_NO_MEMORY;
    }
}

const char* tavlo_options_last_error(const tavlo_options* options) {
    const std::shared_ptr<OptionsObject> o = Live<OptionsObject>(options);
    if (!o) return kNotLive;
    std::lock_guard<std::mutex> lock(o->mutex);
    // Borrowed from the object: a later tavlo_options_set changes the text, and freeing the
    // options ends it.
    return o->error.c_str();
}

tavlo_status tavlo_options_free(tavlo_options* options) {
    // Takes over the registry's share, so the object is still there when its own mutex is locked
    // below. Once removed, the handle is refused by later calls, a second free included.
    std::shared_ptr<OptionsObject> o;
    try {
        if (options) o = RegistryOf<OptionsObject>().Remove(options);
    } catch (...) {
    }
    if (!o) return TAVLO_ERROR_HANDLE;
    // Waits for a call running on another thread.
    { std::lock_guard<std::mutex> lock(o->mutex); }
    return TAVLO_OK;
}

tavlo_status tavlo_open(const char* path, const tavlo_options* options, tavlo_composition** out) {
    if (!out) return TAVLO_ERROR_ARGUMENT;
    *out = nullptr;
    if (!path) return TAVLO_ERROR_ARGUMENT;
    // Shared with the registry, and registered before the document is read. A failed opening
    // therefore still gives the caller a live handle, from which the message and the problems can
    // be read and which has to be closed like any other.
    std::shared_ptr<CompositionObject> c;
    try {
        c = std::make_shared<CompositionObject>();
        *out = HandleOf<tavlo_composition>(RegistryOf<CompositionObject>().Add(c));
    } catch (...) {
        return TAVLO_ERROR_NO_MEMORY;
    }
    std::lock_guard<std::recursive_mutex> lock(c->mutex);
    const tavlo_status status = Run(*c, TAVLO_ERROR_FAILED, [&] {
        SessionOptions session_options;
        // Unusable options come back as a status, not as an exception, so the handler below does
        // not see them and `open_error` is still empty at that point.
        if (const tavlo_status s = OptionsFor(*c, options, true, &session_options, nullptr); s != TAVLO_OK) return s;
        try {
            c->session = Session::Open(path, session_options);
        } catch (const std::exception& e) {
            // The reason is stored apart from `error`, which the next call clears, because every
            // later call that needs the document quotes it. The exception is then thrown on for
            // Run to choose the status.
            c->open_error = e.what();
            throw;
        }
        c->notes = RecordsOf(c->session->Document().file.string(), c->session->Notes());
        return TAVLO_OK;
    });
    // The session may already exist if copying the notes threw. Dropping it keeps the rule that a
    // handle whose opening failed has no session.
    if (status != TAVLO_OK) {
        c->session.reset();
        try {
            // Covers failures that passed the inner handler by, such as a refused option: Run or
            // Fail has left their message in `error`.
            if (c->open_error.empty()) c->open_error = c->error;
        } catch (...) {
        }
    }
    return status;
}

tavlo_status tavlo_close(tavlo_composition* composition) {
    std::shared_ptr<CompositionObject> c;
    try {
        // Taken out of the registry before waiting, so no new call can find the handle while the
        // running one finishes.
        if (composition) c = RegistryOf<CompositionObject>().Remove(composition);
    } catch (...) {
    }
    if (!c) return TAVLO_ERROR_HANDLE;
    // Waits for a call running on another thread; that call keeps the object
    // alive until it returns. Called back from a render's progress, the render does.
    { std::lock_guard<std::recursive_mutex> lock(c->mutex); }
    return TAVLO_OK;
}

// Does not go through OnLive, which would clear the very message being asked for. It does take the
// lock, so from another thread it waits for a running render to end.
const char* tavlo_last_error(const tavlo_composition* composition) {
    const std::shared_ptr<CompositionObject> c = Live<CompositionObject>(composition);
    if (!c) return kNotLive;
    std::lock_guard<std::recursive_mutex> lock(c->mutex);
    return c->error.c_str();
}

tavlo_status tavlo_problem_count(tavlo_composition* composition, size_t* count) {
    // OnLive and not OnOpen, since the problems matter most when the document did not open.
    return OnLive(composition, [&](CompositionObject& c) {
        if (!count) return c.Fail(TAVLO_ERROR_ARGUMENT, "the count pointer is NULL");
        *count = c.problems.size();
        return TAVLO_OK;
    });
}

tavlo_status tavlo_problem_at(tavlo_composition* composition, size_t index, tavlo_problem* out) {
    return OnLive(composition, [&](CompositionObject& c) { return RecordAt(c, c.problems, index, out, "problem"); });
}

tavlo_status tavlo_note_count(tavlo_composition* composition, size_t* count) {
    // Notes are copied only at the end of a successful opening, so a handle that failed to open
    // reports TAVLO_ERROR_NOT_OPEN here and not a count of 0.
    return OnOpen(composition, TAVLO_ERROR_FAILED, [&](CompositionObject& c, Session&) {
        if (!count) return c.Fail(TAVLO_ERROR_ARGUMENT, "the count pointer is NULL");
        *count = c.notes.size();
        return TAVLO_OK;
    });
}

tavlo_status tavlo_note_at(tavlo_composition* composition, size_t index, tavlo_problem* out) {
    return OnOpen(composition, TAVLO_ERROR_FAILED,
                  [&](CompositionObject& c, Session&) { return RecordAt(c, c.notes, index, out, "note"); });
}

tavlo_status tavlo_plan_json(tavlo_composition* composition, const char** json) {
    return OnOpen(composition, TAVLO_ERROR_FAILED, [&](CompositionObject& c, Session& s) {
        if (!json) return c.Fail(TAVLO_ERROR_ARGUMENT, "the text pointer is NULL");
        if (!c.plan_json) c.plan_json = PlanJson(s.ClipPlan());
        *json = c.plan_json->c_str();
        return TAVLO_OK;
    });
}

tavlo_status tavlo_duration(tavlo_composition* composition, double* seconds) {
    return OnOpen(composition, TAVLO_ERROR_FAILED, [&](CompositionObject& c, Session& s) {
        if (!seconds) return c.Fail(TAVLO_ERROR_ARGUMENT, "the seconds pointer is NULL");
        *seconds = s.DurationSeconds();
        return TAVLO_OK;
    });
}

tavlo_status tavlo_audio_format(tavlo_composition* composition, tavlo_audio_info* out) {
    return OnOpen(composition, TAVLO_ERROR_FAILED, [&](CompositionObject& c, Session& s) {
        if (!out) return c.Fail(TAVLO_ERROR_ARGUMENT, "the format pointer is NULL");
        if (!s.HasAudio()) return c.Fail(TAVLO_ERROR_NO_AUDIO, "the composition has no sound");
        *out = {s.SampleRate(), s.Channels()};
        return TAVLO_OK;
    });
}

tavlo_status tavlo_loudness(tavlo_composition* composition, tavlo_loudness_info* out) {
    return OnOpen(composition, TAVLO_ERROR_FAILED, [&](CompositionObject& c, Session& s) {
        if (!out) return c.Fail(TAVLO_ERROR_ARGUMENT, "the loudness pointer is NULL");
        if (!s.HasAudio()) return c.Fail(TAVLO_ERROR_NO_AUDIO, "the composition has no sound");
        const MixLoudness m = s.Loudness();
        // Starts as all zeros, so a mix without a gain has `has_target` 0 and zeros in the fields
        // that go with it. The caller's struct is written in one step at the end.
        tavlo_loudness_info info{};
        info.integrated_lufs = m.measured.integrated_lufs;
        info.range_lu = m.measured.range_lu;
        info.true_peak_dbtp = m.measured.true_peak_dbtp;
        if (m.gain) {
            info.has_target = 1;
            info.target_lufs = m.gain->target_lufs;
            info.true_peak_ceiling_dbtp = m.gain->ceiling_dbtp;
            info.gain_db = m.gain->gain_db;
            info.reached_lufs = m.gain->reached_lufs;
            info.limited = m.gain->limited ? 1 : 0;
        }
        *out = info;
        return TAVLO_OK;
    });
}

tavlo_status tavlo_video_format(tavlo_composition* composition, tavlo_video_info* out) {
    return OnOpen(composition, TAVLO_ERROR_FAILED, [&](CompositionObject& c, Session& s) {
        if (!out) return c.Fail(TAVLO_ERROR_ARGUMENT, "the format pointer is NULL");
        if (!s.HasVideo()) return c.Fail(TAVLO_ERROR_NO_VIDEO, "the composition has no picture");
        *out = {s.Width(), s.Height(), s.FrameRate(), s.FrameCount()};
        return TAVLO_OK;
    });
}

// Returns the decoder itself, so the status from OnOpen is dropped: NULL stands for any failure,
// and tavlo_last_error tells which.
AudioDecoder* tavlo_audio(tavlo_composition* composition) {
    AudioDecoder* audio = nullptr;
    OnOpen(composition, TAVLO_ERROR_FAILED, [&](CompositionObject& c, Session& s) {
        audio = s.Audio();
        return audio ? TAVLO_OK : c.Fail(TAVLO_ERROR_NO_AUDIO, "the composition has no sound");
    });
    return audio;
}

// Follows tavlo_audio: NULL on any failure, with the reason in the handle's message.
VideoDecoder* tavlo_video(tavlo_composition* composition) {
    VideoDecoder* video = nullptr;
    OnOpen(composition, TAVLO_ERROR_FAILED, [&](CompositionObject& c, Session& s) {
        video = s.Video();
        return video ? TAVLO_OK : c.Fail(TAVLO_ERROR_NO_VIDEO, "the composition has no picture");
    });
    return video;
}

tavlo_status tavlo_picture_size(tavlo_composition* composition, int format, size_t* size_bytes) {
    return OnOpen(composition, TAVLO_ERROR_FAILED, [&](CompositionObject& c, Session& s) {
        if (!size_bytes) return c.Fail(TAVLO_ERROR_ARGUMENT, "the size pointer is NULL");
        const std::optional<PixelFormat> f = PixelFormatOf(format);
        if (!f) return c.Fail(TAVLO_ERROR_ARGUMENT, "unknown pixel format " + std::to_string(format));
        // The format is checked before this, so an unknown format is reported even for a
        // composition without video.
        if (!s.HasVideo()) return c.Fail(TAVLO_ERROR_NO_VIDEO, "the composition has no picture");
        *size_bytes = PictureBytes(s.Width(), s.Height(), *f);
        return TAVLO_OK;
    });
}

tavlo_status tavlo_picture_at_time(tavlo_composition* composition, double time_s, int format, uint8_t* buffer,
                                   size_t size_bytes, size_t* needed_bytes) {
    // Done before the handle is looked up, so the caller reads 0 and not an old number when the
    // call fails early.
    if (needed_bytes) *needed_bytes = 0;
    return OnOpen(composition, TAVLO_ERROR_OUT_OF_RANGE, [&](CompositionObject& c, Session& s) {
        // NaN compares false with everything and could slip through a range test, so it is caught
        // first and reported as a bad argument, not as a time out of range.
        if (std::isnan(time_s)) return c.Fail(TAVLO_ERROR_ARGUMENT, "the time is not a number");
        PixelFormat f{};
        const tavlo_status status = CheckPictureCall(c, s, format, buffer, size_bytes, needed_bytes, &f);
        if (status != TAVLO_OK) return status;
        // The picture goes into a buffer of the handle first, and the caller's memory is written
        // only once it is complete. An InvalidRequest thrown here becomes
        // TAVLO_ERROR_OUT_OF_RANGE.
        s.PictureAt(time_s, f, &c.picture);
        return CopyPicture(c.picture, buffer, size_bytes);
    });
}

tavlo_status tavlo_picture_at_frame(tavlo_composition* composition, int64_t frame, int format, uint8_t* buffer,
                                    size_t size_bytes, size_t* needed_bytes) {
    if (needed_bytes) *needed_bytes = 0;
    return OnOpen(composition, TAVLO_ERROR_OUT_OF_RANGE, [&](CompositionObject& c, Session& s) {
        PixelFormat f{};
        const tavlo_status status = CheckPictureCall(c, s, format, buffer, size_bytes, needed_bytes, &f);
        if (status != TAVLO_OK) return status;
        s.Picture(frame, f, &c.picture);
        return CopyPicture(c.picture, buffer, size_bytes);
    });
}

tavlo_status tavlo_next_picture(tavlo_composition* composition, int format, uint8_t* buffer, size_t size_bytes,
                                size_t* needed_bytes) {
    if (needed_bytes) *needed_bytes = 0;
    return OnOpen(composition, TAVLO_ERROR_OUT_OF_RANGE, [&](CompositionObject& c, Session& s) {
        PixelFormat f{};
        // Checked before the session is asked to move on, so a buffer that is too small costs no
        // picture: the caller can retry with a larger one.
        const tavlo_status status = CheckPictureCall(c, s, format, buffer, size_bytes, needed_bytes, &f);
        if (status != TAVLO_OK) return status;
        // The end is no failure: no message is set and the caller's buffer is left as it was.
        if (!s.NextPicture(f, &c.picture)) return TAVLO_END;
        return CopyPicture(c.picture, buffer, size_bytes);
    });
}

tavlo_status tavlo_sample_count(tavlo_composition* composition, double from_s, double to_s, size_t* count_samples) {
    return OnOpen(composition, TAVLO_ERROR_OUT_OF_RANGE, [&](CompositionObject& c, Session& s) {
        if (!count_samples) return c.Fail(TAVLO_ERROR_ARGUMENT, "the count pointer is NULL");
        if (std::isnan(from_s) || std::isnan(to_s)) return c.Fail(TAVLO_ERROR_ARGUMENT, "a time is not a number");
        if (!s.HasAudio()) return c.Fail(TAVLO_ERROR_NO_AUDIO, "the composition has no sound");
        // Refuses a negative start, an empty or reversed range and an endless one: 1.5 to 1.5
        // fails the second test, 0 to infinity the third. An infinite start fails too, as no time
        // is later.
        if (!(from_s >= 0) || !(to_s > from_s) || !std::isfinite(to_s)) {
            return c.Fail(TAVLO_ERROR_OUT_OF_RANGE, "samples need a range from 0 or later to a later time");
        }
        *count_samples = s.SampleCount(from_s, to_s);
        return TAVLO_OK;
    });
}

tavlo_status tavlo_samples(tavlo_composition* composition, double from_s, double to_s, int16_t* buffer,
                           size_t capacity_samples, size_t* needed_samples) {
    if (needed_samples) *needed_samples = 0;
    return OnOpen(composition, TAVLO_ERROR_OUT_OF_RANGE, [&](CompositionObject& c, Session& s) {
        if (std::isnan(from_s) || std::isnan(to_s)) return c.Fail(TAVLO_ERROR_ARGUMENT, "a time is not a number");
        if (!s.HasAudio()) return c.Fail(TAVLO_ERROR_NO_AUDIO, "the composition has no sound");
        if (!buffer && capacity_samples != 0) {
            return c.Fail(TAVLO_ERROR_ARGUMENT, "the buffer is NULL but its capacity is not 0");
        }
        const size_t count = s.SampleCount(from_s, to_s);
        if (needed_samples) *needed_samples = count;
        // Calling with a NULL buffer and capacity 0 thus asks for the size: a range of 96000
        // samples gives that number in `needed_samples` and this status.
        if (capacity_samples < count) {
            return c.Fail(TAVLO_ERROR_BUFFER_TOO_SMALL, "the range takes " + std::to_string(count) +
                                                            " samples, the buffer holds " +
                                                            std::to_string(capacity_samples));
        }
        // The session refuses a range that is not 0 <= from < to, in its own words.
        const std::vector<int16_t> samples = s.Samples(from_s, to_s);
        // Capacities count samples while memcpy counts bytes, so 96000 samples copy 192000 bytes.
        // With nothing to copy the buffer may be NULL, hence the test.
        if (!samples.empty()) std::memcpy(buffer, samples.data(), samples.size() * sizeof(int16_t));
        return TAVLO_OK;
    });
}

tavlo_status tavlo_clip_failure_count(tavlo_composition* composition, size_t* count) {
    return OnOpen(composition, TAVLO_ERROR_FAILED, [&](CompositionObject& c, Session&) {
        if (!count) return c.Fail(TAVLO_ERROR_ARGUMENT, "the count pointer is NULL");
        // Brings the list up to date before counting, so that failures met by earlier picture or
        // sample calls are included.
        c.TakeFailures();
        *count = c.failures.size();
        return TAVLO_OK;
    });
}

tavlo_status tavlo_clip_failure_at(tavlo_composition* composition, size_t index, const char** text) {
    return OnOpen(composition, TAVLO_ERROR_FAILED, [&](CompositionObject& c, Session&) {
        if (!text) return c.Fail(TAVLO_ERROR_ARGUMENT, "the text pointer is NULL");
        c.TakeFailures();
        if (index >= c.failures.size()) {
            return c.Fail(TAVLO_ERROR_OUT_OF_RANGE, "clip failure " + std::to_string(index) + " of " +
                                                        std::to_string(c.failures.size()) + " does not exist");
        }
        *text = c.failures[index].c_str();
        return TAVLO_OK;
    });
}

tavlo_status tavlo_render(tavlo_composition* composition, const char* output, const tavlo_options* options,
                          tavlo_progress progress, void* user) {
    return OnOpen(composition, TAVLO_ERROR_REQUEST, [&](CompositionObject& c, Session& s) {
        // From here the list belongs to this render alone; records fetched earlier by
        // tavlo_problem_at lose their text.
        c.problems.clear();
        if (!output) return c.Fail(TAVLO_ERROR_ARGUMENT, "the output is NULL");
        RenderSettings settings;
        if (const tavlo_status st = OptionsFor(c, options, false, nullptr, &settings); st != TAVLO_OK) return st;
        settings.output = output;
        RenderObserver observer;
        double total_s = 0;
        if (progress) {
            // The length is needed only as the callback's total. If it cannot be worked out the
            // total stays 0 and the render below reports why, but running out of memory is passed
            // on at once.
            try {
                total_s = s.RenderSeconds(settings);
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception&) {
                // The render refuses the same settings, in its own words.
            }
            // Holds `progress`, `total_s` and `user` by reference, which works because the
            // observer is used only within this body, where all three are alive.
            observer.progress = [&](double done_s) { return progress(done_s, total_s, user) != 0; };
        }
        // The session's failures first, so that the list keeps the order they came in.
        c.TakeFailures();
        // Writes straight to the handle's list, so a progress callback can already read a failure
        // through tavlo_clip_failure_at while the render runs.
        observer.clip_left_out = [&](const std::string& text) { c.failures.push_back(text); };
        s.Render(settings, observer);
        return TAVLO_OK;
    });
}

}  // extern "C"
