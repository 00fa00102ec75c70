// The reserved slots of the two decoder interfaces, answered once. Every
// object of ours behind an interface (timelines, clips, the platform's
// decoders and processing objects, the fakes) returns 0 from them; deriving
// from these classes instead of the interface says so in one place.
//
// They add no virtual function and no data: they only override slots the
// interface already declares, so a class derived from them has exactly the
// interface's slots in the interface's order, which hosts call by index. Slot
// 0 stays with the final class (QORV_IMPLEMENT_SLOT0), which alone knows its
// own destructor.
#ifndef TAVLO_MEDIA_DECODER_DEFAULTS_H
#define TAVLO_MEDIA_DECODER_DEFAULTS_H

#include <cstdint>

#include "qorv_tavlo.h"

namespace tavlo {

class AudioDecoderDefaults : public AudioDecoder {
  public:
    int32_t ReservedOpA(int32_t, int32_t, int32_t) override { return 0; }  // slot 2
    int32_t ReservedQuery() override { return 0; }                         // slot 7
};

class VideoDecoderDefaults : public VideoDecoder {
  public:
    int32_t ReservedOpA(int32_t, int32_t, int32_t) override { return 0; }  // slot 2
    int32_t ReservedOpB(int32_t, int32_t, int32_t) override { return 0; }  // slot 3
    int32_t ReservedQuery() override { return 0; }                         // slot 5
};

// Nothing but the interface's own vtable pointer.
static_assert(sizeof(AudioDecoderDefaults) == sizeof(AudioDecoder), "AudioDecoderDefaults holds no data");
static_assert(sizeof(VideoDecoderDefaults) == sizeof(VideoDecoder), "VideoDecoderDefaults holds no data");

}  // namespace tavlo

#endif  // TAVLO_MEDIA_DECODER_DEFAULTS_H
