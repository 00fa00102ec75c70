// What a file holds, as the decoder manager describes it: its programs, the
// usable video and audio streams of each, and their VideoInfo / AudioInfo.
// The media query and the decoder open calls both go through here, so the
// stream a decoder opens is always the stream the query described.
#ifndef QORV_PLATFORM_DECMGR_STREAM_CATALOG_H
#define QORV_PLATFORM_DECMGR_STREAM_CATALOG_H

#include <cstdint>
#include <vector>

#include "common/ff_util.h"
#include "media/caps_flag.h"
#include "qorv_tavlo.h"

namespace tavlo::platform {

struct CatalogProgram {
    int32_t id = 0;                  // the container's program number; 0 when it has no programs
    std::vector<int> video_streams;  // stream indexes in the container, in container order
    std::vector<int> audio_streams;
};

// The programs of an opened file. A container without programs (or whose
// programs hold no usable stream) gives one program, ID 0, with every
// usable stream. Attached pictures (cover art) are not video streams.
std::vector<CatalogProgram> ListPrograms(const AVFormatContext& format);

VideoInfo DescribeVideo(const AVFormatContext& format, const AVStream& stream);
AudioInfo DescribeAudio(const AVFormatContext& format, const AVStream& stream);

enum class StreamKind { kVideo, kAudio };

// The stream that the words at `type_word` (Type, ProgramID, Track) select:
// the program whose ID is ProgramID (else the first program), then its
// stream of `kind` whose index is Track (else its first). Type is not read.
// A null address selects the first program's first stream. -1 when the
// selected program has no stream of that kind.
int SelectStream(const std::vector<CatalogProgram>& programs, StreamKind kind, const int32_t* type_word);

}  // namespace tavlo::platform

#endif  // QORV_PLATFORM_DECMGR_STREAM_CATALOG_H
