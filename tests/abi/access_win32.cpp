// The library as a host compiled by another compiler reaches it: the DLL is
// loaded at run time, the exports are taken by ordinal, every method is a
// slot index in the object's vtable called through a thiscall function
// pointer, and records are byte buffers read and written at the offsets of
// layout.h. Nothing here includes the library's header.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "access.h"
#include "layout.h"

#if !defined(_WIN32) || defined(_WIN64)
#error "the 32-bit Windows side of the ABI test"
#endif

namespace abi {

namespace {

namespace L = layout;

// The exports: stdcall, the callee removes the arguments.
using CreateFn = Object(__stdcall*)(const void* format);
using DestroyFn = void(__stdcall*)(Object object);
using AddFn = int32_t(__stdcall*)(Object timeline, const wchar_t* path, const void* params);

// The slots: thiscall (this in ECX, the callee removes the rest); doubles
// come back on the x87 stack, as the default for this target. GCC applies
// thiscall to plain function types too, but says so under -Wpedantic.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
using Slot0Fn = void*(__thiscall*)(Object self, uint32_t flags);
using VoidFn = void(__thiscall*)(Object self);
using Int3Fn = int32_t(__thiscall*)(Object self, int32_t a, int32_t b, int32_t c);
using Int0Fn = int32_t(__thiscall*)(Object self);
using Int1Fn = int32_t(__thiscall*)(Object self, int32_t a);
using Int2Fn = int32_t(__thiscall*)(Object self, int32_t a, int32_t b);
using PtrFn = const uint8_t*(__thiscall*)(Object self);
using Real0Fn = double(__thiscall*)(Object self);
using Real1Fn = double(__thiscall*)(Object self, double time_s);
using RealIntFn = double(__thiscall*)(Object self, double time_s, int32_t mode);
#pragma GCC diagnostic pop

// The position in the list is the vtable index: kASlot0 is 0, kASeek is 3 and kAReservedQuery is
// 7. Inserting or reordering a name makes the calls below land in another method, with no help
// from the compiler.
enum AudioSlot { kASlot0, kAClose, kAReservedOpA, kASeek, kAReadFrame, kAGetPosition, kAGetInfo, kAReservedQuery };
// Indices run from 0 to 10 and do not line up with the audio list: slot 3 is ReservedOpB here but
// Seek there. An enumerator must therefore be used with an object of its own kind.
enum VideoSlot {
    kVSlot0,
    kVClose,
    kVReservedOpA,
    kVReservedOpB,
    kVGetInfo,
    kVReservedQuery,
    kVSeekTime,
    kVSeekFrame,
    kVGetFrame,
    kVGetFrameIndex,
    kVAdvance
};

// Flags of the scalar deleting destructor: bit 0 frees the memory.
constexpr uint32_t kDeleteFlagFree = 1;

// Set by Load and cleared by Unload. It stays set when a later check in Load fails, so that Unload
// can still release the DLL.
HMODULE g_module = nullptr;
// These pointers are filled at the end of Load, once its checks have passed. The wrappers below
// call through them without a null test, so they may be used only between a successful Load and
// Unload.
CreateFn g_audio_create = nullptr, g_video_create = nullptr;
DestroyFn g_audio_destroy = nullptr, g_video_destroy = nullptr;
AddFn g_add_audio = nullptr, g_add_video = nullptr;

// Finds a method the way compiled C++ does: the first pointer in the object leads to the vtable,
// and the entry at index is the code address. Index 3, for example, lies 12 bytes into the table
// with four-byte pointers. Neither the object nor the index is checked, and Fn must match the
// slot's real signature, since the callee removes its own arguments from the stack.
template <typename Fn>
Fn Slot(Object object, int index) {
    void* const* vtable;
    std::memcpy(&vtable, object, sizeof vtable);
    Fn fn;
    // Copying the bytes turns a data pointer into a function pointer without a cast between the
    // two.
    std::memcpy(&fn, &vtable[index], sizeof fn);
    return fn;
}

// Gives an untyped export its signature. Fn has to be right in its argument count: a stdcall
// function pops what it was compiled to expect, and a mismatch would leave the stack pointer wrong
// after the call.
template <typename Fn>
Fn Export(FARPROC p) {
    Fn fn;
    std::memcpy(&fn, &p, sizeof fn);
    return fn;
}

// The width written comes from the type of value, not from the offset. A double put at offset 8
// fills bytes 8 to 15, while an int32_t fills 8 to 11; a wrong type would run into the next field
// or leave half of this one unset. The offset need not be aligned for T.
template <typename T>
void Put(uint8_t* record, size_t offset, T value) {
    std::memcpy(record + offset, &value, sizeof value);
}

// The mirror of Put. T must be named at the call, because nothing in the record tells how wide the
// field is.
template <typename T>
T Get(const uint8_t* record, size_t offset) {
    T value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

// A pointer in the record is four bytes, so it is read as a 32-bit number and widened to uintptr_t
// before the conversion. Zero becomes a null pointer. The address is handed on, not followed.
const uint8_t* GetPointer(const uint8_t* record, size_t offset) {
    const auto address = Get<uint32_t>(record, offset);
    return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
}

// Must fill FrameOut field for field as ToFrameOut does on the native side, or the transcripts
// would differ for reasons outside the library. Both forms are read whatever the frame type is:
// offset 16 gives data as well as plane[1], and offset 24 gives capacity as well as
// video_reserved.
FrameOut ReadFrameRecord(const uint8_t* r) {
    namespace F = L::media_frame;
    FrameOut f;
    if (r == nullptr) return f;
    f.null = false;
    f.type = Get<int32_t>(r, F::kFrameType);
    f.rate = Get<int32_t>(r, F::kSampleRate);
    f.channels = Get<int32_t>(r, F::kChannels);
    f.bits = Get<int32_t>(r, F::kBitsPerSample);
    f.data = GetPointer(r, F::kData);
    f.data_length = Get<int32_t>(r, F::kDataLength);
    f.capacity = Get<int32_t>(r, F::kCapacity);
    f.format_a = Get<int32_t>(r, F::kFormatA);
    f.format_b = Get<int32_t>(r, F::kFormatB);
    f.plane[0] = GetPointer(r, F::kPlane0);
    f.plane[1] = GetPointer(r, F::kPlane1);
    f.plane[2] = GetPointer(r, F::kPlane2);
    f.video_reserved = Get<int32_t>(r, F::kVideoReserved);
    f.width = Get<int32_t>(r, F::kWidth);
    f.height = Get<int32_t>(r, F::kHeight);
    f.stride[0] = Get<int32_t>(r, F::kStride0);
    f.stride[1] = Get<int32_t>(r, F::kStride1);
    f.stride[2] = Get<int32_t>(r, F::kStride2);
    std::memcpy(f.video_reserved2, r + F::kVideoReserved2, 8);
    f.time_stamp = Get<int64_t>(r, F::kTimeStamp);
    f.time_stamp2 = Get<int64_t>(r, F::kTimeStamp2);
    f.duration = Get<int32_t>(r, F::kDuration);
    f.reserved = Get<uint32_t>(r, F::kReserved);
    return f;
}

// Plain lower-case digits without a prefix: 126 becomes "7e". An unsigned long has 32 bits on
// Windows, so eight digits and the terminator fit the buffer.
std::string Hex(unsigned long value) {
    char text[16];
    std::snprintf(text, sizeof text, "%lx", value);
    return text;
}

// The thread body returns at once, so what is left to observe is the loader's attach and detach
// around it.
DWORD WINAPI NothingToDo(LPVOID) { return 0; }

// Whether the module's entry point answers TRUE to the notifications a host
// process sends without reloading it.
bool EntryPointAnswersTrue(HMODULE module, std::string* error) {
    // A module handle is the address where the image is mapped, so the PE headers can be read
    // straight from memory.
    const auto* base = reinterpret_cast<const uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    // The signature is compared first, since the fields after it mean nothing if these are not NT
    // headers.
    if (nt->Signature != IMAGE_NT_SIGNATURE || nt->FileHeader.Machine != IMAGE_FILE_MACHINE_I386 ||
        (nt->FileHeader.Characteristics & IMAGE_FILE_DLL) == 0) {
        *error = "Qorv_Tavlo.dll is not a 32-bit x86 DLL";
        return false;
    }
    using EntryFn = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
    // The header stores the entry point relative to the image base: with a base of 0x10000000 and
    // a stored 0x1400 the address is 0x10001400.
    const uint8_t* entry_address = base + nt->OptionalHeader.AddressOfEntryPoint;
    EntryFn entry;
    std::memcpy(&entry, &entry_address, sizeof entry);
    // Only the thread notifications are sent by hand. Sending the process ones would run the
    // library's start-up or shutdown a second time while it is in use.
    for (DWORD reason : {DWORD{DLL_THREAD_ATTACH}, DWORD{DLL_THREAD_DETACH}}) {
        // The comparison is with TRUE itself, so another nonzero answer counts as a failure too.
        if (entry(module, reason, nullptr) != TRUE) {
            *error = "the entry point does not return TRUE for notification " + std::to_string(reason);
            return false;
        }
    }
    // And a real thread, whose attach and detach the loader sends itself.
    HANDLE thread = CreateThread(nullptr, 0, NothingToDo, nullptr, 0, nullptr);
    // The wait is limited to ten seconds, so a DLL that blocks in its thread notifications makes
    // the test fail instead of hang.
    if (thread == nullptr || WaitForSingleObject(thread, 10000) != WAIT_OBJECT_0) {
        *error = "a thread did not start and end while the DLL was loaded";
        return false;
    }
    CloseHandle(thread);
    return true;
}

}  // namespace

// Checks the DLL from the outside in: it loads, its ordinals are the expected set, its names lead
// to the same addresses, and its entry point answers. The call pointers are taken last. The first
// check that fails writes its reason to error and returns false.
bool Load(std::string* error) {
    // LoadLibrary fails when the entry point answers FALSE to the process attach.
    g_module = LoadLibraryW(L"Qorv_Tavlo.dll");
    if (g_module == nullptr) {
        *error = "LoadLibrary(Qorv_Tavlo.dll) failed, error " + Hex(GetLastError());
        return false;
    }
    // Slot 0 is left unused so that an ordinal is its own index; hence 14 entries for ordinals 1
    // to 13.
    FARPROC by_ordinal[14] = {};
    for (int ordinal = 1; ordinal <= 13; ++ordinal) {
        by_ordinal[ordinal] = GetProcAddress(g_module, MAKEINTRESOURCEA(ordinal));
        // Ordinals 1 to 3 and 10 to 12 must exist. The gap from 4 to 9 must be empty, and 13
        // probes one past the end.
        const bool wanted = ordinal <= 3 || (ordinal >= 10 && ordinal <= 12);
        // One comparison catches both mistakes: ordinal 2 without an address is missing, and
        // ordinal 7 with one should be empty.
        if ((by_ordinal[ordinal] != nullptr) != wanted) {
            *error = "ordinal " + std::to_string(ordinal) + (wanted ? " is missing" : " should be empty");
            return false;
        }
    }
    // Both destroy exports have to share one address, so a host may destroy either kind of
    // timeline through either ordinal.
    if (by_ordinal[2] != by_ordinal[11]) {
        *error = "ordinals 2 and 11 are not one entry";
        return false;
    }
    // The number after the @ is the size of the stdcall arguments in bytes: 4 for one pointer, 12
    // for three. The plain names must be exported and these decorated ones must not be.
    const struct {
        const char* name;
        int ordinal;
        const char* decorated;
    } names[] = {{"TLAudioCreate", 1, "TLAudioCreate@4"},        {"TLAudioDestroy", 2, "TLAudioDestroy@4"},
                 {"TLAddAudioSource", 3, "TLAddAudioSource@12"}, {"TLVideoCreate", 10, "TLVideoCreate@4"},
                 {"TLVideoDestroy", 11, "TLVideoDestroy@4"},     {"TLAddVideoSource", 12, "TLAddVideoSource@12"}};
    for (const auto& n : names) {
        // The ordinals in the table were found non-null above, so a name that is not exported at
        // all gives null and fails here as well.
        if (GetProcAddress(g_module, n.name) != by_ordinal[n.ordinal]) {
            *error = std::string("export ") + n.name + " is not ordinal " + std::to_string(n.ordinal);
            return false;
        }
        if (GetProcAddress(g_module, n.decorated) != nullptr) {
            *error = std::string("decorated name ") + n.decorated + " is exported";
            return false;
        }
    }
    if (!EntryPointAnswersTrue(g_module, error)) return false;

    g_audio_create = Export<CreateFn>(by_ordinal[1]);
    g_audio_destroy = Export<DestroyFn>(by_ordinal[2]);
    g_add_audio = Export<AddFn>(by_ordinal[3]);
    g_video_create = Export<CreateFn>(by_ordinal[10]);
    g_video_destroy = Export<DestroyFn>(by_ordinal[11]);
    g_add_video = Export<AddFn>(by_ordinal[12]);
    return true;
}

// Clearing the handle makes a second call harmless, and a call after a failed LoadLibrary does
// nothing. Objects must be destroyed first, because their vtables and code lie inside the DLL.
void Unload() {
    if (g_module != nullptr) FreeLibrary(g_module);
    g_module = nullptr;
}

Object AudioCreate(const AudioFormatIn* format) {
    if (format == nullptr) return g_audio_create(nullptr);
    namespace F = L::audio_output_format;
    // The three fields fill bytes 0 to 11, and the zero initialiser covers the reserved word at
    // 12.
    alignas(8) uint8_t record[F::kSize] = {};
    Put(record, F::kSampleRate, format->rate);
    Put(record, F::kChannels, format->channels);
    Put(record, F::kBitsPerSample, format->bits);
    return g_audio_create(record);
}

void AudioDestroy(Object object) { g_audio_destroy(object); }

int32_t AddAudio(Object timeline, const wchar_t* path, const AudioSourceIn* params) {
    if (params == nullptr) return g_add_audio(timeline, path, nullptr);
    namespace P = L::audio_source_params;
    // A byte array has no alignment of its own, while the library sees this memory as an
    // AudioSourceParams, whose alignment layout_check.cpp pins at eight.
    alignas(8) uint8_t record[P::kSize];
    std::memset(record, 0xA5, sizeof record);  // the reserved stretches are not read
    Put(record, P::kStart, params->start);
    Put(record, P::kEnd, params->end);
    Put(record, P::kTrimFrom, params->trim_from);
    Put(record, P::kTrimTo, params->trim_to);
    Put(record, P::kVolum, params->volume);
    Put(record, P::kDecMod, params->dec_mod);
    Put(record, P::kType, params->type);
    Put(record, P::kProgramID, params->program);
    Put(record, P::kTrack, params->track);
    const int32_t result = g_add_audio(timeline, path, record);
    std::memset(record, 0x5A, sizeof record);  // the clip keeps its own copy
    return result;
}

Object VideoCreate(const VideoFormatIn* format) {
    if (format == nullptr) return g_video_create(nullptr);
    namespace F = L::video_output_format;
    alignas(8) uint8_t record[F::kSize] = {};
    Put(record, F::kWidth, format->width);
    Put(record, F::kHeight, format->height);
    Put(record, F::kFrameRate, format->rate);
    Put(record, F::kExtra1, format->extra1);
    Put(record, F::kExtra2, format->extra2);
    Put(record, F::kOverlayA, format->overlay_a);
    // The block runs from byte 28 to 1051. Only its head is written; what follows stays zero, as
    // on the native side.
    Put(record, F::kOverlayBlock, format->overlay_block_head);
    // The four values go to 1052, 1056, 1060 and 1064, ending where OverlayP begins at 1068.
    for (int i = 0; i < 4; ++i) Put(record, F::kOverlayRect + 4 * i, format->overlay_rect[i]);
    Put(record, F::kOverlayP, format->overlay_p);
    Put(record, F::kOverlayB, format->overlay_b);
    Put(record, F::kOverlayB2, format->overlay_b2);
    Put(record, F::kOverlayN, format->overlay_n);
    return g_video_create(record);
}

void VideoDestroy(Object object) { g_video_destroy(object); }

int32_t AddVideo(Object timeline, const wchar_t* path, const VideoSourceIn* params) {
    if (params == nullptr) return g_add_video(timeline, path, nullptr);
    namespace P = L::video_source_params;
    alignas(8) uint8_t record[P::kSize];
    // Bytes 88 to 107 are the reserved stretch and keep this filler, since no Put below touches
    // them.
    std::memset(record, 0xA5, sizeof record);
    Put(record, P::kStart, params->start);
    Put(record, P::kEnd, params->end);
    Put(record, P::kTrimFrom, params->trim_from);
    Put(record, P::kTrimTo, params->trim_to);
    // Indices 0 to 3 go to offsets 32, 36, 40 and 44, which are left, top, right and bottom.
    for (int i = 0; i < 4; ++i) Put(record, P::kCropRect + 4 * i, params->crop[i]);
    Put(record, P::kBrightness, params->brightness);
    Put(record, P::kContrast, params->contrast);
    Put(record, P::kSaturation, params->saturation);
    Put(record, P::kExFilterID, params->filter);
    Put(record, P::kFlipFlag, params->flip);
    Put(record, P::kDecMod, params->dec_mod);
    Put(record, P::kType, params->type);
    Put(record, P::kProgramID, params->program);
    Put(record, P::kTrack, params->track);
    Put(record, P::kSubTitle, params->subtitle);
    Put(record, P::kExtraOption, params->extra_option);
    Put(record, P::kResizeOptionA, params->resize_a);
    Put(record, P::kResizeOptionB, params->resize_b);
    const int32_t result = g_add_video(timeline, path, record);
    std::memset(record, 0x5A, sizeof record);
    return result;
}

// The DLL's own code destroys the object and, with bit 0 set, frees it too. The host must not
// release the memory itself, because its heap need not be the one the object came from.
void DeleteAudioThroughSlot0(Object o) { Slot<Slot0Fn>(o, kASlot0)(o, kDeleteFlagFree); }
void DeleteVideoThroughSlot0(Object o) { Slot<Slot0Fn>(o, kVSlot0)(o, kDeleteFlagFree); }

// The object appears twice in these calls: first to look up the slot, then as the this argument.
void AudioClose(Object o) { Slot<VoidFn>(o, kAClose)(o); }
int32_t AudioReservedOpA(Object o, int32_t a, int32_t b, int32_t c) {
    return Slot<Int3Fn>(o, kAReservedOpA)(o, a, b, c);
}
double AudioSeek(Object o, double time_s) { return Slot<Real1Fn>(o, kASeek)(o, time_s); }
// The slot returns the address of a frame record, or null, and both cases end in ReadFrameRecord.
FrameOut AudioReadFrame(Object o) { return ReadFrameRecord(Slot<PtrFn>(o, kAReadFrame)(o)); }
double AudioGetPosition(Object o) { return Slot<Real0Fn>(o, kAGetPosition)(o); }
int32_t AudioReservedQuery(Object o) { return Slot<Int0Fn>(o, kAReservedQuery)(o); }

AudioInfoOut AudioGetInfo(Object o) {
    namespace I = L::audio_info;
    // The record belongs to the library, so its fields are copied out and the pointer is not kept.
    const uint8_t* r = Slot<PtrFn>(o, kAGetInfo)(o);
    AudioInfoOut info;
    if (r == nullptr) return info;
    info.null = false;
    info.rate = Get<int32_t>(r, I::kSampleRate);
    info.channels = Get<int32_t>(r, I::kChannels);
    info.bits = Get<int32_t>(r, I::kBitsPerSample);
    info.bytes_per_second = Get<int32_t>(r, I::kBytesPerSecond);
    info.duration = Get<double>(r, I::kDuration);
    info.caps = Get<int32_t>(r, I::kCapsFlag);
    info.reserved = Get<uint32_t>(r, I::kReserved);
    return info;
}

void VideoClose(Object o) { Slot<VoidFn>(o, kVClose)(o); }
int32_t VideoReservedOpA(Object o, int32_t a, int32_t b, int32_t c) {
    return Slot<Int3Fn>(o, kVReservedOpA)(o, a, b, c);
}
int32_t VideoReservedOpB(Object o, int32_t a, int32_t b, int32_t c) {
    return Slot<Int3Fn>(o, kVReservedOpB)(o, a, b, c);
}
int32_t VideoReservedQuery(Object o) { return Slot<Int0Fn>(o, kVReservedQuery)(o); }
// The argument order is part of the contract: time_s takes eight bytes of stack and mode the four
// after it.
double VideoSeekTime(Object o, double time_s, int32_t mode) { return Slot<RealIntFn>(o, kVSeekTime)(o, time_s, mode); }
int32_t VideoSeekFrame(Object o, int32_t frame, int32_t mode) { return Slot<Int2Fn>(o, kVSeekFrame)(o, frame, mode); }
FrameOut VideoGetFrame(Object o) { return ReadFrameRecord(Slot<PtrFn>(o, kVGetFrame)(o)); }
int32_t VideoGetFrameIndex(Object o) { return Slot<Int0Fn>(o, kVGetFrameIndex)(o); }
int32_t VideoAdvance(Object o, int32_t count) { return Slot<Int1Fn>(o, kVAdvance)(o, count); }

VideoInfoOut VideoGetInfo(Object o) {
    namespace I = L::video_info;
    const uint8_t* r = Slot<PtrFn>(o, kVGetInfo)(o);
    VideoInfoOut info;
    if (r == nullptr) return info;
    info.null = false;
    info.width = Get<int32_t>(r, I::kWidth);
    info.height = Get<int32_t>(r, I::kHeight);
    info.rate = Get<double>(r, I::kFrameRate);
    info.total_frames = Get<int32_t>(r, I::kTotalFrames);
    // Offset 20 is not a multiple of eight; Get copies bytes, so the unaligned 64-bit read is well
    // defined.
    info.reserved = Get<uint64_t>(r, I::kReserved);
    info.extra1 = Get<int32_t>(r, I::kExtra1);
    info.extra2 = Get<int32_t>(r, I::kExtra2);
    info.caps = Get<int32_t>(r, I::kCapsFlag);
    return info;
}

}  // namespace abi
