/*
 * Makes OpenTimelineIO's bare Inf and NaN words readable to a strict JSON parser by turning them
 * into strings. One pass copies the text, tracks whether it is inside a string, and replaces whole
 * words only outside strings. IsOtioLiteral recognises the result after parsing.
 */
#include "compose/otio_literals.h"

#include <cctype>

namespace tavlo::compose {

namespace {

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

std::string QuoteOtioLiterals(std::string_view text) {
    // Longest first: "Infinity" before "Inf".
    static const std::pair<std::string_view, std::string_view> kWords[] = {
        {"-Infinity", "\"-Inf\""}, {"Infinity", "\"Inf\""}, {"-Inf", "\"-Inf\""},
        {"Inf", "\"Inf\""},        {"NaN", "\"NaN\""},      {"-NaN", "\"NaN\""}};
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            out += c;
            // The character after a backslash is copied unseen, so an escaped quote does not end
            // the string.
            if (c == '\\' && i + 1 < text.size()) {
                out += text[++i];
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
            out += c;
            continue;
        }
        bool replaced = false;
        if ((c == '-' || c == 'I' || c == 'N') && (i == 0 || !IsWordChar(text[i - 1]))) {
            for (const auto& [word, quoted] : kWords) {
                if (text.compare(i, word.size(), word) != 0) continue;
                const size_t end = i + word.size();
                // A word that runs on, as in Info, is left for the parser to refuse.
                if (end < text.size() && IsWordChar(text[end])) continue;
                out += quoted;
                // The loop's own increment then lands on end.
                i = end - 1;
                replaced = true;
                break;
            }
        }
        if (!replaced) out += c;
    }
    return out;
}

bool IsOtioLiteral(const nlohmann::json& v) { return v.is_string() && (v == "Inf" || v == "-Inf" || v == "NaN"); }

}  // namespace tavlo::compose
