#include "compose/alpha_matte.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace tavlo::compose {

namespace {

struct InputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Image codecs whose files hold one picture (an image demuxer's stream).
bool IsStillStream(const AVFormatContext* fmt, const AVStream* s) {
    const std::string demuxer = fmt->iformat->name;
    if (demuxer.find("_pipe") != std::string::npos || demuxer == "image2") return true;
    return s->nb_frames == 1;
}

}  // namespace

bool ReadStillAlpha(const std::filesystem::path& file, AlphaPlane* out) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, file.string().c_str(), nullptr, nullptr) < 0) return false;
    std::unique_ptr<AVFormatContext, InputCloser> fmt(raw);
    if (avformat_find_stream_info(fmt.get(), nullptr) < 0) return false;
    const int index = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return false;
    AVStream* stream = fmt->streams[index];
    if (!IsStillStream(fmt.get(), stream)) return false;
    const AVPixFmtDescriptor* probed = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(stream->codecpar->format));
    if (probed && !(probed->flags & (AV_PIX_FMT_FLAG_ALPHA | AV_PIX_FMT_FLAG_PAL))) return false;
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return false;
    std::unique_ptr<AVCodecContext, CodecFree> dec(avcodec_alloc_context3(codec));
    if (!dec || avcodec_parameters_to_context(dec.get(), stream->codecpar) < 0) return false;
    dec->thread_count = 1;
    if (avcodec_open2(dec.get(), codec, nullptr) < 0) return false;
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    bool got = false;
    while (!got && av_read_frame(fmt.get(), packet.get()) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(dec.get(), packet.get()) >= 0) {
            got = avcodec_receive_frame(dec.get(), frame.get()) >= 0;
        }
        av_packet_unref(packet.get());
    }
    if (!got) {
        avcodec_send_packet(dec.get(), nullptr);
        got = avcodec_receive_frame(dec.get(), frame.get()) >= 0;
    }
    if (!got) return false;
    const auto pix = static_cast<AVPixelFormat>(frame->format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(pix);
    if (!desc || frame->width <= 0 || frame->height <= 0) return false;
    AlphaPlane plane;
    plane.width = frame->width;
    plane.height = frame->height;
    plane.alpha.resize(static_cast<size_t>(plane.width) * static_cast<size_t>(plane.height));
    if (desc->flags & AV_PIX_FMT_FLAG_PAL) {
        // The palette's entries are 0xAARRGGBB words.
        const auto* palette = reinterpret_cast<const uint32_t*>(frame->data[1]);
        for (int y = 0; y < plane.height; ++y) {
            const uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
            for (int x = 0; x < plane.width; ++x) {
                plane.alpha[static_cast<size_t>(y) * plane.width + x] = static_cast<uint8_t>(palette[row[x]] >> 24);
            }
        }
    } else if (desc->flags & AV_PIX_FMT_FLAG_ALPHA) {
        const int c = desc->nb_components - 1;  // alpha is the last component
        const int depth = desc->comp[c].depth;
        std::vector<uint16_t> line(static_cast<size_t>(plane.width));
        for (int y = 0; y < plane.height; ++y) {
            av_read_image_line2(line.data(), const_cast<const uint8_t**>(frame->data), frame->linesize, desc, 0, y, c,
                                plane.width, 0, 2);
            for (int x = 0; x < plane.width; ++x) {
                const uint32_t v = line[static_cast<size_t>(x)];
                plane.alpha[static_cast<size_t>(y) * plane.width + x] =
                    static_cast<uint8_t>(depth > 8 ? (v * 255 + ((1u << depth) - 1) / 2) / ((1u << depth) - 1) : v);
            }
        }
    } else {
        return false;
    }
    bool opaque = true;
    for (uint8_t a : plane.alpha) opaque = opaque && a == 255;
    if (opaque) return false;
    *out = std::move(plane);
    return true;
}

namespace {

// Encodes `pixels` (rows of `width` x `bytes_per_pixel`, top first) in `format` as a PNG file.
void WritePng(const std::filesystem::path& file, int32_t width, int32_t height, AVPixelFormat format,
              int bytes_per_pixel, const uint8_t* pixels) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!codec) throw std::runtime_error("FFmpeg has no PNG encoder for the alpha of a picture");
    std::unique_ptr<AVCodecContext, CodecFree> enc(avcodec_alloc_context3(codec));
    if (!enc) throw std::runtime_error("out of memory");
    enc->width = width;
    enc->height = height;
    enc->pix_fmt = format;
    enc->time_base = AVRational{1, 25};
    if (avcodec_open2(enc.get(), codec, nullptr) < 0) throw std::runtime_error("the PNG encoder cannot be opened");
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    frame->width = width;
    frame->height = height;
    frame->format = format;
    if (av_frame_get_buffer(frame.get(), 0) < 0) throw std::runtime_error("out of memory");
    const size_t row_bytes = static_cast<size_t>(width) * static_cast<size_t>(bytes_per_pixel);
    for (int y = 0; y < height; ++y) {
        std::memcpy(frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0], pixels + y * row_bytes, row_bytes);
    }
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (avcodec_send_frame(enc.get(), frame.get()) < 0 || avcodec_send_frame(enc.get(), nullptr) < 0 ||
        avcodec_receive_packet(enc.get(), packet.get()) < 0) {
        throw std::runtime_error("a picture cannot be encoded as PNG");
    }
    std::FILE* out = std::fopen(file.string().c_str(), "wb");
    if (!out) throw std::runtime_error("cannot write " + file.string());
    const bool ok =
        std::fwrite(packet->data, 1, static_cast<size_t>(packet->size), out) == static_cast<size_t>(packet->size);
    if (std::fclose(out) != 0 || !ok) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

void WriteMattePng(const std::filesystem::path& file, const AlphaPlane& plane) {
    std::vector<uint8_t> rgb(plane.alpha.size() * 3);
    for (size_t i = 0; i < plane.alpha.size(); ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = plane.alpha[i];
    WritePng(file, plane.width, plane.height, AV_PIX_FMT_RGB24, 3, rgb.data());
}

void WriteRgbaPng(const std::filesystem::path& file, int32_t width, int32_t height, const std::vector<uint8_t>& rgba) {
    if (rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4)
        throw std::runtime_error("a picture's pixels do not match its size");
    WritePng(file, width, height, AV_PIX_FMT_RGBA, 4, rgba.data());
}

}  // namespace tavlo::compose
