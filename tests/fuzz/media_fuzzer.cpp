// The platform layer on arbitrary bytes: the media query, both decoder open
// calls, the processing objects with their settings, reads, steps, seeks and
// releases. Whatever a file holds, nothing may crash, leak or hand out a
// frame record that points past its own memory.
//
// Input: a 16-byte header of settings (below), then the file's bytes. The
// bytes are written to a file because the seam opens files by path; the
// header's first byte picks the file name's extension, which steers
// FFmpeg's probe towards the demuxer the seed was made for.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "media/imports.h"
#include "qorv_log.h"

namespace {

constexpr size_t kHeaderSize = 16;

const char* const kExtensions[] = {"bin", "wav",  "y4m", "mp4", "mkv", "mov", "webm", "avi",
                                   "mp3", "flac", "ogg", "aac", "png", "jpg", "gif",  "ts"};

std::string g_dir;

// Reads every byte a frame record claims, so that AddressSanitizer sees any
// plane or buffer that is shorter than its record says.
volatile uint8_t g_sink;
void Touch(const uint8_t* data, int64_t bytes) {
    uint8_t x = 0;
    for (int64_t i = 0; i < bytes; i += 61) x ^= data[i];
    if (bytes > 0) x ^= data[bytes - 1];
    g_sink = x;
}

void CheckVideoFrame(const MediaFrame* frame) {
    if (frame == nullptr) return;
    if (frame->FrameType != kFrameTypeVideo) std::abort();
    const MediaFrameVideo& v = frame->Video;
    if (v.Width <= 0 || v.Height <= 0) return;
    if (v.Plane0 == nullptr || v.Stride0 < v.Width) std::abort();
    Touch(v.Plane0, int64_t{v.Stride0} * (v.Height - 1) + v.Width);
    const int64_t cw = (v.Width + 1) / 2, ch = (v.Height + 1) / 2;
    if (v.Plane1 != nullptr) Touch(v.Plane1, int64_t{v.Stride1} * (ch - 1) + cw);
    if (v.Plane2 != nullptr) Touch(v.Plane2, int64_t{v.Stride2} * (ch - 1) + cw);
}

void CheckAudioFrame(const MediaFrame* frame) {
    if (frame == nullptr) return;
    if (frame->FrameType != kFrameTypeAudio) std::abort();
    const MediaFrameAudio& a = frame->Audio;
    if (a.DataLength < 0 || a.DataLength > a.Capacity) std::abort();
    if (a.DataLength > 0) {
        if (a.Data == nullptr) std::abort();
        Touch(a.Data, a.DataLength);
    }
}

void DiscardLine(const wchar_t* line, void* /*user*/) { g_sink = static_cast<uint8_t>(std::wcslen(line)); }

struct Settings {
    uint8_t bytes[kHeaderSize];
    int8_t Signed(int i) const { return static_cast<int8_t>(bytes[i]); }
};

void RunVideo(const wchar_t* path, const Settings& s) {
    const int32_t type_word[4] = {0, s.bytes[1] & 1, s.bytes[1] >> 1 & 3, 0};  // Type, ProgramID, Track, SubTitle
    VideoDecoder* decoder = DecMgrOpenVideo(path, type_word, 0, 1);
    if (decoder == nullptr) return;
    VideoDecoder* processor = nullptr;
    if (s.bytes[2] & 1) {
        const int32_t resize[4] = {s.bytes[3] * 2 + (s.bytes[2] >> 7), s.bytes[4] * 2, s.bytes[5] % 4 - 1, s.Signed(6)};
        processor = DataProcCreateVideo(decoder, (s.bytes[2] & 2) ? resize : nullptr, 0.0);
    }
    VideoDecoder* v = processor != nullptr ? processor : decoder;
    if (processor != nullptr) {
        if (s.bytes[2] & 4) {
            const int32_t crop[4] = {s.bytes[7] & 15, s.bytes[7] >> 4, s.bytes[8] & 15, s.bytes[8] >> 4};
            DataProcSetCrop(processor, crop);
        }
        DataProcSetBrightness(processor, s.Signed(9));
        DataProcSetContrast(processor, s.Signed(10));
        DataProcSetSaturation(processor, s.Signed(11));
        DataProcSetFilter(processor, s.bytes[12] % 8);
        DataProcSetFlip(processor, s.bytes[12] >> 3 & 3);
        DataProcSetExtraOption(processor, s.bytes[12] >> 5 & 1);
        if (s.bytes[2] & 8) {
            // A 16 x 16 RGBA watermark whose pixels are the header repeated.
            uint8_t block[1024];
            for (size_t i = 0; i < sizeof(block); ++i) block[i] = s.bytes[i % kHeaderSize];
            const int32_t rect[4] = {s.Signed(7), s.Signed(8), s.bytes[13] % 40, s.bytes[14] % 40};
            if (s.bytes[2] & 16) {
                DataProcSetOverlayN(processor, 2, block, s.bytes[13] % 6, s.bytes[15] % 120);
            } else {
                DataProcSetOverlay(processor, 2, block, (s.bytes[2] & 32) ? rect : nullptr, s.bytes[15] % 120);
            }
        }
    }
    (void)v->GetInfo();
    CheckVideoFrame(v->GetFrame());
    const int steps = s.bytes[13] % 8;
    for (int i = 0; i < steps; ++i) {
        if (v->Advance(1 + (s.bytes[14] >> 6)) <= 0) break;
        CheckVideoFrame(v->GetFrame());
    }
    const VideoInfo* info = v->GetInfo();
    const double rate = info->FrameRate;
    const double target = (std::isfinite(rate) && rate > 0) ? (s.bytes[14] % 64) / rate : s.bytes[14] * 0.1;
    v->SeekTime(target, s.bytes[15] & 1);
    CheckVideoFrame(v->GetFrame());
    v->SeekFrame(s.bytes[15] >> 1, 1);
    CheckVideoFrame(v->GetFrame());
    v->SeekTime(-1.0, 1);
    v->SeekFrame(-1, 1);
    v->SeekTime(1e12, 1);
    CheckVideoFrame(v->GetFrame());
    if (v->Advance(1) > 0) CheckVideoFrame(v->GetFrame());

    // The order the timeline's clip uses: close and release the processing
    // object, then the decoder.
    if (processor != nullptr) {
        processor->Close();
        DataProcReleaseVideo(processor);
    }
    decoder->Close();
    DecMgrReleaseVideo(decoder);
}

void RunAudio(const wchar_t* path, const Settings& s) {
    const int32_t type_word[3] = {0, 0, s.bytes[1] >> 3 & 3};
    AudioDecoder* decoder = DecMgrOpenAudio(path, type_word, 0, 1);
    if (decoder == nullptr) return;
    AudioDecoder* processor = nullptr;
    if (s.bytes[2] & 64) {
        static const int32_t kRates[] = {0, 8000, 44100, 48000, 1, 192000, 11025, 22050};
        processor = DataProcCreateAudio(decoder, kRates[s.bytes[5] % 8], s.bytes[6] % 10, 0, 1);
    }
    AudioDecoder* a = processor != nullptr ? processor : decoder;
    (void)a->GetInfo();
    const int reads = 1 + s.bytes[13] % 16;
    for (int i = 0; i < reads; ++i) {
        const MediaFrame* frame = a->ReadFrame();
        CheckAudioFrame(frame);
        if (frame == nullptr || frame->Audio.DataLength == 0) break;
    }
    (void)a->GetPosition();
    a->Seek(s.bytes[14] * 0.01);
    CheckAudioFrame(a->ReadFrame());
    a->Seek(-0.5);
    a->Seek(1e12);
    CheckAudioFrame(a->ReadFrame());
    a->Seek(0.0);
    CheckAudioFrame(a->ReadFrame());
    (void)a->GetPosition();

    if (processor != nullptr) {
        processor->Close();
        DataProcReleaseAudio(processor);
    }
    decoder->Close();
    DecMgrReleaseAudio(decoder);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    // One file per process: libFuzzer's -jobs and -fork run several at once.
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/tavlo-media-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    g_dir = pattern;
    std::atexit([] {
        for (const char* ext : kExtensions) std::remove((g_dir + "/in." + ext).c_str());
        rmdir(g_dir.c_str());
    });
    // The log lines are formatted (a path in a %s, FFmpeg's own messages) and dropped.
    QorvLogSetSink(&DiscardLine, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeaderSize) return 0;
    Settings s;
    std::memcpy(s.bytes, data, kHeaderSize);
    const char* ext = kExtensions[s.bytes[0] % (sizeof(kExtensions) / sizeof(kExtensions[0]))];
    const std::string name = g_dir + "/in." + ext;
    FILE* f = std::fopen(name.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > kHeaderSize && std::fwrite(data + kHeaderSize, 1, size - kHeaderSize, f) != size - kHeaderSize) {
        std::abort();
    }
    std::fclose(f);
    const std::wstring path(name.begin(), name.end());

    if (MediaInfo* info = DecMgrGetMediaInfo(path.c_str(), s.bytes[1])) {
        // Every record the answer points to must be readable.
        for (int32_t p = 0; p < info->ProgramCount; ++p) {
            const ProgramInfo& program = info->Programs[p];
            for (int32_t i = 0; i < program.VideoStreamCount; ++i)
                g_sink = static_cast<uint8_t>(program.VideoStreams[i].Video.Width);
            for (int32_t i = 0; i < program.AudioStreamCount; ++i)
                g_sink = static_cast<uint8_t>(program.AudioStreams[i].Audio.Channels);
        }
        DecMgrReleaseMediaInfo(info);
    }
    RunVideo(path.c_str(), s);
    RunAudio(path.c_str(), s);
    std::remove(name.c_str());
    return 0;
}
