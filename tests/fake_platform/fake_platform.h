// A scriptable stand-in for the three decoding libraries behind the import
// seam (decoder manager, data processing, log), for the unit tests.
//
// Tests describe sources by path (their media information and what their
// decoders deliver), run the timeline library, and then read the ledger:
// every seam call with its arguments, every method call on a fake decoder or
// processing object, and the life of every object handed out (created,
// closed, released, by which function, how often).
//
// Fake objects are never freed before Reset(), so a double release or a use
// after release is recorded as a problem instead of crashing the test.
#ifndef TAVLO_TESTS_FAKE_PLATFORM_H
#define TAVLO_TESTS_FAKE_PLATFORM_H

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/media_info.h"
#include "qorv_tavlo.h"

namespace fake {

// One stream of a scripted program, as the media query reports it.
struct Stream {
    int32_t id = 0;
    VideoInfo video{};  // filled for video streams
    AudioInfo audio{};  // filled for audio streams
};

struct Program {
    int32_t id = 0;
    std::vector<Stream> video;
    std::vector<Stream> audio;
};

// Value of source sample frame `frame`, channel `channel`.
using SampleFunction = std::function<int16_t(int64_t frame, int32_t channel)>;

// The default audio content: a ramp that shows every dropped, repeated or
// misplaced sample: frame * channels + channel, wrapped into int16.
int16_t RampSample(int64_t frame, int32_t channel, int32_t channels);

// Everything the fake knows about one path.
struct Source {
    // What the media query returns. Empty programs and has_media_info true
    // give a MediaInfo with ProgramCount 0 and null Programs.
    bool has_media_info = true;
    std::vector<Program> programs;
    // When set, the first program's AudioStreams / VideoStreams pointer is
    // null even if the vectors are empty (the vectors' emptiness alone also
    // makes them null).
    int32_t forced_program_count = -1;  // >= 0 overrides ProgramCount

    // Decoding.
    bool open_fails = false;     // DecMgrOpenVideo / DecMgrOpenAudio return null
    bool process_fails = false;  // DataProcCreateVideo / DataProcCreateAudio return null

    // Video: what the decoder and its processing object deliver.
    VideoInfo video_format{};   // Width, Height, FrameRate, TotalFrames of the stream
    int32_t video_frames = -1;  // pictures the decoder can deliver; -1: video_format.TotalFrames
    bool video_seek_fails = false;

    // Audio: what the processing object delivers (interleaved int16).
    AudioInfo audio_format{};      // SampleRate, Channels, BitsPerSample, Duration
    int64_t audio_frames = -1;     // sample frames the source holds; -1: from Duration
    int32_t audio_chunk_frames = 1152;  // sample frames per ReadFrame
    SampleFunction sample;         // null: RampSample
    // When set and not empty: the interleaved samples themselves, repeated
    // from their start as often as the source is long (takes precedence over
    // sample; copying them costs what a decoder's output would).
    std::shared_ptr<const std::vector<int16_t>> pcm;
    bool audio_seek_fails = false;

    // Misbehaviours of the processing objects, for robustness tests and the
    // fuzzers (all off by default).
    int32_t null_frame_every = 0;  // ReadFrame / GetFrame give null on every Nth call (1: always)
    int32_t data_length_skew = 0;  // added to each audio frame's DataLength (kept within 0..Capacity)
    int32_t advance_limit = -1;    // video: Advance succeeds this many steps in all, then gives 0
    int64_t read_limit = -1;       // audio: ReadFrame delivers this many frames in all, then only ends
    // When set, the processing object's GetInfo reports this instead of the
    // true format (its frames keep the true one).
    std::optional<AudioInfo> processor_audio_info;
    std::optional<VideoInfo> processor_video_info;
};

// A video source with one program (ID 0) and one stream (ID 0).
Source VideoSource(int32_t width, int32_t height, double frame_rate, int32_t total_frames,
                   int32_t caps_flag = 0);
// An audio source with one program (ID 0) and one stream (ID 0), 16 bits.
Source AudioSource(int32_t sample_rate, int32_t channels, double duration_s, int32_t caps_flag = 0);

// Which fake picture a MediaFrame shows (the tags travel in the reserved
// words of the video form, which the timeline copies unchanged).
struct PictureTag {
    int32_t source = 0;       // serial of the source path, from 1; 0: not a fake picture
    int32_t frame = -1;       // source frame index
    int32_t processor = 0;    // serial of the processing object that delivered it
};
PictureTag TagOf(const MediaFrame* frame);

// One call through the seam, or one method call on a fake object.
struct Call {
    std::string name;              // seam function ("DecMgrOpenVideo") or "VideoProcessor::SeekTime"
    std::wstring text;             // the path, or the formatted log line
    std::wstring format;           // LogPrintf: the format as the library passed it
    std::vector<int64_t> ints;     // integer arguments, in order
    std::vector<double> reals;     // double arguments, in order
    std::vector<const void*> ptrs; // pointer arguments (objects, addresses), in order
    const void* result = nullptr;  // the object or record handed out, if any
};

// Kinds of object the fake hands out; each must go back through its own release function.
enum class Kind { MediaInfo, VideoDecoder, VideoProcessor, AudioDecoder, AudioProcessor };

struct ObjectLife {
    Kind kind;
    const void* address = nullptr;
    std::wstring path;
    int closes = 0;      // Close calls
    int releases = 0;    // release calls through the right function
    std::vector<std::string> problems;  // wrong release function, use after release, ...
};

class Platform {
  public:
    static Platform& Get();

    // Forgets all sources, calls and objects (and frees the fake objects).
    void Reset();

    // Scripts a path; returns its serial (1, 2, ...), used in PictureTag.source.
    int32_t AddSource(const std::wstring& path, Source source);
    Source* FindSource(const std::wstring& path);

    // The ledger.
    const std::deque<Call>& Calls() const { return calls_; }
    std::vector<std::string> CallNames() const;  // in order
    // Names of the calls whose name starts with prefix, in order.
    std::vector<std::string> CallNames(const std::string& prefix) const;
    int Count(const std::string& name) const;
    const Call* Last(const std::string& name) const;
    std::vector<const Call*> All(const std::string& name) const;
    std::vector<std::wstring> LogLines() const;  // both log ordinals, in order
    void ClearCalls() { calls_.clear(); }

    // Objects.
    const std::deque<ObjectLife>& Objects() const { return objects_; }
    int Live() const;  // handed out and not yet released
    int Live(Kind kind) const;
    int Created(Kind kind) const;
    // Empty when every object handed out was released exactly once through
    // its own function, and nothing was used after release; otherwise a
    // description of every problem.
    std::string ReleaseProblems() const;

    // A fault the ledger has no object for (a release of an object the fake
    // never handed out) goes to the handler, which LedgerGuard points at the
    // test framework; without one it is kept and ReleaseProblems reports it.
    using FailureHandler = void (*)(const std::string& message);
    void SetFailureHandler(FailureHandler handler);
    void Fail(const std::string& message);

    // While quiet, fake audio processing objects do not record their
    // ReadFrame calls, so that benchmarks and allocation counts see only the
    // library's own work. Reset ends it.
    void SetQuiet(bool quiet) { quiet_ = quiet; }
    bool Quiet() const { return quiet_; }

    // --- used by the fake seam functions and objects ---
    Call& Record(std::string name);
    ObjectLife* Register(Kind kind, const void* address, const std::wstring& path);
    ObjectLife* Life(const void* address);
    void Keep(std::shared_ptr<void> object) { owned_.push_back(std::move(object)); }
    int32_t SerialOf(const std::wstring& path) const;

  private:
    struct Entry {
        std::wstring path;
        int32_t serial;
        Source source;
    };
    std::vector<Entry> sources_;
    std::deque<Call> calls_;        // a deque: references stay valid as calls are added
    std::deque<ObjectLife> objects_;
    std::vector<std::shared_ptr<void>> owned_;
    int32_t processor_serial_ = 0;
    std::vector<std::string> strays_;
    FailureHandler failure_handler_ = nullptr;
    bool quiet_ = false;

  public:
    int32_t NextProcessorSerial() { return ++processor_serial_; }
};

// Clears the platform before each test (ledger_guard.cpp, the only part
// that needs GoogleTest) and checks, at its end, that every
// object handed out was released exactly once. Tests that mean to leave
// objects alive call Platform::Get().Reset() themselves before returning.
class LedgerGuard {
  public:
    LedgerGuard();
    ~LedgerGuard();
    LedgerGuard(const LedgerGuard&) = delete;
    LedgerGuard& operator=(const LedgerGuard&) = delete;
};

}  // namespace fake

#endif  // TAVLO_TESTS_FAKE_PLATFORM_H
