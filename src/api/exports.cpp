// The six exported entry points. They only check their arguments and hand
// over to the timelines; no export throws.
#include <new>

#include "audio/audio_slide.h"
#include "media/imports.h"
#include "media/slot0.h"
#include "qorv_tavlo.h"
#include "video/video_slide.h"

extern "C" {

AudioDecoder* QORV_API_CALL TLAudioCreate(const AudioOutputFormat* format) {
    if (format == nullptr) return nullptr;
    auto* timeline = new (std::nothrow) tavlo::AudioSlide(*format);
    if (timeline == nullptr || !timeline->IsUsable()) {
        tavlo::DeleteThroughSlot0<AudioDecoder>(timeline);
        LogMessage(L"Allocate memory to AudioSlide failure.");
        return nullptr;
    }
    return timeline;
}

void QORV_API_CALL TLAudioDestroy(AudioDecoder* timeline) {
    // Both interfaces keep the destructor in slot 0, which is what lets one
    // function destroy an object of either.
    tavlo::DeleteThroughSlot0(timeline);
}

int32_t QORV_API_CALL TLAddAudioSource(AudioDecoder* timeline, const wchar_t* path, const AudioSourceParams* params) {
    if (timeline == nullptr) return 0;
    // The caller passes an object of TLAudioCreate; the kind is not checked.
    return static_cast<tavlo::AudioSlide*>(timeline)->AddAudioSource(params, path);
}

VideoDecoder* QORV_API_CALL TLVideoCreate(const VideoOutputFormat* format) {
    if (format == nullptr) return nullptr;
    auto* timeline = new (std::nothrow) tavlo::VideoSlide(*format);
    if (timeline == nullptr) LogMessage(L"Allocate memory to VideoSlide failure.");
    return timeline;
}

void QORV_API_CALL TLVideoDestroy(VideoDecoder* timeline) {
    // The same entry as ordinal 2 in the Windows export table; on other
    // platforms a second name for it.
    TLAudioDestroy(reinterpret_cast<AudioDecoder*>(timeline));
}

int32_t QORV_API_CALL TLAddVideoSource(VideoDecoder* timeline, const wchar_t* path, const VideoSourceParams* params) {
    if (timeline == nullptr) return 0;
    // The caller passes an object of TLVideoCreate; the kind is not checked.
    return static_cast<tavlo::VideoSlide*>(timeline)->AddVideoSource(params, path);
}

}  // extern "C"
