/*
 * Turns generated pictures and samples into media files through libavcodec and libavformat. Video
 * and audio share one path: allocate the container, open each encoder and add its stream, write
 * the header, send frames through Drain, then finish with a null frame and the trailer. The header
 * describes the streams, so they must exist with their parameters copied before StartMuxer. Muxer
 * and Encoder free their FFmpeg contexts on whichever return is taken. Still pictures skip the
 * container: the encoder's packets are the file.
 */
#include "files/encode.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace tavlo::test {

namespace {

bool Fail(const std::string& what, int err = 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (err != 0) av_strerror(err, text, sizeof(text));
    std::fprintf(stderr, "test media: %s %s\n", what.c_str(), text);
    return false;
}

// Owns the codec context only; the stream belongs to the container and is freed with it, so it
// must not be used after the Muxer is gone.
struct Encoder {
    AVCodecContext* ctx = nullptr;
    AVStream* stream = nullptr;
    ~Encoder() { avcodec_free_context(&ctx); }
};

struct Muxer {
    AVFormatContext* oc = nullptr;
    // Set once avio_open succeeds, because avformat_free_context does not close the output file;
    // the destructor has to do that first, while oc still exists.
    bool opened = false;
    ~Muxer() {
        if (oc != nullptr) {
            if (opened) avio_closep(&oc->pb);
            avformat_free_context(oc);
        }
    }
};

// Sends one frame, or null to end the stream, then takes packets until the encoder wants more
// input (EAGAIN) or has none left (EOF). Emptying it each time keeps the next send from being
// refused by a full encoder. After a null frame no further frame may be sent to that encoder.
bool Drain(Muxer& mux, Encoder& enc, AVFrame* frame) {
    int r = avcodec_send_frame(enc.ctx, frame);
    if (r < 0) return Fail("send frame", r);
    AVPacket* pkt = av_packet_alloc();
    for (;;) {
        r = avcodec_receive_packet(enc.ctx, pkt);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
        if (r < 0) {
            av_packet_free(&pkt);
            return Fail("receive packet", r);
        }
        // The muxer may replace the stream's time base when it writes the header, so timestamps
        // are converted here: from 1/25 to 1/12800, a pts of 1 becomes 512.
        av_packet_rescale_ts(pkt, enc.ctx->time_base, enc.stream->time_base);
        pkt->stream_index = enc.stream->index;
        // Takes over the packet's data and leaves pkt blank, so the loop can reuse it without an
        // unref. Packets are queued for interleaving by time, which matters because EncodeVideo
        // sends its audio after all the pictures.
        r = av_interleaved_write_frame(mux.oc, pkt);
        if (r < 0) {
            av_packet_free(&pkt);
            return Fail("write packet", r);
        }
    }
    av_packet_free(&pkt);
    return true;
}

bool OpenAudioEncoder(Muxer& mux, Encoder& enc, const std::string& codec_name, int rate, int channels) {
    const AVCodec* codec = avcodec_find_encoder_by_name(codec_name.c_str());
    if (codec == nullptr) return Fail("no encoder " + codec_name);
    enc.stream = avformat_new_stream(mux.oc, nullptr);
    enc.ctx = avcodec_alloc_context3(codec);
    enc.ctx->sample_rate = rate;
    av_channel_layout_default(&enc.ctx->ch_layout, channels);
    // Starts from the encoder's first listed format; the loop then prefers interleaved 16-bit
    // where it is listed, as that holds the int16_t samples unchanged.
    enc.ctx->sample_fmt = codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    for (const AVSampleFormat* f = codec->sample_fmts; f != nullptr && *f != AV_SAMPLE_FMT_NONE; ++f) {
        if (*f == AV_SAMPLE_FMT_S16) enc.ctx->sample_fmt = AV_SAMPLE_FMT_S16;
    }
    enc.ctx->bit_rate = 192000;
    enc.ctx->time_base = AVRational{1, rate};
    // Has to be set before avcodec_open2, which then puts the codec headers in extradata, where
    // the parameter copy below picks them up for the container.
    if (mux.oc->oformat->flags & AVFMT_GLOBALHEADER) enc.ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int r = avcodec_open2(enc.ctx, codec, nullptr);
    if (r < 0) return Fail("open encoder " + codec_name, r);
    avcodec_parameters_from_context(enc.stream->codecpar, enc.ctx);
    enc.stream->time_base = enc.ctx->time_base;
    return true;
}

void FillSamples(AVFrame* f, int64_t first, int n, int channels, const SampleFn& sample) {
    const auto fmt = static_cast<AVSampleFormat>(f->format);
    const bool planar = av_sample_fmt_is_planar(fmt);
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < channels; ++c) {
            const int16_t s = sample(first + i, c);
            // Planar formats have one buffer per channel, indexed by frame; packed ones interleave
            // in buffer 0, so stereo frame 3, channel 1 lands at 3 * 2 + 1 = 7.
            const size_t idx = planar ? size_t(i) : size_t(i) * channels + c;
            uint8_t* base = f->extended_data[planar ? c : 0];
            switch (av_get_packed_sample_fmt(fmt)) {
                case AV_SAMPLE_FMT_S16:
                    reinterpret_cast<int16_t*>(base)[idx] = s;
                    break;
                case AV_SAMPLE_FMT_S32:
                    reinterpret_cast<int32_t*>(base)[idx] = int32_t(s) * 65536;
                    break;
                case AV_SAMPLE_FMT_FLT:
                    reinterpret_cast<float*>(base)[idx] = float(s / 32768.0);
                    break;
                case AV_SAMPLE_FMT_DBL:
                    reinterpret_cast<double*>(base)[idx] = s / 32768.0;
                    break;
                default:
                    break;
            }
        }
    }
}

bool EncodeAllAudio(Muxer& mux, Encoder& enc, int64_t frames, int channels, const SampleFn& sample) {
    // A frame_size of 0 means the encoder sets no fixed length, so 1024 is used. Only the last
    // frame may be shorter: 2500 samples in chunks of 1024 go out as 1024, 1024 and 452.
    const int chunk = enc.ctx->frame_size > 0 ? enc.ctx->frame_size : 1024;
    AVFrame* f = av_frame_alloc();
    bool ok = true;
    for (int64_t pos = 0; pos < frames && ok; pos += chunk) {
        const int n = int(std::min<int64_t>(chunk, frames - pos));
        av_frame_unref(f);
        f->format = enc.ctx->sample_fmt;
        f->nb_samples = n;
        f->sample_rate = enc.ctx->sample_rate;
        av_channel_layout_copy(&f->ch_layout, &enc.ctx->ch_layout);
        if (av_frame_get_buffer(f, 0) < 0) {
            ok = Fail("audio frame");
            break;
        }
        FillSamples(f, pos, n, channels, sample);
        // The audio time base is 1/rate, so the sample position is the timestamp.
        f->pts = pos;
        ok = Drain(mux, enc, f);
    }
    av_frame_free(&f);
    return ok && Drain(mux, enc, nullptr);
}

bool OpenMuxer(Muxer& mux, const std::string& container, const std::string& path) {
    int r = avformat_alloc_output_context2(&mux.oc, nullptr, container.c_str(), path.c_str());
    if (r < 0 || mux.oc == nullptr) return Fail("muxer " + container, r);
    return true;
}

bool StartMuxer(Muxer& mux, const std::string& path) {
    int r = avio_open(&mux.oc->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (r < 0) return Fail("open " + path, r);
    mux.opened = true;
    r = avformat_write_header(mux.oc, nullptr);
    if (r < 0) return Fail("header", r);
    return true;
}

}  // namespace

bool HasEncoder(const std::string& name) { return avcodec_find_encoder_by_name(name.c_str()) != nullptr; }

bool EncodeVideo(const std::string& path, const VideoRecipe& recipe, const PictureFn& picture, const SampleFn& sample) {
    Muxer mux;
    if (!OpenMuxer(mux, recipe.container, path)) return false;
    // The options further down test codec_name, so that a fallback gets the settings of mpeg4 and
    // not those of the codec asked for.
    const std::string codec_name = HasEncoder(recipe.codec) ? recipe.codec : "mpeg4";
    const AVCodec* codec = avcodec_find_encoder_by_name(codec_name.c_str());
    if (codec == nullptr) return Fail("no encoder " + codec_name);
    Encoder video;
    video.stream = avformat_new_stream(mux.oc, nullptr);
    video.ctx = avcodec_alloc_context3(codec);
    video.ctx->width = recipe.width;
    video.ctx->height = recipe.height;
    constexpr int kVariableTimeBase = 90000;
    video.ctx->time_base = recipe.frame_time_s ? AVRational{1, kVariableTimeBase} : AVRational{1, recipe.fps};
    video.ctx->framerate = AVRational{recipe.fps, 1};
    const AVPixelFormat pix_fmt =
        recipe.pixel_format.empty() ? AV_PIX_FMT_YUV420P : av_get_pix_fmt(recipe.pixel_format.c_str());
    if (pix_fmt == AV_PIX_FMT_NONE) return Fail("no pixel format " + recipe.pixel_format);
    video.ctx->pix_fmt = pix_fmt;
    if (!recipe.color_space.empty()) {
        const int space = av_color_space_from_name(recipe.color_space.c_str());
        if (space < 0) return Fail("no colour space " + recipe.color_space);
        video.ctx->colorspace = static_cast<AVColorSpace>(space);
    }
    if (recipe.full_range) video.ctx->color_range = AVCOL_RANGE_JPEG;
    video.ctx->gop_size = recipe.gop;
    video.ctx->thread_count = 1;
    if (codec_name == "libx264") {
        av_opt_set(video.ctx->priv_data, "preset", "veryfast", 0);
        av_opt_set(video.ctx->priv_data, "crf", "18", 0);
        // With scene cuts off and both intervals set from gop, key frames depend on the count
        // alone: a gop of 250 puts them at pictures 0 and 250 of 300.
        const std::string params =
            "scenecut=0:keyint=" + std::to_string(recipe.gop) + ":min-keyint=" + std::to_string(recipe.gop);
        av_opt_set(video.ctx->priv_data, "x264-params", params.c_str(), 0);
    } else if (codec_name == "mpeg4") {
        video.ctx->max_b_frames = 2;
        video.ctx->flags |= AV_CODEC_FLAG_QSCALE;
        video.ctx->global_quality = FF_QP2LAMBDA * 3;
    }
    if (mux.oc->oformat->flags & AVFMT_GLOBALHEADER) video.ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int r = avcodec_open2(video.ctx, codec, nullptr);
    if (r < 0) return Fail("open encoder " + codec_name, r);
    avcodec_parameters_from_context(video.stream->codecpar, video.ctx);
    video.stream->time_base = video.ctx->time_base;
    video.stream->avg_frame_rate = AVRational{recipe.fps, 1};
    if (recipe.rotation_deg != 0) {
        auto* matrix = reinterpret_cast<int32_t*>(
            av_stream_new_side_data(video.stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        if (matrix == nullptr) return Fail("display matrix");
        av_display_rotation_set(matrix, recipe.rotation_deg);  // a clockwise turn
    }

    Encoder audio;
    if (!recipe.audio_codec.empty() &&
        !OpenAudioEncoder(mux, audio, recipe.audio_codec, recipe.audio_rate, recipe.audio_channels)) {
        return false;
    }
    // Both streams must be in place by now; none can be added once the header is written.
    if (!StartMuxer(mux, path)) return false;

    // Pictures are drawn in 4:2:0 and converted when the encoder takes another format.
    SwsContext* convert = nullptr;
    AVFrame* converted = nullptr;
    if (pix_fmt != AV_PIX_FMT_YUV420P) {
        convert = sws_getContext(recipe.width, recipe.height, AV_PIX_FMT_YUV420P, recipe.width, recipe.height, pix_fmt,
                                 SWS_POINT, nullptr, nullptr, nullptr);
        converted = av_frame_alloc();
        if (convert == nullptr || converted == nullptr) return Fail("conversion to " + recipe.pixel_format);
    }
    AVFrame* f = av_frame_alloc();
    bool ok = true;
    for (int i = 0; i < recipe.frames && ok; ++i) {
        // Drops this function's reference to the last picture and takes a new buffer below, as the
        // encoder may still hold the old one for reordering.
        av_frame_unref(f);
        f->format = AV_PIX_FMT_YUV420P;
        f->width = recipe.width;
        f->height = recipe.height;
        av_frame_get_buffer(f, 0);
        Yuv yuv(recipe.width, recipe.height);
        picture(i, yuv);
        const int cw = (recipe.width + 1) / 2;
        // Copies row by row, because FFmpeg may pad its rows: linesize can be larger than the
        // width.
        for (int y = 0; y < recipe.height; ++y)
            std::memcpy(f->data[0] + y * f->linesize[0], &yuv.y[size_t(y) * recipe.width], recipe.width);
        for (int y = 0; y < (recipe.height + 1) / 2; ++y) {
            std::memcpy(f->data[1] + y * f->linesize[1], &yuv.u[size_t(y) * cw], cw);
            std::memcpy(f->data[2] + y * f->linesize[2], &yuv.v[size_t(y) * cw], cw);
        }
        // Counts in the encoder's time base: 1/90000 s with frame_time_s, so 0.04 s gives 3600,
        // and 1/fps otherwise, where the index itself is the time.
        f->pts = recipe.frame_time_s ? std::llround(recipe.frame_time_s(i) * kVariableTimeBase) : i;
        if (convert != nullptr) {
            av_frame_unref(converted);
            converted->format = pix_fmt;
            converted->width = recipe.width;
            converted->height = recipe.height;
            av_frame_get_buffer(converted, 0);
            sws_scale(convert, f->data, f->linesize, 0, recipe.height, converted->data, converted->linesize);
            // The conversion moves only pixels, so the timestamp is carried over by hand.
            converted->pts = f->pts;
            ok = Drain(mux, video, converted);
        } else {
            ok = Drain(mux, video, f);
        }
    }
    av_frame_free(&f);
    av_frame_free(&converted);
    sws_freeContext(convert);
    ok = ok && Drain(mux, video, nullptr);
    if (ok && audio.ctx != nullptr) {
        // Audio length follows the picture count and fps, not frame_time_s: 50 pictures at 25 fps
        // and 44100 Hz give 88200 samples. Multiplying first, in 64 bits, keeps the division's
        // loss below one sample.
        const int64_t frames = int64_t(recipe.frames) * recipe.audio_rate / recipe.fps;
        ok = EncodeAllAudio(mux, audio, frames, recipe.audio_channels, sample ? sample : Tone(recipe.audio_rate, 440));
    }
    // The trailer flushes the packets still queued, and is written only if everything before it
    // worked.
    if (ok) ok = av_write_trailer(mux.oc) >= 0;
    return ok;
}

// Takes the same steps as EncodeVideo with a single stream. There is no default tone here: with
// frames above 0, an empty sample throws std::bad_function_call when called.
bool EncodeAudio(const std::string& path, const std::string& container, const std::string& codec, int rate,
                 int channels, int64_t frames, const SampleFn& sample) {
    Muxer mux;
    if (!OpenMuxer(mux, container, path)) return false;
    Encoder enc;
    if (!OpenAudioEncoder(mux, enc, codec, rate, channels)) return false;
    if (!StartMuxer(mux, path)) return false;
    if (!EncodeAllAudio(mux, enc, frames, channels, sample)) return false;
    return av_write_trailer(mux.oc) >= 0;
}

bool EncodeImage(const std::string& path, const std::string& codec_name, int width, int height, const RgbaFn& pixel) {
    const AVCodec* codec = avcodec_find_encoder_by_name(codec_name.c_str());
    if (codec == nullptr) return Fail("no encoder " + codec_name);
    // Of these formats only RGBA keeps the alpha that pixel writes; the other two drop it.
    // YUVJ420P is the full-range 4:2:0 that JPEG uses.
    AVPixelFormat fmt = codec_name == "png"   ? AV_PIX_FMT_RGBA
                        : codec_name == "bmp" ? AV_PIX_FMT_BGR24
                                              : AV_PIX_FMT_YUVJ420P;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = fmt;
    ctx->time_base = AVRational{1, 25};
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ctx->global_quality = FF_QP2LAMBDA * 2;
    int r = avcodec_open2(ctx, codec, nullptr);
    if (r < 0) {
        avcodec_free_context(&ctx);
        return Fail("open encoder " + codec_name, r);
    }
    // Padded: swscale's vector code reads a little past the last row.
    std::vector<uint8_t> rgba(size_t(width) * height * 4 + 256);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixel(x, y, &rgba[(size_t(y) * width + x) * 4]);
    AVFrame* f = av_frame_alloc();
    f->format = fmt;
    f->width = width;
    f->height = height;
    av_frame_get_buffer(f, 0);
    SwsContext* sws =
        sws_getContext(width, height, AV_PIX_FMT_RGBA, width, height, fmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
    const uint8_t* in[1] = {rgba.data()};
    const int in_stride[1] = {width * 4};
    sws_scale(sws, in, in_stride, 0, height, f->data, f->linesize);
    sws_freeContext(sws);
    AVPacket* pkt = av_packet_alloc();
    std::vector<uint8_t> bytes;
    r = avcodec_send_frame(ctx, f);
    // The null frame makes the encoder release a picture it holds back. r keeps the result of the
    // real send, so a refused picture skips the loop, leaves bytes empty and ends in the failure
    // below.
    avcodec_send_frame(ctx, nullptr);
    while (r >= 0 && avcodec_receive_packet(ctx, pkt) == 0) {
        bytes.insert(bytes.end(), pkt->data, pkt->data + pkt->size);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&ctx);
    if (bytes.empty()) return Fail("image " + codec_name);
    WriteBytes(path, bytes);
    return true;
}

}  // namespace tavlo::test
