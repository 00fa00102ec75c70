/*
 * Converts text between wide strings and UTF-8, one code point at a time. The way to UTF-8 is
 * strict: a single invalid unit discards the whole result, so no partly converted file name comes
 * out. The way back is lenient and puts U+FFFD where a sequence breaks off, so the rest of the
 * text stays readable.
 */
#include "common/wide_path.h"

#include <cstdint>

namespace tavlo::platform {

namespace {

// Expects a code point that WideToUtf8 has already checked, since it rejects nothing itself.
// U+20AC takes the three-byte branch and gives E2 82 AC.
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

bool IsSurrogate(uint32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

}  // namespace

std::optional<std::string> WideToUtf8(const wchar_t* text) {
    if (text == nullptr || *text == L'\0') return std::nullopt;
    std::string out;
    for (const wchar_t* p = text; *p != L'\0'; ++p) {
        uint32_t cp = static_cast<uint32_t>(*p);
        if constexpr (sizeof(wchar_t) == 2) {
            cp &= 0xFFFF;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                // Reading p[1] stays in bounds: at worst it is the terminator, which fails the
                // range test below.
                const uint32_t low = static_cast<uint32_t>(p[1]) & 0xFFFF;
                if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++p;
            } else if (IsSurrogate(cp)) {
                return std::nullopt;
            }
        } else if (IsSurrogate(cp) || cp > 0x10FFFF) {
            return std::nullopt;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

std::wstring Utf8ToWide(const char* text) {
    std::wstring out;
    if (text == nullptr) return out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        uint32_t cp = *p;
        int extra = 0;
        if (cp >= 0xF0) { cp &= 0x07; extra = 3; }
        else if (cp >= 0xE0) { cp &= 0x0F; extra = 2; }
        else if (cp >= 0xC0) { cp &= 0x1F; extra = 1; }
        else if (cp >= 0x80) { cp = 0xFFFD; }
        ++p;
        for (int i = 0; i < extra; ++i, ++p) {
            // The offending byte is not consumed: E2 41 gives U+FFFD, then "A". A terminator fails
            // this test too, so a cut-off sequence cannot run past the end.
            if ((*p & 0xC0) != 0x80) { cp = 0xFFFD; break; }
            cp = (cp << 6) | (*p & 0x3F);
        }
        if constexpr (sizeof(wchar_t) == 2) {
            if (cp >= 0x10000) {
                cp -= 0x10000;
                out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
                out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
                continue;
            }
        }
        out.push_back(static_cast<wchar_t>(cp));
    }
    return out;
}

}  // namespace tavlo::platform
