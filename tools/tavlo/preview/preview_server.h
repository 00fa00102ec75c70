// The preview's web server: one timeline, its page (served from memory),
// and the composition's pictures (JPEG), sound (PCM chunks), clip
// thumbnails and waveforms, by number. It listens on 127.0.0.1 only and
// answers only requests that carry its token and name it by the loopback
// in their Host header; every number is checked to its range, and the
// threads, the connections, what each may send and the pictures kept are bounded
// whatever a client sends. It watches the timeline file and reloads it
// when it changes; the page asks for the new model and keeps its playhead.
#ifndef TAVLO_PREVIEW_PREVIEW_SERVER_H
#define TAVLO_PREVIEW_PREVIEW_SERVER_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "compose/media_relink.h"
#include "compose/timeline_file.h"

namespace tavlo::preview {

struct PreviewOptions {
    std::filesystem::path timeline;
    compose::MediaRelink relink;
    compose::HintWords hint_words = compose::HintText;  // how a problem's hint is worded on the page
    int port = 0;                                       // 0: a free port
    int threads = 4;                                    // requests served at once
    size_t cache_bytes = size_t{64} << 20;              // encoded pictures kept around the playhead
    int jpeg_quality = 90;
    int watch_interval_ms = 200;  // how often the timeline file is looked at
};

class PreviewServer {
  public:
    // Reads the timeline (its problems go to the page, not to the caller)
    // and binds 127.0.0.1. Throws std::runtime_error when the port cannot
    // be had or no token can be made.
    explicit PreviewServer(PreviewOptions options);
    PreviewServer(const PreviewServer&) = delete;
    PreviewServer& operator=(const PreviewServer&) = delete;
    ~PreviewServer();

    int Port() const;
    // http://127.0.0.1:PORT/?token=TOKEN
    std::string Url() const;
    // Serves until Stop (from another thread or a signal's watcher).
    void Run();
    void Stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavlo::preview

#endif  // TAVLO_PREVIEW_PREVIEW_SERVER_H
