/*
 * Turns failures of the compose library into Python exceptions. AddErrors runs while the module is
 * imported: it executes the class definitions in the module's namespace, stores a handle to each
 * class in g_classes and registers a translator that picks the class by the C++ type it catches.
 * HintWords, Text and ProblemRecords turn hints, bytes and problems into the values those
 * exceptions carry. The translator reads g_classes, so the classes must be stored before it can
 * run.
 */
#include "errors.h"

#include <pybind11/eval.h>

#include <stdexcept>

#include "compose/errors.h"
#include "compose/render.h"

namespace py = pybind11;

namespace tavlo::python {

namespace {

// The classes are plain Python, so that they read, pickle and subclass as
// any exception does; InvalidRequestError is also a ValueError, as Python's
// own calls raise for an argument they cannot take.
constexpr const char* kErrorClasses = R"(
class Error(Exception):
    """The base of every error tavlo raises."""


class InvalidTimelineError(Error):
    """The timeline cannot be opened or rendered as it is: every problem at once.

    Attributes:
        file: the timeline file as given.
        problems: a list of records, each a dict {"file", "line", "field",
            "message", "hint"}; "line" and "field" are None where a problem
            has none (the file as a whole), "hint" is None or advice on
            relinking (media_root=, media_map=).

    str() gives one line per problem: FILE:LINE: FIELD: MESSAGE.
    """

    def __init__(self, message, file=None, problems=()):
        super().__init__(message)
        self.file = file
        self.problems = list(problems)

    def __reduce__(self):
        return (type(self), (str(self), self.file, self.problems))


class InvalidRequestError(Error, ValueError):
    """A call that cannot be met as asked: a time or frame outside the
    timeline, sound from a timeline without any, an output that may not be
    written, settings out of range, a call after close()."""


class CancelledError(Error):
    """A render stopped because its progress callback returned False. Nothing
    is left under the output's name."""
)";

struct Classes {
    // A py::handle owns no reference and does nothing when destroyed, so this global never touches
    // Python at process exit. The references that keep the classes alive are the ones AddErrors
    // releases.
    py::handle error, invalid_timeline, invalid_request, cancelled;
};

Classes g_classes;  // set once, at import

}  // namespace

std::string HintWords(compose::ProblemHint hint) {
    switch (hint) {
        case compose::ProblemHint::kRelink:
            return "; media_root or media_map can find it elsewhere";
        case compose::ProblemHint::kRelinkWindowsPath:
            return "; a Windows path: give media_root or media_map to find it here";
        case compose::ProblemHint::kNone:
            break;
    }
    return "";
}

py::str Text(const std::string& bytes) {
    // An undecodable byte becomes a lone surrogate, so 0xE9 turns into U+DCE9 instead of raising.
    // The length is passed, so a zero byte inside the text does not cut it short.
    PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogateescape");
    if (!text) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

py::list ProblemRecords(const std::string& file, const std::vector<compose::Problem>& problems) {
    py::list out;
    for (const compose::Problem& p : problems) {
        std::string hint = HintWords(p.hint);
        // HintWords starts with the separator that joins a hint to its message. A record holds the
        // hint alone, so "; media_root or media_map ..." loses its first two characters here.
        if (hint.rfind("; ", 0) == 0) hint.erase(0, 2);
        py::dict record;
        record["file"] = Text(file);
        record["line"] = p.line > 0 ? py::object(py::int_(p.line)) : py::none();
        record["field"] = p.field.empty() ? py::object(py::none()) : py::object(Text(p.field));
        record["message"] = Text(p.message);
        record["hint"] = hint.empty() ? py::object(py::none()) : py::object(py::str(hint));
        out.append(std::move(record));
    }
    return out;
}

void AddErrors(py::module_& m) {
    // Running in the module's own dict gives the classes the module's name as their __module__,
    // which pickle needs to find them again.
    py::exec(kErrorClasses, m.attr("__dict__"));
    // Kept for the process's life, whatever becomes of the module's names.
    auto kept = [&m](const char* name) { return py::object(m.attr(name)).release(); };
    // The braces fill Classes by position: this order must match its fields, or errors would be
    // raised as the wrong class.
    g_classes = {kept("Error"), kept("InvalidTimelineError"), kept("InvalidRequestError"), kept("CancelledError")};

    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const compose::InvalidTimeline& e) {
            std::string text = e.Describe(HintWords);
            while (!text.empty() && text.back() == '\n') text.pop_back();
            // Text made of nothing but newlines is empty by now, and what() stands in for it.
            if (text.empty()) text = e.what();
            const py::object error =
                g_classes.invalid_timeline(Text(text), Text(e.File()), ProblemRecords(e.File(), e.Problems()));
            PyErr_SetObject(g_classes.invalid_timeline.ptr(), error.ptr());
        } catch (const py::builtin_exception&) {
            // py::builtin_exception derives from std::runtime_error, so this branch must stay
            // above that one, or a ValueError would reach Python as a plain tavlo.Error.
            // Rethrowing out of the translator hands the exception to the next one registered.
            throw;  // pybind11's own (ValueError, TypeError, ...): its translator's
        } catch (const compose::Cancelled& e) {
            PyErr_SetObject(g_classes.cancelled.ptr(), Text(e.what()).ptr());
        } catch (const compose::InvalidRequest& e) {
            PyErr_SetObject(g_classes.invalid_request.ptr(), Text(e.what()).ptr());
        } catch (const std::runtime_error& e) {
            // Rendering, encoding or a clip that failed to open.
            PyErr_SetObject(g_classes.error.ptr(), Text(e.what()).ptr());
        }
    });
}

}  // namespace tavlo::python
