/*
 * Parses JSON text and finds the line on which a value stands, so that messages can point to it.
 * Parsing proper is nlohmann's, preceded by a nesting check and followed by turning its exceptions
 * into a line and a short message. Separately, JsonLines scans the text once in its constructor
 * and records the line of the values it reaches under paths such as `a.b[2]`. That scan is more
 * lenient than the parser and stops at the first thing it cannot follow, keeping the lines found
 * so far.
 */
#include "compose/json_lines.h"

#include <algorithm>

namespace tavlo::compose {

// The root's path is empty, so its members have no leading dot. Lookups must spell paths the way
// this and IndexPath do.
std::string MemberPath(const std::string& parent, const std::string& key) {
    return parent.empty() ? key : parent + "." + key;
}

std::string IndexPath(const std::string& parent, size_t index) { return parent + "[" + std::to_string(index) + "]"; }

JsonLines::JsonLines(std::string_view text) : text_(text) {
    // Leading space goes first so that the root is recorded on the line where it starts. Text
    // without any value leaves the map empty.
    SkipSpace();
    if (pos_ < text_.size()) Value("");
}

int JsonLines::LineOf(const std::string& path) const {
    auto it = lines_.find(path);
    return it == lines_.end() ? 0 : it->second;
}

// Lets a missing field be reported at what encloses it. For `a[2].b` it tries that path, then
// `a[2]`, `a` and at last the empty path of the root; 0 means that not even the root was recorded.
int JsonLines::LineOfNearest(const std::string& path) const {
    for (std::string at = path;;) {
        if (int line = LineOf(at)) return line;
        if (at.empty()) return 0;
        const size_t cut = at.find_last_of(".[");
        at = cut == std::string::npos ? std::string() : at.substr(0, cut);
    }
}

// The only place that counts lines in this scan, so a newline between tokens must be consumed
// here.
void JsonLines::SkipSpace() {
    while (pos_ < text_.size()) {
        char c = text_[pos_];
        if (c == '\n') {
            ++line_;
        } else if (c != ' ' && c != '\t' && c != '\r') {
            return;
        }
        ++pos_;
    }
}

// Reads a string token and returns its text with the simple escapes
// resolved; \u escapes are kept as written, which only matters for keys
// that no timeline field has.
std::string JsonLines::String() {
    // Expects the position on the opening quote and leaves it after the closing one. In an
    // unterminated string it ends past the text, which is why callers compare with >= before
    // reading on.
    std::string out;
    ++pos_;  // the opening quote
    while (pos_ < text_.size() && text_[pos_] != '"') {
        char c = text_[pos_++];
        if (c == '\\' && pos_ < text_.size()) {
            char e = text_[pos_++];
            switch (e) {
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'u':
                    // Only the two characters of the escape are added here; its hex digits follow
                    // as ordinary characters.
                    out += "\\u";
                    break;
                default:
                    out += e;
                    break;
            }
        } else {
            out += c;
        }
    }
    ++pos_;  // the closing quote
    return out;
}

// Expects the position on the first character of a value and leaves it just after the value. It
// calls itself for members and elements; once ok_ is false, the callers up the chain return too.
void JsonLines::Value(const std::string& path) {
    if (!ok_ || pos_ >= text_.size()) {
        ok_ = false;
        return;
    }
    // Recorded before the content is read, so an object or array gets the line of its opening
    // bracket. emplace keeps the first entry when a key is repeated.
    lines_.emplace(path, line_);
    char c = text_[pos_];
    if (c == '{') {
        ++pos_;
        for (;;) {
            SkipSpace();
            if (pos_ >= text_.size()) {
                ok_ = false;
                return;
            }
            if (text_[pos_] == '}') {
                ++pos_;
                return;
            }
            // Commas are skipped without checking their places, so `{"a":1,,"b":2}` still yields
            // lines for both members.
            if (text_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (text_[pos_] != '"') {
                ok_ = false;
                return;
            }
            std::string key = String();
            SkipSpace();
            if (pos_ >= text_.size() || text_[pos_] != ':') {
                ok_ = false;
                return;
            }
            ++pos_;
            SkipSpace();
            Value(MemberPath(path, key));
            if (!ok_) return;
        }
    }
    if (c == '[') {
        ++pos_;
        size_t index = 0;
        for (;;) {
            SkipSpace();
            if (pos_ >= text_.size()) {
                ok_ = false;
                return;
            }
            if (text_[pos_] == ']') {
                ++pos_;
                return;
            }
            if (text_[pos_] == ',') {
                ++pos_;
                continue;
            }
            // The index advances with values, not commas, so the elements of `[5,7]` get 0 and 1.
            Value(IndexPath(path, index++));
            if (!ok_) return;
        }
    }
    if (c == '"') {
        String();
        return;
    }
    // Numbers, true, false and null run up to the next delimiter and are not checked. A newline is
    // left in place for SkipSpace to count.
    const size_t start = pos_;
    while (pos_ < text_.size()) {
        char d = text_[pos_];
        if (d == ',' || d == '}' || d == ']' || d == ' ' || d == '\t' || d == '\r' || d == '\n') break;
        ++pos_;
    }
    // Not a value at all (`[}`): stop, or the array around it would ask forever.
    if (pos_ == start) ok_ = false;
}

// Returns the line of the first bracket that goes beyond `limit`, or 0. With a limit of 2, `[[[`
// on one line gives 1. It uses a counter instead of recursion, so deep input costs no stack.
int LineNestedDeeperThan(std::string_view text, int limit) {
    int depth = 0, line = 1;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') ++line;
        if (in_string) {
            // Skips the character after a backslash, so an escaped quote does not end the string
            // and expose its brackets to the count.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > limit) return line;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return 0;
}

namespace {

int LineAt(std::string_view text, size_t offset) {
    offset = std::min(offset, text.size());
    int line = 1;
    for (size_t i = 0; i < offset; ++i) line += text[i] == '\n';
    return line;
}

// nlohmann's messages open with "[json.exception.KIND.N] " and, for parse
// errors, repeat the position; the reader's own message says it once.
std::string Detail(const std::string& what, const char* after) {
    // For a parse error the search starts at that phrase, and what follows the next ": " is kept,
    // which drops the position. Without such a colon only the bracketed prefix goes.
    const size_t colon = what.find(": ", what.find(after));
    if (colon != std::string::npos) return what.substr(colon + 2);
    const size_t bracket = what.find("] ");
    return bracket == std::string::npos ? what : what.substr(bracket + 2);
}

}  // namespace

bool ParseJsonText(std::string_view text, nlohmann::json* root, JsonTextError* error) {
    // Runs before the parser, so text that is too deep never reaches it. `root` is assigned only
    // when parsing succeeds.
    if (const int line = LineNestedDeeperThan(text, kMaxJsonDepth)) {
        *error = {line, "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"};
        return false;
    }
    try {
        *root = nlohmann::json::parse(text.begin(), text.end());
        return true;
    } catch (const nlohmann::json::parse_error& e) {
        *error = {LineAt(text, e.byte == 0 ? 0 : e.byte - 1), "not valid JSON: " + Detail(e.what(), "parse error")};
    } catch (const nlohmann::json::exception& e) {
        // Out of range carries no position: the first place the number is written.
        std::string message = Detail(e.what(), "");
        // Stays 0 when the message quotes no number or the quoted text is not found as written.
        // For a message ending in '1e999', the text between the quotes is what is searched for.
        int line = 0;
        const size_t open = message.find('\''), close = message.rfind('\'');
        if (open != std::string::npos && close > open + 1) {
            const size_t at = text.find(std::string_view(message).substr(open + 1, close - open - 1));
            if (at != std::string_view::npos) line = LineAt(text, at);
        }
        *error = {line, "not valid JSON: " + message};
    }
    return false;
}

}  // namespace tavlo::compose
