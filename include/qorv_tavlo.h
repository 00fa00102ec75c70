/*
 * Qorv_Tavlo: a timeline of media files presented as one long decoded stream.
 *
 * This header is the library's fixed binary interface. The records below are
 * laid out byte for byte for the 32-bit Windows platform (little-endian,
 * 32-bit pointers, doubles and int64 on 8-byte boundaries); the offsets are
 * checked at compile time wherever pointers are 32 bits wide. Do not change
 * the field types or their order: hosts and the decoding libraries were
 * compiled against them.
 *
 * Glossary, used in every name and comment of this library:
 *   sample  one value of one channel (a stereo frame is two samples)
 *   frame   one sample per channel (audio); a picture (video)
 *   times   seconds (double) in calls and records; 100-ns ticks in MediaFrame
 *
 * Calling order, audio: TLAudioCreate, TLAddAudioSource per source, then
 * ReadFrame until a frame with DataLength 0; Seek between reads; optionally
 * Close; TLAudioDestroy. Video: TLVideoCreate, TLAddVideoSource per source,
 * then GetFrame / Advance / SeekTime / SeekFrame; optionally Close;
 * TLVideoDestroy. Sources are accepted only before playback starts.
 */
#ifndef QORV_TAVLO_H
#define QORV_TAVLO_H

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define QORV_API_CALL __stdcall
#else
#define QORV_API_CALL
#endif

#if defined(_WIN32)
#define QORV_EXPORT
#else
#define QORV_EXPORT __attribute__((visibility("default")))
#endif

#if INTPTR_MAX == INT32_MAX
#define QORV_POINTERS_32 1
#else
#define QORV_POINTERS_32 0
#endif

// Checks an offset of the 32-bit layout; on 64-bit targets the same fields keep
// their order with natural alignment, so there is nothing fixed to check.
#if QORV_POINTERS_32
#define QORV_CHECK_OFFSET(type, field, offset) \
    static_assert(offsetof(type, field) == (offset), #type "." #field " must stay at " #offset)
#define QORV_CHECK_SIZE(type, size) static_assert(sizeof(type) == (size), #type " must stay " #size " bytes")
#else
#define QORV_CHECK_OFFSET(type, field, offset) static_assert(true, "")
#define QORV_CHECK_SIZE(type, size) static_assert(true, "")
#endif

/* ---------------------------------------------------------------- records */

/* Passed to TLAudioCreate. 0 in a field means: take it from the first source. */
struct AudioOutputFormat {
    int32_t SampleRate;  // frames per second
    int32_t Channels;
    int32_t BitsPerSample;  // the timeline produces signed 16-bit samples
    uint8_t Reserved[4];
};
QORV_CHECK_OFFSET(AudioOutputFormat, SampleRate, 0);
QORV_CHECK_OFFSET(AudioOutputFormat, Channels, 4);
QORV_CHECK_OFFSET(AudioOutputFormat, BitsPerSample, 8);
QORV_CHECK_OFFSET(AudioOutputFormat, Reserved, 12);
QORV_CHECK_SIZE(AudioOutputFormat, 16);

/* Passed to TLAddAudioSource. A time whose magnitude is below 0.000001 s is "not given". */
struct AudioSourceParams {
    alignas(8) double dStart;     // seconds on the timeline; negative counts as 0
    alignas(8) double dEnd;       // seconds on the timeline
    alignas(8) double dTrimFrom;  // seconds in the source; negative counts as 0
    alignas(8) double dTrimTo;    // seconds in the source
    int32_t Volum;                // percent; 100 leaves samples unchanged
    uint8_t Reserved[84];
    int32_t DecMod;     // decoder-module selector, passed to the decoder manager
    int32_t Type;       // its address goes to the decoder open call; ProgramID, Track follow
    int32_t ProgramID;  // program to use (first program when none matches)
    int32_t Track;      // StreamInfo ID of the audio stream to use
    uint8_t Reserved2[24];
};
QORV_CHECK_OFFSET(AudioSourceParams, dStart, 0);
QORV_CHECK_OFFSET(AudioSourceParams, dEnd, 8);
QORV_CHECK_OFFSET(AudioSourceParams, dTrimFrom, 16);
QORV_CHECK_OFFSET(AudioSourceParams, dTrimTo, 24);
QORV_CHECK_OFFSET(AudioSourceParams, Volum, 32);
QORV_CHECK_OFFSET(AudioSourceParams, Reserved, 36);
QORV_CHECK_OFFSET(AudioSourceParams, DecMod, 120);
QORV_CHECK_OFFSET(AudioSourceParams, Type, 124);
QORV_CHECK_OFFSET(AudioSourceParams, ProgramID, 128);
QORV_CHECK_OFFSET(AudioSourceParams, Track, 132);
QORV_CHECK_OFFSET(AudioSourceParams, Reserved2, 136);
QORV_CHECK_SIZE(AudioSourceParams, 160);

/* Returned by every AudioDecoder's GetInfo; embedded in StreamInfo. */
struct AudioInfo {
    int32_t SampleRate;  // frames per second
    int32_t Channels;
    int32_t BitsPerSample;
    int32_t BytesPerSecond;      // SampleRate * Channels * BitsPerSample / 8
    alignas(8) double Duration;  // seconds
    int32_t CapsFlag;            // bit of value 2: the source has no usable length
    uint8_t Reserved[4];
};
QORV_CHECK_OFFSET(AudioInfo, SampleRate, 0);
QORV_CHECK_OFFSET(AudioInfo, Channels, 4);
QORV_CHECK_OFFSET(AudioInfo, BitsPerSample, 8);
QORV_CHECK_OFFSET(AudioInfo, BytesPerSecond, 12);
QORV_CHECK_OFFSET(AudioInfo, Duration, 16);
QORV_CHECK_OFFSET(AudioInfo, CapsFlag, 24);
QORV_CHECK_OFFSET(AudioInfo, Reserved, 28);
QORV_CHECK_SIZE(AudioInfo, 32);

/* Passed to TLVideoCreate. */
struct VideoOutputFormat {
    int32_t Width;                // pixels
    int32_t Height;               // pixels
    alignas(8) double FrameRate;  // frames per second; above 200 counts as 30; ~0: from the first source
    int32_t Extra1;               // echoed into VideoInfo.Extra1
    int32_t Extra2;               // echoed into VideoInfo.Extra2
    int32_t OverlayA;
    uint8_t OverlayBlock[1024];
    int32_t OverlayRect[4];  // passed by address only when words 2 and 3 are both set
    int32_t OverlayP;
    int32_t OverlayB;  // when set, replaces OverlayA and OverlayBlock in the overlay call
    int32_t OverlayB2;
    int32_t OverlayN;  // above 0: passed in place of OverlayRect
    uint8_t Reserved[4];
};
QORV_CHECK_OFFSET(VideoOutputFormat, Width, 0);
QORV_CHECK_OFFSET(VideoOutputFormat, Height, 4);
QORV_CHECK_OFFSET(VideoOutputFormat, FrameRate, 8);
QORV_CHECK_OFFSET(VideoOutputFormat, Extra1, 16);
QORV_CHECK_OFFSET(VideoOutputFormat, Extra2, 20);
QORV_CHECK_OFFSET(VideoOutputFormat, OverlayA, 24);
QORV_CHECK_OFFSET(VideoOutputFormat, OverlayBlock, 28);
QORV_CHECK_OFFSET(VideoOutputFormat, OverlayRect, 1052);
QORV_CHECK_OFFSET(VideoOutputFormat, OverlayP, 1068);
QORV_CHECK_OFFSET(VideoOutputFormat, OverlayB, 1072);
QORV_CHECK_OFFSET(VideoOutputFormat, OverlayB2, 1076);
QORV_CHECK_OFFSET(VideoOutputFormat, OverlayN, 1080);
QORV_CHECK_OFFSET(VideoOutputFormat, Reserved, 1084);
QORV_CHECK_SIZE(VideoOutputFormat, 1088);

struct CropRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};
QORV_CHECK_SIZE(CropRect, 16);

/* Passed to TLAddVideoSource. Brightness to FlipFlag form the "Effect" group. */
struct VideoSourceParams {
    alignas(8) double dStart;     // seconds on the timeline; negative counts as 0
    alignas(8) double dEnd;       // seconds on the timeline
    alignas(8) double dTrimFrom;  // seconds in the source; negative counts as 0
    alignas(8) double dTrimTo;    // seconds in the source
    struct CropRect CropRect;     // all four 0: no crop
    int32_t Brightness;
    int32_t nContrast;
    int32_t nSaturation;
    uint32_t uExFilterID;
    int32_t FlipFlag;
    int32_t DecMod;     // decoder-module selector, passed to the decoder manager
    int32_t Type;       // its address goes to the decoder open call; the rest follows it
    int32_t ProgramID;  // program to use (first program when none matches)
    int32_t Track;      // StreamInfo ID of the video stream to use
    int32_t SubTitle;
    uint8_t Reserved[20];
    int32_t ExtraOption;
    int32_t ResizeOptionA;  // fourth word of the resize record; set: always resize
    int32_t ResizeOptionB;  // third word of the resize record
};
QORV_CHECK_OFFSET(VideoSourceParams, dStart, 0);
QORV_CHECK_OFFSET(VideoSourceParams, dEnd, 8);
QORV_CHECK_OFFSET(VideoSourceParams, dTrimFrom, 16);
QORV_CHECK_OFFSET(VideoSourceParams, dTrimTo, 24);
QORV_CHECK_OFFSET(VideoSourceParams, CropRect, 32);
QORV_CHECK_OFFSET(VideoSourceParams, Brightness, 48);
QORV_CHECK_OFFSET(VideoSourceParams, nContrast, 52);
QORV_CHECK_OFFSET(VideoSourceParams, nSaturation, 56);
QORV_CHECK_OFFSET(VideoSourceParams, uExFilterID, 60);
QORV_CHECK_OFFSET(VideoSourceParams, FlipFlag, 64);
QORV_CHECK_OFFSET(VideoSourceParams, DecMod, 68);
QORV_CHECK_OFFSET(VideoSourceParams, Type, 72);
QORV_CHECK_OFFSET(VideoSourceParams, ProgramID, 76);
QORV_CHECK_OFFSET(VideoSourceParams, Track, 80);
QORV_CHECK_OFFSET(VideoSourceParams, SubTitle, 84);
QORV_CHECK_OFFSET(VideoSourceParams, Reserved, 88);
QORV_CHECK_OFFSET(VideoSourceParams, ExtraOption, 108);
QORV_CHECK_OFFSET(VideoSourceParams, ResizeOptionA, 112);
QORV_CHECK_OFFSET(VideoSourceParams, ResizeOptionB, 116);
QORV_CHECK_SIZE(VideoSourceParams, 120);

/* Returned by every VideoDecoder's GetInfo; embedded in StreamInfo. */
struct VideoInfo {
    int32_t Width;                // pixels
    int32_t Height;               // pixels
    alignas(8) double FrameRate;  // frames per second
    int32_t TotalFrames;          // pictures; 0 or less: no usable timing
    uint8_t Reserved[8];
    int32_t Extra1;
    int32_t Extra2;
    int32_t CapsFlag;  // bit of value 2: the source has no usable length
};
QORV_CHECK_OFFSET(VideoInfo, Width, 0);
QORV_CHECK_OFFSET(VideoInfo, Height, 4);
QORV_CHECK_OFFSET(VideoInfo, FrameRate, 8);
QORV_CHECK_OFFSET(VideoInfo, TotalFrames, 16);
QORV_CHECK_OFFSET(VideoInfo, Reserved, 20);
QORV_CHECK_OFFSET(VideoInfo, Extra1, 28);
QORV_CHECK_OFFSET(VideoInfo, Extra2, 32);
QORV_CHECK_OFFSET(VideoInfo, CapsFlag, 36);
QORV_CHECK_SIZE(VideoInfo, 40);

enum : int32_t {
    kFrameTypeVideo = 2,  // planar YUV 4:2:0
    kFrameTypeAudio = 3,  // interleaved PCM
};

/* The audio form of MediaFrame, from offset 4. */
struct MediaFrameAudio {
    int32_t SampleRate;  // frames per second
    int32_t Channels;
    int32_t BitsPerSample;
    uint8_t* Data;       // owned by whoever made the frame
    int32_t DataLength;  // valid bytes in Data; 0: the stream has ended
    int32_t Capacity;    // bytes
    uint8_t Reserved[28];
};

/* The video form of MediaFrame, from offset 4. */
struct MediaFrameVideo {
    int32_t FormatA;
    int32_t FormatB;
    uint8_t* Plane0;  // luma; planes are owned by whoever made the frame
    uint8_t* Plane1;
    uint8_t* Plane2;
    int32_t Reserved;
    int32_t Width;    // pixels
    int32_t Height;   // pixels
    int32_t Stride0;  // bytes from one row to the next
    int32_t Stride1;
    int32_t Stride2;
    uint8_t Reserved2[8];
};

/* Returned by ReadFrame and GetFrame; FrameType tells which form is filled. */
struct MediaFrame {
    int32_t FrameType;
    union {
        MediaFrameAudio Audio;
        MediaFrameVideo Video;
    };
    alignas(8) int64_t TimeStamp;   // 100-ns ticks; -1: not set
    alignas(8) int64_t TimeStamp2;  // 100-ns ticks; -1: not set
    int32_t Duration;               // 100-ns ticks
    uint8_t Reserved[4];
};
QORV_CHECK_OFFSET(MediaFrame, FrameType, 0);
QORV_CHECK_OFFSET(MediaFrame, Audio.SampleRate, 4);
QORV_CHECK_OFFSET(MediaFrame, Audio.Channels, 8);
QORV_CHECK_OFFSET(MediaFrame, Audio.BitsPerSample, 12);
QORV_CHECK_OFFSET(MediaFrame, Audio.Data, 16);
QORV_CHECK_OFFSET(MediaFrame, Audio.DataLength, 20);
QORV_CHECK_OFFSET(MediaFrame, Audio.Capacity, 24);
QORV_CHECK_OFFSET(MediaFrame, Audio.Reserved, 28);
QORV_CHECK_OFFSET(MediaFrame, Video.FormatA, 4);
QORV_CHECK_OFFSET(MediaFrame, Video.FormatB, 8);
QORV_CHECK_OFFSET(MediaFrame, Video.Plane0, 12);
QORV_CHECK_OFFSET(MediaFrame, Video.Plane1, 16);
QORV_CHECK_OFFSET(MediaFrame, Video.Plane2, 20);
QORV_CHECK_OFFSET(MediaFrame, Video.Reserved, 24);
QORV_CHECK_OFFSET(MediaFrame, Video.Width, 28);
QORV_CHECK_OFFSET(MediaFrame, Video.Height, 32);
QORV_CHECK_OFFSET(MediaFrame, Video.Stride0, 36);
QORV_CHECK_OFFSET(MediaFrame, Video.Stride1, 40);
QORV_CHECK_OFFSET(MediaFrame, Video.Stride2, 44);
QORV_CHECK_OFFSET(MediaFrame, Video.Reserved2, 48);
QORV_CHECK_OFFSET(MediaFrame, TimeStamp, 56);
QORV_CHECK_OFFSET(MediaFrame, TimeStamp2, 64);
QORV_CHECK_OFFSET(MediaFrame, Duration, 72);
QORV_CHECK_OFFSET(MediaFrame, Reserved, 76);
QORV_CHECK_SIZE(MediaFrame, 80);

/* ------------------------------------------------------------- interfaces */

/*
 * Slot 0 is the destructor. MSVC gives a virtual destructor one slot (the
 * scalar deleting destructor, flags bit 1 = free the memory); GCC and Clang
 * targeting 32-bit MinGW would give it two and shift every later slot. There
 * the slot is declared by hand, and each class implements it with
 * QORV_IMPLEMENT_SLOT0. Elsewhere it is an ordinary virtual destructor.
 */
#if defined(_WIN32) && !defined(_MSC_VER)
#define QORV_HAND_MADE_SLOT0 1
#define QORV_DECLARE_SLOT0(Interface) \
  public:                             \
    virtual void* ScalarDeletingDestructor(unsigned flags) = 0; /* slot 0 */
#define QORV_IMPLEMENT_SLOT0(Class)                                  \
    void* ScalarDeletingDestructor(unsigned flags) override {        \
        this->~Class();                                              \
        if (flags & 1u) ::operator delete(static_cast<void*>(this)); \
        return this;                                                 \
    }
/* GCC's own two destructor entries, placed after the last fixed slot where no
 * host looks: they let a class write ~Class() override, and make delete
 * through the interface run the right destructor. */
#define QORV_DECLARE_TRAILING_DESTRUCTOR(Interface) \
  public:                                           \
    virtual ~Interface() {}
#else
#define QORV_HAND_MADE_SLOT0 0
#define QORV_DECLARE_SLOT0(Interface) \
  public:                             \
    virtual ~Interface() {} /* slot 0 */
#define QORV_IMPLEMENT_SLOT0(Class)
#define QORV_DECLARE_TRAILING_DESTRUCTOR(Interface)
#endif

/* A source of PCM: a timeline, a clip, or a decoder of the decoding libraries. */
class AudioDecoder {
    QORV_DECLARE_SLOT0(AudioDecoder)
    virtual void Close() = 0;                                          // slot 1
    virtual int32_t ReservedOpA(int32_t a, int32_t b, int32_t c) = 0;  // slot 2
    virtual double Seek(double time_s) = 0;                            // slot 3
    virtual MediaFrame* ReadFrame() = 0;                               // slot 4
    virtual double GetPosition() = 0;                                  // slot 5, seconds
    virtual AudioInfo* GetInfo() = 0;                                  // slot 6
    virtual int32_t ReservedQuery() = 0;                               // slot 7
    QORV_DECLARE_TRAILING_DESTRUCTOR(AudioDecoder)
};

/* A source of pictures: a timeline, a clip, or a decoder of the decoding libraries. */
class VideoDecoder {
    QORV_DECLARE_SLOT0(VideoDecoder)
    virtual void Close() = 0;                                          // slot 1
    virtual int32_t ReservedOpA(int32_t a, int32_t b, int32_t c) = 0;  // slot 2
    virtual int32_t ReservedOpB(int32_t a, int32_t b, int32_t c) = 0;  // slot 3
    virtual VideoInfo* GetInfo() = 0;                                  // slot 4
    virtual int32_t ReservedQuery() = 0;                               // slot 5
    virtual double SeekTime(double time_s, int32_t mode) = 0;          // slot 6
    virtual int32_t SeekFrame(int32_t frame, int32_t mode) = 0;        // slot 7
    virtual MediaFrame* GetFrame() = 0;                                // slot 8
    virtual int32_t GetFrameIndex() = 0;                               // slot 9
    virtual int32_t Advance(int32_t count) = 0;                        // slot 10
    QORV_DECLARE_TRAILING_DESTRUCTOR(VideoDecoder)
};

/* ---------------------------------------------------------------- exports */

extern "C" {

/* Ordinal 1. Null for a null format. */
QORV_EXPORT AudioDecoder* QORV_API_CALL TLAudioCreate(const AudioOutputFormat* format);
/* Ordinals 2 and 11, one function: destroys any object of either interface; null is ignored. */
QORV_EXPORT void QORV_API_CALL TLAudioDestroy(AudioDecoder* timeline);
/* Ordinal 3. 1: clip added, 0: refused. */
QORV_EXPORT int32_t QORV_API_CALL TLAddAudioSource(AudioDecoder* timeline, const wchar_t* path,
                                                   const AudioSourceParams* params);
/* Ordinal 10. Null for a null format. */
QORV_EXPORT VideoDecoder* QORV_API_CALL TLVideoCreate(const VideoOutputFormat* format);
/* Ordinal 11 (the same entry as 2). */
QORV_EXPORT void QORV_API_CALL TLVideoDestroy(VideoDecoder* timeline);
/* Ordinal 12. 1: clip added, 0: refused. */
QORV_EXPORT int32_t QORV_API_CALL TLAddVideoSource(VideoDecoder* timeline, const wchar_t* path,
                                                   const VideoSourceParams* params);

}  // extern "C"

#endif  // QORV_TAVLO_H
