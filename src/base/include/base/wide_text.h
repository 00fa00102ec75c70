// Names cross the seam as wide strings (UTF-16 on Windows, UTF-32 elsewhere),
// while a file name on Linux is bytes in no promised encoding. This is the one
// mapping between the two, so that every byte string survives the trip: valid
// UTF-8 becomes its code points, and each byte that belongs to no valid UTF-8
// sequence becomes the lone low surrogate U+DC80 + (byte - 0x80), which no
// valid text contains (the "surrogate escape" of other runtimes).
#ifndef TAVLO_BASE_WIDE_TEXT_H
#define TAVLO_BASE_WIDE_TEXT_H

#include <optional>
#include <string>
#include <string_view>

namespace tavlo {

// The wide form of any byte string; never fails.
std::wstring BytesToWide(std::string_view bytes);

// The one byte string whose wide form is `text`. Nothing when there is none:
// a lone surrogate other than an escape, a code point above U+10FFFF, or
// escapes that spell a valid UTF-8 sequence (that form belongs to the text).
std::optional<std::string> WideToBytes(std::wstring_view text);

// For showing text: as WideToBytes, with '?' for each unit that has no byte form.
std::string WideToDisplayBytes(std::wstring_view text);

}  // namespace tavlo

#endif  // TAVLO_BASE_WIDE_TEXT_H
