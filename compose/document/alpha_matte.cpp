/*
 * Decodes the first picture of a media file with FFmpeg, either to see whether it fits a size
 * limit or to take its transparency as an 8-bit plane, and writes such planes and RGBA pixels out
 * as PNG. Both readers go through one object that opens and probes the file in its constructor;
 * its `problem` must be empty before the stream is used or a picture decoded. A failed decode goes
 * into the same field. Reading reports trouble through return values, while writing throws
 * std::runtime_error. Both writers share one encoder routine that expects tightly packed rows.
 */
#include "compose/alpha_matte.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace tavlo::compose {

namespace {

// FFmpeg's release functions take the address of a pointer so that they can null it. In these
// deleters that is the by-value parameter, which is enough because unique_ptr gives up its own
// copy.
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
    // The file counts as a still by its demuxer's name, such as "png_pipe", or by a stream header
    // that states exactly one frame. FFmpeg leaves nb_frames at 0 when the count is unknown, so
    // such a stream is not taken for a still.
    const std::string demuxer = fmt->iformat->name;
    if (demuxer.find("_pipe") != std::string::npos || demuxer == "image2") return true;
    return s->nb_frames == 1;
}

// A file opened for its first picture: the demuxer, the best video stream
// and its decoder (one thread; at most `max_pixels` pixels when above 0).
struct PictureReader {
    std::unique_ptr<AVFormatContext, InputCloser> fmt;
    std::unique_ptr<AVCodecContext, CodecFree> dec;
    // Stays negative until a video stream is found. Stream() indexes with it unchecked, so callers
    // look at `problem` first.
    int index = -1;
    std::string problem;  // why it cannot be read; empty: it can
    int error = 0;        // FFmpeg's error code for it, when there is one

    PictureReader(const std::filesystem::path& file, int64_t max_pixels) {
        AVFormatContext* raw = nullptr;
        // A failed open leaves `raw` null and nothing to release, so returning before `fmt` takes
        // ownership is fine.
        int r = avformat_open_input(&raw, file.string().c_str(), nullptr, nullptr);
        if (r < 0) {
            problem = "cannot be opened (" + ErrorText(r) + ")";
            error = r;
            return;
        }
        // Owned from here on, so the early returns below still close the input.
        fmt.reset(raw);
        // Probing decodes too: the limit holds there already.
        std::vector<AVDictionary*> options(fmt->nb_streams, nullptr);
        // FFmpeg wants one dictionary per stream known at this point. With no limit the entries
        // stay null, which means no options.
        if (max_pixels > 0) {
            for (AVDictionary*& d : options) av_dict_set_int(&d, "max_pixels", max_pixels, 0);
        }
        r = avformat_find_stream_info(fmt.get(), options.empty() ? nullptr : options.data());
        // Freed before the result is looked at, so a failed probe leaks nothing. The loop goes by
        // the vector's size, because probing can add streams and raise nb_streams.
        for (AVDictionary*& d : options) av_dict_free(&d);
        if (r < 0) {
            problem = "cannot be read (" + ErrorText(r) + ")";
            error = r;
            return;
        }
        index = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (index < 0) problem = "holds no picture (no video stream)";
    }

    AVStream* Stream() const { return fmt->streams[index]; }

    // Decodes the first picture into `frame`; false with `problem` set when it cannot.
    bool FirstPicture(AVFrame* frame, int64_t max_pixels) {
        // Runs FFmpeg's receive and send cycle: ask for a picture, and feed another packet when
        // the decoder says EAGAIN. The first round gets EAGAIN because nothing has been sent yet.
        const AVCodec* codec = avcodec_find_decoder(Stream()->codecpar->codec_id);
        if (!codec) return Fail("has no decoder in FFmpeg");
        dec.reset(avcodec_alloc_context3(codec));
        if (!dec || avcodec_parameters_to_context(dec.get(), Stream()->codecpar) < 0) return Fail("out of memory");
        dec->thread_count = 1;
        // This decoder is separate from the ones used in probing, so the limit must be set again.
        if (max_pixels > 0) dec->max_pixels = max_pixels;
        int r = avcodec_open2(dec.get(), codec, nullptr);
        if (r < 0) return Fail("its decoder cannot be opened (" + ErrorText(r) + ")");
        std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
        if (!packet) return Fail("out of memory");
        // Holds the latest error from sending a packet. The failure message can then give the
        // decoder's complaint about the data; the starting value AVERROR_EOF means that no packet
        // was refused.
        int last = AVERROR_EOF;
        for (;;) {
            r = avcodec_receive_frame(dec.get(), frame);
            if (r == 0) break;
            if (r != AVERROR(EAGAIN)) {
                return Fail("its picture does not decode (" +
                            (last == AVERROR_EOF ? std::string("the data ends before it") : ErrorText(last)) + ")");
            }
            // A failed read counts as the end of the data. The null packet starts draining: the
            // next receive returns a picture the decoder held back, or an end code that leaves the
            // loop.
            if (av_read_frame(fmt.get(), packet.get()) < 0) {
                avcodec_send_packet(dec.get(), nullptr);
                continue;
            }
            if (packet->stream_index == index) {
                // A refused packet does not end the search, since a later one may still give a
                // picture. `error` therefore only matters when this method returns false.
                const int sent = avcodec_send_packet(dec.get(), packet.get());
                if (sent < 0) last = error = sent;
            }
            // Packets of other streams are released here too, before the next read reuses the
            // packet.
            av_packet_unref(packet.get());
        }
        if (frame->width <= 0 || frame->height <= 0) return Fail("its picture has no size");
        return true;
    }

    bool Fail(std::string why) {
        problem = std::move(why);
        return false;
    }

    static std::string ErrorText(int error) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(error, text, sizeof text);
        return text;
    }
};

}  // namespace

// Returns nothing when the first picture decodes and neither side exceeds `max_side`, otherwise
// the reason as text without the file's name.
std::optional<std::string> StillPictureProblem(const std::filesystem::path& file, int32_t max_side) {
    // Multiplied in 64 bits, as 50000 x 50000 is already past int32_t. The pixel limit alone does
    // not bound the sides: with a side of 1000, a 4000x200 picture has 800000 of the 1000000
    // pixels allowed, so the sides are compared separately below.
    const int64_t max_pixels = int64_t{max_side} * max_side;
    const std::string limit = std::to_string(max_side) + "x" + std::to_string(max_side);
    PictureReader reader(file, max_pixels);
    if (!reader.problem.empty()) return reader.problem;
    const AVCodecParameters& par = *reader.Stream()->codecpar;
    // Uses the probed size, so an oversized picture is refused without the full decode. A size
    // that probing could not find is 0 and passes on to the later checks.
    if (par.width > max_side || par.height > max_side) {
        return "its picture is " + std::to_string(par.width) + "x" + std::to_string(par.height) +
               "; it may be at most " + limit;
    }
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (!frame) return "out of memory";
    // If probing found no size and the decoder refused a packet with EINVAL, the message names the
    // limit. Other failures keep the reader's own text.
    if (!reader.FirstPicture(frame.get(), max_pixels)) {
        // The decoders refuse a picture past the limit before they size it.
        if (par.width <= 0 && reader.error == AVERROR(EINVAL))
            return "its picture is larger than " + limit + ", the most it may be";
        return reader.problem;
    }
    // The decoded size is what counts, and it may differ from the probed one or be the first size
    // known.
    if (frame->width > max_side || frame->height > max_side) {
        return "its picture is " + std::to_string(frame->width) + "x" + std::to_string(frame->height) +
               "; it may be at most " + limit;
    }
    return std::nullopt;
}

// Returns true only for a still with at least one pixel that is not fully opaque, and writes `out`
// only then. `unreadable` may be null; it is set only when a still that may carry transparency
// fails to decode, so the other false results leave it untouched.
bool ReadStillAlpha(const std::filesystem::path& file, AlphaPlane* out, std::string* unreadable) {
    PictureReader reader(file, 0);
    if (!reader.problem.empty()) return false;
    AVStream* stream = reader.Stream();
    if (!IsStillStream(reader.fmt.get(), stream)) return false;
    // An unknown format has no descriptor and goes on to decoding, which settles it. Palette
    // formats pass as well, because their transparency sits in the palette entries.
    const AVPixFmtDescriptor* probed = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(stream->codecpar->format));
    if (probed && !(probed->flags & (AV_PIX_FMT_FLAG_ALPHA | AV_PIX_FMT_FLAG_PAL))) return false;
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (!frame) return false;
    if (!reader.FirstPicture(frame.get(), 0)) {
        // A still with transparency whose picture does not decode: the
        // transparency would be lost without a word.
        if (unreadable) *unreadable = reader.problem;
        return false;
    }
    const auto pix = static_cast<AVPixelFormat>(frame->format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(pix);
    if (!desc || frame->width <= 0 || frame->height <= 0) return false;
    AlphaPlane plane;
    plane.width = frame->width;
    plane.height = frame->height;
    plane.alpha.resize(static_cast<size_t>(plane.width) * static_cast<size_t>(plane.height));
    // Palette pictures are handled first because their pixels are indices, not alpha values. An
    // entry of 0x80FF0000 gives an alpha of 0x80, or 128.
    if (desc->flags & AV_PIX_FMT_FLAG_PAL) {
        // The palette's entries are 0xAARRGGBB words.
        const auto* palette = reinterpret_cast<const uint32_t*>(frame->data[1]);
        for (int y = 0; y < plane.height; ++y) {
            // Rows are stepped by linesize, which may be larger than the width because of padding.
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
            // The final arguments ask for raw component values without palette lookup, in 2-byte
            // elements; the 2 must match the element type of `line`.
            av_read_image_line2(line.data(), const_cast<const uint8_t**>(frame->data), frame->linesize, desc, 0, y, c,
                                plane.width, 0, 2);
            for (int x = 0; x < plane.width; ++x) {
                // Deeper alpha is scaled to 0..255 with rounding. At 10 bits, 512 becomes (512 *
                // 255 + 511) / 1023 = 128 and 1023 becomes 255. At 16 bits the product still fits
                // in 32 bits.
                const uint32_t v = line[static_cast<size_t>(x)];
                plane.alpha[static_cast<size_t>(y) * plane.width + x] =
                    static_cast<uint8_t>(depth > 8 ? (v * 255 + ((1u << depth) - 1) / 2) / ((1u << depth) - 1) : v);
            }
        }
    } else {
        return false;
    }
    // A plane of nothing but 255 says the same as no alpha, so it is reported as none. A single
    // 254 is enough to keep it.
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
    // The encoder refuses to open without a time base; for a single picture its value has no
    // effect.
    enc->time_base = AVRational{1, 25};
    if (avcodec_open2(enc.get(), codec, nullptr) < 0) throw std::runtime_error("the PNG encoder cannot be opened");
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    // Size and format must be set before av_frame_get_buffer, which works out the allocation from
    // them.
    frame->width = width;
    frame->height = height;
    frame->format = format;
    if (av_frame_get_buffer(frame.get(), 0) < 0) throw std::runtime_error("out of memory");
    const size_t row_bytes = static_cast<size_t>(width) * static_cast<size_t>(bytes_per_pixel);
    // Copied row by row because the frame's rows may be padded while the source rows are not.
    for (int y = 0; y < height; ++y) {
        std::memcpy(frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0], pixels + y * row_bytes, row_bytes);
    }
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    // The null frame after the picture tells the encoder that no more will come, so the one packet
    // can be fetched at once.
    if (avcodec_send_frame(enc.get(), frame.get()) < 0 || avcodec_send_frame(enc.get(), nullptr) < 0 ||
        avcodec_receive_packet(enc.get(), packet.get()) < 0) {
        throw std::runtime_error("a picture cannot be encoded as PNG");
    }
    // Opened only after encoding has succeeded, so an encoder failure leaves a file already there
    // as it was.
    std::FILE* out = std::fopen(file.string().c_str(), "wb");
    if (!out) throw std::runtime_error("cannot write " + file.string());
    const bool ok =
        std::fwrite(packet->data, 1, static_cast<size_t>(packet->size), out) == static_cast<size_t>(packet->size);
    // fclose comes first in the condition so that the file is closed after a short write too. Its
    // result matters, as buffered bytes may fail only when flushed here.
    if (std::fclose(out) != 0 || !ok) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

// Stores alpha as grey: 128 becomes the pixel 128, 128, 128, in a PNG without an alpha channel.
// The plane must hold width x height values, as ReadStillAlpha makes it.
void WriteMattePng(const std::filesystem::path& file, const AlphaPlane& plane) {
    std::vector<uint8_t> rgb(plane.alpha.size() * 3);
    for (size_t i = 0; i < plane.alpha.size(); ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = plane.alpha[i];
    WritePng(file, plane.width, plane.height, AV_PIX_FMT_RGB24, 3, rgb.data());
}

void WriteRgbaPng(const std::filesystem::path& file, int32_t width, int32_t height, const std::vector<uint8_t>& rgba) {
    // WritePng copies by width and height alone, so the buffer must match them: a 2x2 picture
    // needs 16 bytes.
    if (rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4)
        throw std::runtime_error("a picture's pixels do not match its size");
    WritePng(file, width, height, AV_PIX_FMT_RGBA, 4, rgba.data());
}

}  // namespace tavlo::compose
