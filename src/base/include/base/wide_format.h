// The log formats of the timeline library use "%s" for wide strings on every
// platform, as the Windows C library reads it. vswprintf elsewhere reads "%s"
// as a narrow string, so formats are rewritten to "%ls" before use.
#ifndef TAVLO_BASE_WIDE_FORMAT_H
#define TAVLO_BASE_WIDE_FORMAT_H

#include <cstdarg>
#include <cwchar>
#include <string>
#include <vector>

namespace qorv_log {

// Copies format, turning each %s (and %c) without a length modifier into %ls (%lc).
inline std::wstring RewriteWideFormat(const wchar_t* format) {
    std::wstring out;
    if (format == nullptr) return out;
    for (const wchar_t* p = format; *p != L'\0'; ++p) {
        out.push_back(*p);
        if (*p != L'%') continue;
        ++p;
        if (*p == L'\0') break;
        if (*p == L'%') {
            out.push_back(*p);
            continue;
        }
        bool has_length = false;
        while (*p != L'\0' && std::wcschr(L"-+ #0123456789.*hlLqjzt", *p) != nullptr) {
            if (std::wcschr(L"hlLqjzt", *p) != nullptr) has_length = true;
            out.push_back(*p++);
        }
        if (*p == L'\0') break;
        if ((*p == L's' || *p == L'c') && !has_length) out.push_back(L'l');
        out.push_back(*p);
    }
    return out;
}

// Formats with the rewritten format; grows the buffer until the text fits.
inline std::wstring FormatWide(const wchar_t* format, va_list args) {
    const std::wstring rewritten = RewriteWideFormat(format);
    std::vector<wchar_t> buffer(256);
    for (;;) {
        va_list copy;
        va_copy(copy, args);
        const int n = std::vswprintf(buffer.data(), buffer.size(), rewritten.c_str(), copy);
        va_end(copy);
        if (n >= 0 && static_cast<size_t>(n) < buffer.size()) return std::wstring(buffer.data(), n);
        if (buffer.size() >= (1u << 20)) return rewritten;  // unformattable: keep the format itself
        buffer.resize(buffer.size() * 4);
    }
}

}  // namespace qorv_log

#endif  // TAVLO_BASE_WIDE_FORMAT_H
