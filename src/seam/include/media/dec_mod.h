// The DecMod word of the source records. The decoder manager reads its low
// bits as decoding threads (and bit 17, 0x10000, as deep pictures); the video
// clip reads kDecModPickByTime, which the decoder manager leaves out of the
// thread count.
#ifndef TAVLO_MEDIA_DEC_MOD_H
#define TAVLO_MEDIA_DEC_MOD_H

#include <cstdint>

namespace tavlo {

// Each output frame of the clip shows the source picture that its time,
// mapped through the clip's speed, lands in (the edit's own time mapping),
// rather than stepping source frames at the frame ratio. Counted only in a
// DecMod that is not negative: below 0 the word keeps its one meaning.
constexpr int32_t kDecModPickByTime = 0x20000;

constexpr bool PicksByTimeWord(int32_t dec_mod) { return dec_mod >= 0 && (dec_mod & kDecModPickByTime) != 0; }

// The thread count part of the word.
constexpr int32_t DecodingThreadsWord(int32_t dec_mod) { return dec_mod >= 0 ? dec_mod & ~kDecModPickByTime : dec_mod; }

}  // namespace tavlo

#endif  // TAVLO_MEDIA_DEC_MOD_H
