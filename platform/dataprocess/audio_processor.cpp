#include "dataprocess/audio_processor.h"

#include <algorithm>
#include <cstring>

#include "common/audio_end_frame.h"
#include "media/rounding.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace tavlo::platform {

namespace {

AVSampleFormat FormatForBits(int32_t bits) {
    switch (bits) {
        case 8: return AV_SAMPLE_FMT_U8;
        case 16: return AV_SAMPLE_FMT_S16;
        case 32: return AV_SAMPLE_FMT_S32;
        default: return AV_SAMPLE_FMT_NONE;
    }
}

}  // namespace

AudioProcessor::AudioProcessor(AudioDecoder* source, int32_t out_rate, int32_t out_channels) : source_(source) {
    const AudioInfo* in = source_->GetInfo();
    if (in != nullptr) info_ = *in;
    if (out_rate > 0 && out_rate <= kMaxAudioRate) info_.SampleRate = out_rate;
    if (out_channels > 0) info_.Channels = std::min(out_channels, kMaxProcessedChannels);
    info_.BitsPerSample = 16;
    const int64_t bytes_per_second = int64_t{info_.SampleRate} * info_.Channels * 2;
    info_.BytesPerSecond = static_cast<int32_t>(std::clamp<int64_t>(bytes_per_second, 0, INT32_MAX));
    std::memset(info_.Reserved, 0, sizeof(info_.Reserved));
    frame_.FrameType = kFrameTypeAudio;
}

void AudioProcessor::Close() {
    closed_ = true;
    swr_.reset();
}

bool AudioProcessor::Configure(int32_t rate, int32_t channels, int32_t bits) {
    if (swr_ && rate == in_rate_ && channels == in_channels_ && bits == in_bits_) return true;
    swr_.reset();
    const AVSampleFormat format = FormatForBits(bits);
    if (format == AV_SAMPLE_FMT_NONE || rate <= 0 || rate > kMaxAudioRate || channels <= 0 || channels > 64) {
        return false;
    }
    AVChannelLayout in_layout{};
    AVChannelLayout out_layout{};
    av_channel_layout_default(&in_layout, channels);
    av_channel_layout_default(&out_layout, info_.Channels);
    SwrContext* raw = nullptr;
    const int r = swr_alloc_set_opts2(&raw, &out_layout, AV_SAMPLE_FMT_S16, info_.SampleRate, &in_layout, format,
                                      rate, 0, nullptr);
    av_channel_layout_uninit(&in_layout);
    av_channel_layout_uninit(&out_layout);
    if (r < 0) return false;
    swr_.reset(raw);
    if (swr_init(swr_.get()) < 0) {
        swr_.reset();
        return false;
    }
    in_rate_ = rate;
    in_channels_ = channels;
    in_bits_ = bits;
    return true;
}

MediaFrame* AudioProcessor::EndFrame() { return FillAudioEndFrame(frame_, info_, pcm_, GetPosition()); }

MediaFrame* AudioProcessor::ReadFrame() {
    if (closed_ || !usable()) return EndFrame();
    const int out_channels = info_.Channels;
    for (;;) {
        if (ended_) return EndFrame();
        const MediaFrame* in = source_->ReadFrame();
        const bool source_done = in == nullptr || in->Audio.DataLength <= 0 || in->Audio.Data == nullptr;
        int made = 0;
        const int32_t bits = source_done ? 0 : in->Audio.BitsPerSample;
        if (!source_done && in->Audio.SampleRate == info_.SampleRate && in->Audio.Channels == out_channels &&
            bits == 16 && !swr_) {
            // Already what we deliver: hand the source's bytes on unchanged.
            frame_.Audio = in->Audio;
            made = frame_.Audio.DataLength / (2 * out_channels);
            frame_.Audio.DataLength = made * 2 * out_channels;  // whole sample frames only
        } else {
            int in_frames = 0;
            const uint8_t* in_data[1] = {nullptr};
            if (!source_done) {
                const int32_t channels = in->Audio.Channels;
                if (!Configure(in->Audio.SampleRate, channels, bits)) continue;  // a frame we cannot read
                in_frames = in->Audio.DataLength / (channels * (bits / 8));
                in_data[0] = in->Audio.Data;
            } else if (!swr_) {
                ended_ = true;
                return EndFrame();
            }
            const int capacity = swr_get_out_samples(swr_.get(), in_frames);
            if (capacity <= 0) {
                if (source_done) ended_ = true;
                continue;
            }
            const size_t bytes = static_cast<size_t>(capacity) * static_cast<size_t>(out_channels) * 2;
            if (pcm_.size() < bytes) pcm_.resize(bytes);
            uint8_t* out[1] = {pcm_.data()};
            // A null input drains what the resampler still holds.
            made = swr_convert(swr_.get(), out, capacity, source_done ? nullptr : in_data, in_frames);
            if (made <= 0) {
                if (source_done) ended_ = true;
                continue;
            }
            MediaFrameAudio& a = frame_.Audio;
            a.Data = pcm_.data();
            a.DataLength = made * out_channels * 2;
            a.Capacity = static_cast<int32_t>(pcm_.size());
            if (source_done) ended_ = true;
        }
        if (made <= 0) continue;
        MediaFrameAudio& a = frame_.Audio;
        a.SampleRate = info_.SampleRate;
        a.Channels = out_channels;
        a.BitsPerSample = 16;
        std::memset(a.Reserved, 0, sizeof(a.Reserved));
        frame_.TimeStamp = SecondsToTicks64(GetPosition());
        frame_.TimeStamp2 = frame_.TimeStamp;
        frame_.Duration = SecondsToTicks32(static_cast<double>(made) / info_.SampleRate);
        delivered_frames_ += made;
        return &frame_;
    }
}

double AudioProcessor::GetPosition() {
    if (!usable()) return 0.0;
    return base_time_s_ + static_cast<double>(delivered_frames_) / info_.SampleRate;
}

double AudioProcessor::Seek(double time_s) {
    if (closed_) return -1.0;
    const double reached = source_->Seek(time_s);
    if (reached > -0.0001) {
        // Samples still inside the resampler belong to the old position.
        swr_.reset();
        base_time_s_ = reached;
        delivered_frames_ = 0;
        ended_ = false;
    }
    return reached;
}

}  // namespace tavlo::platform
