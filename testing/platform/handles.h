// Owning handles for the platform's objects, reading a decoder to its end,
// and a capture of the log: what the tests of the real platform share.
#ifndef TAVLO_TESTING_PLATFORM_HANDLES_H
#define TAVLO_TESTING_PLATFORM_HANDLES_H

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/imports.h"
#include "qorv_log.h"

namespace tavlo::test {

struct InfoFree {
    void operator()(MediaInfo* p) const { DecMgrReleaseMediaInfo(p); }
};
// Closes the decoder before releasing it, as the pointer must not be used after release.
struct VideoFree {
    void operator()(VideoDecoder* p) const {
        if (p != nullptr) p->Close();
        DecMgrReleaseVideo(p);
    }
};
struct AudioFree {
    void operator()(AudioDecoder* p) const { DecMgrReleaseAudio(p); }
};
// Holds the same pointer type as VideoFree but releases through DataProc. The handle type alone
// records which release call belongs to the object, so wrap each one in the handle matching the
// function that created it.
struct VideoProcFree {
    void operator()(VideoDecoder* p) const {
        if (p != nullptr) p->Close();
        DataProcReleaseVideo(p);
    }
};
struct AudioProcFree {
    void operator()(AudioDecoder* p) const { DataProcReleaseAudio(p); }
};
using InfoHandle = std::unique_ptr<MediaInfo, InfoFree>;
using VideoHandle = std::unique_ptr<VideoDecoder, VideoFree>;
using AudioHandle = std::unique_ptr<AudioDecoder, AudioFree>;
using VideoProcHandle = std::unique_ptr<VideoDecoder, VideoProcFree>;
using AudioProcHandle = std::unique_ptr<AudioDecoder, AudioProcFree>;

// A null result becomes an empty handle, so test the handle before using it.
inline InfoHandle Probe(const std::wstring& path) { return InfoHandle(DecMgrGetMediaInfo(path.c_str(), 0)); }
inline VideoHandle OpenVideo(const std::wstring& path, const int32_t* words = nullptr) {
    return VideoHandle(DecMgrOpenVideo(path.c_str(), words, 0, 0));
}
inline AudioHandle OpenAudio(const std::wstring& path, const int32_t* words = nullptr) {
    return AudioHandle(DecMgrOpenAudio(path.c_str(), words, 0, 0));
}

// Every sample an audio decoder, processor or timeline delivers until it
// ends, reading at most `max_frames` frames; `check` sees each frame first.
inline std::vector<int16_t> ReadAllSamples(AudioDecoder& a, int max_frames,
                                           const std::function<void(const MediaFrame&)>& check) {
    std::vector<int16_t> out;
    for (int i = 0; i < max_frames; ++i) {
        // The limit counts calls to ReadFrame, not sample frames, and stops the loop on a decoder
        // that does not end.
        const MediaFrame* f = a.ReadFrame();
        // A null frame or one without data marks the end, and `check` does not see it.
        if (f == nullptr || f->Audio.DataLength == 0) break;
        check(*f);
        // DataLength is in bytes and samples take two: 4096 bytes give 2048 values, or 1024 stereo
        // frames.
        const size_t n = size_t(f->Audio.DataLength) / 2;
        const size_t old = out.size();
        out.resize(old + n);
        std::memcpy(out.data() + old, f->Audio.Data, n * 2);
    }
    return out;
}

// Collects the log lines while it lives.
class LogCapture {
  public:
    // The sink keeps this object's address, which is why copying is deleted.
    LogCapture() { QorvLogSetSink(&LogCapture::Sink, this); }
    // Runs before the members are destroyed, so the sink is cleared while the mutex and lines
    // still exist. It sets no sink rather than restoring an earlier one.
    ~LogCapture() { QorvLogSetSink(nullptr, nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    // Returns a copy made under the lock, so callers can walk it while other threads log.
    std::vector<std::wstring> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    bool Contains(const std::wstring& part) {
        // Searches a snapshot. Do not hold mutex_ here: lines() takes it, and std::mutex cannot be
        // locked twice by one thread.
        for (const auto& l : lines())
            if (l.find(part) != std::wstring::npos) return true;
        return false;
    }

  private:
    static void Sink(const wchar_t* line, void* user) {
        auto* self = static_cast<LogCapture*>(user);
        std::lock_guard<std::mutex> lock(self->mutex_);
        // Stores its own copy of the text, so `line` need only live for the call.
        self->lines_.emplace_back(line);
    }
    std::mutex mutex_;
    std::vector<std::wstring> lines_;
};

}  // namespace tavlo::test

#endif  // TAVLO_TESTING_PLATFORM_HANDLES_H
