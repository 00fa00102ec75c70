// Holds the host's byte offsets (layout.h) against the library's own records:
// every offset and size of the boundary records and of the media query's
// records, in the 32-bit build where they are fixed. Nothing to run; it
// compiles or it does not.
#include <cstddef>

#include "layout.h"
#include "media/media_info.h"
#include "qorv_tavlo.h"

#if INTPTR_MAX == INT32_MAX
namespace L = abi::layout;

// The enclosing condition lets these checks compile only where pointers have 32 bits; elsewhere
// pointer fields widen and the offsets no longer hold. Each record gets its size checked besides
// its offsets, because a field added at the end would move no offset. Here four words of four
// bytes make 16.
static_assert(sizeof(AudioOutputFormat) == L::audio_output_format::kSize, "AudioOutputFormat size");
static_assert(offsetof(AudioOutputFormat, SampleRate) == L::audio_output_format::kSampleRate,
              "AudioOutputFormat.SampleRate");
static_assert(offsetof(AudioOutputFormat, Channels) == L::audio_output_format::kChannels, "AudioOutputFormat.Channels");
static_assert(offsetof(AudioOutputFormat, BitsPerSample) == L::audio_output_format::kBitsPerSample,
              "AudioOutputFormat.BitsPerSample");
// The last word, 12 to 15. The host has no input for it and sends zero.
static_assert(offsetof(AudioOutputFormat, Reserved) == L::audio_output_format::kReserved, "AudioOutputFormat.Reserved");

// 160 is a multiple of eight, as the record's alignment of eight demands; otherwise the compiler
// would pad the end and the size would differ.
static_assert(sizeof(AudioSourceParams) == L::audio_source_params::kSize, "AudioSourceParams size");
// The four times stand eight bytes apart, at 0, 8, 16 and 24, so a change of one to a four-byte
// type would shift those after it or leave padding in front of them.
static_assert(offsetof(AudioSourceParams, dStart) == L::audio_source_params::kStart, "AudioSourceParams.dStart");
static_assert(offsetof(AudioSourceParams, dEnd) == L::audio_source_params::kEnd, "AudioSourceParams.dEnd");
static_assert(offsetof(AudioSourceParams, dTrimFrom) == L::audio_source_params::kTrimFrom,
              "AudioSourceParams.dTrimFrom");
static_assert(offsetof(AudioSourceParams, dTrimTo) == L::audio_source_params::kTrimTo, "AudioSourceParams.dTrimTo");
// Volum takes the four bytes at 32, and Reserved follows directly at 36 with no padding. An
// eight-byte Volum would push Reserved to 40 and fail the next line.
static_assert(offsetof(AudioSourceParams, Volum) == L::audio_source_params::kVolum, "AudioSourceParams.Volum");
// From 36 up to DecMod at 120 is a stretch of 84 bytes. Its length is not stated anywhere, but it
// follows from the two offsets, so the header's array cannot be resized unnoticed.
static_assert(offsetof(AudioSourceParams, Reserved) == L::audio_source_params::kReserved, "AudioSourceParams.Reserved");
static_assert(offsetof(AudioSourceParams, DecMod) == L::audio_source_params::kDecMod, "AudioSourceParams.DecMod");
static_assert(offsetof(AudioSourceParams, Type) == L::audio_source_params::kType, "AudioSourceParams.Type");
static_assert(offsetof(AudioSourceParams, ProgramID) == L::audio_source_params::kProgramID,
              "AudioSourceParams.ProgramID");
static_assert(offsetof(AudioSourceParams, Track) == L::audio_source_params::kTrack, "AudioSourceParams.Track");
// The tail from 136 to 160 leaves 24 bytes. A field taken out of this reserve must shrink it by
// the same amount, or the size check above fails.
static_assert(offsetof(AudioSourceParams, Reserved2) == L::audio_source_params::kReserved2,
              "AudioSourceParams.Reserved2");

// This record travels the other way, from library to host, so a wrong offset would show as a wrong
// value in the transcript rather than as a bad call.
static_assert(sizeof(AudioInfo) == L::audio_info::kSize, "AudioInfo size");
static_assert(offsetof(AudioInfo, SampleRate) == L::audio_info::kSampleRate, "AudioInfo.SampleRate");
static_assert(offsetof(AudioInfo, Channels) == L::audio_info::kChannels, "AudioInfo.Channels");
static_assert(offsetof(AudioInfo, BitsPerSample) == L::audio_info::kBitsPerSample, "AudioInfo.BitsPerSample");
static_assert(offsetof(AudioInfo, BytesPerSecond) == L::audio_info::kBytesPerSecond, "AudioInfo.BytesPerSecond");
// Four words of four bytes end at 16, already a multiple of eight, so Duration needs no padding in
// front of it.
static_assert(offsetof(AudioInfo, Duration) == L::audio_info::kDuration, "AudioInfo.Duration");
static_assert(offsetof(AudioInfo, CapsFlag) == L::audio_info::kCapsFlag, "AudioInfo.CapsFlag");
// The access code copies four bytes from here, which reaches exactly to the record's size of 32.
static_assert(offsetof(AudioInfo, Reserved) == L::audio_info::kReserved, "AudioInfo.Reserved");

// The largest of the boundary records, and nearly all of it is OverlayBlock. The last field starts
// at 1084 and has four bytes left up to 1088.
static_assert(sizeof(VideoOutputFormat) == L::video_output_format::kSize, "VideoOutputFormat size");
static_assert(offsetof(VideoOutputFormat, Width) == L::video_output_format::kWidth, "VideoOutputFormat.Width");
static_assert(offsetof(VideoOutputFormat, Height) == L::video_output_format::kHeight, "VideoOutputFormat.Height");
// Width and Height fill the first eight bytes, which puts FrameRate on an eight-byte boundary.
static_assert(offsetof(VideoOutputFormat, FrameRate) == L::video_output_format::kFrameRate,
              "VideoOutputFormat.FrameRate");
static_assert(offsetof(VideoOutputFormat, Extra1) == L::video_output_format::kExtra1, "VideoOutputFormat.Extra1");
static_assert(offsetof(VideoOutputFormat, Extra2) == L::video_output_format::kExtra2, "VideoOutputFormat.Extra2");
static_assert(offsetof(VideoOutputFormat, OverlayA) == L::video_output_format::kOverlayA, "VideoOutputFormat.OverlayA");
// From 28 to OverlayRect at 1052 are 1024 bytes. Since the host writes only the head of the block,
// a wrong length would spoil the fields behind it and not the block itself.
static_assert(offsetof(VideoOutputFormat, OverlayBlock) == L::video_output_format::kOverlayBlock,
              "VideoOutputFormat.OverlayBlock");
// Sixteen bytes up to OverlayP at 1068, so each of the four elements the host writes in its loop
// has four bytes.
static_assert(offsetof(VideoOutputFormat, OverlayRect) == L::video_output_format::kOverlayRect,
              "VideoOutputFormat.OverlayRect");
// From here the fields stand four bytes apart: 1068, 1072, 1076, 1080 and 1084. One that grew to
// eight bytes would move its followers and be reported by name.
static_assert(offsetof(VideoOutputFormat, OverlayP) == L::video_output_format::kOverlayP, "VideoOutputFormat.OverlayP");
static_assert(offsetof(VideoOutputFormat, OverlayB) == L::video_output_format::kOverlayB, "VideoOutputFormat.OverlayB");
static_assert(offsetof(VideoOutputFormat, OverlayB2) == L::video_output_format::kOverlayB2,
              "VideoOutputFormat.OverlayB2");
static_assert(offsetof(VideoOutputFormat, OverlayN) == L::video_output_format::kOverlayN, "VideoOutputFormat.OverlayN");
static_assert(offsetof(VideoOutputFormat, Reserved) == L::video_output_format::kReserved, "VideoOutputFormat.Reserved");

// The first four fields lie at the same offsets as in AudioSourceParams, but the rest differs:
// DecMod is at 68 here and at 120 there. The two sets of constants must not be mixed.
static_assert(sizeof(VideoSourceParams) == L::video_source_params::kSize, "VideoSourceParams size");
static_assert(offsetof(VideoSourceParams, dStart) == L::video_source_params::kStart, "VideoSourceParams.dStart");
static_assert(offsetof(VideoSourceParams, dEnd) == L::video_source_params::kEnd, "VideoSourceParams.dEnd");
static_assert(offsetof(VideoSourceParams, dTrimFrom) == L::video_source_params::kTrimFrom,
              "VideoSourceParams.dTrimFrom");
static_assert(offsetof(VideoSourceParams, dTrimTo) == L::video_source_params::kTrimTo, "VideoSourceParams.dTrimTo");
// Only the start of the rectangle is checked here; the order of its sides is asserted near the
// end.
static_assert(offsetof(VideoSourceParams, CropRect) == L::video_source_params::kCropRect, "VideoSourceParams.CropRect");
// Brightness at 48 shows that the rectangle takes 16 bytes, four for each side.
static_assert(offsetof(VideoSourceParams, Brightness) == L::video_source_params::kBrightness,
              "VideoSourceParams.Brightness");
static_assert(offsetof(VideoSourceParams, nContrast) == L::video_source_params::kContrast,
              "VideoSourceParams.nContrast");
static_assert(offsetof(VideoSourceParams, nSaturation) == L::video_source_params::kSaturation,
              "VideoSourceParams.nSaturation");
static_assert(offsetof(VideoSourceParams, uExFilterID) == L::video_source_params::kExFilterID,
              "VideoSourceParams.uExFilterID");
static_assert(offsetof(VideoSourceParams, FlipFlag) == L::video_source_params::kFlipFlag, "VideoSourceParams.FlipFlag");
static_assert(offsetof(VideoSourceParams, DecMod) == L::video_source_params::kDecMod, "VideoSourceParams.DecMod");
static_assert(offsetof(VideoSourceParams, Type) == L::video_source_params::kType, "VideoSourceParams.Type");
static_assert(offsetof(VideoSourceParams, ProgramID) == L::video_source_params::kProgramID,
              "VideoSourceParams.ProgramID");
static_assert(offsetof(VideoSourceParams, Track) == L::video_source_params::kTrack, "VideoSourceParams.Track");
static_assert(offsetof(VideoSourceParams, SubTitle) == L::video_source_params::kSubTitle, "VideoSourceParams.SubTitle");
// Twenty bytes, from 88 to ExtraOption at 108. The named options behind it keep their places only
// as long as this length does not change.
static_assert(offsetof(VideoSourceParams, Reserved) == L::video_source_params::kReserved, "VideoSourceParams.Reserved");
static_assert(offsetof(VideoSourceParams, ExtraOption) == L::video_source_params::kExtraOption,
              "VideoSourceParams.ExtraOption");
static_assert(offsetof(VideoSourceParams, ResizeOptionA) == L::video_source_params::kResizeOptionA,
              "VideoSourceParams.ResizeOptionA");
// The last field: 116 plus four gives the size of 120, with no padding at the end.
static_assert(offsetof(VideoSourceParams, ResizeOptionB) == L::video_source_params::kResizeOptionB,
              "VideoSourceParams.ResizeOptionB");

// Five words of eight bytes make 40, so no tail padding is needed for the FrameRate alignment.
static_assert(sizeof(VideoInfo) == L::video_info::kSize, "VideoInfo size");
static_assert(offsetof(VideoInfo, Width) == L::video_info::kWidth, "VideoInfo.Width");
static_assert(offsetof(VideoInfo, Height) == L::video_info::kHeight, "VideoInfo.Height");
static_assert(offsetof(VideoInfo, FrameRate) == L::video_info::kFrameRate, "VideoInfo.FrameRate");
static_assert(offsetof(VideoInfo, TotalFrames) == L::video_info::kTotalFrames, "VideoInfo.TotalFrames");
// TotalFrames ends at 20 and Reserved starts right there. A 64-bit integer aligned to eight would
// be moved to 24, so the header has to declare this field in smaller units.
static_assert(offsetof(VideoInfo, Reserved) == L::video_info::kReserved, "VideoInfo.Reserved");
// 28 confirms the eight bytes that both access files copy out of Reserved.
static_assert(offsetof(VideoInfo, Extra1) == L::video_info::kExtra1, "VideoInfo.Extra1");
static_assert(offsetof(VideoInfo, Extra2) == L::video_info::kExtra2, "VideoInfo.Extra2");
static_assert(offsetof(VideoInfo, CapsFlag) == L::video_info::kCapsFlag, "VideoInfo.CapsFlag");

// One record serves audio and video. The forms overlap between FrameType and TimeStamp, so several
// offsets below occur twice on purpose.
static_assert(sizeof(MediaFrame) == L::media_frame::kSize, "MediaFrame size");
static_assert(offsetof(MediaFrame, FrameType) == L::media_frame::kFrameType, "MediaFrame.FrameType");
// The audio form starts right after FrameType, at 4, the same place where the video form starts
// with FormatA.
static_assert(offsetof(MediaFrame, Audio.SampleRate) == L::media_frame::kSampleRate, "MediaFrame.Audio.SampleRate");
static_assert(offsetof(MediaFrame, Audio.Channels) == L::media_frame::kChannels, "MediaFrame.Audio.Channels");
static_assert(offsetof(MediaFrame, Audio.BitsPerSample) == L::media_frame::kBitsPerSample,
              "MediaFrame.Audio.BitsPerSample");
// Data at 16 and DataLength at 20 leave exactly four bytes for the pointer, one reason why these
// numbers hold in a 32-bit build alone.
static_assert(offsetof(MediaFrame, Audio.Data) == L::media_frame::kData, "MediaFrame.Audio.Data");
static_assert(offsetof(MediaFrame, Audio.DataLength) == L::media_frame::kDataLength, "MediaFrame.Audio.DataLength");
static_assert(offsetof(MediaFrame, Audio.Capacity) == L::media_frame::kCapacity, "MediaFrame.Audio.Capacity");
static_assert(offsetof(MediaFrame, Audio.Reserved) == L::media_frame::kAudioReserved, "MediaFrame.Audio.Reserved");
// Equal to the offset of Audio.SampleRate. If the two forms ceased to overlap, this line would
// fail first.
static_assert(offsetof(MediaFrame, Video.FormatA) == L::media_frame::kFormatA, "MediaFrame.Video.FormatA");
static_assert(offsetof(MediaFrame, Video.FormatB) == L::media_frame::kFormatB, "MediaFrame.Video.FormatB");
// The planes stand at 12, 16 and 20, one four-byte pointer each; with eight-byte pointers they
// would spread and move the whole video form.
static_assert(offsetof(MediaFrame, Video.Plane0) == L::media_frame::kPlane0, "MediaFrame.Video.Plane0");
static_assert(offsetof(MediaFrame, Video.Plane1) == L::media_frame::kPlane1, "MediaFrame.Video.Plane1");
static_assert(offsetof(MediaFrame, Video.Plane2) == L::media_frame::kPlane2, "MediaFrame.Video.Plane2");
static_assert(offsetof(MediaFrame, Video.Reserved) == L::media_frame::kVideoReserved, "MediaFrame.Video.Reserved");
static_assert(offsetof(MediaFrame, Video.Width) == L::media_frame::kWidth, "MediaFrame.Video.Width");
static_assert(offsetof(MediaFrame, Video.Height) == L::media_frame::kHeight, "MediaFrame.Video.Height");
// The strides at 36, 40 and 44 follow the order of the planes, so stride[i] belongs to plane[i] in
// the copied frame.
static_assert(offsetof(MediaFrame, Video.Stride0) == L::media_frame::kStride0, "MediaFrame.Video.Stride0");
static_assert(offsetof(MediaFrame, Video.Stride1) == L::media_frame::kStride1, "MediaFrame.Video.Stride1");
static_assert(offsetof(MediaFrame, Video.Stride2) == L::media_frame::kStride2, "MediaFrame.Video.Stride2");
// Eight bytes from 48 up to TimeStamp at 56, the length both access files copy.
static_assert(offsetof(MediaFrame, Video.Reserved2) == L::media_frame::kVideoReserved2, "MediaFrame.Video.Reserved2");
// The fields from here on lie behind both forms and are valid whatever FrameType says. The two
// time stamps sit on multiples of eight, at 56 and 64.
static_assert(offsetof(MediaFrame, TimeStamp) == L::media_frame::kTimeStamp, "MediaFrame.TimeStamp");
static_assert(offsetof(MediaFrame, TimeStamp2) == L::media_frame::kTimeStamp2, "MediaFrame.TimeStamp2");
static_assert(offsetof(MediaFrame, Duration) == L::media_frame::kDuration, "MediaFrame.Duration");
// The reserved word at 76 completes the 80 bytes, which keeps the size a multiple of eight.
static_assert(offsetof(MediaFrame, Reserved) == L::media_frame::kReserved, "MediaFrame.Reserved");

// Comes from media/media_info.h, not from the public header. Only two fields are pinned; the first
// 404 bytes are held by their total length, so a swap of equal-sized fields in there would pass.
static_assert(sizeof(MediaInfo) == L::media_info::kSize, "MediaInfo size");
static_assert(offsetof(MediaInfo, ProgramCount) == L::media_info::kProgramCount, "MediaInfo.ProgramCount");
static_assert(offsetof(MediaInfo, Programs) == L::media_info::kPrograms, "MediaInfo.Programs");

// The offsets checked here are not the whole record: bytes 0 to 3, 8 to 19 and those from 36 on
// have no constant in layout.h.
static_assert(sizeof(ProgramInfo) == L::program_info::kSize, "ProgramInfo size");
static_assert(offsetof(ProgramInfo, ID) == L::program_info::kID, "ProgramInfo.ID");
static_assert(offsetof(ProgramInfo, VideoStreamCount) == L::program_info::kVideoStreamCount,
              "ProgramInfo.VideoStreamCount");
static_assert(offsetof(ProgramInfo, AudioStreamCount) == L::program_info::kAudioStreamCount,
              "ProgramInfo.AudioStreamCount");
// The stream fields at 28 and 32 follow the order of the counts at 20 and 24: video first, then
// audio.
static_assert(offsetof(ProgramInfo, VideoStreams) == L::program_info::kVideoStreams, "ProgramInfo.VideoStreams");
static_assert(offsetof(ProgramInfo, AudioStreams) == L::program_info::kAudioStreams, "ProgramInfo.AudioStreams");

// Video and Audio have places of their own here, 416 and 456, unlike the overlapping forms of
// MediaFrame. That leaves 40 bytes for the first and 56 up to the end of the record.
static_assert(sizeof(StreamInfo) == L::stream_info::kSize, "StreamInfo size");
static_assert(offsetof(StreamInfo, ID) == L::stream_info::kID, "StreamInfo.ID");
static_assert(offsetof(StreamInfo, Video) == L::stream_info::kVideo, "StreamInfo.Video");
static_assert(offsetof(StreamInfo, Audio) == L::stream_info::kAudio, "StreamInfo.Audio");

// Plain numbers, because layout.h knows only where the rectangle begins. The host writes crop[i]
// at 32 + 4 * i, so crop[2] lands at 40, and this proves that 40 is right and not bottom.
static_assert(offsetof(VideoSourceParams, CropRect.left) == 32 && offsetof(VideoSourceParams, CropRect.top) == 36 &&
                  offsetof(VideoSourceParams, CropRect.right) == 40 &&
                  offsetof(VideoSourceParams, CropRect.bottom) == 44,
              "CropRect is left, top, right, bottom");
// States what the numbers above rest on: four-byte pointers and a record alignment of eight, the
// alignment the host gives its byte buffers.
static_assert(sizeof(void*) == 4 && alignof(double) <= 8 && alignof(AudioSourceParams) == 8, "32-bit target");
#endif
