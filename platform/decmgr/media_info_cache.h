// What the media query found in a file, kept while the file keeps its size
// and modification time: a clip asks for its file's media information
// several times (the host's plan, the clip when it is added, the timeline)
// and then opens a decoder on it, and probing a file costs tens of
// milliseconds where reading it costs little. One probe serves them all.
#ifndef QORV_PLATFORM_DECMGR_MEDIA_INFO_CACHE_H
#define QORV_PLATFORM_DECMGR_MEDIA_INFO_CACHE_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/ff_util.h"
#include "decmgr/stream_catalog.h"

namespace tavlo::platform {

struct ProbedFile {
    FileStamp stamp;
    std::vector<CatalogProgram> programs;  // never empty
    std::map<int, VideoInfo> video;        // by stream index in the container
    std::map<int, AudioInfo> audio;
};

// The file's programs and stream descriptions: from the cache while the
// file's stamp holds, else probed now. Null when the file cannot be opened
// (*error then holds FFmpeg's code, or 0 when it opened but holds no usable
// stream).
std::shared_ptr<const ProbedFile> ProbeFile(const std::string& utf8_path, int* error);

// The file as the last probe opened it, unread since, while its stamp
// holds; else null. Each probed file is handed out once, and only the few
// most recent are kept open.
FormatPtr TakeOpenedFile(const std::string& utf8_path);

}  // namespace tavlo::platform

#endif  // QORV_PLATFORM_DECMGR_MEDIA_INFO_CACHE_H
