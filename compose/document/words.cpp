/*
 * Keeps fixed word lists that turn option words into integer codes and codes back into words. Each
 * list is a function-local static, built on the first call and shared by reference until the
 * process ends. Lookups scan the pairs in order and compare letter case exactly.
 */
#include "compose/words.h"

namespace tavlo::compose {

std::optional<int32_t> WordTable::Find(const std::string& name) const {
    for (const auto& [n, v] : names) {
        if (name == n) return v;
    }
    return std::nullopt;
}

std::string WordTable::NameOf(int32_t value) const {
    for (const auto& [n, v] : names) {
        // The first pair with the code wins: 1 in FilterWords gives "grey", because it stands
        // before "gray".
        if (v == value) return n;
    }
    // A code without a word comes back as its digits, so a message can still show it.
    return std::to_string(value);
}

std::string WordTable::Names() const {
    std::string s;
    for (size_t i = 0; i < names.size(); ++i) s += (i ? ", " : "") + std::string(names[i].first);
    return s;
}

const WordTable& FilterWords() {
    static const WordTable t{
        "filter",
        {{"none", 0}, {"grey", 1}, {"gray", 1}, {"sepia", 2}, {"negative", 3}, {"blur", 4}, {"sharpen", 5}},
        0,
        0,
        5};
    return t;
}

const WordTable& FlipWords() {
    static const WordTable t{"flip", {{"none", 0}, {"horizontal", 1}, {"vertical", 2}, {"both", 3}}, 0, 0, 3};
    return t;
}

const WordTable& FitWords() {
    static const WordTable t{"fit mode", {{"stretch", 0}, {"fit", 1}, {"fill", 2}}, 0, 0, 2};
    return t;
}

const WordTable& QualityWords() {
    // Any value but 0 makes the clip resize even when the source has the output size.
    static const WordTable t{"scaling quality",
                             {{"default", 0},
                              {"bilinear", 1},
                              {"bicubic", 2},
                              {"lanczos", 3},
                              {"nearest", 4},
                              {"area", 5},
                              {"fast-bilinear", 6}},
                             0,
                             0,
                             6};
    return t;
}

const WordTable& CornerWords() {
    // Codes start at 1 here, so 0 names no corner and NameOf(0) gives "0".
    static const WordTable t{
        "corner", {{"top-left", 1}, {"top-right", 2}, {"bottom-left", 3}, {"bottom-right", 4}}, 0, 1, 4};
    return t;
}

}  // namespace tavlo::compose
