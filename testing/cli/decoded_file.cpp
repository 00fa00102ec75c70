/*
 * Opens a media file with FFmpeg, decodes its streams to the end and gathers picture times, pixels
 * and samples into one record; a second function compares two such records with test expectations.
 * Packets go to their own stream's decoder, and a shared drain step empties that decoder into the
 * record after each packet and once more at the end. Key packets are matched to picture positions
 * last, because packets arrive in decoding order, not showing order.
 */
#include "cli/decoded_file.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace tavlo::test {

namespace fs = std::filesystem;

Decoded Decode(const fs::path& file) {
    Decoded d;
    AVFormatContext* fmt = nullptr;
    // A file that does not open gives an empty record: no pictures, no samples, audio_continuous
    // still true.
    if (avformat_open_input(&fmt, file.c_str(), nullptr, nullptr) < 0) return d;
    avformat_find_stream_info(fmt, nullptr);
    std::vector<AVCodecContext*> dec(fmt->nb_streams, nullptr);
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVCodec* c = avcodec_find_decoder(fmt->streams[i]->codecpar->codec_id);
        dec[i] = avcodec_alloc_context3(c);
        avcodec_parameters_to_context(dec[i], fmt->streams[i]->codecpar);
        // drain sees only the codec context, so the unit of the frame times has to be stored there
        // for the conversion to samples.
        dec[i]->pkt_timebase = fmt->streams[i]->time_base;
        avcodec_open2(dec[i], c, nullptr);
        if (dec[i]->codec_type == AVMEDIA_TYPE_VIDEO) d.video_codec = c->name;
    }
    std::vector<int64_t> packet_pts;
    std::set<int64_t> key_pts;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int64_t next_sample = 0;
    auto drain = [&](AVCodecContext* c) {
        while (avcodec_receive_frame(c, frame) >= 0) {
            if (c->codec_type == AVMEDIA_TYPE_VIDEO) {
                d.picture_times.push_back(frame->best_effort_timestamp);
                double sum = 0;
                for (int y = 0; y < frame->height; ++y)
                    for (int x = 0; x < frame->width; ++x) sum += frame->data[0][y * frame->linesize[0] + x];
                d.luma.push_back(sum / (frame->width * frame->height));
                std::string planes;
                // Planes are read as 8-bit 4:2:0, chroma sides rounded up: a picture 5 wide has
                // chroma rows of 3. Rows are copied one by one because linesize may include
                // padding, which would make equal pictures differ.
                for (int p = 0; p < 3; ++p) {
                    const int w = p ? (frame->width + 1) / 2 : frame->width;
                    const int h = p ? (frame->height + 1) / 2 : frame->height;
                    for (int y = 0; y < h; ++y)
                        planes.append(reinterpret_cast<const char*>(frame->data[p] + y * frame->linesize[p]),
                                      static_cast<size_t>(w));
                }
                d.pictures.push_back(std::move(planes));
            } else {
                const int64_t at = frame->best_effort_timestamp;
                // In samples; Matroska keeps milliseconds, so within one of those.
                const AVRational in_samples{1, c->sample_rate};
                const int64_t start = av_rescale_q(at, c->pkt_timebase, in_samples);
                // One unit of the stream's clock in samples, at least 1: a millisecond clock at
                // 48000 Hz allows a drift of 48, a microsecond clock would round to 0 and allows
                // 1.
                const int64_t tick = std::max<int64_t>(1, av_rescale_q(1, c->pkt_timebase, in_samples));
                if (!d.audio_times.empty() && std::abs(start - next_sample) > tick) d.audio_continuous = false;
                next_sample = start + frame->nb_samples;
                d.audio_times.push_back(at);
                const auto* s0 = reinterpret_cast<const float*>(frame->extended_data[0]);
                d.audio.insert(d.audio.end(), s0, s0 + frame->nb_samples);
                d.audio_samples += frame->nb_samples;
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        AVCodecContext* c = dec[static_cast<size_t>(pkt->stream_index)];
        if (c->codec_type == AVMEDIA_TYPE_VIDEO) {
            packet_pts.push_back(pkt->pts);
            if (pkt->flags & AV_PKT_FLAG_KEY) key_pts.insert(pkt->pts);
        }
        avcodec_send_packet(c, pkt);
        drain(c);
        av_packet_unref(pkt);
    }
    for (AVCodecContext* c : dec) {
        // A null packet tells the decoder that the stream has ended, so it gives up the frames it
        // still holds back.
        avcodec_send_packet(c, nullptr);
        drain(c);
    }
    // Sorting by time turns decoding order into showing order: times arriving as 0, 3, 1, 2 with
    // key packets at 0 and 3 give key frames {0, 3}.
    std::sort(packet_pts.begin(), packet_pts.end());
    for (size_t i = 0; i < packet_pts.size(); ++i)
        if (key_pts.count(packet_pts[i])) d.key_frames.insert(static_cast<int64_t>(i));
    av_frame_free(&frame);
    av_packet_free(&pkt);
    for (AVCodecContext* c : dec) avcodec_free_context(&c);
    avformat_close_input(&fmt);
    return d;
}

void ExpectJoinedLikeSingle(const Decoded& joined, const Decoded& single, const std::vector<int64_t>& joins) {
    EXPECT_EQ(joined.video_codec, single.video_codec);
    EXPECT_EQ(joined.picture_times, single.picture_times);
    // Must be the fatal form: it returns on a mismatch, before the loop below indexes both lists
    // by one length.
    ASSERT_EQ(joined.luma.size(), single.luma.size());
    for (size_t i = 0; i < joined.luma.size(); ++i) EXPECT_NEAR(joined.luma[i], single.luma[i], 3.0) << "picture " << i;
    for (int64_t at : joins) EXPECT_EQ(joined.key_frames.count(at), 1u) << "no key frame at the join before " << at;
    EXPECT_EQ(joined.audio_samples, single.audio_samples);
    EXPECT_TRUE(joined.audio_continuous);
    EXPECT_EQ(joined.audio_times, single.audio_times);
    // One encoder over the whole, fed the single render's samples: the same samples.
    EXPECT_TRUE(joined.audio == single.audio);
}

}  // namespace tavlo::test
