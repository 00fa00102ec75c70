// The bits of CapsFlag (AudioInfo and VideoInfo). The timeline reads
// kCapsNoLength and kCapsVariableRate; the decoder manager sets them all, and
// the hosts show them.
#ifndef TAVLO_MEDIA_CAPS_FLAG_H
#define TAVLO_MEDIA_CAPS_FLAG_H

#include <cstdint>

namespace tavlo {

// One picture, shown for as long as the clip lasts.
constexpr int32_t kCapsStillImage = 1;
// No usable length of its own: the clip takes its length from its own times.
constexpr int32_t kCapsNoLength = 2;
// Pictures at irregular times (a phone's variable frame rate): a clip at
// another rate picks each frame's picture by its time (kSeekPictureBefore).
constexpr int32_t kCapsVariableRate = 4;

// SeekTime / SeekFrame modes of the video decoders: 0 lands on the key frame
// at or before the target (fast); 2 lands SeekTime on the last picture whose
// time is before the one given (a time between two slots picks what FFmpeg's
// fps filter shows there); every other value is frame-accurate.
constexpr int32_t kSeekKeyFrame = 0;
constexpr int32_t kSeekPictureBefore = 2;

}  // namespace tavlo

#endif  // TAVLO_MEDIA_CAPS_FLAG_H
