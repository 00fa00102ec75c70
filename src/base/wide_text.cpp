/*
 * Converts file-name bytes to wide text and back without losing a byte. On the way in, DecodeOne
 * either accepts a whole valid UTF-8 sequence or reports 0, and then the single byte at that place
 * is escaped. On the way back, Encode turns escapes into their bytes and everything else into
 * UTF-8, and WideToBytes proves the result by converting it again and comparing. Both public
 * encoders share Encode and differ in what a unit without a byte form does.
 */
#include "base/wide_text.h"

#include <cstdint>

namespace tavlo {

namespace {

constexpr uint32_t kEscapeBase = 0xDC00;  // byte b (0x80..0xFF) escapes to kEscapeBase + b

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Only a 16-bit wchar_t needs a surrogate pair: U+1F600 less 0x10000 is 0xF600, which gives 0xD83D
// and 0xDE00.
void AppendWide(std::wstring& out, uint32_t cp) {
    if constexpr (sizeof(wchar_t) == 2) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
            return;
        }
    }
    out.push_back(static_cast<wchar_t>(cp));
}

bool IsSurrogate(uint32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }
bool IsEscape(uint32_t cp) { return cp >= kEscapeBase + 0x80 && cp <= kEscapeBase + 0xFF; }

// Length of the valid UTF-8 sequence at bytes[i] and its code point; 0 when
// there is none (RFC 3629: no overlong forms, no surrogates, nothing above
// U+10FFFF).
size_t DecodeOne(std::string_view bytes, size_t i, uint32_t& cp) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    size_t n = 0;
    uint32_t min = 0;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2, cp = lead & 0x1Fu, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3, cp = lead & 0x0Fu, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4, cp = lead & 0x07u, min = 0x10000;
    } else {
        return 0;
    }
    // The caller keeps i below the size, so the subtraction cannot wrap. A sequence cut short by
    // the end of the input is invalid.
    if (bytes.size() - i < n) return 0;
    for (size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(bytes[i + k]);
        if ((c & 0xC0u) != 0x80u) return 0;
        cp = (cp << 6) | (c & 0x3Fu);
    }
    // The lead byte alone lets some bad forms through: E0 80 80 decodes to 0, under its min of
    // 0x800, ED A0 80 to the surrogate 0xD800, and F4 90 80 80 to 0x110000.
    if (cp < min || cp > 0x10FFFF || IsSurrogate(cp)) return 0;
    return n;
}

// Encodes `text`; each unit without a byte form is `bad` (or the whole result
// is nothing when bad is 0).
std::optional<std::string> Encode(std::wstring_view text, char bad) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = static_cast<uint32_t>(text[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            cp &= 0xFFFF;
            // A pair is joined before the escape test below, or a low half in 0xDC80..0xDCFF would
            // be written as a raw byte.
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
                const uint32_t low = static_cast<uint32_t>(text[i + 1]) & 0xFFFF;
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    AppendUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
                    ++i;
                    continue;
                }
            }
        }
        if (IsEscape(cp)) {
            out.push_back(static_cast<char>(cp - kEscapeBase));
        } else if (IsSurrogate(cp) || cp > 0x10FFFF) {
            if (bad == 0) return std::nullopt;
            out.push_back(bad);
        } else {
            AppendUtf8(out, cp);
        }
    }
    return out;
}

}  // namespace

std::wstring BytesToWide(std::string_view bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        uint32_t cp = 0;
        const size_t n = DecodeOne(bytes, i, cp);
        if (n == 0) {
            out.push_back(static_cast<wchar_t>(kEscapeBase + static_cast<unsigned char>(bytes[i])));
            // Step over one byte only, so that a valid character right after a bad byte is still
            // found: E2 41 becomes U+DCE2, then A.
            ++i;
        } else {
            AppendWide(out, cp);
            i += n;
        }
    }
    return out;
}

std::optional<std::string> WideToBytes(std::wstring_view text) {
    // For example, U+DCC3 U+DCA9 encodes to C3 A9, which reads back as U+00E9 and so is refused.
    std::optional<std::string> bytes = Encode(text, 0);
    // Escapes that join into valid UTF-8 would name the file that the text names.
    if (bytes && BytesToWide(*bytes) != text) return std::nullopt;
    return bytes;
}

// With a nonzero bad, Encode has no path that returns nothing, so the result can be dereferenced
// unchecked.
std::string WideToDisplayBytes(std::wstring_view text) { return *Encode(text, '?'); }

}  // namespace tavlo
