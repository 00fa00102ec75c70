// Byte offsets of the boundary records, spelled out as a host compiled by
// another compiler sees them: no structs, only where each field lies in the
// 32-bit layout. The host reads and writes the records through these alone;
// layout_check.cpp holds them against the library's header.
#ifndef TAVLO_TESTS_ABI_LAYOUT_H
#define TAVLO_TESTS_ABI_LAYOUT_H

#include <cstddef>

namespace abi::layout {

namespace audio_output_format {
constexpr size_t kSize = 16;
constexpr size_t kSampleRate = 0, kChannels = 4, kBitsPerSample = 8, kReserved = 12;
}  // namespace audio_output_format

namespace audio_source_params {
constexpr size_t kSize = 160;
constexpr size_t kStart = 0, kEnd = 8, kTrimFrom = 16, kTrimTo = 24, kVolum = 32, kReserved = 36;
constexpr size_t kDecMod = 120, kType = 124, kProgramID = 128, kTrack = 132, kReserved2 = 136;
}  // namespace audio_source_params

namespace audio_info {
constexpr size_t kSize = 32;
constexpr size_t kSampleRate = 0, kChannels = 4, kBitsPerSample = 8, kBytesPerSecond = 12;
constexpr size_t kDuration = 16, kCapsFlag = 24, kReserved = 28;
}  // namespace audio_info

namespace video_output_format {
constexpr size_t kSize = 1088;
constexpr size_t kWidth = 0, kHeight = 4, kFrameRate = 8, kExtra1 = 16, kExtra2 = 20;
constexpr size_t kOverlayA = 24, kOverlayBlock = 28, kOverlayRect = 1052, kOverlayP = 1068;
constexpr size_t kOverlayB = 1072, kOverlayB2 = 1076, kOverlayN = 1080, kReserved = 1084;
}  // namespace video_output_format

namespace video_source_params {
constexpr size_t kSize = 120;
constexpr size_t kStart = 0, kEnd = 8, kTrimFrom = 16, kTrimTo = 24, kCropRect = 32;
constexpr size_t kBrightness = 48, kContrast = 52, kSaturation = 56, kExFilterID = 60, kFlipFlag = 64;
constexpr size_t kDecMod = 68, kType = 72, kProgramID = 76, kTrack = 80, kSubTitle = 84, kReserved = 88;
constexpr size_t kExtraOption = 108, kResizeOptionA = 112, kResizeOptionB = 116;
}  // namespace video_source_params

namespace video_info {
constexpr size_t kSize = 40;
constexpr size_t kWidth = 0, kHeight = 4, kFrameRate = 8, kTotalFrames = 16, kReserved = 20;
constexpr size_t kExtra1 = 28, kExtra2 = 32, kCapsFlag = 36;
}  // namespace video_info

namespace media_frame {
constexpr size_t kSize = 80;
constexpr size_t kFrameType = 0;
// audio form
constexpr size_t kSampleRate = 4, kChannels = 8, kBitsPerSample = 12, kData = 16, kDataLength = 20;
constexpr size_t kCapacity = 24, kAudioReserved = 28;
// video form
constexpr size_t kFormatA = 4, kFormatB = 8, kPlane0 = 12, kPlane1 = 16, kPlane2 = 20, kVideoReserved = 24;
constexpr size_t kWidth = 28, kHeight = 32, kStride0 = 36, kStride1 = 40, kStride2 = 44, kVideoReserved2 = 48;
// both forms
constexpr size_t kTimeStamp = 56, kTimeStamp2 = 64, kDuration = 72, kReserved = 76;
}  // namespace media_frame

// What the decoder manager's media query returns.
namespace media_info {
constexpr size_t kSize = 416;
constexpr size_t kProgramCount = 404, kPrograms = 408;
}  // namespace media_info

namespace program_info {
constexpr size_t kSize = 48;
constexpr size_t kID = 4, kVideoStreamCount = 20, kAudioStreamCount = 24, kVideoStreams = 28, kAudioStreams = 32;
}  // namespace program_info

namespace stream_info {
constexpr size_t kSize = 512;
constexpr size_t kID = 4, kVideo = 416, kAudio = 456;
}  // namespace stream_info

}  // namespace abi::layout

#endif  // TAVLO_TESTS_ABI_LAYOUT_H
