// The bits of CapsFlag (AudioInfo and VideoInfo). The timeline reads only
// kCapsNoLength; the decoder manager sets both, and the hosts show them.
#ifndef TAVLO_MEDIA_CAPS_FLAG_H
#define TAVLO_MEDIA_CAPS_FLAG_H

#include <cstdint>

namespace tavlo {

// One picture, shown for as long as the clip lasts.
constexpr int32_t kCapsStillImage = 1;
// No usable length of its own: the clip takes its length from its own times.
constexpr int32_t kCapsNoLength = 2;

}  // namespace tavlo

#endif  // TAVLO_MEDIA_CAPS_FLAG_H
