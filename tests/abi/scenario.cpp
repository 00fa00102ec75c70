// The ABI test's host: drives an audio and a video timeline through access.h
// only (on Windows: ordinals, slot indexes, byte offsets) against the fake
// platform, checks what the boundary must show, and writes a transcript that
// the Windows run must reproduce line for line from the Linux reference.
//   usage: tavlo_abi_host <transcript file>
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "access.h"
#include "ledger.h"

namespace {

// Raised by Fail and turned into the exit code at the end of main. A failed check does not stop
// the run, so one run can report several.
int g_failures = 0;
// Lines are held in memory and written once all scenarios have run.
std::vector<std::string> g_transcript;

// The attribute lets the compiler check the arguments against the format, as it does for printf.
// It stands on a separate declaration because GCC does not take it in this position on a
// definition.
void Note(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Note(const char* format, ...) {
    // A longer line is cut to 1023 characters, which matters for lines that join many calls.
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    g_transcript.emplace_back(line);
}

// Failures go to stderr and stay out of the transcript, so the transcript holds just what Note
// recorded.
void Fail(const char* file, int line, const std::string& what) {
    ++g_failures;
    std::fprintf(stderr, "%s:%d: FAILED %s\n", file, line, what.c_str());
}

// Both values must be numbers, because std::to_string prints them; pointers and containers go
// through CHECK instead. Doubles are compared exactly, and as to_string shows six decimals, two
// values that differ slightly can look the same in the message.
template <typename A, typename B>
void CheckEqual(const char* file, int line, const char* a_text, const char* b_text, const A& a, const B& b) {
    if (a == b) return;
    Fail(file, line,
         std::string(a_text) + " == " + b_text + " (got " + std::to_string(a) + ", want " + std::to_string(b) + ")");
}

// The do/while wrapper makes the macro a single statement, so it can stand under an if without
// braces.
#define CHECK(cond)                                   \
    do {                                              \
        if (!(cond)) Fail(__FILE__, __LINE__, #cond); \
    } while (0)
#define CHECK_EQ(a, b) CheckEqual(__FILE__, __LINE__, #a, #b, (a), (b))
// The comparison is written as a negated <= so that a NaN fails the check. The first argument is
// evaluated again for the message, so it should have no side effects.
#define CHECK_NEAR(a, b, eps)                                                            \
    do {                                                                                 \
        if (!(std::fabs((a) - (b)) <= (eps)))                                            \
            Fail(__FILE__, __LINE__, #a " near " #b " (got " + std::to_string(a) + ")"); \
    } while (0)

// Keeps a log text on one transcript line: line breaks and tabs become escapes, and whatever lies
// outside printable ASCII becomes a question mark.
std::string Narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) {
        if (c == L'\r')
            s += "\\r";
        else if (c == L'\n')
            s += "\\n";
        else if (c == L'\t')
            s += "\\t";
        else
            s.push_back(c >= 32 && c < 127 ? static_cast<char>(c) : '?');
    }
    return s;
}

// The 32-bit FNV-1a hash, relying on unsigned wrap-around. With n equal to 0 it returns the
// starting value and never reads data, so a null pointer is fine then.
uint32_t Fnv(const uint8_t* data, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ data[i]) * 16777619u;
    return h;
}

bool AllBytes(const uint8_t* p, size_t n, uint8_t value) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != value) return false;
    }
    return true;
}

// Writes the values that have to repeat from run to run. Plane and data addresses are left out
// because they vary, pictures are named by their tag, and audio content is reduced to a hash.
void NoteFrame(const char* what, const abi::FrameOut& f) {
    if (f.null) {
        Note("%s: null", what);
        return;
    }
    if (f.type == 2) {
        const abi::ledger::Tag tag = abi::ledger::TagOf(f.video_reserved, f.video_reserved2);
        Note("%s: video %dx%d format %d/%d strides %d/%d/%d ts %" PRId64 "/%" PRId64 " dur %d picture %d:%d", what,
             f.width, f.height, f.format_a, f.format_b, f.stride[0], f.stride[1], f.stride[2], f.time_stamp,
             f.time_stamp2, f.duration, tag.source, tag.frame);
    } else {
        // Null data or a length of zero or less hashes as empty. This also keeps a negative length
        // from turning into a huge size_t.
        const size_t n = f.data != nullptr && f.data_length > 0 ? static_cast<size_t>(f.data_length) : 0;
        Note("%s: audio %d Hz %d ch %d bits len %d cap %d ts %" PRId64 "/%" PRId64 " dur %d fnv %08x", what, f.rate,
             f.channels, f.bits, f.data_length, f.capacity, f.time_stamp, f.time_stamp2, f.duration, Fnv(f.data, n));
    }
}

// The ledger, one line per call; a run of one call, or of a pair of calls,
// repeated is folded into one line.
void NoteLedger() {
    std::vector<std::string> lines;
    for (const abi::ledger::CallView& c : abi::ledger::Calls()) {
        std::string line = c.where + "(";
        for (size_t i = 0; i < c.ptrs.size(); ++i) {
            // An address is never printed, since it changes between runs: a known fake object
            // shows its index, and other pointers show just whether they are null.
            line += c.ptr_objects[i] >= 0 ? "obj" + std::to_string(c.ptr_objects[i]) : (c.ptrs[i] ? "ptr" : "null");
            line += ",";
        }
        for (int64_t v : c.ints) line += std::to_string(v) + ",";
        for (double v : c.reals) {
            char text[32];
            std::snprintf(text, sizeof text, "%.6f,", v);
            line += text;
        }
        // Removes the comma after the last argument. A call without arguments still ends in the
        // opening bracket here and is left alone.
        if (line.back() == ',') line.pop_back();
        line += ")";
        if (c.result_object >= 0) line += " -> obj" + std::to_string(c.result_object);
        if (!c.text.empty()) line += " \"" + Narrow(c.text) + "\"";
        lines.push_back(std::move(line));
    }
    // At each position, tries a repeated single line and a repeated pair, and takes the one that
    // covers more lines. For A B A B A B the period 1 gives a count of 1 and the period 2 a count
    // of 3, so the result is "[A; B] x3" and i moves on by 6.
    for (size_t i = 0; i < lines.size();) {
        size_t best_period = 1, best_count = 1;
        for (size_t period = 1; period <= 2 && i + period <= lines.size(); ++period) {
            size_t count = 1;
            // The bound makes sure that the next block lies wholly inside the list before it is
            // compared with the first one.
            while (i + (count + 1) * period <= lines.size() &&
                   std::equal(lines.begin() + i, lines.begin() + i + period, lines.begin() + i + count * period)) {
                ++count;
            }
            // A count of 1 is not a repeat and must not be taken, or two unrelated lines would be
            // joined. On a tie the shorter period stays: A A A A covers 4 lines either way and
            // becomes "[A] x4".
            if (count > 1 && count * period > best_count * best_period) {
                best_period = period;
                best_count = count;
            }
        }
        std::string text = lines[i];
        for (size_t k = 1; k < best_period; ++k) text += "; " + lines[i + k];
        if (best_count > 1) text = "[" + text + "] x" + std::to_string(best_count);
        Note("  %s", text.c_str());
        i += best_period * best_count;
    }
}

// Expects each timeline of the scenario to be destroyed already, because an object still held
// would count as live. The ledger itself is left as it is and can be printed afterwards.
void CheckLedgerClean(const char* when) {
    const std::string problems = abi::ledger::ReleaseProblems();
    if (!problems.empty()) Fail(__FILE__, __LINE__, std::string(when) + ": " + problems);
    CHECK_EQ(abi::ledger::Live(), 0);
#if INTPTR_MAX == INT32_MAX
    // Compiled where intptr_t has 32 bits; on a wider host the byte comparison is skipped.
    const std::string bytes = abi::ledger::CheckMediaInfoBytes();
    if (!bytes.empty()) Fail(__FILE__, __LINE__, std::string(when) + ": " + bytes);
#endif
}

// Finds the nth match, counted from 0; an empty text accepts any. The counter stands last in the
// condition, so calls that don't match leave it alone. The result points into the given vector,
// which therefore has to be kept in a variable for as long as the result is used.
const abi::ledger::CallView* FindCall(const std::vector<abi::ledger::CallView>& calls, const std::string& name,
                                      const std::wstring& text = L"", int nth = 0) {
    for (const auto& c : calls) {
        if (c.name == name && (text.empty() || c.text == text) && nth-- == 0) return &c;
    }
    return nullptr;
}

// --------------------------------------------------------------- exports

void NullArguments() {
    Note("== null arguments");
    abi::ledger::Reset();
    CHECK(abi::AudioCreate(nullptr) == nullptr);
    CHECK(abi::VideoCreate(nullptr) == nullptr);
    // There is no result to test here: the two calls have to return normally.
    abi::AudioDestroy(nullptr);
    abi::VideoDestroy(nullptr);
    abi::AudioSourceIn a;
    abi::VideoSourceIn v;
    CHECK_EQ(abi::AddAudio(nullptr, L"a.pcm", &a), 0);
    CHECK_EQ(abi::AddVideo(nullptr, L"v.vid", &v), 0);
    // Shows that the refusals happen inside the library, before anything reaches the platform.
    CHECK(abi::ledger::Calls().empty());
    Note("calls through the seam: %d", static_cast<int>(abi::ledger::Calls().size()));
}

// ----------------------------------------------------------------- video

void BlackFrame() {
    Note("== video: the black frame");
    abi::ledger::Reset();
    abi::VideoFormatIn format;
    format.width = 640;
    format.height = 480;
    format.rate = 25;
    // The two extra words have no visible effect on the picture; VideoGetInfo has to give them
    // back unchanged.
    format.extra1 = 7;
    format.extra2 = 9;
    abi::Object t = abi::VideoCreate(&format);
    CHECK(t != nullptr);
    if (t == nullptr) return;

    const abi::VideoInfoOut info = abi::VideoGetInfo(t);
    CHECK(!info.null);
    CHECK_EQ(info.width, 640);
    CHECK_EQ(info.height, 480);
    CHECK_EQ(info.rate, 25.0);
    CHECK_EQ(info.total_frames, 0);
    CHECK_EQ(info.extra1, 7);
    CHECK_EQ(info.extra2, 9);
    CHECK_EQ(info.caps, 0);
    CHECK_EQ(info.reserved, 0u);
    Note("info %dx%d %.3f fps %d frames extra %d/%d caps %d", info.width, info.height, info.rate, info.total_frames,
         info.extra1, info.extra2, info.caps);
    CHECK_EQ(abi::VideoReservedOpA(t, 1, 2, 3), 0);
    CHECK_EQ(abi::VideoReservedOpB(t, 4, 5, 6), 0);
    CHECK_EQ(abi::VideoReservedQuery(t), 0);
    CHECK_EQ(abi::VideoGetFrameIndex(t), 0);

    const abi::FrameOut f = abi::VideoGetFrame(t);
    NoteFrame("frame 0", f);
    CHECK(!f.null);
    if (!f.null) {
        CHECK_EQ(f.type, 2);
        CHECK_EQ(f.format_a, 1);
        CHECK_EQ(f.format_b, 2);
        CHECK_EQ(f.width, 640);
        CHECK_EQ(f.height, 480);
        CHECK_EQ(f.stride[0], 640);
        CHECK_EQ(f.stride[1], 320);
        CHECK_EQ(f.stride[2], 320);
        // In memory Plane2 comes directly after Plane0, and Plane1 follows it. The luma plane
        // takes 640 x 480 = 307200 bytes and each chroma plane 320 x 240 = 76800.
        CHECK(f.plane[2] == f.plane[0] + 307200);
        CHECK(f.plane[1] == f.plane[2] + 76800);
        // Luma 16 with chroma 128 is black in limited-range YUV.
        CHECK(f.plane[0] != nullptr && AllBytes(f.plane[0], 307200, 16));
        CHECK(f.plane[1] != nullptr && AllBytes(f.plane[1], 76800, 128));
        CHECK(f.plane[2] != nullptr && AllBytes(f.plane[2], 76800, 128));
        CHECK_EQ(f.video_reserved, 0);
        CHECK(AllBytes(f.video_reserved2, 8, 0));
        CHECK_EQ(f.time_stamp, int64_t{0});
        CHECK_EQ(f.time_stamp2, int64_t{0});
        // One frame at 25 fps is 0.04 s, which is 400000 ticks of 100 ns.
        CHECK_EQ(f.duration, 400000);
        CHECK_EQ(f.reserved, 0u);
    }
    CHECK_EQ(abi::VideoAdvance(t, 1), 0);  // no clips: N is 0
    // A seek on an empty timeline lands at 0 and leaves the index at -1, one before the first
    // frame. That is why the next VideoAdvance succeeds, moving to 0, and the one after it is
    // refused.
    const double reached = abi::VideoSeekTime(t, 2.0, 1);
    CHECK_EQ(reached, 0.0);
    CHECK_EQ(abi::VideoGetFrameIndex(t), -1);
    CHECK_EQ(abi::VideoAdvance(t, 1), 1);
    CHECK_EQ(abi::VideoAdvance(t, 1), 0);
    Note("seek 2.0 -> %.6f, index %d", reached, abi::VideoGetFrameIndex(t));
    // Close empties the timeline but does not free it, so the object still has to be destroyed
    // below.
    abi::VideoClose(t);
    CHECK(abi::VideoGetFrame(t).null);  // no black frame after Close, no clip current
    abi::AudioDestroy(t);               // ordinal 2 destroys a video timeline too

    // A 5 x 3 picture: chroma planes of 3 x 2, Plane2 at byte 15, Plane1 at 21.
    format.width = 5;
    format.height = 3;
    t = abi::VideoCreate(&format);
    CHECK(t != nullptr);
    if (t != nullptr) {
        const abi::FrameOut small = abi::VideoGetFrame(t);
        NoteFrame("5x3 frame 0", small);
        // Odd sizes round up: (5 + 1) / 2 = 3 by (3 + 1) / 2 = 2 gives 6 bytes of chroma, so
        // Plane1 starts at 15 + 6 = 21.
        CHECK(!small.null && small.plane[2] == small.plane[0] + 15 && small.plane[1] == small.plane[0] + 21);
        CHECK(!small.null && small.stride[0] == 5 && small.stride[1] == 3 && small.stride[2] == 3);
        abi::VideoDestroy(t);
    }

    // Rates above 200 count as 30; 200 stays.
    for (double rate : {250.0, 200.0}) {
        format.rate = rate;
        t = abi::VideoCreate(&format);
        CHECK(t != nullptr);
        if (t == nullptr) continue;
        const double got = abi::VideoGetInfo(t).rate;
        CHECK_EQ(got, rate > 200 ? 30.0 : rate);
        Note("format rate %.1f -> info %.1f", rate, got);
        // The object's own deleting slot is used here, so this scenario covers three ways of
        // destroying a video timeline.
        abi::DeleteVideoThroughSlot0(t);
    }
    CheckLedgerClean("black frame");
    NoteLedger();
}

void ClipSwitch() {
    Note("== video: two clips, stamps and the switch");
    abi::ledger::Reset();
    // Each source lasts 300 / 30 = 10 s and each clip uses 5 s of it, so material is left over
    // where one clip hands over to the next.
    abi::ledger::AddVideoSource(L"a.vid", 64, 48, 30.0, 300);
    abi::ledger::AddVideoSource(L"b.vid", 64, 48, 30.0, 300);
    abi::VideoFormatIn format;
    format.width = 64;
    format.height = 48;
    format.rate = 30;
    format.overlay_a = 21;
    // A marker byte. It is read back further down through the address handed to the overlay call,
    // which shows that the address really leads to the block.
    format.overlay_block_head = 0x3C;
    format.overlay_rect[0] = 1;
    format.overlay_rect[1] = 2;
    format.overlay_rect[2] = 3;
    format.overlay_rect[3] = 4;
    format.overlay_p = 22;
    abi::Object t = abi::VideoCreate(&format);
    CHECK(t != nullptr);
    if (t == nullptr) return;

    abi::VideoSourceIn a;
    // The words below mostly have different values, so that a value arriving in the wrong place
    // can be told from the right one.
    a.start = 0;
    a.end = 5;
    a.trim_to = 5;  // the whole span: no stretch
    a.crop[3] = 2;  // bottom alone: handed over
    a.brightness = 11;
    a.contrast = 12;
    a.saturation = 13;
    a.filter = 14;
    a.flip = 1;
    a.dec_mod = 4;
    a.type = 5;
    a.subtitle = 3;
    a.extra_option = 15;
    a.resize_a = 1;
    a.resize_b = 6;
    abi::VideoSourceIn b;
    b.start = 5;
    b.end = 10;
    b.trim_to = 5;  // the first 5 s of its 10: no change of speed
    b.dec_mod = 4;
    CHECK_EQ(abi::AddVideo(t, L"a.vid", &a), 1);
    CHECK_EQ(abi::AddVideo(t, L"b.vid", &b), 1);
    CHECK_EQ(abi::AddVideo(t, nullptr, &b), 0);
    CHECK_EQ(abi::AddVideo(t, L"b.vid", nullptr), 0);
    const abi::VideoInfoOut info = abi::VideoGetInfo(t);
    // Two clips of 5 s at 30 fps make 300 frames. The count also shows that the two refused calls
    // added nothing.
    CHECK_EQ(info.total_frames, 300);
    Note("info %dx%d %.3f fps %d frames caps %d", info.width, info.height, info.rate, info.total_frames, info.caps);

    // One golden line per frame where the picture's source changes, and at the stamps that matter.
    int last_source = -1;
    // The switch falls at 5 s x 30 = frame 150, and the loop runs ten frames beyond it. Each round
    // reads the frame first and then advances, so index and timeline stay in step.
    for (int index = 0; index <= 160; ++index) {
        CHECK_EQ(abi::VideoGetFrameIndex(t), index);
        const abi::FrameOut f = abi::VideoGetFrame(t);
        const abi::ledger::Tag tag = abi::ledger::TagOf(f.video_reserved, f.video_reserved2);
        CHECK(!f.null && f.type == 2);
        // Stamps are computed from the index and rounded, not summed from durations. Frame 1 is at
        // 333333 and frame 2 at 666667, although the duration stays 333333; adding durations would
        // drift away from the clip boundaries.
        CHECK_EQ(f.time_stamp, static_cast<int64_t>(index / 30.0 * 10000000 + 0.5));
        CHECK_EQ(f.time_stamp2, f.time_stamp);
        CHECK_EQ(f.duration, 333333);
        CHECK_EQ(tag.source, index < 150 ? 1 : 2);
        // last_source starts at -1, which matches no source, so the first frame is noted through
        // this test too.
        if (tag.source != last_source || index <= 2 || index == 149 || index == 150 || index == 151 || index == 160) {
            NoteFrame(("frame " + std::to_string(index)).c_str(), f);
        }
        last_source = tag.source;
        if (index == 1) CHECK_EQ(f.time_stamp, int64_t{333333});
        if (index == 150) CHECK_EQ(f.time_stamp, int64_t{50000000});
        if (index == 149) CHECK_EQ(tag.frame, 149);  // a's last used picture
        if (index == 150) CHECK_EQ(tag.frame, 0);    // b takes over at its start frame with its frame 0
        CHECK_EQ(abi::VideoAdvance(t, 1), 1);
    }
    CHECK_EQ(abi::AddVideo(t, L"b.vid", &b), 0);  // started: refused

    // What reached the fake DLLs, by ordinal and with the words the records carried.
    const auto calls = abi::ledger::Calls();
    const auto* open_a = FindCall(calls, "DecMgrOpenVideo", L"a.vid");
    CHECK(open_a != nullptr);
    if (open_a != nullptr) {
        // reserved 0, DecMod, then Type, ProgramID, Track, SubTitle read at the address of Type.
        CHECK(open_a->ints == (std::vector<int64_t>{0, 4, 5, 0, 0, 3}));
    }
    const auto* info_a = FindCall(calls, "DecMgrGetMediaInfo", L"a.vid");
    CHECK(info_a != nullptr && info_a->ints == std::vector<int64_t>{4});
    const auto* crop = FindCall(calls, "DataProcSetCrop");
    CHECK(crop != nullptr && crop->ints == (std::vector<int64_t>{0, 0, 0, 2}));
    CHECK(FindCall(calls, "DataProcSetCrop", L"", 1) == nullptr);  // b's crop is all 0
    if (crop != nullptr && open_a != nullptr) {
        // Both addresses point into the clip's copy of the parameters: CropRect at 32, Type at 72.
        CHECK_EQ(static_cast<int64_t>(crop->ptrs[1]) - static_cast<int64_t>(open_a->ptrs[0]), int64_t{32 - 72});
    }
    const struct {
        const char* name;
        int64_t value;
    } effects[] = {{"DataProcSetBrightness", 11}, {"DataProcSetContrast", 12}, {"DataProcSetSaturation", 13},
                   {"DataProcSetFilter", 14},     {"DataProcSetFlip", 1},      {"DataProcSetExtraOption", 15}};
    for (const auto& e : effects) {
        const auto* c = FindCall(calls, e.name);
        if (c == nullptr || c->ints.empty() || c->ints[0] != e.value)
            Fail(__FILE__, __LINE__, std::string(e.name) + " not called with its word");
    }
    const auto* create_a = FindCall(calls, "DataProcCreateVideo");
    // The two resize words arrive in reverse order: resize_b, which is 6, comes before resize_a,
    // which is 1.
    CHECK(create_a != nullptr && create_a->ints.size() == 4 && create_a->ints[2] == 6 && create_a->ints[3] == 1);
    const auto* overlay = FindCall(calls, "DataProcSetOverlay");
    CHECK(overlay != nullptr);
    if (overlay != nullptr) {
        CHECK(overlay->ints == (std::vector<int64_t>{21, 22}));
        // OverlayBlock at 28 and OverlayRect at 1052 of the clip's copy of the format.
        CHECK_EQ(static_cast<int64_t>(overlay->ptrs[2]) - static_cast<int64_t>(overlay->ptrs[1]), int64_t{1052 - 28});
        // This reads through a recorded address, so it has to come before the timeline is
        // destroyed and its copies of the format with it.
        CHECK(overlay->ptrs[1] != 0 && *reinterpret_cast<const uint8_t*>(overlay->ptrs[1]) == 0x3C);
    }
    // The switch closed a's chain and handed it back before b's decoder opened.
    const std::vector<std::string> ordinals = abi::ledger::ImportOrdinals();
    // The names are joined with spaces so that a sequence of calls can be searched for as text.
    // The first match of the release pair belongs to a, and the last video open belongs to b. The
    // pair also requires the processor to be released directly before its decoder.
    std::string flat;
    for (const std::string& o : ordinals) flat += o + " ";
    const size_t release_a = flat.find("Qorv_DataProcess#2 Qorv_DecMgr#11");
    const size_t open_b = flat.rfind("Qorv_DecMgr#10");
    CHECK(release_a != std::string::npos && open_b != std::string::npos && release_a < open_b);
    Note("imports: %s", flat.c_str());

    // Seeks, with half a frame of tolerance at a clip's start.
    const struct {
        double time_s;
        int index;
    } seeks[] = {{5.0, 150}, {4.99, 150}, {4.98, 149}, {20.0, 299}};
    // Half a frame at 30 fps is about 0.0167 s. 4.99 is 0.01 s before b and already shows frame
    // 150, while 4.98 is 0.02 s before it and stays at 149. The returned time is still the one
    // asked for, except that 20 is held to the end at 10 s.
    for (const auto& s : seeks) {
        const double reached = abi::VideoSeekTime(t, s.time_s, 1);
        CHECK_EQ(abi::VideoGetFrameIndex(t), s.index);
        CHECK_NEAR(reached, s.time_s > 10 ? 10.0 : s.time_s, 1e-9);
        const abi::FrameOut f = abi::VideoGetFrame(t);
        Note("seek %.2f -> %.6f index %d", s.time_s, reached, abi::VideoGetFrameIndex(t));
        NoteFrame("  frame", f);
    }
    // A frame seek beyond the end returns 300, the total, whereas the time seek above stops at the
    // last frame, 299.
    CHECK_EQ(abi::VideoSeekFrame(t, 1000, 0), 300);
    abi::VideoGetInfo(t);
    abi::DeleteVideoThroughSlot0(t);  // slot 0, scalar-deleting flag 1
    CheckLedgerClean("clip switch");
    NoteLedger();
    // The log is still readable after the timeline is gone; it is kept by the fake platform, not
    // by the timeline.
    for (const std::wstring& line : abi::ledger::LogLines()) Note("log: %s", Narrow(line).c_str());
}

// Every overlay word of the output format, read by the clip at its offset in
// its copy of the format: which of the four calls is made, with what.
void OverlayWords() {
    Note("== video: the overlay words");
    // The rows show how the call is chosen. A nonzero B selects a B form even when A is set, a
    // nonzero N adds the N, and without A and B nothing is called. The forms with N hand over no
    // rectangle, and overlay_p, here 33, is the last integer each time.
    const struct {
        int32_t a, b, n, rect_third;
        const char* call;
        std::vector<int64_t> ints;  // as the fake records them
        bool rect;                  // a rectangle address handed over
    } rows[] = {
        {21, 0, 0, 3, "DataProcSetOverlay", {21, 33}, true},
        {21, 0, 0, 0, "DataProcSetOverlay", {21, 33}, false},  // third word 0: null rectangle
        {21, 0, 5, 3, "DataProcSetOverlayN", {21, 5, 33}, false},
        {21, 31, 0, 3, "DataProcSetOverlayB", {31, 32, 33}, true},
        {0, 31, 5, 3, "DataProcSetOverlayBN", {31, 32, 5, 33}, false},
        {0, 0, 5, 3, nullptr, {}, false},  // neither A nor B: no overlay call
    };
    for (const auto& row : rows) {
        // Each row starts with an empty ledger, so the calls counted below come from this row
        // alone.
        abi::ledger::Reset();
        abi::ledger::AddVideoSource(L"o.vid", 32, 16, 25.0, 25);
        abi::VideoFormatIn format;
        format.width = 32;
        format.height = 16;
        format.rate = 25;
        format.overlay_a = row.a;
        format.overlay_block_head = 0x5E;
        format.overlay_rect[0] = 1;
        format.overlay_rect[1] = 2;
        format.overlay_rect[2] = row.rect_third;
        format.overlay_rect[3] = 4;
        format.overlay_p = 33;
        format.overlay_b = row.b;
        format.overlay_b2 = 32;
        format.overlay_n = row.n;
        abi::Object t = abi::VideoCreate(&format);
        CHECK(t != nullptr);
        if (t == nullptr) continue;
        abi::VideoSourceIn source;
        source.end = 1.0;
        CHECK_EQ(abi::AddVideo(t, L"o.vid", &source), 1);
        CHECK(!abi::VideoGetFrame(t).null);  // opens the clip's chain
        const auto calls = abi::ledger::Calls();
        std::string made = "none";
        int overlay_calls = 0;
        for (const auto& c : calls) {
            // A prefix test that accepts all four overlay functions, so a call to the wrong one is
            // still counted and shows up in the transcript.
            if (c.name.rfind("DataProcSetOverlay", 0) != 0) continue;
            ++overlay_calls;
            made = c.where;
            if (row.call == nullptr || c.name != row.call) continue;
            CHECK(c.ints == row.ints);
            if (c.name == "DataProcSetOverlay" || c.name == "DataProcSetOverlayN") {
                CHECK(c.ptrs[1] != 0 && *reinterpret_cast<const uint8_t*>(c.ptrs[1]) == 0x5E);  // OverlayBlock
            }
            if (c.name == "DataProcSetOverlay" || c.name == "DataProcSetOverlayB") {
                // The rectangle is the last pointer in both of these forms, while the block above
                // is at index 1. Both are read while the timeline is alive, since its copy of the
                // format holds them.
                const uintptr_t rect = c.ptrs.back();
                CHECK_EQ(rect != 0, row.rect);
                if (rect != 0) {
                    int32_t words[4];
                    std::memcpy(words, reinterpret_cast<const void*>(rect), sizeof words);
                    CHECK(words[0] == 1 && words[1] == 2 && words[2] == row.rect_third && words[3] == 4);
                }
            }
        }
        // Together with the comparison inside the loop this demands exactly one overlay call where
        // one is expected, and none in the last row.
        CHECK_EQ(overlay_calls, row.call == nullptr ? 0 : 1);
        Note("A %d B %d N %d rect third %d -> %s", row.a, row.b, row.n, row.rect_third, made.c_str());
        abi::VideoDestroy(t);
        CheckLedgerClean("overlay words");
    }
}

// ----------------------------------------------------------------- audio

struct Samples {
    int16_t min = 0, max = 0;
    // Stays false when there was nothing to scan, so a check for a uniform frame fails on an empty
    // one and does not pass by accident.
    bool uniform = false;
};

// Returns the lowest and highest sample over all channels together. A null frame or one with less
// than a whole sample gives the defaults, and an odd last byte is ignored.
Samples Scan(const abi::FrameOut& f) {
    Samples s;
    if (f.null || f.data == nullptr || f.data_length < 2) return s;
    const size_t n = static_cast<size_t>(f.data_length) / 2;
    std::vector<int16_t> v(n);
    // Copied into a vector because the frame's byte pointer need not be aligned for 16-bit reads.
    std::memcpy(v.data(), f.data, n * 2);  // little-endian 16-bit
    s.min = s.max = v[0];
    for (int16_t x : v) {
        s.min = std::min(s.min, x);
        s.max = std::max(s.max, x);
    }
    s.uniform = s.min == s.max;
    return s;
}

void MixedFrame() {
    Note("== audio: a mixed frame, stamps, saturation, the end");
    abi::ledger::Reset();
    // Each source has one constant level, so the expected mix is a simple sum and does not depend
    // on which part of the source is read.
    abi::ledger::AddAudioSource(L"one.pcm", 44100, 2, 2.0, 1000);
    abi::ledger::AddAudioSource(L"two.pcm", 44100, 2, 2.0, 4000);
    abi::ledger::AddAudioSource(L"loud.pcm", 44100, 2, 2.0, 30000);
    abi::AudioFormatIn format;
    format.rate = 44100;
    format.channels = 2;
    format.bits = 16;
    abi::Object t = abi::AudioCreate(&format);
    CHECK(t != nullptr);
    if (t == nullptr) return;
    abi::AudioInfoOut info = abi::AudioGetInfo(t);
    CHECK(!info.null && info.rate == 44100 && info.channels == 2 && info.bits == 16);
    // 44100 samples x 2 channels x 2 bytes gives 176400 bytes per second.
    CHECK_EQ(info.bytes_per_second, 176400);
    CHECK_EQ(info.duration, 0.0);

    abi::AudioSourceIn one;
    one.end = 1.0;
    one.dec_mod = 3;
    one.type = 9;
    // Copies one's end, dec_mod and type as well. The trim range is 1 s long, the same as the
    // clip's span, so the speed does not change.
    abi::AudioSourceIn two = one;
    two.volume = 50;       // 4000 at half volume: 2000
    two.trim_from = 0.25;  // the same second of a constant source
    two.trim_to = 1.25;
    abi::AudioSourceIn loud = one;
    // The loud clip covers just the second half, which leaves the first frames with the plain sum
    // of the other two.
    loud.start = 0.5;
    loud.end = 1.0;
    CHECK_EQ(abi::AddAudio(t, L"one.pcm", &one), 1);
    CHECK_EQ(abi::AddAudio(t, L"two.pcm", &two), 1);
    CHECK_EQ(abi::AddAudio(t, L"loud.pcm", &loud), 1);
    info = abi::AudioGetInfo(t);
    CHECK_NEAR(info.duration, 1.0, 1e-9);
    Note("info %d Hz %d ch %d bits %d B/s %.6f s caps %d", info.rate, info.channels, info.bits, info.bytes_per_second,
         info.duration, info.caps);
    CHECK_EQ(abi::AudioReservedOpA(t, 1, 2, 3), 0);
    CHECK_EQ(abi::AudioReservedQuery(t), 0);

    const abi::FrameOut first = abi::AudioReadFrame(t);
    NoteFrame("frame 0", first);
    CHECK(!first.null);
    const Samples mixed = Scan(first);
    CHECK_EQ(first.type, 3);
    CHECK_EQ(first.rate, 44100);
    CHECK_EQ(first.channels, 2);
    CHECK_EQ(first.bits, 16);
    // A frame holds 1152 samples for each channel: 1152 x 2 channels x 2 bytes = 4608 bytes.
    CHECK_EQ(first.data_length, 2 * 2304);
    CHECK_EQ(first.capacity, 32768);
    CHECK_EQ(first.time_stamp, int64_t{0});
    CHECK_EQ(first.time_stamp2, int64_t{0});
    CHECK_EQ(first.duration, 261224);  // 4608 / 176400 s in 100-ns ticks
    // 1000 from the first clip plus 4000 at half volume gives 3000. The uniform test shows that
    // both channels and the whole length of the frame agree.
    CHECK(mixed.uniform && mixed.min == 3000);
    CHECK_EQ(abi::AddAudio(t, L"one.pcm", &one), 0);  // started: refused

    const double position = abi::AudioGetPosition(t);
    // The position is where the next frame starts, so after one read it is one frame in, and the
    // second frame carries the same time as its stamp.
    CHECK_NEAR(position, 1152.0 / 44100, 1e-9);
    const abi::FrameOut second = abi::AudioReadFrame(t);
    CHECK_EQ(second.time_stamp, int64_t{261224});
    Note("position %.9f, frame 1 ts %" PRId64, position, second.time_stamp);

    // Past 0.5 s the loud clip joins: 1000 + 2000 + 30000 saturates.
    const double reached = abi::AudioSeek(t, 0.75);
    CHECK_NEAR(reached, 0.75, 1e-9);
    const abi::FrameOut late = abi::AudioReadFrame(t);
    NoteFrame("after seek 0.75", late);
    CHECK_EQ(late.time_stamp, int64_t{7500000});
    const Samples loud_mix = Scan(late);
    // The sum is 33000, above the 16-bit limit of 32767. Without clamping it would wrap to -32536,
    // which this check would catch.
    CHECK(loud_mix.uniform && loud_mix.max == 32767);
    Note("seek 0.75 -> %.6f, samples %d..%d", reached, loud_mix.min, loud_mix.max);

    // The frame read just after the seek already belongs to the total, so both counters start with
    // it.
    int64_t bytes = late.data_length;
    int frames = 1;
    for (;;) {
        const abi::FrameOut f = abi::AudioReadFrame(t);
        CHECK(!f.null);  // never null, even at the end
        // The end is marked by a frame without data, not by null. The limit of 1000 frames keeps
        // the test from hanging if that frame never comes.
        if (f.null || f.data_length == 0 || frames > 1000) break;
        bytes += f.data_length;
        ++frames;
    }
    CHECK_EQ(bytes, int64_t{44100});  // 0.25 s of stereo 16-bit
    Note("from 0.75 s to the end: %d frames, %" PRId64 " bytes", frames, bytes);
    abi::VideoDestroy(t);  // ordinal 11 destroys an audio timeline too
    CheckLedgerClean("mixed frame");

    // The timeline is destroyed by now, so the pointers in this snapshot must not be followed; the
    // integers and the text are copies and stay usable.
    const auto calls = abi::ledger::Calls();
    const auto* open_one = FindCall(calls, "DecMgrOpenAudio", L"one.pcm");
    // reserved 0, DecMod, then Type, ProgramID, Track read at the address of Type.
    CHECK(open_one != nullptr && open_one->ints == (std::vector<int64_t>{0, 3, 9, 0, 0}));
    NoteLedger();
    for (const std::wstring& line : abi::ledger::LogLines()) Note("log: %s", Narrow(line).c_str());
}

// A playing timeline holds its clips' decoders; either way of destroying it
// hands them all back.
void AudioDestroyedWhilePlaying() {
    const struct {
        const char* how;
        void (*destroy)(abi::Object);
    } ways[] = {{"slot 0", abi::DeleteAudioThroughSlot0}, {"ordinal 2", abi::AudioDestroy}};
    // The whole setup is repeated for each way, because a timeline can be destroyed once only.
    for (const auto& way : ways) {
        Note("== audio: destroyed through %s while playing", way.how);
        abi::ledger::Reset();
        abi::ledger::AddAudioSource(L"one.pcm", 22050, 1, 1.0, -1234);
        abi::AudioFormatIn format;  // all 0: taken from the first source
        abi::Object t = abi::AudioCreate(&format);
        CHECK(t != nullptr);
        if (t == nullptr) return;
        abi::AudioSourceIn one;
        CHECK_EQ(abi::AddAudio(t, L"one.pcm", &one), 1);
        const abi::AudioInfoOut info = abi::AudioGetInfo(t);
        // The format was left at 0, so these values come from the source: 22050 samples x 1
        // channel x 2 bytes = 44100 bytes per second.
        CHECK(info.rate == 22050 && info.channels == 1 && info.bits == 16 && info.bytes_per_second == 44100);
        const abi::FrameOut f = abi::AudioReadFrame(t);
        NoteFrame("frame 0", f);
        const Samples s = Scan(f);
        // The negative level also shows that the sign survives the way through the library.
        CHECK(s.uniform && s.min == -1234);
        // The same 1152 samples as in the stereo frame, but in mono, so 1152 x 2 bytes = 2304.
        CHECK_EQ(f.data_length, 2304);
        // Without this the clean ledger below would prove little, since there might have been
        // nothing left to hand back.
        CHECK(abi::ledger::Live() > 0);  // the clip holds its decoder
        way.destroy(t);
        CheckLedgerClean(way.how);
        NoteLedger();
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    // Has to come before the first scenario, as they all call into the loaded library. On failure
    // the program ends here and no transcript is written.
    if (!abi::Load(&error)) {
        std::fprintf(stderr, "FAILED to load the library: %s\n", error.c_str());
        return 1;
    }
    // The order of these calls is also the order of the transcript, so moving one changes the
    // output that the two platforms are compared by.
    NullArguments();
    BlackFrame();
    ClipSwitch();
    OverlayWords();
    MixedFrame();
    AudioDestroyedWhilePlaying();
    abi::ledger::Reset();
    abi::Unload();

    // Binary mode keeps Windows from writing \r\n for each \n, which would make the transcript
    // differ from the Linux one on every line. Without an argument the lines go to stdout.
    FILE* out = argc > 1 ? std::fopen(argv[1], "wb") : stdout;
    if (out == nullptr) {
        // argv[1] exists whenever this is reached, because a null stream can come just from the
        // fopen branch.
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    for (const std::string& line : g_transcript) std::fprintf(out, "%s\n", line.c_str());
    if (out != stdout) std::fclose(out);
    std::fprintf(stderr, "%s: %d failure(s)\n", argc > 0 ? argv[0] : "abi host", g_failures);
    // The transcript is written even when checks have failed, so it can help to find the cause;
    // the exit code alone reports the result.
    return g_failures == 0 ? 0 : 1;
}
