// What the media query found in a file, kept while the file keeps its size
// and modification time: a clip asks for its file's media information
// several times (the host's plan, the clip when it is added, the timeline)
// and then opens a decoder on it, and probing a file costs tens of
// milliseconds where reading it costs little. One probe serves them all.
#ifndef QORV_PLATFORM_DECMGR_MEDIA_INFO_CACHE_H
#define QORV_PLATFORM_DECMGR_MEDIA_INFO_CACHE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/ff_util.h"
#include "decmgr/stream_catalog.h"

namespace tavlo::platform {

struct ProbedFile {
    FileStamp stamp;
    int64_t max_pixels = 0;                // the picture limit it was probed under
    std::vector<CatalogProgram> programs;  // empty when the file holds no usable stream (such a probe is not kept)
    std::map<int, VideoInfo> video;        // by stream index in the container
    std::map<int, AudioInfo> audio;
    // Why no stream of the kind (of either kind) was usable, in NoStreamText's
    // words: worked out at the probe, since a picture FFmpeg refused is only
    // known on the thread that opened the file, right after the open.
    std::string no_video_text;
    std::string no_audio_text;
    std::string no_stream_text;
};

// The file's programs and stream descriptions: from the cache while the
// file's stamp and the picture limit hold, else probed now. Null when the
// file cannot be opened (*problem, when given, then says why in
// OpenFailureText's words). A file that opens but holds no usable stream
// gives a probe without programs, which is never kept: a refusal is worked
// out again at every call.
std::shared_ptr<const ProbedFile> ProbeFile(const std::string& utf8_path, std::string* problem);

// The file opened for reading stream `stream`: as the last probe opened it,
// unread since, or else as a closed decoder gave it back, moved back to the
// stream's first packet; while the file's stamp holds. Null when neither is
// kept. Each is handed out once, and only the few most recent are kept open.
FormatPtr TakeOpenedFile(const std::string& utf8_path, int stream);

// A closed decoder's file, opened when the file had `stamp` under the
// picture limit `max_pixels`, for the next decoder of the same file (a
// timeline of many short clips opens each file again and again, and opening
// probes the file). Only demuxers that go back to their first packet exactly
// are kept, within a bound of files and of memory; the rest are closed.
void GiveBackFile(const std::string& utf8_path, const FileStamp& stamp, int64_t max_pixels, FormatPtr format);

}  // namespace tavlo::platform

#endif  // QORV_PLATFORM_DECMGR_MEDIA_INFO_CACHE_H
