#include "dataprocess/audio_processor.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <numeric>
#include <utility>

#include "base/rounding.h"
#include "common/audio_end_frame.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace tavlo::platform {

namespace {

AVSampleFormat FormatForBits(int32_t bits) {
    switch (bits) {
        case 8:
            return AV_SAMPLE_FMT_U8;
        case 16:
            return AV_SAMPLE_FMT_S16;
        case 32:
            return AV_SAMPLE_FMT_S32;
        default:
            return AV_SAMPLE_FMT_NONE;
    }
}

// Building a resampler's filter bank (a long Kaiser window for each phase)
// is most of opening a clip that needs one. FFmpeg keeps the bank when a
// resampler is initialised again with the same rates and filter, and resets
// everything else, its history and phase included; so a released resampler,
// initialised again, converts exactly as a new one. A few are kept for the
// next processor, or the next seek, that needs the same conversion.
struct ResamplerKey {
    int32_t in_rate, in_channels, in_bits, out_rate, out_channels;
    int32_t in_mask;  // the source's layout (see InputLayout)
    bool operator==(const ResamplerKey& o) const {
        return in_rate == o.in_rate && in_channels == o.in_channels && in_bits == o.in_bits && out_rate == o.out_rate &&
               out_channels == o.out_channels && in_mask == o.in_mask;
    }
};

class ResamplerPool {
  public:
    SwrPtr Take(const ResamplerKey& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (!(it->first == key)) continue;
            SwrPtr swr = std::move(it->second);
            kept_.erase(it);
            return swr;
        }
        return nullptr;
    }
    void Give(const ResamplerKey& key, SwrPtr swr) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (kept_.size() >= kMaxKept) kept_.erase(kept_.begin());  // the oldest
        kept_.emplace_back(key, std::move(swr));
    }

  private:
    // Enough for the clips around a cut in a few timelines at once; each
    // holds a filter bank of some tens of kilobytes.
    static constexpr size_t kMaxKept = 8;
    std::mutex mutex_;
    std::vector<std::pair<ResamplerKey, SwrPtr>> kept_;
};

ResamplerPool& Resamplers() {
    static ResamplerPool* pool = new ResamplerPool();  // never destroyed: processors may outlive statics
    return *pool;
}

std::atomic<int32_t> g_preferred_rate{0};
std::atomic<int32_t> g_preferred_channels{0};

// Input frames a resampler restarts before a seek's target, beyond its
// filter's reach.
constexpr int64_t kResampleHistoryFrames = 256;

// The layout of a source's samples: the WAVE mask its ReservedQuery
// answers (the decoder manager's audio decoder keeps three to five
// channels in their own layout) when it names as many channels, else
// FFmpeg's default layout of the count.
void InputLayout(int32_t mask, int32_t channels, AVChannelLayout* layout) {
    if (mask <= 0 || av_channel_layout_from_mask(layout, static_cast<uint64_t>(mask)) < 0 ||
        layout->nb_channels != channels) {
        av_channel_layout_uninit(layout);
        av_channel_layout_default(layout, channels);
    }
}

}  // namespace

const int* DeliveryOrder(int channels) {
    static const int k6[] = {0, 1, 4, 5, 2, 3};
    static const int k7[] = {0, 1, 5, 6, 2, 3, 4};
    static const int k8[] = {0, 1, 4, 5, 2, 3, 6, 7};
    switch (channels) {
        case 6:
            return k6;
        case 7:
            return k7;
        case 8:
            return k8;
        default:
            return nullptr;
    }
}

void SetPreferredAudioFormat(int32_t rate, int32_t channels) {
    g_preferred_rate = rate > 0 && rate <= kMaxAudioRate ? rate : 0;
    g_preferred_channels = channels > 0 && channels <= kMaxProcessedChannels ? channels : 0;
}

AudioProcessor::AudioProcessor(AudioDecoder* source, int32_t out_rate, int32_t out_channels) : source_(source) {
    const AudioInfo* in = source_->GetInfo();
    if (in != nullptr) info_ = *in;
    if (out_rate == 0) out_rate = g_preferred_rate;
    // Only a multichannel source takes the preferred channels (FFmpeg's
    // downmix); mono and stereo keep theirs, which the timeline's own rules
    // turn into each other at full level.
    if (out_channels == 0 && info_.Channels > 2) out_channels = g_preferred_channels;
    if (out_rate > 0 && out_rate <= kMaxAudioRate) info_.SampleRate = out_rate;
    if (out_channels > 0) info_.Channels = std::min(out_channels, kMaxProcessedChannels);
    info_.BitsPerSample = 16;
    const int64_t bytes_per_second = int64_t{info_.SampleRate} * info_.Channels * 2;
    info_.BytesPerSecond = static_cast<int32_t>(std::clamp<int64_t>(bytes_per_second, 0, INT32_MAX));
    std::memset(info_.Reserved, 0, sizeof(info_.Reserved));
    frame_.FrameType = kFrameTypeAudio;
}

int32_t AudioProcessor::ReservedQuery() {
    const AudioInfo* in = source_->GetInfo();
    return in != nullptr && in->Channels == info_.Channels ? source_->ReservedQuery() : 0;
}

void AudioProcessor::Close() {
    closed_ = true;
    ReleaseResampler();
}

void AudioProcessor::ReleaseResampler() {
    if (!swr_) return;
    Resamplers().Give({in_rate_, in_channels_, in_bits_, info_.SampleRate, info_.Channels, in_mask_}, std::move(swr_));
    swr_.reset();
}

bool AudioProcessor::Configure(int32_t rate, int32_t channels, int32_t bits) {
    const int32_t mask = source_->ReservedQuery();
    if (swr_ && rate == in_rate_ && channels == in_channels_ && bits == in_bits_ && mask == in_mask_) return true;
    ReleaseResampler();
    const AVSampleFormat format = FormatForBits(bits);
    if (format == AV_SAMPLE_FMT_NONE || rate <= 0 || rate > kMaxAudioRate || channels <= 0 || channels > 64) {
        return false;
    }
    if (SwrPtr kept = Resamplers().Take({rate, channels, bits, info_.SampleRate, info_.Channels, mask})) {
        if (swr_init(kept.get()) >= 0) {
            swr_ = std::move(kept);
            in_rate_ = rate;
            in_channels_ = channels;
            in_bits_ = bits;
            in_mask_ = mask;
            return true;
        }
    }
    AVChannelLayout in_layout{};
    AVChannelLayout out_layout{};
    InputLayout(mask, channels, &in_layout);
    // At the source's own count its layout stays: only the rate or the
    // sample format changes.
    if (info_.Channels == channels) {
        av_channel_layout_copy(&out_layout, &in_layout);
    } else {
        av_channel_layout_default(&out_layout, info_.Channels);
    }
    SwrContext* raw = nullptr;
    const int r = swr_alloc_set_opts2(&raw, &out_layout, AV_SAMPLE_FMT_S16, info_.SampleRate, &in_layout, format, rate,
                                      0, nullptr);
    av_channel_layout_uninit(&in_layout);
    av_channel_layout_uninit(&out_layout);
    if (r < 0) return false;
    swr_.reset(raw);
    if (rate != info_.SampleRate) {
        // Band-limited well past 16 bits: a long Kaiser window in float, so
        // that nothing above the new Nyquist rate folds back audibly.
        av_opt_set_int(raw, "filter_size", 64, 0);
        av_opt_set_double(raw, "kaiser_beta", 12.0, 0);
        av_opt_set_double(raw, "cutoff", 0.95, 0);
        av_opt_set_sample_fmt(raw, "internal_sample_fmt", AV_SAMPLE_FMT_FLTP, 0);
    }
    if (swr_init(swr_.get()) < 0) {
        swr_.reset();
        return false;
    }
    in_rate_ = rate;
    in_channels_ = channels;
    in_bits_ = bits;
    in_mask_ = mask;
    return true;
}

void AudioProcessor::Reorder(MediaFrameAudio& a, int frames) {
    const int channels = info_.Channels;
    const int* order = DeliveryOrder(channels);
    if (order == nullptr || frames <= 0) return;
    const size_t bytes = static_cast<size_t>(frames) * static_cast<size_t>(channels) * 2;
    if (a.Data != pcm_.data()) {
        // The samples may already lie further on in pcm_ (a converted block):
        // then it is large enough, must not move, and the copy overlaps.
        const auto at = reinterpret_cast<std::uintptr_t>(a.Data);
        const auto begin = reinterpret_cast<std::uintptr_t>(pcm_.data());
        const bool inside = at >= begin && at < begin + pcm_.size();
        if (!inside && pcm_.size() < bytes) pcm_.resize(bytes);
        std::memmove(pcm_.data(), a.Data, bytes);
        a.Data = pcm_.data();
        a.Capacity = static_cast<int32_t>(pcm_.size());
    }
    auto* samples = reinterpret_cast<int16_t*>(a.Data);
    int16_t in[kMaxProcessedChannels];
    for (int f = 0; f < frames; ++f) {
        int16_t* frame = samples + static_cast<size_t>(f) * channels;
        std::memcpy(in, frame, static_cast<size_t>(channels) * 2);
        for (int c = 0; c < channels; ++c) frame[c] = in[order[c]];
    }
}

MediaFrame* AudioProcessor::EndFrame() { return FillAudioEndFrame(frame_, info_, pcm_, GetPosition()); }

MediaFrame* AudioProcessor::ReadFrame() {
    if (closed_ || !IsUsable()) return EndFrame();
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
        if (drop_frames_ > 0) {
            const int dropped = static_cast<int>(std::min<int64_t>(drop_frames_, made));
            drop_frames_ -= dropped;
            made -= dropped;
            if (made <= 0) continue;
            a.Data += static_cast<size_t>(dropped) * static_cast<size_t>(out_channels) * 2;
            a.DataLength = made * out_channels * 2;
        }
        Reorder(a, made);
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
    if (!IsUsable()) return 0.0;
    return base_time_s_ + static_cast<double>(delivered_frames_) / info_.SampleRate;
}

double AudioProcessor::Seek(double time_s) {
    if (closed_) return -1.0;
    const AudioInfo* in = source_->GetInfo();
    const int64_t in_rate = in != nullptr ? in->SampleRate : 0;
    const int64_t out_rate = info_.SampleRate;
    if (in_rate <= 0 || out_rate <= 0 || in_rate == out_rate || !(time_s > 0.0)) {
        const double reached = source_->Seek(time_s);
        if (reached > -0.0001) {
            // Samples still inside the resampler belong to the old position.
            ReleaseResampler();
            base_time_s_ = reached;
            delivered_frames_ = 0;
            drop_frames_ = 0;
            ended_ = false;
        }
        return reached;
    }
    // The resampler's phase repeats every in_period input and out_period
    // output frames; restarting on such a boundary, early enough for its
    // filter to have filled, gives the very samples that playing gives.
    const int64_t g = std::gcd(in_rate, out_rate);
    const int64_t in_period = in_rate / g;
    const int64_t out_period = out_rate / g;
    const int64_t target = RoundHalfUp64(std::min(time_s, 1e7) * static_cast<double>(out_rate));
    const int64_t history = kResampleHistoryFrames * std::max<int64_t>(1, in_rate / out_rate);
    const int64_t periods = std::max<int64_t>(0, (target / out_period * in_period - history) / in_period);
    const int64_t restart_in = periods * in_period;
    const int64_t restart_out = periods * out_period;
    const double reached = source_->Seek(static_cast<double>(restart_in) / static_cast<double>(in_rate));
    if (!(reached > -0.0001)) return reached;
    ReleaseResampler();
    delivered_frames_ = 0;
    ended_ = false;
    const int64_t reached_in = RoundHalfUp64(reached * static_cast<double>(in_rate));
    if (reached_in != restart_in) {
        // The source ended before the restart point: nothing more to give.
        base_time_s_ = reached;
        drop_frames_ = 0;
        return reached;
    }
    drop_frames_ = target - restart_out;
    base_time_s_ = static_cast<double>(target) / static_cast<double>(out_rate);
    return base_time_s_;
}

}  // namespace tavlo::platform
