// Stream information returned by the decoder manager's media query. Only the
// named fields are read by the timeline; every other byte belongs to the
// decoder manager.
#ifndef TAVLO_MEDIA_MEDIA_INFO_H
#define TAVLO_MEDIA_MEDIA_INFO_H

#include <cstddef>
#include <cstdint>

#include "qorv_tavlo.h"

struct StreamInfo {
    uint8_t Reserved[4];
    int32_t ID;  // matched against the source parameters' Track
    uint8_t Reserved2[408];
    VideoInfo Video;  // filled for video streams
    AudioInfo Audio;  // filled for audio streams
    uint8_t Reserved3[24];
};
QORV_CHECK_OFFSET(StreamInfo, ID, 4);
QORV_CHECK_OFFSET(StreamInfo, Video, 416);
QORV_CHECK_OFFSET(StreamInfo, Audio, 456);
QORV_CHECK_SIZE(StreamInfo, 512);

struct ProgramInfo {
    uint8_t Reserved[4];
    int32_t ID;  // matched against the source parameters' ProgramID
    uint8_t Reserved2[12];
    int32_t VideoStreamCount;
    int32_t AudioStreamCount;
    StreamInfo* VideoStreams;  // VideoStreamCount entries; owned by the decoder manager
    StreamInfo* AudioStreams;  // AudioStreamCount entries; owned by the decoder manager
    uint8_t Reserved3[12];
};
QORV_CHECK_OFFSET(ProgramInfo, ID, 4);
QORV_CHECK_OFFSET(ProgramInfo, VideoStreamCount, 20);
QORV_CHECK_OFFSET(ProgramInfo, AudioStreamCount, 24);
QORV_CHECK_OFFSET(ProgramInfo, VideoStreams, 28);
QORV_CHECK_OFFSET(ProgramInfo, AudioStreams, 32);
QORV_CHECK_SIZE(ProgramInfo, 48);

struct MediaInfo {
    uint8_t Reserved[404];
    int32_t ProgramCount;
    ProgramInfo* Programs;  // ProgramCount entries; owned by the decoder manager
    uint8_t Reserved2[4];
};
QORV_CHECK_OFFSET(MediaInfo, ProgramCount, 404);
QORV_CHECK_OFFSET(MediaInfo, Programs, 408);
QORV_CHECK_SIZE(MediaInfo, 416);

namespace tavlo {

// The program whose ID equals program_id; the first program when none
// matches or ProgramCount is 0 or less. Null only when Programs is null.
const ProgramInfo* FindProgram(const MediaInfo& info, int32_t program_id);

enum class StreamKind { kVideo, kAudio };

// The first stream of the kind in the first program, whatever ProgramID and
// Track ask for: where a timeline completes its output format from, and the
// test for "the source has that kind of stream". Null when info is null, has
// no program (ProgramCount below 1 or Programs null), or its first program
// has none of that kind (a count below 1 or a null array).
const StreamInfo* FirstStream(const MediaInfo* info, StreamKind kind);

// The stream a clip reads: in the program FindProgram picks for program_id,
// the stream whose ID equals track, else that program's first. Null when
// FirstStream is null, or when the program picked has no stream of the kind.
const StreamInfo* SelectStream(const MediaInfo* info, StreamKind kind, int32_t program_id, int32_t track);

}  // namespace tavlo

#endif  // TAVLO_MEDIA_MEDIA_INFO_H
