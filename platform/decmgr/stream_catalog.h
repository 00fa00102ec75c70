// What a file holds, as the decoder manager describes it: its programs, the
// usable video and audio streams of each, and their VideoInfo / AudioInfo.
// The media query and the decoder open calls both go through here, so the
// stream a decoder opens is always the stream the query described.
#ifndef QORV_PLATFORM_DECMGR_STREAM_CATALOG_H
#define QORV_PLATFORM_DECMGR_STREAM_CATALOG_H

#include <cstdint>
#include <string>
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

// How a stream's display matrix turns its pictures: quarter turns and mirrors.
struct Orientation {
    bool transpose = false;  // shown rows are coded columns: width and height swap
    bool flip_x = false;     // then mirrored left to right
    bool flip_y = false;     // then mirrored top to bottom
    bool IsIdentity() const { return !transpose && !flip_x && !flip_y; }
};
Orientation StreamOrientation(const AVStream& stream);

// Seconds from the earliest start of the file's usable streams to this
// stream's first presentation time: the slots a clip holds the first picture
// in, or the silence it plays, before the stream begins, so that the file's
// streams stay in step.
// Negative audio start times are the codec's priming, which its decoder
// drops: they count as 0.
double StreamLeadSeconds(const AVFormatContext& format, const AVStream& stream);

// `format` may be read (the end of a stream whose container gives no
// length of its own is measured, the first pictures' times read to flag a
// variable rate); its position is then undefined.
// *read (when given) is set when the file was read.
VideoInfo DescribeVideo(AVFormatContext& format, const AVStream& stream, bool* read = nullptr);
// The length is the decoded stream's (from its first sample after the
// codec's start padding to its last before the end padding), measured by
// decoding its first and last packets; `format` is read as for DescribeVideo.
AudioInfo DescribeAudio(AVFormatContext& format, const AVStream& stream);

// Whether the stream's time stamps are coarser than its samples (Matroska's
// and ASF's milliseconds): positions must then be counted, not read.
bool HasCoarseTimeStamps(const AVStream& stream);

enum class StreamKind { kVideo, kAudio };

// Why the file has no usable stream of `kind` (both kinds when `either`),
// in words for a message: "no video stream", "no audio stream", "no video
// or audio stream", or "picture too large (WxH; the limit is N pixels)"
// when its pictures are above the limit. Call on the thread that opened it.
std::string NoStreamText(const AVFormatContext& format, StreamKind kind, bool either);

// The stream that the words at `type_word` (Type, ProgramID, Track) select:
// the program whose ID is ProgramID (else the first program), then its
// stream of `kind` whose index is Track (else its first). Type is not read.
// A null address selects the first program's first stream. -1 when the
// selected program has no stream of that kind.
int SelectStream(const std::vector<CatalogProgram>& programs, StreamKind kind, const int32_t* type_word);

}  // namespace tavlo::platform

#endif  // QORV_PLATFORM_DECMGR_STREAM_CATALOG_H
