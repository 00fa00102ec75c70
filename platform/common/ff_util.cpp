#include "common/ff_util.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "base/wide_text.h"
#include "common/seam.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/cpu.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace tavlo::platform {

namespace {

std::atomic<int64_t> g_max_pixels{kDefaultMaxPicturePixels};

thread_local bool t_refused = false;
thread_local PictureSize t_refused_size;

// FFmpeg's size check names the size it refuses, and nothing else does:
// probing a picture above the limit leaves its stream without a size.
void NoteRefusedPicture(const char* format, va_list args) {
    static const char kPrefix[] = "Picture size %ux%u ";
    if (std::strncmp(format, kPrefix, sizeof(kPrefix) - 1) != 0) return;
    va_list copy;
    va_copy(copy, args);
    t_refused_size.width = va_arg(copy, unsigned);
    t_refused_size.height = va_arg(copy, unsigned);
    va_end(copy);
    t_refused = true;
}

// FFmpeg's own messages go to Qorv_Log like ours (warnings and errors only),
// so the platform stays as silent as its log sink.
void ForwardFfmpegLog(void* object, int level, const char* format, va_list args) {
    if (level > AV_LOG_WARNING) return;
    if (format != nullptr) NoteRefusedPicture(format, args);
    char line[1024];
    int print_prefix = 1;
    if (av_log_format_line2(object, level, format, args, line, sizeof(line), &print_prefix) < 0) return;
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    if (n == 0) return;
    LogPrintf(L"FFmpeg: %s", BytesToWide(line).c_str());
}

// Set again at every open: each platform library holds its own copy of
// this callback and of the refused size it notes, and the copy set last is
// the one FFmpeg calls.
void RouteFfmpegLog() { av_log_set_callback(&ForwardFfmpegLog); }

// FFmpeg reads 16-bit PCM in a WAV for up to 32 packets to find compressed
// audio stored under the PCM tag: about 10 ms a file, paid again at every
// open, and a clip opens its file more than once. A file whose full probe
// found plain PCM is remembered, with the size and time it had then; while
// it keeps both, later opens stop the probe at the first bytes.
class PlainPcmFiles {
  public:
    bool Contains(const std::string& path, const FileStamp& stamp) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = files_.find(path);
        return it != files_.end() && it->second == stamp;
    }
    void Remember(const std::string& path, const FileStamp& stamp) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (files_.size() >= kMaxFiles) files_.clear();  // a bound, not a policy: the next open probes in full
        files_[path] = stamp;
    }

  private:
    static constexpr size_t kMaxFiles = 4096;
    std::mutex mutex_;
    std::map<std::string, FileStamp> files_;
};

PlainPcmFiles& KnownPlainPcm() {
    static PlainPcmFiles files;
    return files;
}

bool IsPlainPcmWav(const AVFormatContext& format) {
    if (format.iformat == nullptr || format.iformat->name == nullptr || std::strcmp(format.iformat->name, "wav") != 0 ||
        format.nb_streams == 0) {
        return false;
    }
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        if (format.streams[i]->codecpar->codec_id != AV_CODEC_ID_PCM_S16LE) return false;
    }
    return true;
}

// Containers that read other files than the one named: playlists and
// manifests (each entry is another file), edit lists, subtitle indexes that
// open a sibling, multi-file recordings. A clip reads only its own file.
bool ReadsOtherFiles(const char* demuxer) {
    static const char* const kNames[] = {
        "hls",      "dash",     "concat",     "imf", "mlv", "vobsub", "sdp", "rtp", "rtsp", "sap", "webm_dash_manifest",
        "dvdvideo", "avisynth", "vapoursynth"};
    for (const char* name : kNames) {
        if (std::strcmp(demuxer, name) == 0) return true;
    }
    return false;
}

// Logs why a file that is not a regular one is refused; 0 when it is one,
// or when its status cannot be read (FFmpeg's open then says why: missing,
// no permission, a loop). A FIFO without a writer would block the open
// forever, a device would stream without end.
int RefuseIrregularFile(const std::string& utf8_path) {
    namespace fs = std::filesystem;
    std::error_code failed;
    const fs::file_status status = fs::status(fs::u8path(utf8_path), failed);
    if (failed || status.type() == fs::file_type::regular) return 0;
    const wchar_t* kind = status.type() == fs::file_type::directory ? L"a folder"
                          : status.type() == fs::file_type::fifo    ? L"a FIFO"
                          : status.type() == fs::file_type::socket  ? L"a socket"
                          : status.type() == fs::file_type::block || status.type() == fs::file_type::character
                              ? L"a device"
                              : L"not a regular file";
    LogPrintf(L"Platform: [%s] is %s; only regular files are opened as media.", BytesToWide(utf8_path.c_str()).c_str(),
              kind);
    return AVERROR(EPERM);
}

int RefuseReadsOtherFiles(const std::string& utf8_path, const AVInputFormat& probed) {
    if (!ReadsOtherFiles(probed.name)) return 0;
    LogPrintf(L"Platform: [%s] is %s (%s), which reads other files; refused.", BytesToWide(utf8_path.c_str()).c_str(),
              BytesToWide(probed.long_name != nullptr ? probed.long_name : probed.name).c_str(),
              BytesToWide(probed.name).c_str());
    return AVERROR(EPERM);
}

AVDictionary* OpenOptions() {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "pattern_type", "none", 0);
    return options;
}

// Opens the file's container after refusing what a clip must not open,
// before FFmpeg reads more than a probe of it: anything but a regular file
// and containers that would read other files. The probe that decides is the
// one the open goes on with, so the file is probed once. 0 or FFmpeg's error.
int OpenContainer(const std::string& utf8_path, const std::string& url, AVFormatContext** out) {
    int err = RefuseIrregularFile(utf8_path);
    if (err < 0) return err;
    // What FFmpeg picks by the name alone (a format that opens its files
    // itself) it picks before reading a byte: then it opens on its own, as
    // it would without a probe handed over.
    AVProbeData by_name{url.c_str(), nullptr, 0, nullptr};
    int name_score = AVPROBE_SCORE_RETRY;
    AVIOContext* io = nullptr;
    const AVInputFormat* probed = nullptr;
    const AVInputFormat* named = av_probe_input_format2(&by_name, 0, &name_score);
    if (named != nullptr && (err = RefuseReadsOtherFiles(utf8_path, *named)) < 0) return err;
    if (named == nullptr) {
        AVDictionary* io_options = nullptr;
        av_dict_set(&io_options, "protocol_whitelist", "file", 0);
        const int opened = avio_open2(&io, url.c_str(), AVIO_FLAG_READ, nullptr, &io_options);
        av_dict_free(&io_options);
        if (opened < 0) io = nullptr;  // the open below reports it
    }
    int score = 0;
    if (io != nullptr) {
        score = av_probe_input_buffer2(io, &probed, url.c_str(), nullptr, 0, 0);
        if (score < 0 || probed == nullptr) {
            avio_closep(&io);  // the open below probes again and says why
            probed = nullptr;
        } else if ((err = RefuseReadsOtherFiles(utf8_path, *probed)) < 0) {
            avio_closep(&io);
            return err;
        }
    }
    AVDictionary* options = OpenOptions();
    AVFormatContext* raw = nullptr;
    if (io != nullptr) {
        raw = avformat_alloc_context();
        if (raw == nullptr) {
            av_dict_free(&options);
            avio_closep(&io);
            return AVERROR(ENOMEM);
        }
        raw->pb = io;  // rewound to the start, the probe's bytes kept
    }
    err = avformat_open_input(&raw, url.c_str(), probed, &options);
    av_dict_free(&options);
    if (err < 0) {
        avio_closep(&io);  // FFmpeg leaves a context handed to it open
        return err;
    }
    if (io != nullptr) {
        // The context is FFmpeg's own from here on: closing the input closes
        // it. The score is the one FFmpeg's own probe would have kept.
        raw->flags &= ~AVFMT_FLAG_CUSTOM_IO;
        raw->probe_score = score;
    }
    *out = raw;
    return 0;
}

}  // namespace

std::optional<FileStamp> StampOf(const std::string& utf8_path) {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::u8path(utf8_path);
    FileStamp stamp;
    stamp.size = std::filesystem::file_size(path, error);
    if (error) return std::nullopt;
    stamp.written = std::filesystem::last_write_time(path, error);
    if (error) return std::nullopt;
    return stamp;
}

int64_t MaxPicturePixels() { return g_max_pixels.load(std::memory_order_relaxed); }

void SetMaxPicturePixels(int64_t pixels) {
    g_max_pixels.store(pixels > 0 ? pixels : kDefaultMaxPicturePixels, std::memory_order_relaxed);
}

namespace {
// FFmpeg checks the limit on the buffers it allocates, whose sizes are
// padded for alignment: it gets a quarter more, and the exact limit is
// checked on the stream's own size.
int64_t FfmpegPixelGuard() {
    const int64_t limit = MaxPicturePixels();
    return limit > (INT64_MAX / 2) ? INT64_MAX : limit + limit / 4 + (int64_t{1} << 16);
}
}  // namespace

bool IsPictureTooLarge(int64_t width, int64_t height) {
    return width > 0 && height > 0 && (width > MaxPicturePixels() / height);
}

bool RefusedPicture(PictureSize* size) {
    if (t_refused && size != nullptr) *size = t_refused_size;
    return t_refused;
}

void ForgetRefusedPicture() { t_refused = false; }

std::string OpenFailureText(const std::string& utf8_path, int error) {
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::u8path(utf8_path);
    if (error == AVERROR(ENOENT) || !std::filesystem::exists(path, ec)) return "no such file";
    if (std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) == 0 && !ec) {
        return "empty file";
    }
    if (!std::filesystem::is_regular_file(path, ec)) return "not a regular file";
    if (error == AVERROR_INVALIDDATA) return "not a media file";
    if (error == AVERROR(EPERM)) return "a container that reads other files (refused)";
    return FfErrorText(error);
}

std::string FfErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

std::optional<std::string> FileNameBytes(const wchar_t* path) {
    if (path == nullptr || *path == L'\0') return std::nullopt;
    return WideToBytes(path);
}

FormatPtr OpenMediaFile(const std::string& utf8_path, int* error) {
    int dummy = 0;
    int& err = error != nullptr ? *error : dummy;
    err = 0;
    RouteFfmpegLog();
    ForgetRefusedPicture();
    const std::string url = "file:" + utf8_path;
    AVFormatContext* raw = nullptr;
    err = OpenContainer(utf8_path, url, &raw);
    if (err < 0) return nullptr;
    FormatPtr format(raw);
    // What FFmpeg picked by the name alone, or probed afresh, is checked too.
    if (format->iformat != nullptr && ReadsOtherFiles(format->iformat->name)) {
        err = AVERROR(EPERM);
        return nullptr;
    }
    const std::optional<FileStamp> stamp = StampOf(utf8_path);
    const bool known_plain = stamp && IsPlainPcmWav(*format) && KnownPlainPcm().Contains(utf8_path, *stamp);
    if (known_plain) format->probesize = 32;  // FFmpeg's smallest
    // FFmpeg decodes a picture to learn its format: the limit stops it
    // before the picture is allocated.
    std::vector<AVDictionary*> codec_options(format->nb_streams, nullptr);
    const std::string max_pixels = std::to_string(FfmpegPixelGuard());
    for (AVDictionary*& d : codec_options) av_dict_set(&d, "max_pixels", max_pixels.c_str(), 0);
    err = avformat_find_stream_info(format.get(), codec_options.empty() ? nullptr : codec_options.data());
    for (AVDictionary*& d : codec_options) av_dict_free(&d);
    if (err < 0) return nullptr;
    if (stamp && !known_plain && IsPlainPcmWav(*format)) KnownPlainPcm().Remember(utf8_path, *stamp);
    return format;
}

bool IsStillImageFormat(const AVFormatContext& format) {
    if (format.iformat == nullptr || format.iformat->name == nullptr) return false;
    const char* name = format.iformat->name;
    const size_t n = std::strlen(name);
    if (std::strcmp(name, "image2") == 0) return true;
    return n > 5 && std::strcmp(name + n - 5, "_pipe") == 0;
}

double StreamFrameRate(const AVStream& stream) {
    const AVRational candidates[] = {stream.avg_frame_rate, stream.r_frame_rate};
    for (const AVRational& r : candidates) {
        if (r.num > 0 && r.den > 0) {
            const double fps = av_q2d(r);
            if (fps > 0.0 && fps < 1000000.0) return fps;
        }
    }
    return 25.0;
}

CodecPtr OpenStreamDecoder(const AVStream& stream, int threads, int* error) {
    int dummy = 0;
    int& err = error != nullptr ? *error : dummy;
    const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
    if (codec == nullptr) {
        err = AVERROR_DECODER_NOT_FOUND;
        return nullptr;
    }
    CodecPtr context(avcodec_alloc_context3(codec));
    if (!context) {
        err = AVERROR(ENOMEM);
        return nullptr;
    }
    err = avcodec_parameters_to_context(context.get(), stream.codecpar);
    if (err < 0) return nullptr;
    context->pkt_timebase = stream.time_base;
    context->thread_count = threads < 1 ? 1 : threads;
    // Frame and slice threads: FFmpeg uses whichever the codec supports;
    // both give the same pictures as one thread.
    context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    context->max_pixels = FfmpegPixelGuard();
    err = avcodec_open2(context.get(), codec, nullptr);
    if (err < 0) return nullptr;
    return context;
}

int AutomaticDecodingThreads() {
    const int cores = av_cpu_count();
    return cores < 1 ? 1 : cores > kMaxAutomaticThreads ? kMaxAutomaticThreads : cores;
}

}  // namespace tavlo::platform
