#include "decmgr/audio_decoder.h"

#include <algorithm>
#include <cstring>

#include "base/rounding.h"
#include "common/audio_end_frame.h"
#include "decmgr/stream_catalog.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace tavlo::platform {

namespace {
// Decoding restarts this far before a seek target, so that codecs which
// need history (overlapped transforms, bit reservoirs) deliver clean samples
// from the target on.
constexpr double kSeekPrerollSeconds = 0.1;
// Seeks beyond this many seconds go to the end; it keeps every time stamp
// computed from a seek target far inside 64 bits.
constexpr double kMaxSeekSeconds = 1e7;
}  // namespace

AudioSourceDecoder* AudioSourceDecoder::Open(const std::string& utf8_path, int stream_index, int threads, FormatPtr opened) {
    std::unique_ptr<AudioSourceDecoder> decoder(new AudioSourceDecoder());
    decoder->reader_ = StreamReader::Open(utf8_path, stream_index, threads, nullptr, std::move(opened));
    if (!decoder->reader_) return nullptr;
    decoder->decoded_.reset(av_frame_alloc());
    if (!decoder->decoded_) return nullptr;
    decoder->info_ = DescribeAudio(decoder->reader_->format(), decoder->reader_->stream());
    if (decoder->info_.SampleRate <= 0 || decoder->info_.Channels <= 0) return nullptr;
    decoder->frame_.FrameType = kFrameTypeAudio;
    // Sample 0 is the first sample the codec hands out, after its start
    // padding; its time stamp (not the container's start time, which may
    // count the padding or a codec delay) anchors every later position. The
    // frame is kept for the first read.
    if (decoder->reader_->Receive(decoder->decoded_.get()) == 0) {
        const int64_t pts = decoder->decoded_->best_effort_timestamp != AV_NOPTS_VALUE
                                ? decoder->decoded_->best_effort_timestamp
                                : decoder->decoded_->pts;
        if (pts != AV_NOPTS_VALUE) decoder->first_pts_ = pts;
        decoder->pending_ = true;
    } else {
        decoder->ended_ = true;
    }
    return decoder.release();
}

AudioSourceDecoder::~AudioSourceDecoder() {
    Close();
    av_channel_layout_uninit(&swr_layout_);
}

void AudioSourceDecoder::Close() {
    closed_ = true;
    reader_.reset();
    decoded_.reset();
    swr_.reset();
    pending_ = false;
}

int64_t AudioSourceDecoder::SampleOfPts(int64_t pts) const {
    const double t = static_cast<double>(pts - first_pts_) * reader_->time_base();
    return RoundHalfUp64(t * info_.SampleRate);
}

namespace {

// The layout this decoder delivers for `in`: itself for one or two channels,
// FFmpeg's default layout of the count for more (the processing object reads
// the samples in that layout). A layout without order is taken as the default.
void DeliveredLayout(const AVChannelLayout& in, AVChannelLayout* out) {
    const int n = in.nb_channels;
    if (n <= 2 && in.order == AV_CHANNEL_ORDER_NATIVE) {
        av_channel_layout_copy(out, &in);
    } else {
        av_channel_layout_default(out, n);
    }
}

}  // namespace

bool AudioSourceDecoder::Convert(const AVFrame& frame) {
    const int channels = frame.ch_layout.nb_channels;
    if (channels <= 0 || frame.nb_samples <= 0) return false;
    const size_t bytes = static_cast<size_t>(frame.nb_samples) * static_cast<size_t>(channels) * 2;
    if (pcm_.size() < bytes) pcm_.resize(bytes);
    AVChannelLayout delivered{};
    DeliveredLayout(frame.ch_layout, &delivered);
    const bool same_layout = av_channel_layout_compare(&delivered, &frame.ch_layout) == 0;
    if (frame.format == AV_SAMPLE_FMT_S16 && (same_layout || frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)) {
        av_channel_layout_uninit(&delivered);
        std::memcpy(pcm_.data(), frame.data[0], bytes);
        return true;
    }
    if (!swr_ || swr_format_ != frame.format || swr_rate_ != frame.sample_rate ||
        av_channel_layout_compare(&swr_layout_, &frame.ch_layout) != 0) {
        SwrContext* raw = nullptr;
        // Samples without an order are the default layout's already: no remix.
        AVChannelLayout in_layout{};
        av_channel_layout_copy(&in_layout, frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC ? &delivered : &frame.ch_layout);
        const int r = swr_alloc_set_opts2(&raw, &delivered, AV_SAMPLE_FMT_S16, frame.sample_rate, &in_layout,
                                          static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
        av_channel_layout_uninit(&in_layout);
        if (r < 0) {
            av_channel_layout_uninit(&delivered);
            return false;
        }
        swr_.reset(raw);
        // Another layout of the count (5.1 with side channels, hexagonal, ...)
        // is remixed to the default one; side channels go to the back ones
        // unchanged.
        av_channel_layout_uninit(&delivered);
        if (swr_init(swr_.get()) < 0) {
            swr_.reset();
            return false;
        }
        swr_format_ = frame.format;
        swr_rate_ = frame.sample_rate;
        av_channel_layout_uninit(&swr_layout_);
        av_channel_layout_copy(&swr_layout_, &frame.ch_layout);
    } else {
        av_channel_layout_uninit(&delivered);
    }
    uint8_t* out[1] = {pcm_.data()};
    const int made = swr_convert(swr_.get(), out, frame.nb_samples, const_cast<const uint8_t**>(frame.extended_data),
                                 frame.nb_samples);
    return made == frame.nb_samples;
}

MediaFrame* AudioSourceDecoder::EndFrame() { return FillAudioEndFrame(frame_, info_, pcm_, GetPosition()); }

MediaFrame* AudioSourceDecoder::ReadFrame() {
    for (;;) {
        if (closed_ || ended_) return EndFrame();
        if (!pending_) {
            if (reader_->Receive(decoded_.get()) != 0) {
                ended_ = true;
                return EndFrame();
            }
            skip_frames_ = 0;
        }
        pending_ = false;
        const int64_t available = decoded_->nb_samples - skip_frames_;
        if (available <= 0 || !Convert(*decoded_)) continue;
        const int channels = decoded_->ch_layout.nb_channels;
        const size_t offset = static_cast<size_t>(skip_frames_) * static_cast<size_t>(channels) * 2;
        MediaFrameAudio& a = frame_.Audio;
        a.SampleRate = decoded_->sample_rate;
        a.Channels = channels;
        a.BitsPerSample = 16;
        a.Data = pcm_.data() + offset;
        a.DataLength = static_cast<int32_t>(available * channels * 2);
        a.Capacity = static_cast<int32_t>(pcm_.size() - offset);
        frame_.TimeStamp = SecondsToTicks64(GetPosition());
        frame_.TimeStamp2 = frame_.TimeStamp;
        frame_.Duration = SecondsToTicks32(static_cast<double>(available) / decoded_->sample_rate);
        next_frame_ += available;
        return &frame_;
    }
}

double AudioSourceDecoder::GetPosition() {
    return static_cast<double>(next_frame_) / info_.SampleRate;
}

double AudioSourceDecoder::Seek(double time_s) {
    if (closed_) return -1.0;
    if (!(time_s > 0.0)) time_s = 0.0;
    time_s = std::min(time_s, kMaxSeekSeconds);
    const double tb = reader_->time_base();
    if (!(tb > 0.0)) return -1.0;
    const int64_t rate = info_.SampleRate;
    const int64_t target = RoundHalfUp64(time_s * static_cast<double>(rate));
    const int64_t start = first_pts_;
    const int64_t target_pts = start + RoundHalfUp64(static_cast<double>(target) / static_cast<double>(rate) / tb);
    int64_t back = RoundHalfUp64(kSeekPrerollSeconds / tb);
    pending_ = false;
    ended_ = false;
    int64_t first = 0;
    for (int attempt = 0;; ++attempt) {
        const int64_t seek_pts = target_pts - back;
        const bool from_start = seek_pts <= start || attempt >= 6;
        bool rewound = false;
        const bool moved = reader_->SeekBeforeOrRewind(seek_pts, from_start, &rewound);
        if (!moved) return -1.0;
        if (reader_->Receive(decoded_.get()) != 0) {
            if (rewound) return -1.0;  // nothing decodes at all
            back *= 4;
            continue;
        }
        const int64_t pts = decoded_->best_effort_timestamp != AV_NOPTS_VALUE ? decoded_->best_effort_timestamp
                                                                              : decoded_->pts;
        first = pts == AV_NOPTS_VALUE ? 0 : SampleOfPts(pts);
        if (!rewound && first > target) {
            back *= 4;
            continue;
        }
        break;
    }
    // Count forward exactly from the first frame's position.
    while (first + decoded_->nb_samples <= target) {
        first += decoded_->nb_samples;
        if (reader_->Receive(decoded_.get()) != 0) {
            ended_ = true;
            next_frame_ = first;
            return GetPosition();  // the end, before the target
        }
    }
    skip_frames_ = target > first ? target - first : 0;
    next_frame_ = first + skip_frames_;
    pending_ = true;
    return GetPosition();
}

}  // namespace tavlo::platform
