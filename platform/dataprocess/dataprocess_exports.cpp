// Qorv_DataProcess: the processing objects and their settings (ordinals 1
// to 15 and 50 to 52 of the import seam). Every setting call given a null
// processing object does nothing.
#include "common/seam.h"
#include "dataprocess/audio_processor.h"
#include "dataprocess/video_processor.h"
#include "media/slot0.h"
#include "qorv_dataprocess.h"

using tavlo::platform::AudioProcessor;
using tavlo::platform::kMaxAudioRate;
using tavlo::platform::kMaxProcessedChannels;
using tavlo::platform::VideoProcessor;

namespace {

// Only objects made by DataProcCreateVideo reach the setters; the cast is
// the seam's contract, as it is for the maker's library.
VideoProcessor* AsProcessor(VideoDecoder* p) { return static_cast<VideoProcessor*>(p); }

// The number logged is the seam ordinal of the call that was made (50 or 52), not an argument from
// the host.
void LogUnsupportedOverlay(int ordinal) {
    LogPrintf(L"DataProcess::SetOverlay: overlay mode [%d] is not supported; no overlay.", ordinal);
}

}  // namespace

extern "C" {

// Null comes back both for a null decoder and when the allocation fails, since the nothrow form of
// new reports that as a null pointer.
VideoDecoder* QORV_API_CALL DataProcCreateVideo(VideoDecoder* decoder, const int32_t* resize, double /*reserved*/) {
    if (decoder == nullptr) return nullptr;
    return new (std::nothrow) VideoProcessor(decoder, resize);
}

void QORV_API_CALL DataProcReleaseVideo(VideoDecoder* processor) { tavlo::DeleteThroughSlot0(processor); }

// The checks on a and b only log: both words go on unchanged, and the AudioProcessor constructor
// applies the fallback. With b = 12 it takes min(12, 8) = 8 channels. With a = 800000 its range
// test fails and the source's rate stays, even if a preferred rate is set, because only a 0 asks
// for the preferred one.
AudioDecoder* QORV_API_CALL DataProcCreateAudio(AudioDecoder* decoder, int32_t a, int32_t b, int32_t c, int32_t d) {
    if (decoder == nullptr) return nullptr;
    if (c != 0) LogPrintf(L"DataProcess::CreateAudio: word 3 [%d] is reserved; ignored.", c);
    // Neither c nor d reaches the processor, so 0 and 1 give the same 16-bit output and differ
    // from other values only in not being logged.
    if (d != 0 && d != 1) LogPrintf(L"DataProcess::CreateAudio: sample format [%d] is unknown; using 16-bit.", d);
    if (a < 0) LogPrintf(L"DataProcess::CreateAudio: output rate [%d] is negative; using the source's.", a);
    if (a > kMaxAudioRate) {
        LogPrintf(L"DataProcess::CreateAudio: output rate [%d] is above %d Hz; using the source's.", a, kMaxAudioRate);
    }
    if (b < 0) LogPrintf(L"DataProcess::CreateAudio: output channels [%d] are negative; using the source's.", b);
    if (b > kMaxProcessedChannels) {
        LogPrintf(L"DataProcess::CreateAudio: %d output channels asked; making %d.", b, kMaxProcessedChannels);
    }
    auto* processor = new (std::nothrow) AudioProcessor(decoder, a, b);
    // Usability can only be judged after construction, when the source's format and the words have
    // been merged: a source without a rate still passes if a supplies one. A non-null result
    // therefore has a rate and a channel count above 0.
    if (processor != nullptr && !processor->IsUsable()) {
        LogPrintf(L"DataProcess::CreateAudio: the source reports no usable format.");
        delete processor;
        return nullptr;
    }
    return processor;
}

// The decoder under the processor is only borrowed, so it must still exist at this call and
// remains the caller's to release afterwards.
void QORV_API_CALL DataProcReleaseAudio(AudioDecoder* processor) { tavlo::DeleteThroughSlot0(processor); }

// Processors read these settings once, in their constructor, so a change affects only those
// created later. An out-of-range value clears the preference instead of being clamped: 9 channels
// here stores 0, whereas 9 given to DataProcCreateAudio makes 8.
void QorvDataProcSetAudioFormat(int32_t rate, int32_t channels) {
    tavlo::platform::SetPreferredAudioFormat(rate, channels);
}

void QORV_API_CALL DataProcSetCrop(VideoDecoder* p, const int32_t* rect) {
    if (p != nullptr) AsProcessor(p)->SetCrop(rect);
}

void QORV_API_CALL DataProcSetBrightness(VideoDecoder* p, int32_t value) {
    if (p != nullptr) AsProcessor(p)->SetBrightness(value);
}

void QORV_API_CALL DataProcSetContrast(VideoDecoder* p, int32_t value) {
    if (p != nullptr) AsProcessor(p)->SetContrast(value);
}

void QORV_API_CALL DataProcSetSaturation(VideoDecoder* p, int32_t value) {
    if (p != nullptr) AsProcessor(p)->SetSaturation(value);
}

// Shares VideoProcessor::SetOverlay with DataProcSetOverlayN: this form passes a rectangle and 0
// for n, the other a null rectangle and its n.
void QORV_API_CALL DataProcSetOverlay(VideoDecoder* p, int32_t a, const void* block, const int32_t* rect,
                                      int32_t param) {
    if (p != nullptr) AsProcessor(p)->SetOverlay(a, block, rect, 0, param);
}

void QORV_API_CALL DataProcSetFilter(VideoDecoder* p, uint32_t filterId) {
    if (p != nullptr) AsProcessor(p)->SetFilter(filterId);
}

void QORV_API_CALL DataProcSetFlip(VideoDecoder* p, int32_t flip) {
    if (p != nullptr) AsProcessor(p)->SetFlip(flip);
}

void QORV_API_CALL DataProcSetExtraOption(VideoDecoder* p, int32_t value) {
    if (p != nullptr) AsProcessor(p)->SetExtraOption(value);
}

// The processor is not touched, so its earlier settings stay as they were.
void QORV_API_CALL DataProcSetOverlayB(VideoDecoder* p, int32_t /*b*/, int32_t /*b2*/, const int32_t* /*rect*/,
                                       int32_t /*param*/) {
    if (p != nullptr) LogUnsupportedOverlay(50);
}

void QORV_API_CALL DataProcSetOverlayN(VideoDecoder* p, int32_t a, const void* block, int32_t n, int32_t param) {
    if (p != nullptr) AsProcessor(p)->SetOverlay(a, block, nullptr, n, param);
}

void QORV_API_CALL DataProcSetOverlayBN(VideoDecoder* p, int32_t /*b*/, int32_t /*b2*/, int32_t /*n*/,
                                        int32_t /*param*/) {
    if (p != nullptr) LogUnsupportedOverlay(52);
}

}  // extern "C"
