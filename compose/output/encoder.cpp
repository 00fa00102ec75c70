/*
 * Writes one media file through libavformat, either encoding raw pictures and samples or taking
 * video packets that are already encoded. The constructor chooses the encoders, adds the streams,
 * opens the file and writes the header; after that come the Write calls, and Finish flushes and
 * closes. Pictures pass through SendPicture, Send and Drain to the muxer, while sound goes through
 * the resampler and a FIFO that cuts it into codec frames. A piece's sound skips all that and is
 * stored as 16-bit PCM. Pictures and sound share one packet and keep their own running clocks, so
 * gaps must be filled with black or silence.
 */
#include "compose/encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "compose/wav_writer.h"

namespace tavlo::compose {

namespace {

std::string AvError(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

// For libav calls that return a negative code on failure; zero and positive results pass.
void Check(int err, const std::string& what) {
    if (err < 0) throw std::runtime_error(what + ": " + AvError(err));
}

// The AAC rate nearest to `rate` that the encoder takes.
int SupportedRate(const AVCodec* codec, int rate) {
    // No list means that the encoder does not restrict its rates.
    if (!codec->supported_samplerates) return rate;
    int best = 0;
    for (const int* r = codec->supported_samplerates; *r; ++r) {
        if (*r == rate) return rate;
        // The list ends with a 0. On a tie the rate listed first stays: for 50000 with 48000 and
        // 44100 on offer, 48000 wins by 2000 against 5900.
        if (best == 0 || std::abs(*r - rate) < std::abs(best - rate)) best = *r;
    }
    return best;
}

}  // namespace

// Owns the libav objects. The constructor fills it step by step, and as it sits in a unique_ptr, a
// throw halfway still frees what was made so far.
struct MediaEncoder::State {
    AVFormatContext* fmt = nullptr;
    bool finished = false;

    AVCodecContext* venc = nullptr;
    AVStream* vstream = nullptr;
    AVRational vtb{1, 1};  // a frame
    AVFrame* vframe = nullptr;
    // The number of the next encoded picture, counted in vtb.
    int64_t vpts = 0;
    // The timeline's 8-bit (and deep 10-bit) 4:2:0 to the output's pixel format, made when first needed.
    SwsContext* sws = nullptr;
    SwsContext* deep_sws = nullptr;
    std::vector<uint8_t> black;  // an 8-bit 4:2:0 black picture

    AVCodecContext* aenc = nullptr;
    AVStream* astream = nullptr;
    bool pcm = false;  // a piece's audio: written as it comes
    bool piece = false;
    SwrContext* swr = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* aframe = nullptr;
    // The next sample frame's time at the output's rate, which can differ from the input's when
    // the encoder does not take that rate.
    int64_t apts = 0;
    int32_t in_channels = 0;
    std::vector<uint8_t*> conv_planes;
    std::vector<int16_t> zeros;
    std::vector<int16_t> reordered;  // six to eight channels in the standard order

    AVPacket* pkt = nullptr;

    // Frees without flushing or writing a trailer, so without Finish the file stays incomplete.
    // The I/O handle is still set here only if Finish did not close it, and it must be closed
    // before the context that holds it is freed.
    ~State() {
        avcodec_free_context(&venc);
        avcodec_free_context(&aenc);
        av_frame_free(&vframe);
        av_frame_free(&aframe);
        av_packet_free(&pkt);
        swr_free(&swr);
        sws_freeContext(sws);
        sws_freeContext(deep_sws);
        if (fifo) av_audio_fifo_free(fifo);
        if (fmt) {
            if (fmt->pb) avio_closep(&fmt->pb);
            avformat_free_context(fmt);
        }
    }

    // Moves whatever packets the encoder has ready to the muxer. EAGAIN means it wants more input
    // and EOF that it is flushed; both are normal ends here.
    void Drain(AVCodecContext* enc, AVStream* st) {
        for (;;) {
            int r = avcodec_receive_packet(enc, pkt);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            Check(r, "encoding failed");
            // The muxer may have picked another time base when the header was written: pts 3 in
            // 1/25 becomes 1536 in 1/12800.
            av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
            pkt->stream_index = st->index;
            Check(av_interleaved_write_frame(fmt, pkt), "cannot write the output");
        }
    }

    // The timeline's picture into vframe, converted where the output's
    // pixel format differs, then encoded.
    void SendPicture(const Picture& p) {
        // The encoder may still refer to the buffers of the picture sent before, and writing into
        // them would change that picture. This gives vframe buffers of its own when they are
        // shared.
        Check(av_frame_make_writable(vframe), "out of memory");
        // Chroma planes are half size, rounded up, so an odd width of 5 still has 3 chroma
        // samples.
        const int cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
        const AVPixelFormat from = p.bits > 8 ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
        if (from != static_cast<AVPixelFormat>(vframe->format)) {
            // A reference to the pointer, so the context made here is kept for the next picture.
            // Each depth has its own, as a timeline that mixes depths would otherwise rebuild it
            // at every change.
            SwsContext*& ctx = p.bits > 8 ? deep_sws : sws;
            // Accurate rounding and no dithering: 8 bits widen to 10 exactly.
            ctx = sws_getCachedContext(ctx, p.width, p.height, from, p.width, p.height,
                                       static_cast<AVPixelFormat>(vframe->format),
                                       SWS_BILINEAR | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr);
            if (!ctx) throw std::runtime_error("cannot convert the pictures");
            const uint8_t* const planes[3] = {p.y, p.u, p.v};
            const int strides[3] = {p.stride_y, p.stride_u, p.stride_v};
            sws_scale(ctx, planes, strides, 0, p.height, vframe->data, vframe->linesize);
        } else {
            // 10-bit samples take two bytes, and the plane copy counts its width in bytes.
            const int bytes = p.bits > 8 ? 2 : 1;
            av_image_copy_plane(vframe->data[0], vframe->linesize[0], p.y, p.stride_y, p.width * bytes, p.height);
            av_image_copy_plane(vframe->data[1], vframe->linesize[1], p.u, p.stride_u, cw * bytes, ch);
            av_image_copy_plane(vframe->data[2], vframe->linesize[2], p.v, p.stride_v, cw * bytes, ch);
        }
        // Tested before vpts moves on, so it hits a piece's first picture alone. NONE leaves the
        // choice of type to the encoder.
        vframe->pict_type = piece && vpts == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        vframe->pts = vpts++;
        Send(venc, vstream, vframe);
    }

    // A null frame tells the encoder that no more will come, and the drain then yields all it held
    // back. Draining after each frame also keeps its output from filling up and blocking the next
    // send.
    void Send(AVCodecContext* enc, AVStream* st, AVFrame* frame) {
        Check(avcodec_send_frame(enc, frame), "encoding failed");
        Drain(enc, st);
    }

    // Encodes whole codec frames from the FIFO; with `flush`, also the rest.
    void EncodeAudioFifo(bool flush) {
        // A frame size of 0 means that the codec takes any count, so 1024 is used. With 2500
        // samples waiting, two frames of 1024 go out and 452 stay for the next call or the flush.
        const int frame_size = aenc->frame_size > 0 ? aenc->frame_size : 1024;
        const bool small_last =
            (aenc->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) != 0;
        while (av_audio_fifo_size(fifo) >= frame_size || (flush && av_audio_fifo_size(fifo) > 0)) {
            const int n = std::min(frame_size, av_audio_fifo_size(fifo));
            av_frame_unref(aframe);
            // A codec that cannot take a short last frame gets a full one: with 452 samples left
            // of 1024, the remaining 572 are silence.
            aframe->nb_samples = small_last ? n : frame_size;
            aframe->format = aenc->sample_fmt;
            aframe->sample_rate = aenc->sample_rate;
            Check(av_channel_layout_copy(&aframe->ch_layout, &aenc->ch_layout), "audio layout");
            // New buffers for each frame, since the encoder may still hold the last one's.
            Check(av_frame_get_buffer(aframe, 0), "out of memory");
            if (n < aframe->nb_samples) {
                av_samples_set_silence(aframe->data, n, aframe->nb_samples - n, aenc->ch_layout.nb_channels,
                                       aenc->sample_fmt);
            }
            if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(aframe->data), n) != n) {
                throw std::runtime_error("audio buffer underrun");
            }
            aframe->pts = apts;
            // Advances by the frame's length, padding included, so the times stay in step with
            // what was encoded.
            apts += aframe->nb_samples;
            Send(aenc, astream, aframe);
        }
    }
};

// The steps depend on each other: encoders are opened before their streams copy the parameters,
// and both streams exist before the header is written. After the header no stream can be added.
MediaEncoder::MediaEncoder(const std::filesystem::path& file, const EncodeSettings& st)
    : s_(std::make_unique<State>()) {
    State& s = *s_;
    s.piece = st.piece;
    const std::string name = file.string();
    Encoding encoding = st.encoding;
    // With neither encoder named, defaults are resolved from the target. Copied video and a
    // piece's PCM sound need no encoder and are left out of it.
    if (encoding.video_encoder.empty() && encoding.audio_encoder.empty()) {
        EncodeTarget target;
        target.container = st.container;
        target.video = st.video && !st.video_copy;
        target.audio = st.audio && !st.piece;
        target.width = st.width;
        target.height = st.height;
        target.fps = static_cast<double>(st.rate_num) / static_cast<double>(st.rate_den);
        encoding = ResolveEncoding({}, target);
    }
    // The name is a file name, never a URL: through the "file" protocol only,
    // for the muxer's own reopenings (the MP4 index moved to the front) too.
    const std::string url = "file:" + name;
    // The format comes from st.container, not from the file name's ending, so a temporary name
    // will do.
    Check(avformat_alloc_output_context2(&s.fmt, nullptr, st.container.c_str(), url.c_str()),
          "cannot set up a " + st.container + " file");
    Check(av_opt_set(s.fmt, "protocol_whitelist", "file", 0), "cannot set up a " + st.container + " file");
    s.pkt = av_packet_alloc();
    if (!s.pkt) throw std::runtime_error("out of memory");

    AVRational rate = av_make_q(static_cast<int>(st.rate_num), static_cast<int>(st.rate_den));
    // An AVRational holds 32-bit terms, so a larger rate is replaced by the nearest fraction with
    // terms up to 1000000.
    if (st.rate_num > INT32_MAX || st.rate_den > INT32_MAX)
        rate = av_d2q(static_cast<double>(st.rate_num) / static_cast<double>(st.rate_den), 1000000);
    if (st.video && st.video_copy) {
        s.vstream = avformat_new_stream(s.fmt, nullptr);
        if (!s.vstream) throw std::runtime_error("out of memory");
        // A deep copy, codec setup bytes included, so the caller's parameters need not outlive the
        // constructor.
        Check(avcodec_parameters_copy(s.vstream->codecpar, st.video_copy), "video stream");
        s.vstream->codecpar->codec_tag = 0;  // the tag of the pieces' container
        if (s.vstream->codecpar->codec_id == AV_CODEC_ID_MPEG4 && rate.num > 65535) rate = av_d2q(av_q2d(rate), 65535);
        // The muxer may change the stream's time base when the header is written. vtb keeps the
        // length of a frame, from which WriteVideoPacket converts.
        s.vtb = s.vstream->time_base = av_inv_q(rate);
        s.vstream->avg_frame_rate = rate;
        s.vstream->sample_aspect_ratio = st.video_copy->sample_aspect_ratio;
    } else if (st.video) {
        const Encoding& e = encoding;
        const std::string vname = e.video_encoder;
        const AVCodec* codec = avcodec_find_encoder_by_name(vname.c_str());
        if (!codec) throw std::runtime_error("this libavcodec has no " + vname + " encoder");
        const AVPixelFormat pix = av_get_pix_fmt(e.pixel_format.c_str());
        if (pix == AV_PIX_FMT_NONE) throw std::runtime_error("unknown pixel format " + e.pixel_format);
        s.venc = avcodec_alloc_context3(codec);
        if (!s.venc) throw std::runtime_error("out of memory");
        s.venc->width = st.width;
        s.venc->height = st.height;
        s.venc->pix_fmt = pix;
        if (vname == "mpeg4" && rate.num > 65535) rate = av_d2q(av_q2d(rate), 65535);  // MPEG-4's time base is 16 bits
        s.venc->time_base = av_inv_q(rate);
        s.venc->framerate = rate;
        // Without a given interval, a key frame at least about every two seconds: 30000/1001 gives
        // 59.94 + 0.5, cut to 60. The max keeps very low rates from asking for 0.
        s.venc->gop_size = e.keyframe_interval_frames > 0 ? e.keyframe_interval_frames
                                                          : std::max(1, static_cast<int>(av_q2d(rate) * 2.0 + 0.5));
        s.venc->sample_aspect_ratio = av_make_q(1, 1);
        s.venc->color_primaries = static_cast<AVColorPrimaries>(e.colour.primaries);
        s.venc->color_trc = static_cast<AVColorTransferCharacteristic>(e.colour.transfer);
        s.venc->colorspace = static_cast<AVColorSpace>(e.colour.matrix);
        // Limited range, in which 8-bit black is luma 16; WriteBlackVideo relies on that.
        s.venc->color_range = AVCOL_RANGE_MPEG;
        if (e.bitrate_bps > 0) s.venc->bit_rate = e.bitrate_bps;
        // 0: libavcodec picks one a core, as --threads promises by default.
        s.venc->thread_count = std::max(0, st.threads);
        const std::string crf = e.crf ? std::to_string(*e.crf) : "";
        void* priv = s.venc->priv_data;
        // A piece's pictures never refer across its start, where the join
        // puts another encoder's pictures; VP9, AV1, ProRes and MPEG-4
        // start afresh as they stand: nothing comes before a first picture.
        if (vname == "libx264" || vname == "libx265") {
            if (st.piece) {
                s.venc->flags |= AV_CODEC_FLAG_CLOSED_GOP;
                av_opt_set(priv, "forced-idr", "1", 0);
            }
            av_opt_set(priv, "preset", e.preset.c_str(), 0);
            if (!crf.empty()) av_opt_set(priv, "crf", crf.c_str(), 0);
            if (vname == "libx265")
                av_opt_set(priv, "x265-params", st.piece ? "log-level=error:open-gop=0" : "log-level=error", 0);
        } else if (vname == "libvpx-vp9") {
            av_opt_set(priv, "deadline", "good", 0);
            av_opt_set(priv, "cpu-used", e.preset.c_str(), 0);
            av_opt_set(priv, "row-mt", "1", 0);
            if (!crf.empty()) {
                av_opt_set(priv, "crf", crf.c_str(), 0);
                s.venc->bit_rate = 0;  // constant quality
            }
        } else if (vname == "libsvtav1") {
            av_opt_set(priv, "preset", e.preset.c_str(), 0);
            if (!crf.empty()) av_opt_set(priv, "crf", crf.c_str(), 0);
        } else if (vname == "libaom-av1") {
            av_opt_set(priv, "cpu-used", e.preset.c_str(), 0);
            av_opt_set(priv, "row-mt", "1", 0);
            if (!crf.empty()) {
                av_opt_set(priv, "crf", crf.c_str(), 0);
                // With a rate set, the crf would merely bound the quality; at 0 it alone decides.
                s.venc->bit_rate = 0;
            }
        } else if (vname == "prores_ks") {
            av_opt_set(priv, "profile", e.preset.c_str(), 0);
        } else if (e.bitrate_bps == 0) {
            s.venc->flags |= AV_CODEC_FLAG_QSCALE;
            s.venc->global_quality = FF_QP2LAMBDA * 3;
        }
        // B pictures are decoded out of showing order, so the first decode times fall below 0; the
        // joiner's delay accounts for this.
        if (vname == "mpeg4") s.venc->max_b_frames = 2;
        // Formats such as MP4 and QuickTime keep the codec's setup in the file header, not in the
        // packets. In a piece, these are the setup bytes that ReadEncodedPiece compares.
        if (s.fmt->oformat->flags & AVFMT_GLOBALHEADER) s.venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // SVT-AV1 writes its banner to standard error unless told otherwise;
        // a level the host set stays.
        if (vname == "libsvtav1") setenv("SVT_LOG", "1", 0);
        Check(avcodec_open2(s.venc, codec, nullptr), "cannot open the " + vname + " encoder");
        s.vstream = avformat_new_stream(s.fmt, nullptr);
        if (!s.vstream) throw std::runtime_error("out of memory");
        s.vtb = s.vstream->time_base = s.venc->time_base;
        s.vstream->avg_frame_rate = rate;
        s.vstream->sample_aspect_ratio = s.venc->sample_aspect_ratio;
        // Must follow avcodec_open2, which fills in the setup data that is copied here.
        Check(avcodec_parameters_from_context(s.vstream->codecpar, s.venc), "video stream");
        s.vframe = av_frame_alloc();
        if (!s.vframe) throw std::runtime_error("out of memory");
        s.vframe->format = pix;
        s.vframe->width = st.width;
        s.vframe->height = st.height;
        s.vframe->color_primaries = s.venc->color_primaries;
        s.vframe->color_trc = s.venc->color_trc;
        s.vframe->colorspace = s.venc->colorspace;
        s.vframe->color_range = s.venc->color_range;
        // One frame serves all pictures; SendPicture refills it.
        Check(av_frame_get_buffer(s.vframe, 0), "out of memory");
    }

    // PCM has no codec frames to fill up, so a piece holds exactly its own samples and joins
    // without padding or encoder delay in between.
    if (st.audio && st.piece) {
        s.pcm = true;
        s.in_channels = st.channels;
        s.astream = avformat_new_stream(s.fmt, nullptr);
        if (!s.astream) throw std::runtime_error("out of memory");
        AVCodecParameters* par = s.astream->codecpar;
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        par->codec_id = AV_CODEC_ID_PCM_S16LE;
        par->sample_rate = st.sample_rate;
        av_channel_layout_default(&par->ch_layout, st.channels);
        par->bits_per_coded_sample = 16;
        // Bytes in one sample frame: 4 for stereo, which at 48000 Hz makes 1536000 bits a second.
        par->block_align = 2 * st.channels;
        par->bit_rate = 16LL * st.channels * st.sample_rate;
        s.astream->time_base = av_make_q(1, st.sample_rate);
    } else if (st.audio) {
        const std::string aname = encoding.audio_encoder.empty() ? "aac" : encoding.audio_encoder;
        const AVCodec* codec = avcodec_find_encoder_by_name(aname.c_str());
        if (!codec) throw std::runtime_error("this libavcodec has no " + aname + " encoder");
        s.aenc = avcodec_alloc_context3(codec);
        if (!s.aenc) throw std::runtime_error("out of memory");
        s.in_channels = st.channels;
        // The first format the codec lists, or planar float if it lists none. The loop below
        // overrides it where 16 bits are on offer.
        s.aenc->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
        // The timeline's 16 bits as they are where the codec takes them (FLAC, PCM, Opus).
        for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f) {
            if (*f == AV_SAMPLE_FMT_S16) s.aenc->sample_fmt = AV_SAMPLE_FMT_S16;
        }
        s.aenc->sample_rate = SupportedRate(codec, st.sample_rate);
        AVChannelLayout wanted;
        av_channel_layout_default(&wanted, st.channels);
        // As with the rates, no list means no restriction.
        bool supported = codec->ch_layouts == nullptr;
        for (const AVChannelLayout* l = codec->ch_layouts; l && l->nb_channels; ++l) {
            if (av_channel_layout_compare(l, &wanted) == 0) supported = true;
        }
        // A layout the encoder does not take is mixed down by the resampler: one channel stays
        // mono, anything else becomes stereo.
        if (!supported) {
            av_channel_layout_uninit(&wanted);
            av_channel_layout_default(&wanted, st.channels == 1 ? 1 : 2);
        }
        Check(av_channel_layout_copy(&s.aenc->ch_layout, &wanted), "audio layout");
        const bool lossless = aname == "flac" || aname.rfind("pcm_", 0) == 0;
        // Without a given rate a lossy codec gets 64000 bits a second for each of the first two
        // channels and 32000 for each further one: 128000 for stereo, 256000 for six channels.
        // Lossless codecs set their own.
        if (encoding.audio_bitrate_bps > 0) {
            s.aenc->bit_rate = encoding.audio_bitrate_bps;
        } else if (!lossless) {
            s.aenc->bit_rate = 64000LL * std::min(2, s.aenc->ch_layout.nb_channels) +
                               32000LL * std::max(0, s.aenc->ch_layout.nb_channels - 2);
        }
        s.aenc->time_base = av_make_q(1, s.aenc->sample_rate);
        if (s.fmt->oformat->flags & AVFMT_GLOBALHEADER) s.aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        Check(avcodec_open2(s.aenc, codec, nullptr), "cannot open the " + aname + " encoder");
        s.astream = avformat_new_stream(s.fmt, nullptr);
        if (!s.astream) throw std::runtime_error("out of memory");
        s.astream->time_base = s.aenc->time_base;
        Check(avcodec_parameters_from_context(s.astream->codecpar, s.aenc), "audio stream");

        AVChannelLayout in_layout;
        av_channel_layout_default(&in_layout, st.channels);
        // Converts interleaved 16-bit samples at the timeline's rate to the encoder's format, rate
        // and layout. It may hold samples back between calls, which is why Finish empties it.
        Check(swr_alloc_set_opts2(&s.swr, &s.aenc->ch_layout, s.aenc->sample_fmt, s.aenc->sample_rate, &in_layout,
                                  AV_SAMPLE_FMT_S16, st.sample_rate, 0, nullptr),
              "audio conversion");
        av_channel_layout_uninit(&in_layout);
        av_channel_layout_uninit(&wanted);
        Check(swr_init(s.swr), "audio conversion");
        // 4096 is just the starting size; the FIFO grows when more is written.
        s.fifo = av_audio_fifo_alloc(s.aenc->sample_fmt, s.aenc->ch_layout.nb_channels, 4096);
        s.aframe = av_frame_alloc();
        if (!s.fifo || !s.aframe) throw std::runtime_error("out of memory");
    }

    // Some formats do their own I/O and must not be given a handle.
    if (!(s.fmt->oformat->flags & AVFMT_NOFILE)) {
        AVDictionary* io_options = nullptr;
        av_dict_set(&io_options, "protocol_whitelist", "file", 0);
        const int opened = avio_open2(&s.fmt->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &io_options);
        av_dict_free(&io_options);
        Check(opened, "cannot open " + name);
    }
    AVDictionary* opts = nullptr;
    if (st.container == "mp4" || st.container == "mov")
        av_dict_set(&opts, "movflags", st.tags.empty() ? "+faststart" : "+faststart+use_metadata_tags", 0);
    for (const auto& [key, value] : st.tags) av_dict_set(&s.fmt->metadata, key.c_str(), value.c_str(), 0);
    int r = avformat_write_header(s.fmt, &opts);
    // Freed before the check, which may throw.
    av_dict_free(&opts);
    Check(r, "cannot write the header of " + name);
}

MediaEncoder::~MediaEncoder() = default;

// Gives the encoder's name where there is one (such as libx264), the codec's name for a copied
// stream (such as h264), and an empty string without video, which EncodedJoiner::Codecs uses to
// leave out the plus sign.
std::string MediaEncoder::VideoCodec() const {
    if (s_->venc) return s_->venc->codec->name;
    return s_->vstream ? avcodec_get_name(s_->vstream->codecpar->codec_id) : "";
}
std::string MediaEncoder::AudioCodec() const {
    if (s_->aenc) return s_->aenc->codec->name;
    return s_->astream ? avcodec_get_name(s_->astream->codecpar->codec_id) : "";
}

// Takes times in frames, not in the packet's old time base; dts may be negative. The muxer takes
// over the packet's data, so the caller gets an empty packet back, ready for the next read.
void MediaEncoder::WriteVideoPacket(AVPacket* packet, int64_t pts, int64_t dts) {
    State& s = *s_;
    if (!s.vstream || s.venc) throw std::logic_error("no copied video stream");
    packet->pts = av_rescale_q(pts, s.vtb, s.vstream->time_base);
    packet->dts = av_rescale_q(dts, s.vtb, s.vstream->time_base);
    packet->duration = av_rescale_q(1, s.vtb, s.vstream->time_base);
    packet->stream_index = s.vstream->index;
    // The byte position belonged to the file the packet was read from; -1 marks it unknown.
    packet->pos = -1;
    Check(av_interleaved_write_frame(s.fmt, packet), "cannot write the output");
}

void MediaEncoder::WriteVideo(const Picture& p) {
    State& s = *s_;
    if (!s.venc) throw std::logic_error("no video stream");
    // Nothing here scales pictures, and SendPicture copies by the picture's own size into a frame
    // of the encoder's size, so a mismatch has to stop here.
    if (p.width != s.venc->width || p.height != s.venc->height) {
        throw std::runtime_error("the video timeline handed out a " + std::to_string(p.width) + "x" +
                                 std::to_string(p.height) + " picture for a " + std::to_string(s.venc->width) + "x" +
                                 std::to_string(s.venc->height) + " output");
    }
    s.SendPicture(p);
}

// Adds one black frame to the timeline, taking the same path and the next frame number like any
// other picture.
void MediaEncoder::WriteBlackVideo() {
    State& s = *s_;
    if (!s.venc) throw std::logic_error("no video stream");
    const int w = s.venc->width, h = s.venc->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const size_t luma = static_cast<size_t>(w) * static_cast<size_t>(h);
    const size_t chroma = static_cast<size_t>(cw) * static_cast<size_t>(ch);
    // Built once and kept, as the size cannot change. At 1920x1080 it is 2073600 bytes of luma and
    // two planes of 518400.
    if (s.black.empty()) {
        // 128 is neutral chroma. The whole buffer is filled with it first, then the luma part is
        // set to 16.
        s.black.assign(luma + 2 * chroma, 128);
        std::memset(s.black.data(), 16, luma);
    }
    s.SendPicture({s.black.data(), s.black.data() + luma, s.black.data() + luma + chroma, w, h, w, cw, cw});
}

// `frames` counts samples per channel, interleaved in `samples`; null stands for that much
// silence. Zero or fewer frames write nothing.
void MediaEncoder::WriteAudio(const int16_t* samples, int64_t frames) {
    State& s = *s_;
    if (s.pcm) {
        if (frames <= 0) return;
        // 1000 stereo frames take 4000 bytes.
        const size_t bytes = static_cast<size_t>(frames) * 2u * static_cast<size_t>(s.in_channels);
        Check(av_new_packet(s.pkt, static_cast<int>(bytes)), "out of memory");
        if (samples)
            std::memcpy(s.pkt->data, samples, bytes);
        else
            std::memset(s.pkt->data, 0, bytes);
        // PCM has no reordering, so both times are equal, and the clock ticks once per sample
        // frame.
        s.pkt->pts = s.pkt->dts = s.apts;
        s.pkt->duration = frames;
        s.pkt->stream_index = s.astream->index;
        s.apts += frames;
        Check(av_interleaved_write_frame(s.fmt, s.pkt), "cannot write the output");
        return;
    }
    if (!s.aenc) throw std::logic_error("no audio stream");
    while (frames > 0) {
        // Works in blocks of at most 4096, which bounds the buffers: 10000 frames go through as
        // 4096, 4096 and 1808.
        const int n = static_cast<int>(std::min<int64_t>(frames, 4096));
        const int16_t* in = samples;
        if (!in) {
            s.zeros.assign(static_cast<size_t>(n) * static_cast<size_t>(s.in_channels), 0);
            in = s.zeros.data();
        }
        // An upper bound that counts samples the resampler still holds from earlier calls, so the
        // output can exceed n even at equal rates.
        const int out_max = swr_get_out_samples(s.swr, n);
        uint8_t** planes = nullptr;
        Check(av_samples_alloc_array_and_samples(&planes, nullptr, s.aenc->ch_layout.nb_channels, out_max,
                                                 s.aenc->sample_fmt, 0),
              "out of memory");
        // The reordering writes to a buffer of its own, so the caller's samples stay untouched.
        // Silence is the same in any order and skips it.
        if (samples && s.in_channels >= 6 && s.in_channels <= 8) {
            s.reordered.resize(static_cast<size_t>(n) * static_cast<size_t>(s.in_channels));
            ToStandardOrder(in, s.reordered.data(), static_cast<size_t>(n), s.in_channels);
            in = s.reordered.data();
        }
        const uint8_t* in_planes[1] = {reinterpret_cast<const uint8_t*>(in)};
        const int got = swr_convert(s.swr, planes, out_max, in_planes, n);
        // A conversion error is carried in r past the two frees below, so the throw does not leak
        // the planes.
        int r = got < 0 ? got : av_audio_fifo_write(s.fifo, reinterpret_cast<void**>(planes), got);
        // All channels lie in one block that planes[0] points to; the array of pointers is a
        // second allocation.
        av_freep(&planes[0]);
        av_freep(&planes);
        Check(r, "audio conversion");
        // Sends full codec frames alone; the rest waits for the next block or for Finish.
        s.EncodeAudioFifo(false);
        frames -= n;
        // Null must stay null, as it marks the remaining blocks as silence too.
        if (samples) samples += static_cast<ptrdiff_t>(n) * s.in_channels;
    }
}

// Empties the stages in the order sound passes them: resampler, FIFO, encoder. Flushing the
// encoder earlier would shut out the samples still on their way. Once it has succeeded, a further
// call does nothing.
void MediaEncoder::Finish() {
    State& s = *s_;
    if (s.finished) return;
    if (s.aenc) {
        // What the resampler still holds, then the last short frame.
        const int out_max = swr_get_out_samples(s.swr, 0);
        if (out_max > 0) {
            uint8_t** planes = nullptr;
            Check(av_samples_alloc_array_and_samples(&planes, nullptr, s.aenc->ch_layout.nb_channels, out_max,
                                                     s.aenc->sample_fmt, 0),
                  "out of memory");
            // Null input makes the resampler give out its remainder.
            const int got = swr_convert(s.swr, planes, out_max, nullptr, 0);
            int r = got <= 0 ? got : av_audio_fifo_write(s.fifo, reinterpret_cast<void**>(planes), got);
            av_freep(&planes[0]);
            av_freep(&planes);
            Check(r, "audio conversion");
        }
        s.EncodeAudioFifo(true);
        s.Send(s.aenc, s.astream, nullptr);
    }
    // Brings out the pictures held back for reordering; without it the last ones would be missing
    // from the file.
    if (s.venc) s.Send(s.venc, s.vstream, nullptr);
    // Writes the index, and so must follow the last packet. For MP4 and QuickTime the move of the
    // index to the front happens here as well.
    Check(av_write_trailer(s.fmt), "cannot complete the output");
    s.finished = true;
    // Closing writes out what is still buffered, so a full disk may first show here. The handle is
    // set to null, which keeps the destructor from closing it again.
    if (s.fmt->pb) Check(avio_closep(&s.fmt->pb), "cannot write the output");
}

}  // namespace tavlo::compose
