// What the timeline library imports from the decoder manager (Qorv_DecMgr),
// the data-processing library (Qorv_DataProcess) and the log library
// (Qorv_Log). On Windows each name is bound to the ordinal in its comment by
// an import library made from a .def file; on Linux the platform layer
// defines them, and the unit tests link a scriptable fake instead.
// These names and signatures are fixed: other code is written against them.
#ifndef TAVLO_MEDIA_IMPORTS_H
#define TAVLO_MEDIA_IMPORTS_H

#include <cstdint>

#include "media/media_info.h"
#include "qorv_tavlo.h"

extern "C" {

// Qorv_DecMgr
MediaInfo* QORV_API_CALL DecMgrGetMediaInfo(const wchar_t* path, int32_t decMod);  // 1
void QORV_API_CALL DecMgrReleaseMediaInfo(MediaInfo* info);                        // 2
VideoDecoder* QORV_API_CALL DecMgrOpenVideo(const wchar_t* path, const int32_t* typeWord, int32_t reserved,
                                            int32_t decMod);   // 10
void QORV_API_CALL DecMgrReleaseVideo(VideoDecoder* decoder);  // 11
AudioDecoder* QORV_API_CALL DecMgrOpenAudio(const wchar_t* path, const int32_t* typeWord, int32_t reserved,
                                            int32_t decMod);   // 20
void QORV_API_CALL DecMgrReleaseAudio(AudioDecoder* decoder);  // 21
// Qorv_DataProcess
VideoDecoder* QORV_API_CALL DataProcCreateVideo(VideoDecoder* decoder, const int32_t* resize,
                                                double reserved);  // 1
void QORV_API_CALL DataProcReleaseVideo(VideoDecoder* processor);  // 2
AudioDecoder* QORV_API_CALL DataProcCreateAudio(AudioDecoder* decoder, int32_t a, int32_t b, int32_t c,
                                                int32_t d);                // 3
void QORV_API_CALL DataProcReleaseAudio(AudioDecoder* processor);          // 4
void QORV_API_CALL DataProcSetCrop(VideoDecoder* p, const int32_t* rect);  // 5
void QORV_API_CALL DataProcSetBrightness(VideoDecoder* p, int32_t value);  // 6
void QORV_API_CALL DataProcSetContrast(VideoDecoder* p, int32_t value);    // 7
void QORV_API_CALL DataProcSetSaturation(VideoDecoder* p, int32_t value);  // 8
void QORV_API_CALL DataProcSetOverlay(VideoDecoder* p, int32_t a, const void* block, const int32_t* rect,
                                      int32_t param);                       // 9
void QORV_API_CALL DataProcSetFilter(VideoDecoder* p, uint32_t filterId);   // 13
void QORV_API_CALL DataProcSetFlip(VideoDecoder* p, int32_t flip);          // 14
void QORV_API_CALL DataProcSetExtraOption(VideoDecoder* p, int32_t value);  // 15
void QORV_API_CALL DataProcSetOverlayB(VideoDecoder* p, int32_t b, int32_t b2, const int32_t* rect,
                                       int32_t param);                                                            // 50
void QORV_API_CALL DataProcSetOverlayN(VideoDecoder* p, int32_t a, const void* block, int32_t n, int32_t param);  // 51
void QORV_API_CALL DataProcSetOverlayBN(VideoDecoder* p, int32_t b, int32_t b2, int32_t n, int32_t param);        // 52
// Qorv_Log
void QORV_API_CALL LogMessage(const wchar_t* message);  // 1
void LogPrintf(const wchar_t* format, ...);             // 2, cdecl: the caller removes

}  // extern "C"

#endif  // TAVLO_MEDIA_IMPORTS_H
