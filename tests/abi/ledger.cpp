// The platform side of the ABI test. It runs in the host process and talks to
// the fake platform's C++ interface directly; on Windows that is the shared
// fake DLL that the three Qorv_* DLLs forward their ordinals to.
#include "ledger.h"

#include <cstring>
#include <map>
#include <sstream>

#include "fake/fake_platform.h"
#include "layout.h"

namespace test = tavlo::test;

namespace abi::ledger {

namespace {

test::Platform& P() { return test::Platform::Get(); }

// Maps the function names the ledger records to the DLL and ordinal each is imported by. The table
// is built once, on first use. A name missing here counts as a method of a fake object, not as an
// import, so a new import needs a row or ImportOrdinals drops it.
const std::map<std::string, std::string>& Ordinals() {
    static const std::map<std::string, std::string> table = {
        {"DecMgrGetMediaInfo", "Qorv_DecMgr#1"},
        {"DecMgrReleaseMediaInfo", "Qorv_DecMgr#2"},
        {"DecMgrOpenVideo", "Qorv_DecMgr#10"},
        {"DecMgrReleaseVideo", "Qorv_DecMgr#11"},
        {"DecMgrOpenAudio", "Qorv_DecMgr#20"},
        {"DecMgrReleaseAudio", "Qorv_DecMgr#21"},
        {"DataProcCreateVideo", "Qorv_DataProcess#1"},
        {"DataProcReleaseVideo", "Qorv_DataProcess#2"},
        {"DataProcCreateAudio", "Qorv_DataProcess#3"},
        {"DataProcReleaseAudio", "Qorv_DataProcess#4"},
        {"DataProcSetCrop", "Qorv_DataProcess#5"},
        {"DataProcSetBrightness", "Qorv_DataProcess#6"},
        {"DataProcSetContrast", "Qorv_DataProcess#7"},
        {"DataProcSetSaturation", "Qorv_DataProcess#8"},
        {"DataProcSetOverlay", "Qorv_DataProcess#9"},
        {"DataProcSetFilter", "Qorv_DataProcess#13"},
        {"DataProcSetFlip", "Qorv_DataProcess#14"},
        {"DataProcSetExtraOption", "Qorv_DataProcess#15"},
        {"DataProcSetOverlayB", "Qorv_DataProcess#50"},
        {"DataProcSetOverlayN", "Qorv_DataProcess#51"},
        {"DataProcSetOverlayBN", "Qorv_DataProcess#52"},
        {"LogMessage", "Qorv_Log#1"},
        {"LogPrintf", "Qorv_Log#2"},
    };
    return table;
}

// Turns an address into its position in the fake's object list, a label that can stay the same
// between runs while addresses change. The match is exact: null, or a pointer into the middle of
// an object, gives -1. If an address is listed twice, the earlier entry wins.
int ObjectIndex(const void* address) {
    if (address == nullptr) return -1;
    const auto& objects = P().Objects();
    for (size_t i = 0; i < objects.size(); ++i) {
        if (objects[i].address == address) return static_cast<int>(i);
    }
    return -1;
}

// Copies the bytes out instead of casting the pointer, so the field needs no particular alignment
// and no aliasing rule is broken. T has to be trivially copyable, and offset counts bytes.
template <typename T>
T At(const void* record, size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof value);
    return value;
}

// Reads as many bytes as a pointer has in this build, so the offset must come from a layout with
// the same pointer width.
const uint8_t* PointerAt(const void* record, size_t offset) {
    const uint8_t* p;
    std::memcpy(&p, static_cast<const uint8_t*>(record) + offset, sizeof p);
    return p;
}

}  // namespace

void Reset() { P().Reset(); }

void AddVideoSource(const std::wstring& path, int32_t width, int32_t height, double rate, int32_t frames) {
    P().AddSource(path, test::VideoSource(width, height, rate, frames));
}

void AddAudioSource(const std::wstring& path, int32_t rate, int32_t channels, double duration_s, int16_t value) {
    test::Source source = test::AudioSource(rate, channels, duration_s);
    // Replaces the source's sample function with one that ignores both arguments. The value is
    // captured by copy because the function is called after this parameter is gone.
    source.sample = [value](int64_t, int32_t) { return value; };
    P().AddSource(path, std::move(source));
}

// Builds a fresh snapshot on each call, so a result kept by the caller does not grow with later
// calls.
std::vector<CallView> Calls() {
    std::vector<CallView> out;
    for (const test::Call& c : P().Calls()) {
        CallView v;
        v.name = c.name;
        const auto it = Ordinals().find(c.name);
        // Methods of fake objects have no ordinal and keep their own name here.
        v.where = it != Ordinals().end() ? it->second : c.name;
        v.text = c.text;
        v.ints = c.ints;
        v.reals = c.reals;
        for (const void* p : c.ptrs) {
            // Pointers are kept as plain numbers. They stay valid for arithmetic, but what they
            // point at may be freed later. ptrs and ptr_objects are filled in step, so one index
            // serves both.
            v.ptrs.push_back(reinterpret_cast<uintptr_t>(p));
            v.ptr_objects.push_back(ObjectIndex(p));
        }
        v.result_object = ObjectIndex(c.result);
        out.push_back(std::move(v));
    }
    return out;
}

std::vector<std::string> ImportOrdinals() {
    std::vector<std::string> out;
    for (const test::Call& c : P().Calls()) {
        const auto it = Ordinals().find(c.name);
        if (it != Ordinals().end()) out.push_back(it->second);
    }
    return out;
}

std::vector<std::wstring> LogLines() { return P().LogLines(); }
int Live() { return P().Live(); }
std::string ReleaseProblems() { return P().ReleaseProblems(); }

std::string CheckMediaInfoBytes() {
    namespace M = layout::media_info;
    namespace G = layout::program_info;
    namespace S = layout::stream_info;
    std::ostringstream out;
    for (const test::Call* c : P().All("DecMgrGetMediaInfo")) {
        // A request that returned no record, or whose path matches no scripted source, has nothing
        // to compare and is passed over.
        if (c->result == nullptr) continue;
        const test::Source* source = P().FindSource(c->text);
        if (source == nullptr) continue;
        const void* info = c->result;
        const auto count = At<int32_t>(info, M::kProgramCount);
        const uint8_t* programs = PointerAt(info, M::kPrograms);
        // A wrong count or a null array ends the work on this record, since walking the array
        // would then read outside it.
        if (count != static_cast<int32_t>(source->programs.size()) || programs == nullptr) {
            out << "ProgramCount/Programs at " << M::kProgramCount << "/" << M::kPrograms << " wrong\n";
            continue;
        }
        for (int32_t i = 0; i < count; ++i) {
            // The pointer is to bytes, so the step is the record size from the layout and not the
            // size of a C++ type.
            const uint8_t* program = programs + i * G::kSize;
            const test::Program& want = source->programs[static_cast<size_t>(i)];
            if (At<int32_t>(program, G::kID) != want.id) out << "ProgramInfo.ID wrong\n";
            // Video and audio streams differ in where their count and array lie and in which block
            // is compared, so one loop handles both from this table. The streams members are
            // references into the scripted source and copy nothing.
            const struct {
                const std::vector<test::Stream>& streams;
                size_t count_at, array_at;
                bool video;
            } kinds[] = {{want.video, G::kVideoStreamCount, G::kVideoStreams, true},
                         {want.audio, G::kAudioStreamCount, G::kAudioStreams, false}};
            for (const auto& k : kinds) {
                if (At<int32_t>(program, k.count_at) != static_cast<int32_t>(k.streams.size())) {
                    out << "stream count at " << k.count_at << " wrong\n";
                    continue;
                }
                const uint8_t* streams = PointerAt(program, k.array_at);
                for (size_t s = 0; s < k.streams.size(); ++s) {
                    const uint8_t* stream = streams + s * S::kSize;
                    if (At<int32_t>(stream, S::kID) != k.streams[s].id) out << "StreamInfo.ID wrong\n";
                    // Compares the block as raw bytes, so padding, if the type has some, has to
                    // agree as well as the fields.
                    const bool same =
                        k.video ? std::memcmp(stream + S::kVideo, &k.streams[s].video, sizeof(VideoInfo)) == 0
                                : std::memcmp(stream + S::kAudio, &k.streams[s].audio, sizeof(AudioInfo)) == 0;
                    if (!same) out << (k.video ? "StreamInfo.Video" : "StreamInfo.Audio") << " block wrong\n";
                }
            }
        }
    }
    return out.str();
}

// Puts the reserved words back into an otherwise zeroed video frame so that the fake's own TagOf
// can decode them. The copy length is written as 8 because an array parameter is really a pointer,
// and sizeof would give the pointer's size.
Tag TagOf(int32_t video_reserved, const uint8_t reserved2[8]) {
    MediaFrame frame{};
    frame.FrameType = kFrameTypeVideo;
    frame.Video.Reserved = video_reserved;
    std::memcpy(frame.Video.Reserved2, reserved2, 8);
    const test::PictureTag tag = test::TagOf(&frame);
    return Tag{tag.source, tag.frame};
}

}  // namespace abi::ledger
