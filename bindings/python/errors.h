// The module's exceptions (tavlo.Error and the three below it) and the
// translation of the composition library's errors into them. A problem of a
// timeline crosses into Python as a plain record, a dict with "file", "line",
// "field", "message" and "hint", so that scripts can print, sort or
// serialise problems without knowing any class of ours.
#ifndef TAVLO_PYTHON_ERRORS_H
#define TAVLO_PYTHON_ERRORS_H

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "compose/timeline_file.h"

namespace tavlo::python {

// Defines the exception classes in `m` and registers the translator of
// compose::InvalidTimeline, InvalidRequest, Cancelled and std::runtime_error.
void AddErrors(pybind11::module_& m);

// The hints in Python's words, with the separator that follows a message
// ("; media_root or media_map can find it elsewhere"), "" for none.
std::string HintWords(compose::ProblemHint hint);

// Text of the library (messages, paths) as a str: UTF-8, and bytes that are
// not UTF-8 (a file name from a Latin-1 disk) as os.fsdecode gives them.
pybind11::str Text(const std::string& bytes);

// `problems` as records; each names `file`. A line of 0 and an empty field
// become None.
pybind11::list ProblemRecords(const std::string& file, const std::vector<compose::Problem>& problems);

}  // namespace tavlo::python

#endif  // TAVLO_PYTHON_ERRORS_H
