/*
 * Decodes video and reads stream start times directly through the FFmpeg libraries, giving
 * reference pictures to compare with. Both path-taking entry points open the file through the same
 * helper and take the file's start from the same scan of its streams. In the decode, each frame is
 * first converted to packed limited-range 4:2:0, then turned or mirrored, then stored with its
 * time. One scaler context is carried from frame to frame and released after the loop. Failures
 * are reported as text in the result, not thrown, and pictures decoded before a failure stay in
 * it.
 */
#include "ffmpeg_oracle.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace oracle {

namespace {

// One deleter for all the FFmpeg types, chosen by overload. The free functions that take a
// pointer's address null only the local parameter, which is harmless because unique_ptr is giving
// the object up anyway.
struct Closer {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
    void operator()(AVFrame* f) const { av_frame_free(&f); }
    void operator()(AVPacket* p) const { av_packet_free(&p); }
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
template <typename T>
using Owned = std::unique_ptr<T, Closer>;

// Where displayed pixel (x, y) of a w x h picture is taken from, for a
// quarter-turn or flip given as the signs of the display matrix.
struct Orientation {
    bool transpose = false;  // displayed rows are source columns
    bool flip_x = false;     // mirror the displayed picture left to right
    bool flip_y = false;     // mirror it top to bottom
};

// Only signs matter, so the fixed-point scale of the matrix can be ignored. For a clockwise
// quarter turn b > 0 and c < 0, which gives transpose with flip_x; a half turn has a and d
// negative and gives both flips. A missing matrix leaves the picture as it is.
Orientation OrientationOf(const int32_t* matrix) {
    Orientation o;
    if (matrix == nullptr) return o;
    // The first two columns of the matrix, reduced to signs: [a b; c d].
    const int a = matrix[0] > 0 ? 1 : matrix[0] < 0 ? -1 : 0;
    const int b = matrix[1] > 0 ? 1 : matrix[1] < 0 ? -1 : 0;
    const int c = matrix[3] > 0 ? 1 : matrix[3] < 0 ? -1 : 0;
    const int d = matrix[4] > 0 ? 1 : matrix[4] < 0 ? -1 : 0;
    if (a == 0 && d == 0 && b != 0 && c != 0) {
        o.transpose = true;
        // A source pixel (x, y) lands at (c * y, b * x) up to an offset.
        o.flip_x = c < 0;
        o.flip_y = b < 0;
    } else {
        o.flip_x = a < 0;
        o.flip_y = d < 0;
    }
    return o;
}

// Walks the displayed pixels and looks up the source of each, so every output sample is written
// once. The flips are undone in displayed coordinates before the axes are swapped. Example: a 4 x
// 2 source turned clockwise becomes 2 x 4, and displayed (0, 0) has ux = 1, uy = 0, hence source
// (0, 1), the bottom-left pixel.
Picture Orient(const Picture& in, const Orientation& o) {
    if (!o.transpose && !o.flip_x && !o.flip_y) return in;
    Picture out;
    out.time_s = in.time_s;
    out.width = o.transpose ? in.height : in.width;
    out.height = o.transpose ? in.width : in.height;
    for (int p = 0; p < 3; ++p) {
        const int sw = in.PlaneWidth(p), sh = in.PlaneHeight(p);
        // Swapping width and height swaps the chroma sizes too, odd ones included: 5 x 3 has 3 x 2
        // chroma, and 3 x 5 has 2 x 3.
        const int dw = out.PlaneWidth(p), dh = out.PlaneHeight(p);
        out.plane[p].resize(size_t(dw) * dh);
        for (int y = 0; y < dh; ++y) {
            for (int x = 0; x < dw; ++x) {
                const int ux = o.flip_x ? dw - 1 - x : x;
                const int uy = o.flip_y ? dh - 1 - y : y;
                const int sx = o.transpose ? uy : ux;
                const int sy = o.transpose ? ux : uy;
                out.plane[p][size_t(y) * dw + x] =
                    in.plane[p][size_t(std::min(sy, sh - 1)) * sw + std::min(sx, sw - 1)];
            }
        }
    }
    return out;
}

// Besides answering, it replaces a full-range "J" format by the plain one of the same layout, so
// that the range is carried only by the return value. It must therefore run before the format is
// used. A frame with an unspecified range counts as limited.
bool IsFullRange(const AVFrame& f, AVPixelFormat* format) {
    switch (*format) {
        case AV_PIX_FMT_YUVJ420P:
            *format = AV_PIX_FMT_YUV420P;
            return true;
        case AV_PIX_FMT_YUVJ422P:
            *format = AV_PIX_FMT_YUV422P;
            return true;
        case AV_PIX_FMT_YUVJ444P:
            *format = AV_PIX_FMT_YUV444P;
            return true;
        case AV_PIX_FMT_YUVJ440P:
            *format = AV_PIX_FMT_YUV440P;
            return true;
        case AV_PIX_FMT_YUVJ411P:
            *format = AV_PIX_FMT_YUV411P;
            return true;
        default:
            return f.color_range == AVCOL_RANGE_JPEG;
    }
}

// Fills the size and planes but not the time, which the caller sets. The scaler is passed by
// address because the cached lookup may free the old context and hand back another.
bool ToPicture(const AVFrame& f, SwsContext** sws, Picture* out) {
    out->width = f.width;
    out->height = f.height;
    for (int p = 0; p < 3; ++p) out->plane[p].assign(size_t(out->PlaneWidth(p)) * out->PlaneHeight(p), 0);
    AVPixelFormat format = static_cast<AVPixelFormat>(f.format);
    const bool full = IsFullRange(f, &format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (desc == nullptr) return false;
    // RGB, palette and grey formats (fewer than three components) are left out, so the range
    // override below does not touch them.
    const bool yuv = (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) == 0 && desc->nb_components >= 3;
    if (format == AV_PIX_FMT_YUV420P && !full) {
        // Rows are copied one at a time because linesize may exceed the width, or be negative for
        // a bottom-up frame; the signed offset allows for both.
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < out->PlaneHeight(p); ++y)
                std::memcpy(&out->plane[p][size_t(y) * out->PlaneWidth(p)], f.data[p] + ptrdiff_t(y) * f.linesize[p],
                            size_t(out->PlaneWidth(p)));
        return true;
    }
    *sws = sws_getCachedContext(*sws, f.width, f.height, format, f.width, f.height, AV_PIX_FMT_YUV420P,
                                SWS_BILINEAR | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr);
    if (*sws == nullptr) return false;
    if (yuv) {
        // swscale takes the range from the format alone; a full-range frame
        // in a plain format says so only in its color_range.
        int* inv = nullptr;
        int* table = nullptr;
        int src_range = 0, dst_range = 0, brightness = 0, contrast = 0, saturation = 0;
        // The current settings are read back so that only the ranges change. This is done for each
        // converted frame, since the range is not among the arguments the cached context is
        // matched on. The destination range 0 means limited.
        sws_getColorspaceDetails(*sws, &inv, &src_range, &table, &dst_range, &brightness, &contrast, &saturation);
        sws_setColorspaceDetails(*sws, inv, full ? 1 : 0, table, 0, brightness, contrast, saturation);
    }
    uint8_t* dst[4] = {out->plane[0].data(), out->plane[1].data(), out->plane[2].data(), nullptr};
    const int dst_stride[4] = {out->PlaneWidth(0), out->PlaneWidth(1), out->PlaneWidth(2), 0};
    return sws_scale(*sws, f.data, f.linesize, 0, f.height, dst, dst_stride) == f.height;
}

// An attached picture, such as cover art, is stored as a video stream but is not the film.
bool IsVideo(const AVStream& s) {
    return s.codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s.disposition & AV_DISPOSITION_ATTACHED_PIC);
}

// An unknown start is NAN, so callers must test with isfinite. An audio start of -1024 in units of
// 1/48000 s, about -0.021 s, becomes 0, while a negative video start is kept.
double StartOf(const AVStream& s) {
    if (s.start_time == AV_NOPTS_VALUE) return NAN;
    const double start = double(s.start_time) * av_q2d(s.time_base);
    // An audio stream's negative start is the codec's priming, which its decoder drops.
    return s.codecpar->codec_type == AVMEDIA_TYPE_AUDIO && start < 0.0 ? 0.0 : start;
}

double FileStart(const AVFormatContext& format) {
    double first = NAN;
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVStream& s = *format.streams[i];
        if (!IsVideo(s) && s.codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        const double t = StartOf(s);
        // Written as !(t >= first) because any comparison with NAN is false: the first finite time
        // is then taken, and later ones only if smaller.
        if (std::isfinite(t) && !(t >= first)) first = t;
    }
    return std::isfinite(first) ? first : 0.0;
}

// The file with its stream information read, as FFmpeg's own tools open
// it; null with *error set when it cannot be.
Owned<AVFormatContext> OpenWithStreamInfo(const std::string& path, std::string* error) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        *error = "cannot open " + path;
        return nullptr;
    }
    // Ownership starts only here, since a failed avformat_open_input leaves nothing to close. From
    // this point each return closes the file.
    Owned<AVFormatContext> format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) {
        *error = "no stream information in " + path;
        return nullptr;
    }
    return format;
}

}  // namespace

Starts StreamStarts(const std::string& path) {
    Starts result;
    Owned<AVFormatContext> format = OpenWithStreamInfo(path, &result.error);
    if (!format) return result;
    result.file_s = FileStart(*format);
    // The error is set in advance and cleared by the first audio stream, so a file without audio
    // still returns a valid file_s beside it.
    result.error = "no audio stream in " + path;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (format->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        const double t = StartOf(*format->streams[i]);
        result.audio_s = std::isfinite(t) ? t : result.file_s;
        result.error.clear();
        break;
    }
    return result;
}

VideoDecode DecodeVideo(const std::string& path) {
    VideoDecode result;
    Owned<AVFormatContext> format = OpenWithStreamInfo(path, &result.error);
    if (!format) return result;
    int index = -1;
    for (unsigned i = 0; i < format->nb_streams && index < 0; ++i) {
        if (IsVideo(*format->streams[i])) index = int(i);
    }
    // Filled before the check for a video stream, so it is also known when that check fails.
    result.file_start_s = FileStart(*format);
    if (index < 0) {
        result.error = "no video stream in " + path;
        return result;
    }
    AVStream* stream = format->streams[index];
    const double tb = av_q2d(stream->time_base);
    result.stream_start_s = stream->start_time != AV_NOPTS_VALUE ? double(stream->start_time) * tb : 0.0;
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (codec == nullptr) {
        result.error = "no decoder";
        return result;
    }
    Owned<AVCodecContext> ctx(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(ctx.get(), stream->codecpar);
    // Tells the decoder the unit of the packet timestamps; the frame times below are converted
    // with the same time base.
    ctx->pkt_timebase = stream->time_base;
    ctx->thread_count = 1;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) {
        result.error = "cannot open the decoder";
        return result;
    }
    const Orientation orientation = OrientationOf(
        reinterpret_cast<const int32_t*>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr)));
    Owned<AVPacket> packet(av_packet_alloc());
    Owned<AVFrame> frame(av_frame_alloc());
    // A plain pointer, because ToPicture may replace it. Each way out of the loop reaches the
    // sws_freeContext below, which accepts null.
    SwsContext* sws_raw = nullptr;
    bool draining = false;
    // Takes out every frame that is ready before feeding another packet, as one packet may yield
    // none or several.
    for (;;) {
        const int r = avcodec_receive_frame(ctx.get(), frame.get());
        if (r == 0) {
            Picture picture;
            if (!ToPicture(*frame, &sws_raw, &picture)) {
                result.error = "cannot convert a picture";
                break;
            }
            const int64_t pts =
                frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
            picture.time_s = pts != AV_NOPTS_VALUE ? double(pts) * tb : 0.0;
            result.pictures.push_back(Orient(picture, orientation));
            continue;
        }
        // Before draining, a decoding error other than the end is passed over and the next packet
        // is fed; while draining, whatever is not a frame ends the loop.
        if (r == AVERROR_EOF || (r != AVERROR(EAGAIN) && draining)) break;
        if (draining) break;
        if (av_read_frame(format.get(), packet.get()) < 0) {
            // A read error is treated like the end of the file. The null packet makes the decoder
            // release the frames it held back for reordering, and then report the end.
            draining = true;
            avcodec_send_packet(ctx.get(), nullptr);
            continue;
        }
        if (packet->stream_index == index) avcodec_send_packet(ctx.get(), packet.get());
        // Packets of other streams are released too, since the same packet object is refilled by
        // the next read.
        av_packet_unref(packet.get());
    }
    sws_freeContext(sws_raw);
    return result;
}

// Equal sizes imply equal plane lengths, so one index serves both pictures. The bytes are promoted
// to int before subtraction, so 10 against 250 gives 240 without wrapping.
int MaxDifference(const Picture& a, const Picture& b) {
    if (a.width != b.width || a.height != b.height) return -1;
    int worst = 0;
    for (int p = 0; p < 3; ++p)
        for (size_t i = 0; i < a.plane[p].size(); ++i) worst = std::max(worst, std::abs(a.plane[p][i] - b.plane[p][i]));
    return worst;
}

}  // namespace oracle
