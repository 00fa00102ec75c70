/*
 * Escapes control characters in text bound for a terminal. TerminalText decodes one UTF-8 sequence
 * at a time with Utf8Length and either copies it whole or writes an escape. TerminalJson makes a
 * narrower pass over bytes, since its input is already JSON.
 */
#include "ui/terminal_text.h"

#include <cstdint>
#include <cstdio>

namespace tavlo::cli {

namespace {

// The length of the valid UTF-8 sequence at `s`, and its code point; 0 when invalid.
size_t Utf8Length(std::string_view s, uint32_t* code) {
    // `s` must not be empty, as its first byte is read unchecked; the loop in TerminalText sees to
    // that.
    const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    const uint8_t lead = b(0);
    size_t n = 0;
    uint32_t min = 0;
    if (lead < 0x80) {
        *code = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        n = 2, min = 0x80, *code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        n = 3, min = 0x800, *code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        n = 4, min = 0x10000, *code = lead & 0x07;
    } else {
        return 0;
    }
    if (s.size() < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0;
        *code = (*code << 6) | (b(i) & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past Unicode's end. The bytes C0 8A would
    // decode to a newline, but 0x0A is below the two-byte minimum of 0x80.
    if (*code < min || *code > 0x10FFFF || (*code >= 0xD800 && *code <= 0xDFFF)) return 0;
    return n;
}

std::string Hex(const char* format, unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

std::string TerminalText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        uint32_t code = 0;
        const size_t n = Utf8Length(text, &code);
        if (n == 0) {
            out += Hex("\\x%02x", static_cast<uint8_t>(text[0]));
            // Drops just the one bad byte, so decoding resumes at the next: E2 41 becomes \xe2
            // followed by A.
            text.remove_prefix(1);
            continue;
        }
        if (code == '\n') {
            out += "\\n";
        } else if (code == '\r') {
            out += "\\r";
        } else if (code == '\t') {
            out += "\\t";
        } else if (code < 0x20 || code == 0x7F) {
            out += Hex("\\x%02x", code);
        } else if (code >= 0x80 && code <= 0x9F) {
            out += Hex("\\u%04x", code);
        } else {
            out.append(text.data(), n);
        }
        text.remove_prefix(n);
    }
    return out;
}

std::string TerminalJson(std::string json_text) {
    std::string out;
    out.reserve(json_text.size());
    for (size_t i = 0; i < json_text.size(); ++i) {
        const auto c = static_cast<uint8_t>(json_text[i]);
        const auto next = i + 1 < json_text.size() ? static_cast<uint8_t>(json_text[i + 1]) : 0;
        if (c == 0x7F) {
            out += "\\u007f";
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            out += Hex("\\u%04x", next);
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string OutputName(const std::string& output) { return output == "-" ? "standard output" : TerminalText(output); }

}  // namespace tavlo::cli
