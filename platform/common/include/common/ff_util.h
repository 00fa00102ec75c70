// Small helpers around FFmpeg's C API shared by the platform libraries:
// owning pointers, error text, and opening a file the safe way.
#ifndef QORV_PLATFORM_COMMON_FF_UTIL_H
#define QORV_PLATFORM_COMMON_FF_UTIL_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace tavlo::platform {

// The highest audio sample rate this platform takes, in or out. Real audio
// stays far below it; a header claiming more is damage, and resampling from
// it would build filter banks for tens of seconds.
constexpr int32_t kMaxAudioRate = 768000;

struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFreer {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};
struct SwrFreer {
    void operator()(SwrContext* c) const { swr_free(&c); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFreer>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFreer>;

// A file's size and modification time: while both stay, what was read from
// the file still holds.
struct FileStamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type written{};
    bool operator==(const FileStamp& other) const { return size == other.size && written == other.written; }
};
// Null when the file cannot be looked at.
std::optional<FileStamp> StampOf(const std::string& utf8_path);

// FFmpeg's text for an error code.
std::string FfErrorText(int code);

// The bytes of the file name that a path given through the seam names (see
// base/wide_text.h). Nothing for a null or empty path, or a wide text that no
// byte string maps to: such a name cannot be the name of a file we open.
std::optional<std::string> FileNameBytes(const wchar_t* path);

// Opens a local file by its name's bytes (UTF-8 or not: on Linux a name is
// bytes) and reads its stream information.
// The name is always a file name: it goes through the "file" protocol only
// (no URL, no nested protocol can be reached from it) and image file names
// are taken literally, never as numbered-sequence patterns. On failure the
// result is null and *error (when given) holds FFmpeg's error code.
FormatPtr OpenMediaFile(const std::string& utf8_path, int* error);

// The most pixels a picture may have (width x height): larger ones are
// refused before anything is allocated for them, in the media query, the
// decoders and FFmpeg's own probing. 2^28 by default; each platform library
// holds its own setting.
constexpr int64_t kDefaultMaxPicturePixels = int64_t{1} << 28;
int64_t MaxPicturePixels();
void SetMaxPicturePixels(int64_t pixels);  // 0 or less: the default
bool IsPictureTooLarge(int64_t width, int64_t height);

// The size of the last picture that FFmpeg refused as too large on this
// thread since ForgetRefusedPicture, if any (probing finds no size then).
struct PictureSize {
    int64_t width = 0;
    int64_t height = 0;
};
bool RefusedPicture(PictureSize* size);
void ForgetRefusedPicture();

// Why a file could not be opened, in words for a log line or a message:
// "no such file", "empty file", "not a regular file", "not a media file",
// "a container that reads other files (refused)", or FFmpeg's text for
// `error`, the code OpenMediaFile gave.
std::string OpenFailureText(const std::string& utf8_path, int error);

// True for a container that holds one picture: the image demuxers.
bool IsStillImageFormat(const AVFormatContext& format);

// A usable rate of a video stream in frames per second: the average rate,
// else the container's base rate, else 25 (what FFmpeg assumes for images).
double StreamFrameRate(const AVStream& stream);

// The first decoder FFmpeg has for the stream, opened with `threads`
// decoding threads (1 means no threading). Null when there is none.
CodecPtr OpenStreamDecoder(const AVStream& stream, int threads, int* error);

// Decoding threads for a decoder whose host left the choice to us: one per
// core, at most kMaxAutomaticThreads, since every frame thread holds
// pictures of its own and memory grows with the count.
constexpr int kMaxAutomaticThreads = 8;
int AutomaticDecodingThreads();

}  // namespace tavlo::platform

#endif  // QORV_PLATFORM_COMMON_FF_UTIL_H
