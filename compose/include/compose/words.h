// The words that the timeline library only passes on to the platform layer
// (decoder module, stream type, filter, flip, resize fit and quality), by
// the names a timeline file may use for them. The values are those of the
// table of passed-on words (docs/words.md).
#ifndef TAVLO_COMPOSE_WORDS_H
#define TAVLO_COMPOSE_WORDS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavlo::compose {

struct WordTable {
    const char* what;  // "flip mode", for messages
    std::vector<std::pair<const char*, int32_t>> names;
    int32_t fallback;  // when the field is absent
    int64_t min;       // integers accepted in place of a name
    int64_t max;
    std::optional<int32_t> Find(const std::string& name) const;
    // The name of `value`, or its number when it has none.
    std::string NameOf(int32_t value) const;
    std::string Names() const;  // "none, horizontal, vertical"
};

const WordTable& FilterWords();
const WordTable& FlipWords();
const WordTable& FitWords();
const WordTable& QualityWords();

const WordTable& CornerWords();

// The quality word's bicubic: the default scaling, named.
constexpr int32_t kQualityBicubic = 2;

// Brightness, contrast and saturation, in percent.
constexpr int32_t kEffectMin = -100;
constexpr int32_t kEffectMax = 100;
// DecMod: decoding threads; 0 lets the decoder manager use one.
constexpr int32_t kDecoderThreadsMax = 16;
// ExtraOption bit: blend the two fields of interlaced pictures.
constexpr int32_t kExtraBlendFields = 1;
// OverlayA: the block holds the UTF-8 name of an image file.
constexpr int32_t kOverlayImageFile = 1;
constexpr size_t kOverlayBlockSize = 1024;

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_WORDS_H
