// The same host calls through the public header, on the build machine: the
// reference whose transcript the Windows run must reproduce.
#include <cstring>

#include "access.h"
#include "qorv_tavlo.h"

namespace abi {

namespace {

// An Object carries no type the cast could test, so a handle must come from AudioCreate before it
// reaches this helper. A video handle would be cast without complaint and then used as an
// AudioDecoder.
AudioDecoder* A(Object o) { return static_cast<AudioDecoder*>(o); }
VideoDecoder* V(Object o) { return static_cast<VideoDecoder*>(o); }

// Flattens the library's frame into a FrameOut. A null frame returns the default FrameOut, and
// only a real frame clears its null flag. The audio and the video form are both copied without
// looking at FrameType. By the offsets of layout.h they share bytes, so for an audio frame at
// 48000 the word at offset 4 shows up in rate and in format_a. The data and plane pointers are
// copied, not what they point to.
FrameOut ToFrameOut(const MediaFrame* r) {
    FrameOut f;
    if (r == nullptr) return f;
    f.null = false;
    f.type = r->FrameType;
    f.rate = r->Audio.SampleRate;
    f.channels = r->Audio.Channels;
    f.bits = r->Audio.BitsPerSample;
    f.data = r->Audio.Data;
    f.data_length = r->Audio.DataLength;
    f.capacity = r->Audio.Capacity;
    f.format_a = r->Video.FormatA;
    f.format_b = r->Video.FormatB;
    f.plane[0] = r->Video.Plane0;
    f.plane[1] = r->Video.Plane1;
    f.plane[2] = r->Video.Plane2;
    f.video_reserved = r->Video.Reserved;
    f.width = r->Video.Width;
    f.height = r->Video.Height;
    f.stride[0] = r->Video.Stride0;
    f.stride[1] = r->Video.Stride1;
    f.stride[2] = r->Video.Stride2;
    // The eight reserved bytes travel raw, so their content can be compared without giving them a
    // meaning.
    std::memcpy(f.video_reserved2, r->Video.Reserved2, 8);
    f.time_stamp = r->TimeStamp;
    f.time_stamp2 = r->TimeStamp2;
    f.duration = r->Duration;
    std::memcpy(&f.reserved, r->Reserved, 4);
    return f;
}

}  // namespace

// Here the library is linked into the test, so there is nothing to open and the error string stays
// untouched.
bool Load(std::string*) { return true; }
void Unload() {}

// A null format goes on as null rather than as a zeroed record, so the library's own answer to a
// missing format is what gets recorded.
Object AudioCreate(const AudioFormatIn* format) {
    if (format == nullptr) return TLAudioCreate(nullptr);
    // The braces zero the Reserved field, which has no counterpart in AudioFormatIn. The Windows
    // side zeroes its record as well, so both hand over the same bytes.
    AudioOutputFormat f{};
    f.SampleRate = format->rate;
    f.Channels = format->channels;
    f.BitsPerSample = format->bits;
    return TLAudioCreate(&f);
}

void AudioDestroy(Object object) { TLAudioDestroy(A(object)); }

int32_t AddAudio(Object timeline, const wchar_t* path, const AudioSourceIn* params) {
    if (params == nullptr) return TLAddAudioSource(A(timeline), path, nullptr);
    AudioSourceParams p;
    // Fields not assigned below keep the 0xA5 filler, so a library that read them would meet a
    // conspicuous value instead of a harmless zero. In the 32-bit layout that covers bytes 36 to
    // 119 and 136 to 159.
    std::memset(&p, 0xA5, sizeof p);
    p.dStart = params->start;
    p.dEnd = params->end;
    p.dTrimFrom = params->trim_from;
    p.dTrimTo = params->trim_to;
    p.Volum = params->volume;
    p.DecMod = params->dec_mod;
    p.Type = params->type;
    p.ProgramID = params->program;
    p.Track = params->track;
    const int32_t result = TLAddAudioSource(A(timeline), path, &p);
    std::memset(&p, 0x5A, sizeof p);
    return result;
}

Object VideoCreate(const VideoFormatIn* format) {
    if (format == nullptr) return TLVideoCreate(nullptr);
    // Zeroed and not filled with a pattern, because most of OverlayBlock is left unset below.
    VideoOutputFormat f{};
    f.Width = format->width;
    f.Height = format->height;
    f.FrameRate = format->rate;
    f.Extra1 = format->extra1;
    f.Extra2 = format->extra2;
    f.OverlayA = format->overlay_a;
    // The input carries just the first element of the block; the rest stays zero from the
    // initialisation.
    f.OverlayBlock[0] = format->overlay_block_head;
    for (int i = 0; i < 4; ++i) f.OverlayRect[i] = format->overlay_rect[i];
    f.OverlayP = format->overlay_p;
    f.OverlayB = format->overlay_b;
    f.OverlayB2 = format->overlay_b2;
    f.OverlayN = format->overlay_n;
    return TLVideoCreate(&f);
}

void VideoDestroy(Object object) { TLVideoDestroy(V(object)); }

int32_t AddVideo(Object timeline, const wchar_t* path, const VideoSourceIn* params) {
    if (params == nullptr) return TLAddVideoSource(V(timeline), path, nullptr);
    VideoSourceParams p;
    std::memset(&p, 0xA5, sizeof p);
    p.dStart = params->start;
    p.dEnd = params->end;
    p.dTrimFrom = params->trim_from;
    p.dTrimTo = params->trim_to;
    // The order is left, top, right, bottom, the one layout_check.cpp asserts, and it must match
    // the index order of crop on the Windows side.
    p.CropRect = {params->crop[0], params->crop[1], params->crop[2], params->crop[3]};
    p.Brightness = params->brightness;
    p.nContrast = params->contrast;
    p.nSaturation = params->saturation;
    p.uExFilterID = params->filter;
    p.FlipFlag = params->flip;
    p.DecMod = params->dec_mod;
    p.Type = params->type;
    p.ProgramID = params->program;
    p.Track = params->track;
    p.SubTitle = params->subtitle;
    p.ExtraOption = params->extra_option;
    p.ResizeOptionA = params->resize_a;
    p.ResizeOptionB = params->resize_b;
    const int32_t result = TLAddVideoSource(V(timeline), path, &p);
    // The call has returned and the record is overwritten before it goes out of scope, so nothing
    // the library needs later may live in it.
    std::memset(&p, 0x5A, sizeof p);
    return result;
}

// The counterpart of the Windows call of slot 0 with the free flag. It ends the object's life, so
// the same handle must not go to AudioDestroy afterwards.
void DeleteAudioThroughSlot0(Object o) { delete A(o); }
void DeleteVideoThroughSlot0(Object o) { delete V(o); }

void AudioClose(Object o) { A(o)->Close(); }
int32_t AudioReservedOpA(Object o, int32_t a, int32_t b, int32_t c) { return A(o)->ReservedOpA(a, b, c); }
double AudioSeek(Object o, double time_s) { return A(o)->Seek(time_s); }
// The frame is flattened at once, so the caller gets a value and not the library's MediaFrame
// pointer.
FrameOut AudioReadFrame(Object o) { return ToFrameOut(A(o)->ReadFrame()); }
double AudioGetPosition(Object o) { return A(o)->GetPosition(); }
int32_t AudioReservedQuery(Object o) { return A(o)->ReservedQuery(); }

AudioInfoOut AudioGetInfo(Object o) {
    const AudioInfo* r = A(o)->GetInfo();
    AudioInfoOut info;
    if (r == nullptr) return info;
    info.null = false;
    info.rate = r->SampleRate;
    info.channels = r->Channels;
    info.bits = r->BitsPerSample;
    info.bytes_per_second = r->BytesPerSecond;
    info.duration = r->Duration;
    info.caps = r->CapsFlag;
    // Four raw bytes again, moved with memcpy so that the declared type of Reserved does not
    // matter.
    std::memcpy(&info.reserved, r->Reserved, 4);
    return info;
}

void VideoClose(Object o) { V(o)->Close(); }
int32_t VideoReservedOpA(Object o, int32_t a, int32_t b, int32_t c) { return V(o)->ReservedOpA(a, b, c); }
int32_t VideoReservedOpB(Object o, int32_t a, int32_t b, int32_t c) { return V(o)->ReservedOpB(a, b, c); }
int32_t VideoReservedQuery(Object o) { return V(o)->ReservedQuery(); }
double VideoSeekTime(Object o, double time_s, int32_t mode) { return V(o)->SeekTime(time_s, mode); }
int32_t VideoSeekFrame(Object o, int32_t frame, int32_t mode) { return V(o)->SeekFrame(frame, mode); }
FrameOut VideoGetFrame(Object o) { return ToFrameOut(V(o)->GetFrame()); }
int32_t VideoGetFrameIndex(Object o) { return V(o)->GetFrameIndex(); }
int32_t VideoAdvance(Object o, int32_t count) { return V(o)->Advance(count); }

VideoInfoOut VideoGetInfo(Object o) {
    const VideoInfo* r = V(o)->GetInfo();
    VideoInfoOut info;
    if (r == nullptr) return info;
    info.null = false;
    info.width = r->Width;
    info.height = r->Height;
    info.rate = r->FrameRate;
    info.total_frames = r->TotalFrames;
    // Reserved lies at offset 20 in the 32-bit layout, which is no multiple of eight, so its eight
    // bytes are copied rather than read through a 64-bit pointer.
    std::memcpy(&info.reserved, r->Reserved, 8);
    info.extra1 = r->Extra1;
    info.extra2 = r->Extra2;
    info.caps = r->CapsFlag;
    return info;
}

}  // namespace abi
