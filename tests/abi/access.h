// What a host sees of the library, in plain values: the scenario drives the
// timelines through these functions and nothing else. Two builds implement
// them: access_win32.cpp as a host compiled by another compiler would (the
// DLL's exports by ordinal, slots by index through the vtable pointer with
// thiscall function-pointer types, records at byte offsets), and
// access_native.cpp through the public header, on Linux, for the reference
// transcript the Windows run is compared with.
#ifndef TAVLO_TESTS_ABI_ACCESS_H
#define TAVLO_TESTS_ABI_ACCESS_H

#include <cstdint>
#include <string>

namespace abi {

using Object = void*;  // a timeline, as the create exports hand it out

struct AudioFormatIn {
    int32_t rate = 0, channels = 0, bits = 0;
};

struct AudioSourceIn {
    double start = 0, end = 0, trim_from = 0, trim_to = 0;
    int32_t volume = 100, dec_mod = 0, type = 0, program = 0, track = 0;
};

struct VideoFormatIn {
    int32_t width = 0, height = 0;
    double rate = 0;
    int32_t extra1 = 0, extra2 = 0;
    int32_t overlay_a = 0;
    uint8_t overlay_block_head = 0;  // first byte of OverlayBlock
    int32_t overlay_rect[4] = {0, 0, 0, 0};
    int32_t overlay_p = 0, overlay_b = 0, overlay_b2 = 0, overlay_n = 0;
};

struct VideoSourceIn {
    double start = 0, end = 0, trim_from = 0, trim_to = 0;
    int32_t crop[4] = {0, 0, 0, 0};
    int32_t brightness = 0, contrast = 0, saturation = 0;
    uint32_t filter = 0;
    int32_t flip = 0, dec_mod = 0, type = 0, program = 0, track = 0, subtitle = 0;
    int32_t extra_option = 0, resize_a = 0, resize_b = 0;
};

struct AudioInfoOut {
    bool null = true;
    int32_t rate = 0, channels = 0, bits = 0, bytes_per_second = 0;
    double duration = 0;
    int32_t caps = 0;
    uint32_t reserved = 0;
};

struct VideoInfoOut {
    bool null = true;
    int32_t width = 0, height = 0;
    double rate = 0;
    int32_t total_frames = 0;
    uint64_t reserved = 0;
    int32_t extra1 = 0, extra2 = 0, caps = 0;
};

// Both forms of MediaFrame, read field by field.
struct FrameOut {
    bool null = true;
    int32_t type = 0;
    // audio form
    int32_t rate = 0, channels = 0, bits = 0;
    const uint8_t* data = nullptr;
    int32_t data_length = 0, capacity = 0;
    // video form
    int32_t format_a = 0, format_b = 0;
    const uint8_t* plane[3] = {nullptr, nullptr, nullptr};
    int32_t video_reserved = 0;
    int32_t width = 0, height = 0;
    int32_t stride[3] = {0, 0, 0};
    uint8_t video_reserved2[8] = {};
    // both
    int64_t time_stamp = 0, time_stamp2 = 0;
    int32_t duration = 0;
    uint32_t reserved = 0;
};

// Loads the library and checks its export table and entry point as far as a
// host can see them; false with a reason when it cannot be used.
bool Load(std::string* error);
void Unload();

// The exports, by ordinal.
Object AudioCreate(const AudioFormatIn* format);                                      // 1; null format: null passed
void AudioDestroy(Object object);                                                     // 2
int32_t AddAudio(Object timeline, const wchar_t* path, const AudioSourceIn* params);  // 3
Object VideoCreate(const VideoFormatIn* format);                                      // 10
void VideoDestroy(Object object);                                                     // 11
int32_t AddVideo(Object timeline, const wchar_t* path, const VideoSourceIn* params);  // 12

// Slot 0 of either interface, with the scalar-deleting flag that frees.
void DeleteAudioThroughSlot0(Object object);
void DeleteVideoThroughSlot0(Object object);

// AudioDecoder slots 1 to 7.
void AudioClose(Object o);
int32_t AudioReservedOpA(Object o, int32_t a, int32_t b, int32_t c);
double AudioSeek(Object o, double time_s);
FrameOut AudioReadFrame(Object o);
double AudioGetPosition(Object o);
AudioInfoOut AudioGetInfo(Object o);
int32_t AudioReservedQuery(Object o);

// VideoDecoder slots 1 to 10.
void VideoClose(Object o);
int32_t VideoReservedOpA(Object o, int32_t a, int32_t b, int32_t c);
int32_t VideoReservedOpB(Object o, int32_t a, int32_t b, int32_t c);
VideoInfoOut VideoGetInfo(Object o);
int32_t VideoReservedQuery(Object o);
double VideoSeekTime(Object o, double time_s, int32_t mode);
int32_t VideoSeekFrame(Object o, int32_t frame, int32_t mode);
FrameOut VideoGetFrame(Object o);
int32_t VideoGetFrameIndex(Object o);
int32_t VideoAdvance(Object o, int32_t count);

}  // namespace abi

#endif  // TAVLO_TESTS_ABI_ACCESS_H
