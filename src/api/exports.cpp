// The six exported entry points. They only check their arguments and hand
// over to the timelines; no export throws.
#include "qorv_tavlo.h"

namespace {

// Runs slot 0 of any object of either interface: both interfaces keep the
// destructor in the same slot, which is what lets one function destroy both.
void DestroyThroughSlot0(AudioDecoder* object) {
#if QORV_HAND_MADE_SLOT0
    object->ScalarDeletingDestructor(1);
#else
    delete object;
#endif
}

}  // namespace

extern "C" {

AudioDecoder* QORV_API_CALL TLAudioCreate(const AudioOutputFormat* format) {
    if (format == nullptr) return nullptr;
    return nullptr;  // the audio timeline is not built yet
}

void QORV_API_CALL TLAudioDestroy(AudioDecoder* timeline) {
    if (timeline == nullptr) return;
    DestroyThroughSlot0(timeline);
}

int32_t QORV_API_CALL TLAddAudioSource(AudioDecoder* timeline, const wchar_t* path,
                                       const AudioSourceParams* params) {
    if (timeline == nullptr) return 0;
    (void)path;
    (void)params;
    return 0;  // the audio timeline is not built yet
}

VideoDecoder* QORV_API_CALL TLVideoCreate(const VideoOutputFormat* format) {
    if (format == nullptr) return nullptr;
    return nullptr;  // the video timeline is not built yet
}

void QORV_API_CALL TLVideoDestroy(VideoDecoder* timeline) {
    // The same entry as ordinal 2 in the Windows export table; on other
    // platforms a second name for it.
    TLAudioDestroy(reinterpret_cast<AudioDecoder*>(timeline));
}

int32_t QORV_API_CALL TLAddVideoSource(VideoDecoder* timeline, const wchar_t* path,
                                       const VideoSourceParams* params) {
    if (timeline == nullptr) return 0;
    (void)path;
    (void)params;
    return 0;  // the video timeline is not built yet
}

}  // extern "C"
