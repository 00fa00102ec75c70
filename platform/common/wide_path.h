// Paths cross the seam as wide strings (UTF-16 on Windows, UTF-32 elsewhere);
// FFmpeg opens UTF-8 file names.
#ifndef QORV_PLATFORM_COMMON_WIDE_PATH_H
#define QORV_PLATFORM_COMMON_WIDE_PATH_H

#include <optional>
#include <string>

namespace tavlo::platform {

// UTF-8 form of a NUL-terminated wide string. Nothing for a null pointer,
// an empty string, or text that is not valid Unicode (lone surrogates, code
// points above U+10FFFF): such a name cannot be the name of a file we open.
std::optional<std::string> WideToUtf8(const wchar_t* text);

// The inverse, for log lines that show what FFmpeg reported.
std::wstring Utf8ToWide(const char* text);

}  // namespace tavlo::platform

#endif  // QORV_PLATFORM_COMMON_WIDE_PATH_H
