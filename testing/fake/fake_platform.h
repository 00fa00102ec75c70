// A scriptable stand-in for the three decoding libraries behind the import
// seam (decoder manager, data processing, log), for the unit tests, the
// benchmarks, the API fuzzer and the Windows ABI test.
//
// Tests describe sources by path (a Source of fake/source.h), run the
// timeline library, and then read the ledger:
// every seam call with its arguments, every method call on a fake decoder or
// processing object, and the life of every object handed out (created,
// closed, released, by which function, how often).
//
// Fake objects are never freed before Reset(), so a double release or a use
// after release is recorded as a problem instead of crashing the test.
#ifndef TAVLO_TESTING_FAKE_FAKE_PLATFORM_H
#define TAVLO_TESTING_FAKE_FAKE_PLATFORM_H

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "fake/source.h"
#include "media/media_info.h"
#include "qorv_tavlo.h"

namespace tavlo::test {

// Which fake picture a MediaFrame shows (the tags travel in the reserved
// words of the video form, which the timeline copies unchanged).
struct PictureTag {
    int32_t source = 0;     // serial of the source path, from 1; 0: not a fake picture
    int32_t frame = -1;     // source frame index
    int32_t processor = 0;  // serial of the processing object that delivered it
};
PictureTag TagOf(const MediaFrame* frame);

// One call through the seam, or one method call on a fake object.
struct Call {
    std::string name;               // seam function ("DecMgrOpenVideo") or "VideoProcessor::SeekTime"
    std::wstring text;              // the path, or the formatted log line
    std::wstring format;            // LogPrintf: the format as the library passed it
    std::vector<int64_t> ints;      // integer arguments, in order
    std::vector<double> reals;      // double arguments, in order
    std::vector<const void*> ptrs;  // pointer arguments (objects, addresses), in order
    const void* result = nullptr;   // the object or record handed out, if any
};

// Kinds of object the fake hands out; each must go back through its own release function.
enum class Kind { MediaInfo, VideoDecoder, VideoProcessor, AudioDecoder, AudioProcessor };

struct ObjectLife {
    Kind kind;
    const void* address = nullptr;
    std::wstring path;
    int closes = 0;                     // Close calls
    int releases = 0;                   // release calls through the right function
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
    std::deque<Call> calls_;  // a deque: references stay valid as calls are added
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

}  // namespace tavlo::test

#endif  // TAVLO_TESTING_FAKE_FAKE_PLATFORM_H
