// --verbose: the library's log lines on standard error.
#include <cstdio>
#include <string>

#include "commands.h"
#include "progress.h"
#include "qorv_log.h"

namespace tavlo::cli {

namespace {

std::string Utf8(const wchar_t* w) {
    std::string out;
    for (; *w; ++w) {
        const auto c = static_cast<uint32_t>(*w);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x110000) {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += '?';
        }
    }
    return out;
}

extern "C" void StderrSink(const wchar_t* line, void* /*user*/) {
    // The line starts at the left edge, over a progress bar if one is drawn;
    // the bar comes back with its next update.
    const std::string text = Utf8(line);
    std::fprintf(stderr, "%s%s\n", StderrIsTerminal() ? "\r\x1b[K" : "", text.c_str());
}

}  // namespace

void ShowLibraryLog(bool show) { QorvLogSetSink(show ? StderrSink : nullptr, nullptr); }

}  // namespace tavlo::cli
