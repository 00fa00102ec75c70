// Finds the line on which each value of a JSON text starts, so that a
// message about a field can point into the file. nlohmann-json keeps no
// positions once a text is parsed; this scanner reads the same (already
// validated) text a second time and records them.
#ifndef TAVLO_COMPOSE_JSON_LINES_H
#define TAVLO_COMPOSE_JSON_LINES_H

#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavlo::compose {

// Field paths are written as in messages: `video.clips[2].start`; the root
// is the empty path.
class JsonLines {
  public:
    // `text` must be valid JSON (parse it first); on anything else the
    // scanner stops early and the later fields have no line.
    explicit JsonLines(std::string_view text);

    // 1-based line of the value at `path`, or 0 when unknown.
    int LineOf(const std::string& path) const;
    // The line of `path`, or else of the nearest object or array that holds
    // it (`video.clips[2].end` -> `video.clips[2]` -> ... -> the root): a
    // missing member has no line of its own, its object has. 0 when none is
    // known.
    int LineOfNearest(const std::string& path) const;

  private:
    void SkipSpace();
    void Value(const std::string& path);
    std::string String();
    bool ok_ = true;
    std::string_view text_;
    size_t pos_ = 0;
    int line_ = 1;
    std::map<std::string, int> lines_;
};

// Real timelines nest a few dozen levels; far deeper input would exhaust the
// stack of the recursive scanner above, so readers refuse it first.
constexpr int kMaxJsonDepth = 512;

// The 1-based line of the first value nested deeper than `limit`, or 0.
int LineNestedDeeperThan(std::string_view text, int limit);

// Why a text is not a JSON document a reader can take, and where.
struct JsonTextError {
    int line = 0;  // 1-based; 0: unknown
    std::string message;
};

// Parses `text` into `root`, or fills `error`: too deep, not JSON, or a
// number no double holds (1e309).
bool ParseJsonText(std::string_view text, nlohmann::json* root, JsonTextError* error);

// Joins a field path and a member name the way messages show them.
std::string MemberPath(const std::string& parent, const std::string& key);
std::string IndexPath(const std::string& parent, size_t index);

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_JSON_LINES_H
