/*
 * Decodes one audio stream of a file into interleaved 16-bit samples with FFmpeg's libraries.
 * DecodeAudio opens the file and a decoder, then loops: it takes a frame if the decoder has one,
 * otherwise feeds it another packet. Frames go through Append, which converts them and grows the
 * one sample vector. At the end the decoder is drained first and the resampler second, since each
 * may still hold audio.
 */
#include "platform_audio_oracle.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace oracle {

namespace {

// Converts one frame (or, with null, what the resampler still holds) and
// appends it.
bool Append(SwrContext* swr, const AVFrame* frame, int out_channels, std::vector<int16_t>& out) {
    const int in = frame != nullptr ? frame->nb_samples : 0;
    const int room = swr_get_out_samples(swr, in);
    if (room <= 0) return true;
    const size_t old = out.size();
    // The room is an upper bound, so the vector grows to it and is cut back to what was made: in
    // stereo, room 1100 and made 1024 give 2200 new values, then 2048.
    out.resize(old + size_t(room) * size_t(out_channels));
    uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(out.data() + old)};
    const int made =
        swr_convert(swr, dst, room, frame != nullptr ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, in);
    if (made < 0) return false;
    out.resize(old + size_t(made) * size_t(out_channels));
    return true;
}

}  // namespace

Pcm DecodeAudio(const std::string& path, int stream_index, int rate, int channels) {
    Pcm pcm;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return pcm;
    AVCodecContext* dec = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool ok = avformat_find_stream_info(fmt, nullptr) >= 0;
    if (ok && stream_index < 0) stream_index = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    // Also catches the negative error code av_find_best_stream returns when there is no audio
    // stream.
    ok = ok && stream_index >= 0 && unsigned(stream_index) < fmt->nb_streams;
    if (ok) {
        const AVStream* st = fmt->streams[stream_index];
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        dec = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
        ok = dec != nullptr && avcodec_parameters_to_context(dec, st->codecpar) >= 0 &&
             avcodec_open2(dec, codec, nullptr) >= 0;
    }
    bool draining = false;
    while (ok) {
        int r = avcodec_receive_frame(dec, frame);
        if (r == 0) {
            // Set up from the first decoded frame, whose format, layout and rate then hold for the
            // whole stream.
            if (swr == nullptr) {
                AVChannelLayout in_layout{};
                // An unspecified layout carries only a channel count, so the default layout of
                // that count stands in.
                if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
                    av_channel_layout_default(&in_layout, frame->ch_layout.nb_channels);
                } else {
                    av_channel_layout_copy(&in_layout, &frame->ch_layout);
                }
                AVChannelLayout out_layout{};
                const int out_channels = channels > 0 ? channels : in_layout.nb_channels;
                if (channels > 0 || in_layout.nb_channels > 5 || in_layout.order != AV_CHANNEL_ORDER_NATIVE) {
                    av_channel_layout_default(&out_layout, out_channels);
                } else {
                    av_channel_layout_copy(&out_layout, &in_layout);
                }
                pcm.rate = rate > 0 ? rate : frame->sample_rate;
                pcm.channels = out_channels;
                ok = swr_alloc_set_opts2(&swr, &out_layout, AV_SAMPLE_FMT_S16, pcm.rate, &in_layout,
                                         AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr) >= 0 &&
                     swr_init(swr) >= 0;
                av_channel_layout_uninit(&in_layout);
                av_channel_layout_uninit(&out_layout);
            }
            ok = ok && Append(swr, frame, pcm.channels, pcm.samples);
            continue;
        }
        if (r == AVERROR_EOF) break;
        // After the flush no more input can come, so going on without a frame would loop forever.
        if (draining) break;
        if (av_read_frame(fmt, pkt) < 0) {
            draining = true;
            // A null packet makes the decoder hand out its delayed frames, then report
            // AVERROR_EOF.
            avcodec_send_packet(dec, nullptr);
            continue;
        }
        if (pkt->stream_index == stream_index) avcodec_send_packet(dec, pkt);
        av_packet_unref(pkt);
    }
    if (ok && swr != nullptr) ok = Append(swr, nullptr, pcm.channels, pcm.samples);
    // A failure midway drops the partial audio, though rate and channels may stay set.
    if (!ok) pcm.samples.clear();
    swr_free(&swr);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    return pcm;
}

}  // namespace oracle
