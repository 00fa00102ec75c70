// The fake platform as the ABI test sees it: scripting sources and reading
// the ledger of every call that reached the three fake DLLs, in plain values
// (the scenario never sees the library's records or classes).
#ifndef TAVLO_TESTS_ABI_LEDGER_H
#define TAVLO_TESTS_ABI_LEDGER_H

#include <cstdint>
#include <string>
#include <vector>

namespace abi::ledger {

void Reset();

// A video source: one program, one stream, pictures tagged with their index.
void AddVideoSource(const std::wstring& path, int32_t width, int32_t height, double rate, int32_t frames);
// An audio source of 16-bit samples, each of the given value.
void AddAudioSource(const std::wstring& path, int32_t rate, int32_t channels, double duration_s, int16_t value);

struct CallView {
    std::string name;   // seam function or fake method, as the ledger holds it
    std::string where;  // "Qorv_DecMgr#10" for an import, the method name otherwise
    std::wstring text;  // path or formatted log line
    std::vector<int64_t> ints;
    std::vector<double> reals;
    std::vector<uintptr_t> ptrs;
    std::vector<int> ptr_objects;  // per pointer: index of the fake object it is, or -1
    int result_object = -1;
};
std::vector<CallView> Calls();
// Only the calls through the three DLLs' ordinals, in order, as "Qorv_DecMgr#1".
std::vector<std::string> ImportOrdinals();
std::vector<std::wstring> LogLines();
int Live();
std::string ReleaseProblems();  // "" when every object went back exactly once
// Reads every media-information record the fake handed out by the byte
// offsets of the decoder manager's records and compares them with what was
// scripted; "" when all agree.
std::string CheckMediaInfoBytes();

// Which fake picture a frame shows, from the tags the fake keeps in the
// video form's reserved words.
struct Tag {
    int32_t source = 0;  // 0: not a fake picture (the black frame)
    int32_t frame = -1;
};
Tag TagOf(int32_t video_reserved, const uint8_t reserved2[8]);

}  // namespace abi::ledger

#endif  // TAVLO_TESTS_ABI_LEDGER_H
