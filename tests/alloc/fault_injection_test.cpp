// Allocation failure in the create, add and first-play paths: every
// allocation the library makes on these paths fails in turn, and each time
// the outcome is one the interface names (a null timeline with its log line,
// a refused clip, a frame that is empty or silent, the black picture missing)
// with no exception, no crash, no leak of the library's memory and a
// balanced ledger.
//
// The test hooks malloc and free of this executable (below operator new, so
// that it composes with the allocation probe this program links). Unarmed
// the hook is glibc's malloc; armed, it fails the Nth allocation made by the
// library itself. Whose allocation it is comes from the call stack: the
// innermost frame outside the allocators and the standard library decides
// (tavlo:: code and the exports are the library; tavlo::test, the fake
// platform and the test are not, and their allocations never fail). Frames are named from the
// executable's own symbol table, so nothing outside this file changes.
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake/fake_platform.h"
#include "qorv_tavlo.h"

namespace test = tavlo::test;

namespace {

// ------------------------------------------------------ who allocates

struct Symbol {
    uintptr_t start;
    uintptr_t end;
    std::string name;  // mangled
};

// Function symbols of the running executable, sorted by address.
class SymbolTable {
  public:
    bool Load() {
        std::ifstream in("/proc/self/exe", std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() < sizeof(Elf64_Ehdr)) return false;
        const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
        if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_ident[EI_CLASS] != ELFCLASS64) return false;
        const auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes.data() + eh->e_shoff);
        for (int i = 0; i < eh->e_shnum; ++i) {
            if (sections[i].sh_type != SHT_SYMTAB) continue;
            const Elf64_Shdr& strtab = sections[sections[i].sh_link];
            const auto* syms = reinterpret_cast<const Elf64_Sym*>(bytes.data() + sections[i].sh_offset);
            const size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
            for (size_t k = 0; k < count; ++k) {
                if (ELF64_ST_TYPE(syms[k].st_info) != STT_FUNC || syms[k].st_value == 0) continue;
                const char* name = bytes.data() + strtab.sh_offset + syms[k].st_name;
                const uintptr_t start = base_ + syms[k].st_value;
                symbols_.push_back({start, start + std::max<uint64_t>(syms[k].st_size, 1), name});
            }
        }
        std::sort(symbols_.begin(), symbols_.end(), [](const Symbol& a, const Symbol& b) { return a.start < b.start; });
        return !symbols_.empty();
    }
    // The mangled name of the function holding pc, or null.
    const std::string* Find(uintptr_t pc) const {
        auto it = std::upper_bound(symbols_.begin(), symbols_.end(), pc,
                                   [](uintptr_t p, const Symbol& s) { return p < s.start; });
        if (it == symbols_.begin()) return nullptr;
        --it;
        return pc < it->end ? &it->name : nullptr;
    }
    void SetBase(uintptr_t base) { base_ = base; }

  private:
    uintptr_t base_ = 0;
    std::vector<Symbol> symbols_;
};

SymbolTable* g_symbols = nullptr;

bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// Frames that only pass an allocation on: operator new, the standard
// library's containers and strings, and the unnamed namespaces of this
// file's hooks and of the allocation probe.
bool IsPassThrough(const std::string& name) {
    return StartsWith(name, "_Zn") || StartsWith(name, "_ZNSt") || StartsWith(name, "_ZSt") ||
           StartsWith(name, "_ZNKSt") || StartsWith(name, "_ZN9__gnu_cxx") || StartsWith(name, "_ZNSa") ||
           StartsWith(name, "_ZN12_GLOBAL__N_1") || StartsWith(name, "_ZNK12_GLOBAL__N_1") || name == "malloc" ||
           name == "free";
}

bool IsLibrary(const std::string& name) {
    static const char* const kExports[] = {"TLAudioCreate", "TLAudioDestroy", "TLAddAudioSource",
                                           "TLVideoCreate", "TLVideoDestroy", "TLAddVideoSource"};
    for (const char* e : kExports) {
        if (name == e) return true;
    }
    if (StartsWith(name, "_ZN5tavlo4test") || StartsWith(name, "_ZNK5tavlo4test")) return false;
    return StartsWith(name, "_ZN5tavlo") || StartsWith(name, "_ZNK5tavlo");
}

// The library function behind the current allocation, or null when the
// allocation is not the library's.
const std::string* LibraryCaller() {
    void* frames[48];
    const int n = backtrace(frames, 48);
    for (int i = 1; i < n; ++i) {
        // A return address points after the call; step back into it.
        const uintptr_t pc = reinterpret_cast<uintptr_t>(frames[i]) - 1;
        const std::string* name = g_symbols->Find(pc);
        if (name == nullptr) {
            // Outside the executable. The exception machinery allocates
            // for a throw (a failed operator new throws before the nothrow
            // form catches it); that memory is the runtime's, not ours to
            // fail or to count.
            Dl_info info;
            if (dladdr(reinterpret_cast<void*>(pc), &info) != 0 && info.dli_sname != nullptr &&
                (StartsWith(info.dli_sname, "__cxa_") || StartsWith(info.dli_sname, "_Unwind_") ||
                 StartsWith(info.dli_sname, "_ZN10__cxxabiv1"))) {
                return nullptr;
            }
            continue;  // libstdc++'s operator new, libc
        }
        if (IsPassThrough(*name)) continue;
        return IsLibrary(*name) ? name : nullptr;
    }
    return nullptr;
}

// ------------------------------------------------------ the hook

struct Injector {
    bool counting = false;                        // count the library's allocations by caller
    bool paused = false;                          // library allocations neither counted nor failed (still tracked)
    int64_t fail_at = 0;                          // 1-based index of the library allocation to fail; 0: none
    int64_t seen = 0;                             // library allocations counted so far
    bool failed = false;                          // the armed allocation has failed
    std::map<std::string, int>* sites = nullptr;  // library caller -> allocations (counting only)
    bool tracking = false;                        // keep the live set below
    int64_t live_count = 0;
};
Injector g_injector;
thread_local bool t_inside = false;

// Live library allocations, by address: a leak check that needs no
// sanitizer. An open-addressing set of fixed size, so the hook never
// allocates for itself.
constexpr size_t kSlots = 1 << 16;
void* g_live[kSlots];
const std::string* g_live_site[kSlots];  // the library function that made each

size_t Home(const void* p) { return (reinterpret_cast<uintptr_t>(p) >> 4) % kSlots; }

void Remember(void* p, const std::string* site) {
    for (size_t h = Home(p), probe = 0; probe < kSlots; ++probe, h = (h + 1) % kSlots) {
        if (g_live[h] == nullptr) {
            g_live[h] = p;
            g_live_site[h] = site;
            ++g_injector.live_count;
            return;
        }
    }
}

void Forget(void* p) {
    if (g_injector.live_count == 0 || p == nullptr) return;
    for (size_t h = Home(p), probe = 0; probe < kSlots; ++probe, h = (h + 1) % kSlots) {
        if (g_live[h] == nullptr) return;
        if (g_live[h] != p) continue;
        // Backward-shift deletion keeps every probe chain unbroken.
        size_t hole = h;
        for (size_t next = (hole + 1) % kSlots; g_live[next] != nullptr; next = (next + 1) % kSlots) {
            const size_t home = Home(g_live[next]);
            const bool movable = hole <= next ? (home <= hole || home > next) : (home <= hole && home > next);
            if (movable) {
                g_live[hole] = g_live[next];
                g_live_site[hole] = g_live_site[next];
                hole = next;
            }
        }
        g_live[hole] = nullptr;
        --g_injector.live_count;
        return;
    }
}

void ResetInjector() {
    g_injector = Injector{};
    std::memset(g_live, 0, sizeof(g_live));
}

// Where the live library allocations were made, for a failure message.
std::string LiveSites() {
    std::string out;
    for (size_t h = 0; h < kSlots; ++h) {
        if (g_live[h] != nullptr) out += " " + (g_live_site[h] ? *g_live_site[h] : std::string("?"));
    }
    return out;
}

[[maybe_unused]] void* Allocate(size_t size);
[[maybe_unused]] void Release(void* p);

}  // namespace

// The hook sits under operator new, in malloc and free themselves, so that it
// composes with any operator new the test executable has (another test file
// replaces it to count allocations). glibc's own entry points do the work.
// Under AddressSanitizer or ThreadSanitizer, which own malloc (and call it
// before their runtime can run instrumented code), the hook is left out and
// the tests skip.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVLO_MALLOC_HOOK 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TAVLO_MALLOC_HOOK 0
#endif
#endif
#ifndef TAVLO_MALLOC_HOOK
#define TAVLO_MALLOC_HOOK 1
#endif

extern "C" void* __libc_malloc(size_t size);
extern "C" void __libc_free(void* p);
#if TAVLO_MALLOC_HOOK
extern "C" void* malloc(size_t size) { return Allocate(size); }
extern "C" void free(void* p) { Release(p); }
#endif

namespace {

std::atomic<long> g_hook_calls{0};

void* Allocate(size_t size) {
    g_hook_calls.fetch_add(1, std::memory_order_relaxed);
    const bool active =
        g_symbols != nullptr && !t_inside && (g_injector.counting || g_injector.fail_at > 0 || g_injector.tracking);
    const std::string* caller = nullptr;
    if (active) {
        t_inside = true;
        caller = LibraryCaller();
        if (caller != nullptr && !g_injector.paused) {
            ++g_injector.seen;
            if (g_injector.counting && g_injector.sites != nullptr) ++(*g_injector.sites)[*caller];
            if (g_injector.fail_at > 0 && g_injector.seen == g_injector.fail_at) {
                g_injector.failed = true;
                t_inside = false;
                return nullptr;
            }
        }
        t_inside = false;
    }
    void* p = __libc_malloc(size);
    if (p != nullptr && caller != nullptr && g_injector.tracking) Remember(p, caller);
    return p;
}

void Release(void* p) {
    if (g_injector.tracking && !t_inside) Forget(p);
    __libc_free(p);
}

// True when operator new reaches the hook (not under a tool, such as
// valgrind, that owns the allocators).
bool HookActive() {
#if TAVLO_MALLOC_HOOK
    const long before = g_hook_calls.load();
    ::operator delete(::operator new(8));  // a call, not a new-expression: not elided
    return g_hook_calls.load() != before && std::getenv("TAVLO_NO_MALLOC_HOOK") == nullptr;
#else
    return false;
#endif
}

SymbolTable* LoadSymbols() {
    static SymbolTable* table = [] {
        auto* t = new SymbolTable;
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* data) {
                static_cast<SymbolTable*>(data)->SetBase(info->dlpi_addr);
                return 1;  // the first object is the executable
            },
            t);
        void* warm[4];
        backtrace(warm, 4);  // loads the unwinder before any hook runs
        return t->Load() ? t : nullptr;
    }();
    return table;
}

// One path through the library, run again for every allocation to fail.
// Returns nothing; it checks its own outcome with gtest assertions.
using Path = void (*)(bool failure_expected);

struct Coverage {
    int64_t allocations = 0;
    std::map<std::string, int> sites;
};

// Counts the path's library allocations, then fails each one in turn.
Coverage FailEachAllocation(Path path) {
    Coverage coverage;
    test::Platform& platform = test::Platform::Get();
    ResetInjector();
    g_injector.counting = true;
    g_injector.tracking = true;
    g_injector.sites = &coverage.sites;
    path(false);
    g_injector.counting = false;
    g_injector.sites = nullptr;
    coverage.allocations = g_injector.seen;
    EXPECT_EQ(platform.ReleaseProblems(), "") << "the path leaves the ledger unbalanced without any failure";
    // After the fake's own records are gone: a call the fake ends with a
    // tail call can make its memory look like the library's.
    platform.Reset();
    EXPECT_EQ(g_injector.live_count, 0) << "library memory still allocated after destroy, without any failure:"
                                        << LiveSites();
    ResetInjector();

    for (int64_t k = 1; k <= coverage.allocations; ++k) {
        SCOPED_TRACE("library allocation " + std::to_string(k) + " of " + std::to_string(coverage.allocations) +
                     " fails");
        ResetInjector();
        g_injector.fail_at = k;
        g_injector.tracking = true;
        try {
            path(true);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "an exception left the library: " << e.what();
        }
        EXPECT_TRUE(g_injector.failed) << "the path made fewer allocations than when counted";
        EXPECT_EQ(platform.ReleaseProblems(), "");
        platform.Reset();
        EXPECT_EQ(g_injector.live_count, 0) << "library memory still allocated after destroy:" << LiveSites();
        ResetInjector();
    }
    return coverage;
}

void PrintSites(const char* path, const Coverage& c) {
    std::printf("[ sites    ] %s: %lld library allocations\n", path, static_cast<long long>(c.allocations));
    for (const auto& [site, count] : c.sites) std::printf("[ sites    ]   %3d  %s\n", count, site.c_str());
}

bool HasLog(const std::wstring& line) {
    const auto lines = test::Platform::Get().LogLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

void ScriptAudio() {
    test::Platform::Get().AddSource(L"tone.wav", test::AudioSource(48000, 2, 2.0));
    test::Platform::Get().AddSource(L"mono.wav", test::AudioSource(22050, 1, 1.0));
}

void ScriptVideo() {
    test::Platform::Get().AddSource(L"a.mp4", test::VideoSource(32, 16, 25.0, 50));
    test::Platform::Get().AddSource(L"b.mp4", test::VideoSource(64, 32, 30.0, 30));
}

// --- the paths

void AudioCreate(bool) {
    const AudioOutputFormat format{44100, 2, 16, {}};
    AudioDecoder* timeline = TLAudioCreate(&format);
    if (timeline == nullptr) {
        EXPECT_TRUE(HasLog(L"Allocate memory to AudioSlide failure.")) << "a null timeline without its log line";
        return;
    }
    const MediaFrame* frame = timeline->ReadFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->Audio.DataLength, 0);  // no clip: the end at once
    TLAudioDestroy(timeline);
}

void AudioAddAndPlay(bool failure_expected) {
    ScriptAudio();
    const AudioOutputFormat format{0, 0, 0, {}};  // completed from the first source
    g_injector.paused = true;                     // creation is another path's business
    AudioDecoder* timeline = TLAudioCreate(&format);
    g_injector.paused = false;
    ASSERT_NE(timeline, nullptr);
    AudioSourceParams params{};
    params.Volum = 100;
    params.dEnd = 1.0;
    const int32_t first = TLAddAudioSource(timeline, L"tone.wav", &params);
    params.dStart = 0.5;
    params.dEnd = 0.0;
    params.Volum = 50;  // another rate and channel count: a converter, and volume
    const int32_t second = TLAddAudioSource(timeline, L"mono.wav", &params);
    EXPECT_TRUE(first == 0 || first == 1);
    EXPECT_TRUE(second == 0 || second == 1);
    if (!failure_expected) {
        EXPECT_TRUE(first == 1 && second == 1);
    }
    const double duration = timeline->GetInfo()->Duration;
    if (first == 1 && second == 1) {
        EXPECT_DOUBLE_EQ(duration, 1.5);
    }
    if (first == 0 && second == 0) {
        EXPECT_DOUBLE_EQ(duration, 0.0);  // refused: unchanged
    }
    int64_t bytes = 0;
    for (int i = 0; i < 80; ++i) {
        const MediaFrame* frame = timeline->ReadFrame();
        ASSERT_NE(frame, nullptr);
        ASSERT_GE(frame->Audio.DataLength, 0);
        ASSERT_LE(frame->Audio.DataLength, frame->Audio.Capacity);
        bytes += frame->Audio.DataLength;
        if (frame->Audio.DataLength == 0) break;
    }
    // 1.5 s at 48000 Hz, stereo, 16 bits: all of it without a failure,
    // never more with one.
    const int64_t whole = int64_t{72000} * 2 * 2;
    if (!failure_expected) {
        EXPECT_EQ(bytes, whole);
    }
    EXPECT_LE(bytes, whole);
    timeline->Seek(0.25);
    ASSERT_NE(timeline->ReadFrame(), nullptr);
    TLAudioDestroy(timeline);
}

void VideoCreate(bool) {
    VideoOutputFormat format{};
    format.Width = 32;
    format.Height = 16;
    format.FrameRate = 25.0;
    VideoDecoder* timeline = TLVideoCreate(&format);
    if (timeline == nullptr) {
        EXPECT_TRUE(HasLog(L"Allocate memory to VideoSlide failure.")) << "a null timeline without its log line";
        return;
    }
    // Without a clip: the black picture, or null when it could not be made.
    const MediaFrame* frame = timeline->GetFrame();
    if (frame != nullptr) {
        EXPECT_EQ(frame->Video.Width, 32);
    }
    TLVideoDestroy(timeline);
}

void VideoAddAndPlay(bool failure_expected) {
    ScriptVideo();
    VideoOutputFormat format{};
    format.Width = 32;
    format.Height = 16;
    format.FrameRate = 0.0;  // from the first source
    g_injector.paused = true;
    VideoDecoder* timeline = TLVideoCreate(&format);
    g_injector.paused = false;
    ASSERT_NE(timeline, nullptr);
    VideoSourceParams params{};
    params.dEnd = 1.0;
    const int32_t first = TLAddVideoSource(timeline, L"a.mp4", &params);
    params.dStart = 1.0;
    params.dEnd = 2.0;
    params.ResizeOptionA = 1;  // a resize record for the second clip
    const int32_t second = TLAddVideoSource(timeline, L"b.mp4", &params);
    EXPECT_TRUE(first == 0 || first == 1);
    EXPECT_TRUE(second == 0 || second == 1);
    if (!failure_expected) {
        EXPECT_TRUE(first == 1 && second == 1);
    }
    for (int i = 0; i < 60; ++i) {
        const MediaFrame* frame = timeline->GetFrame();
        if (frame != nullptr) {
            ASSERT_EQ(frame->FrameType, kFrameTypeVideo);
        }
        if (timeline->Advance(1) != 1) break;
    }
    timeline->SeekTime(0.5, 1);
    (void)timeline->GetFrame();
    TLVideoDestroy(timeline);
}

class FaultInjection : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!HookActive()) GTEST_SKIP() << "malloc belongs to a sanitizer or another tool here";
        g_symbols = LoadSymbols();
        if (g_symbols == nullptr) GTEST_SKIP() << "no symbol table in this executable (stripped?)";
        test::Platform::Get().Reset();
    }
    void TearDown() override {
        ResetInjector();
        test::Platform::Get().Reset();
    }
};

TEST_F(FaultInjection, AudioCreateGivesNullWithItsLogLineOrAUsableTimeline) {
    const Coverage c = FailEachAllocation(&AudioCreate);
    EXPECT_GE(c.allocations, 2);  // the timeline and its frame buffer at least
    PrintSites("TLAudioCreate", c);
}

TEST_F(FaultInjection, AudioAddRefusesTheClipOrPlaysWithoutLeakOrCrash) {
    const Coverage c = FailEachAllocation(&AudioAddAndPlay);
    EXPECT_GE(c.allocations, 6);
    EXPECT_TRUE(c.sites.count("_ZN5tavlo9AudioClipC2ERK17AudioSourceParamsPKwRK17AudioOutputFormat") ||
                c.sites.count("_ZN5tavlo9AudioClipC1ERK17AudioSourceParamsPKwRK17AudioOutputFormat") ||
                c.sites.size() > 2);
    PrintSites("TLAddAudioSource and the first reads", c);
}

TEST_F(FaultInjection, VideoCreateGivesNullWithItsLogLineOrAUsableTimeline) {
    const Coverage c = FailEachAllocation(&VideoCreate);
    EXPECT_GE(c.allocations, 1);
    PrintSites("TLVideoCreate", c);
}

TEST_F(FaultInjection, VideoAddRefusesTheClipOrShowsBlackWithoutLeakOrCrash) {
    const Coverage c = FailEachAllocation(&VideoAddAndPlay);
    EXPECT_GE(c.allocations, 3);
    PrintSites("TLAddVideoSource and the first steps", c);
}

// The log lines the interface promises for a failed allocation.
TEST_F(FaultInjection, NamedFailureMessagesAreLogged) {
    ResetInjector();
    g_injector.fail_at = 1;  // the timeline object itself
    const AudioOutputFormat audio{44100, 2, 16, {}};
    EXPECT_EQ(TLAudioCreate(&audio), nullptr);
    EXPECT_TRUE(HasLog(L"Allocate memory to AudioSlide failure."));
    ResetInjector();
    g_injector.fail_at = 1;
    VideoOutputFormat video{};
    video.Width = 16;
    video.Height = 16;
    video.FrameRate = 25;
    EXPECT_EQ(TLVideoCreate(&video), nullptr);
    EXPECT_TRUE(HasLog(L"Allocate memory to VideoSlide failure."));
    ResetInjector();
}

}  // namespace
