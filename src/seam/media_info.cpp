/*
 * Picks streams out of a media query result by linear search, copying nothing, so each non-null
 * result points into the arrays the query returned.
 */
#include "media/media_info.h"

namespace tavlo {

const ProgramInfo* FindProgram(const MediaInfo& info, int32_t program_id) {
    if (info.Programs == nullptr) return nullptr;
    for (int32_t i = 0; i < info.ProgramCount; ++i) {
        if (info.Programs[i].ID == program_id) return &info.Programs[i];
    }
    // This entry is returned without checking ProgramCount; SelectStream rules out an empty list
    // beforehand.
    return &info.Programs[0];
}

namespace {

// The program's streams of the kind; null when it has none.
const StreamInfo* StreamsOf(const ProgramInfo& program, StreamKind kind, int32_t* count) {
    *count = kind == StreamKind::kVideo ? program.VideoStreamCount : program.AudioStreamCount;
    const StreamInfo* streams = kind == StreamKind::kVideo ? program.VideoStreams : program.AudioStreams;
    // The count can be positive while the array is null, so test the pointer before looping.
    return *count >= 1 ? streams : nullptr;
}

}  // namespace

const StreamInfo* FirstStream(const MediaInfo* info, StreamKind kind) {
    if (info == nullptr || info->ProgramCount < 1 || info->Programs == nullptr) return nullptr;
    int32_t count = 0;
    return StreamsOf(info->Programs[0], kind, &count);
}

const StreamInfo* SelectStream(const MediaInfo* info, StreamKind kind, int32_t program_id, int32_t track) {
    // Makes the dereference below valid, and also gives null when only a later program, even the
    // requested one, has this kind.
    if (FirstStream(info, kind) == nullptr) return nullptr;
    const ProgramInfo* program = FindProgram(*info, program_id);
    int32_t count = 0;
    const StreamInfo* streams = program != nullptr ? StreamsOf(*program, kind, &count) : nullptr;
    if (streams == nullptr) return nullptr;
    for (int32_t i = 0; i < count; ++i) {
        if (streams[i].ID == track) return &streams[i];
    }
    return &streams[0];
}

}  // namespace tavlo
