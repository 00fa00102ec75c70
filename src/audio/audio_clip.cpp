#include "audio/audio_clip.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <limits>
#include <new>

#include "base/rounding.h"
#include "base/vector_clones.h"
#include "media/imports.h"
#include "media/media_info.h"
#include "placement/clip_timing.h"

namespace tavlo {

namespace {

constexpr int32_t kInitialScratchSamples = 131072;
constexpr int64_t kFeedBlockSamples = int64_t{1} << 20;        // per push, at most, on either side of a remix
constexpr double kMaxOutputsPerSourceFrame = double(1 << 22);  // samples, all channels
constexpr double kSeekFailure_s = -0.0001;                     // a source seek at or below this failed
constexpr double kEpsilon_s = 0.000001;                        // a seek this close to the end lands on it

}  // namespace

int32_t BytesPerSecondOf(int32_t rate, int32_t channels, int32_t bits) {
    const int64_t bytes = SaturatingMul(SaturatingMul(rate, channels), bits) / 8;
    return static_cast<int32_t>(
        std::clamp<int64_t>(bytes, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

AudioClip::AudioClip(const AudioSourceParams& params, const wchar_t* path, const AudioOutputFormat& format)
    : Params_(params), OutFormat_(format) {
    if (path != nullptr) {
        const size_t length = std::wcslen(path);
        Path_.reset(new (std::nothrow) wchar_t[length + 1]);
        if (Path_) std::wmemcpy(Path_.get(), path, length + 1);
    }
    GetAudioInfo();
}

AudioClip::~AudioClip() { ReleaseDecoder(); }

const wchar_t* AudioClip::SeamPath() const { return Path_ ? Path_.get() : L""; }

void AudioClip::GetAudioInfo() {
    OutputLen_ = 0.0;
    OriginalLen_ = 0.0;
    RateRatio_ = 1.0;
    OriginalTotal_ = OutputTotal_ = OriginalPos_ = OutputPos_ = 0;
    Converter_.reset();
    Opened_ = false;
    MoreData_ = true;
    Info_ = AudioInfo{};
    SourceInfo_ = AudioInfo{};

    MediaInfo* info = DecMgrGetMediaInfo(SeamPath(), Params_.DecMod);
    if (FirstStream(info, StreamKind::kAudio) != nullptr) {
        const StreamInfo* stream = SelectStream(info, StreamKind::kAudio, Params_.ProgramID, Params_.Track);
        if (stream != nullptr) SourceInfo_ = stream->Audio;
    } else {
        LogPrintf(L"AudioClip::GetAudioInfo faild with DecMod[%d].", Params_.DecMod);
    }
    DecMgrReleaseMediaInfo(info);

    LogPrintf(L"AudioClip::Source Audio Info: %dHz %dchannels, %dBps %dbit %esecond, CapsFlag[%d].",
              SourceInfo_.SampleRate, SourceInfo_.Channels, SourceInfo_.BytesPerSecond, SourceInfo_.BitsPerSample,
              SourceInfo_.Duration, SourceInfo_.CapsFlag);
    if (!IsTimedAudioSource(SourceInfo_, TimesOf(Params_))) return;

    // A span that is empty, reversed or endless on either side has nothing to
    // play; leaving Info zero makes the timeline refuse the clip.
    if (!CalcTiming()) return;

    Info_.SampleRate = OutFormat_.SampleRate;
    Info_.Channels = OutFormat_.Channels;
    Info_.BitsPerSample = OutFormat_.BitsPerSample;
    Info_.BytesPerSecond = BytesPerSecondOf(Info_.SampleRate, Info_.Channels, Info_.BitsPerSample);
    Info_.Duration = OutputLen_;
    Info_.CapsFlag = SourceInfo_.CapsFlag;
}

bool AudioClip::CalcTiming() {
    const AudioTiming t = ComputeAudioTiming(TimesOf(Params_), SourceInfo_, OutFormat_.SampleRate, OutFormat_.Channels);
    OutputLen_ = t.output_len_s;
    OriginalLen_ = t.original_len_s;

    LogPrintf(L"AudioClip::OutputLen[%0.1f], OriginalLen[%0.1f].\r\n", OutputLen_, OriginalLen_);

    Params_.dStart = t.times.start_s;
    Params_.dEnd = t.times.end_s;
    Params_.dTrimFrom = t.times.trim_from_s;
    Params_.dTrimTo = t.times.trim_to_s;
    OriginalTotal_ = t.original_total;
    OutputTotal_ = t.output_total;
    return t.plays;
}

bool AudioClip::FailOpen() {
    LogPrintf(L"AudioClip::Create audio decoder faild. file name[%s]", SeamPath());
    ReleaseDecoder();
    open_failed_ = true;
    return false;
}

bool AudioClip::Create() {
    Opened_ = true;
    if (open_failed_) return false;
    if (Processor_ == nullptr) {
        // A span without source samples (or a reversed one) opens nothing.
        if (OriginalTotal_ > 0 && Path_) {
            DecoderHandle_ = DecMgrOpenAudio(Path_.get(), &Params_.Type, 0, Params_.DecMod);
            if (DecoderHandle_ != nullptr) Processor_ = DataProcCreateAudio(DecoderHandle_, 0, 0, 0, 1);
        }
        if (Processor_ == nullptr) return FailOpen();
    }

    const AudioInfo* delivered = Processor_->GetInfo();
    const int32_t src_channels = delivered != nullptr ? delivered->Channels : 0;
    const int32_t src_rate = delivered != nullptr ? delivered->SampleRate : 0;
    const int32_t out_channels = OutFormat_.Channels;
    const int32_t out_rate = OutFormat_.SampleRate;
    if (src_channels <= 0 || src_rate <= 0 || out_channels <= 0 || out_rate <= 0) return FailOpen();

    // The stretch goes into the converter as a rate ratio.
    const AudioRates rates = ComputeAudioRates(OutputLen_, OriginalLen_, src_rate, out_rate);
    stretch_factor_ = rates.stretch_factor;
    if (!rates.usable) return FailOpen();
    // Every real source (8 kHz and up, slowed by the most a stretch can slow,
    // 4096 times, into 192 kHz and eight channels) makes far fewer samples of
    // one source frame; a file claiming a rate of a few hertz would have the
    // converter hold gigabytes of them at once.
    const double outputs_per_source_frame =
        static_cast<double>(rates.out_rate) / static_cast<double>(rates.in_rate) * out_channels;
    if (!(outputs_per_source_frame <= kMaxOutputsPerSourceFrame)) return FailOpen();
    const int64_t in_rate = rates.in_rate;
    const int64_t scaled_out_rate = rates.out_rate;

    RateRatio_ = 1.0;
    Converter_.reset();
    if (NeedsConverter(rates, src_channels, out_channels)) {
        Converter_.reset(new (std::nothrow) PcmConverter(src_channels, out_channels, in_rate, scaled_out_rate));
        if (!Converter_ || Converter_->Capacity() <= 0) return FailOpen();
        RateRatio_ = static_cast<double>(in_rate) / static_cast<double>(scaled_out_rate);
    }
    delivered_channels_ = src_channels;
    delivered_rate_hz_ = src_rate;
    // Made on open, not with the clip: a clip waiting for its turn, or done,
    // holds no buffers, so a timeline's memory follows the clips playing.
    if (!Scratch_) {
        Scratch_.reset(new (std::nothrow) int16_t[kInitialScratchSamples]);
        ScratchCap_ = Scratch_ ? kInitialScratchSamples : 0;
    }

    // Frame 0 of the span: where the seek to the trim lands.
    span_start_frame_ = 0;
    if (!IsZeroTime(Params_.dTrimFrom)) {
        Processor_->Seek(Params_.dTrimFrom);  // result ignored
        span_start_frame_ = RoundHalfUp64(Params_.dTrimFrom * static_cast<double>(src_rate));
    }
    OriginalPos_ = 0;
    OutputPos_ = 0;
    RestartStream();
    return true;
}

void AudioClip::RestartStream() {
    Ring_.Clear();
    if (Converter_) Converter_->Reset();
    MoreData_ = true;
}

int32_t AudioClip::FillBuf(uint8_t* dest, int32_t size_bytes) {
    // While the ring is empty, frames that fit go straight to dest: the bytes
    // and their order are those that passing them through the ring would give.
    int32_t direct_bytes = 0;
    while (Ring_.GetSize() == 0 && direct_bytes < size_bytes) {
        MediaFrame* frame = Processor_->ReadFrame();
        if (frame == nullptr || frame->Audio.DataLength <= 0 || frame->Audio.Data == nullptr) return direct_bytes;
        const int32_t length_bytes = frame->Audio.DataLength;
        const int32_t fits_bytes = std::min(length_bytes, size_bytes - direct_bytes);
        std::memcpy(dest + direct_bytes, frame->Audio.Data, static_cast<size_t>(fits_bytes));
        direct_bytes += fits_bytes;
        if (fits_bytes < length_bytes && Ring_.Write(frame->Audio.Data + fits_bytes, length_bytes - fits_bytes) <= 0) {
            return direct_bytes;
        }
    }
    while (Ring_.GetSize() < size_bytes - direct_bytes) {
        MediaFrame* frame = Processor_->ReadFrame();
        if (frame == nullptr || frame->Audio.DataLength <= 0 || frame->Audio.Data == nullptr) break;
        if (Ring_.Write(frame->Audio.Data, frame->Audio.DataLength) <= 0) break;
    }
    return direct_bytes + Ring_.Read(dest + direct_bytes, size_bytes - direct_bytes);
}

bool AudioClip::ResetBuf(int64_t samples) {
    Scratch_.reset();
    ScratchCap_ = 0;
    const int64_t capacity_samples = SaturatingMul(samples, 2);
    if (capacity_samples <= std::numeric_limits<int32_t>::max() / 2) {
        Scratch_.reset(new (std::nothrow) int16_t[static_cast<size_t>(capacity_samples)]);
    }
    if (!Scratch_) {
        LogPrintf(L"AudioClip::ResetBuf[%d] with ERROR : Out of memory!",
                  static_cast<int32_t>(std::min<int64_t>(capacity_samples, std::numeric_limits<int32_t>::max())));
        return false;
    }
    ScratchCap_ = static_cast<int32_t>(capacity_samples);
    return true;
}

int64_t AudioClip::FeedConverter(int64_t samples, int32_t bytes_per_sample) {
    // A source whose rate dwarfs the output's needs thousands of samples for
    // each one out; fed in blocks, memory stays bounded whatever the ratio.
    const int64_t frame_samples = std::max({delivered_channels_, OutFormat_.Channels, 1});
    const int64_t block_samples =
        std::max<int64_t>(kFeedBlockSamples / frame_samples, 1) * std::max(delivered_channels_, 1);
    int64_t fed_samples = 0;
    while (fed_samples < samples) {
        const int64_t piece_samples = std::min(samples - fed_samples, block_samples);
        const int64_t got_samples = FeedBlock(piece_samples, bytes_per_sample);
        if (got_samples < 0) return fed_samples > 0 ? fed_samples : -1;
        fed_samples += got_samples;
        if (got_samples < piece_samples) break;  // the source is dry
    }
    return fed_samples;
}

int64_t AudioClip::FeedBlock(int64_t samples, int32_t bytes_per_sample) {
    if (samples <= 0) return 0;
    const int64_t size_bytes = SaturatingMul(samples, bytes_per_sample);
    const int64_t scratch_need_samples = (size_bytes + 1) / 2;  // Scratch counts 16-bit samples
    if (scratch_need_samples > ScratchCap_ && !ResetBuf(scratch_need_samples)) return -1;

    int16_t* scratch = Scratch_.get();
    const int64_t fetched_samples =
        FillBuf(reinterpret_cast<uint8_t*>(scratch), static_cast<int32_t>(size_bytes)) / bytes_per_sample;
    if (fetched_samples < samples) MoreData_ = false;
    if (fetched_samples > 0) Converter_->Push(scratch, static_cast<int32_t>(fetched_samples));
    OriginalPos_ += fetched_samples;
    return fetched_samples;
}

TAVLO_VECTOR_CLONES void AudioClip::ApplyVolume(int32_t volume, int16_t* samples, int64_t count_samples) {
    if (volume == 100) return;
    if (volume >= -65535 && volume <= 65535) {
        // The product fits 32 bits here, so the same truncating division and
        // clamp run in 32-bit lanes, in fixed-length chunks that vectorise.
        const auto scale = [volume](int16_t v) {
            return static_cast<int16_t>(std::clamp(int32_t{v} * volume / 100, -32767, 32767));
        };
        constexpr int64_t kChunk = 16;
        int64_t i = 0;
        for (; i + kChunk <= count_samples; i += kChunk) {
            for (int64_t u = 0; u < kChunk; ++u) samples[i + u] = scale(samples[i + u]);
        }
        for (; i < count_samples; ++i) samples[i] = scale(samples[i]);
        return;
    }
    for (int64_t i = 0; i < count_samples; ++i) {
        const int64_t scaled = int64_t{samples[i]} * volume / 100;
        samples[i] = static_cast<int16_t>(std::clamp<int64_t>(scaled, -32767, 32767));
    }
}

int32_t AudioClip::ReadPcm(void* dest, int32_t byte_count) {
    if (byte_count <= 0 || dest == nullptr || closed_) return 0;
    if (!Opened_ && !Create()) return 0;
    if (Processor_ == nullptr) return 0;
    // Samples are 16-bit words whatever the format says; a narrower sample
    // would have them overrun the destination.
    const int32_t bytes_per_sample = Info_.BitsPerSample / 8;
    if (bytes_per_sample < 2) return 0;

    const int64_t want_samples = std::min<int64_t>(byte_count / bytes_per_sample, OutputTotal_ - OutputPos_);
    if (want_samples <= 0) return 0;
    auto* out = static_cast<int16_t*>(dest);
    const int32_t out_channels = OutFormat_.Channels;

    int64_t got_samples = 0;  // output side
    if (Converter_) {
        // Every output frame this read reaches, and the source frames they
        // need, by the converter's own rule: the read grid changes nothing.
        const int64_t frame_end = (OutputPos_ + want_samples + out_channels - 1) / out_channels;
        const int64_t need_samples = SaturatingMul(Converter_->InputFramesFor(frame_end), delivered_channels_);
        const int64_t fetch_samples =
            std::max<int64_t>(need_samples - SaturatingMul(Converter_->InputFrames(), delivered_channels_), 0);
        if (MoreData_) {
            if (FeedConverter(fetch_samples, bytes_per_sample) < 0) return 0;
            if (!MoreData_) Converter_->Finish();
        } else {
            OriginalPos_ = std::max(OriginalPos_, need_samples);
        }
        got_samples = Converter_->Pull(out, static_cast<int32_t>(want_samples));
    } else {
        const int64_t frame_reached = (OutputPos_ + want_samples) / out_channels;
        const int64_t source_target = SaturatingMul(frame_reached, delivered_channels_);
        const int64_t fetch_samples = std::min(std::max<int64_t>(source_target - OriginalPos_, 0), want_samples);
        if (!MoreData_) {
            OriginalPos_ += fetch_samples;
        } else {
            got_samples = FillBuf(static_cast<uint8_t*>(dest), static_cast<int32_t>(fetch_samples * bytes_per_sample)) /
                          bytes_per_sample;
            OriginalPos_ += got_samples;
            if (got_samples < fetch_samples) MoreData_ = false;
        }
    }

    ApplyVolume(Params_.Volum, out, got_samples);
    if (got_samples < want_samples) {
        std::memset(out + got_samples, 0, static_cast<size_t>(want_samples - got_samples) * sizeof(int16_t));
        got_samples = want_samples;
    }
    OutputPos_ += want_samples;
    return static_cast<int32_t>(got_samples * bytes_per_sample);
}

double AudioClip::Seek(double time_s) {
    if (closed_) return 0.0;
    if (!Opened_ && !Create()) return 0.0;
    if (Processor_ == nullptr || Info_.CapsFlag != 0) return 0.0;

    double x = time_s > 0.0 ? time_s : 0.0;  // negative and NaN count as 0
    if (x > OutputLen_ - kEpsilon_s) {
        OutputPos_ = OutputTotal_;
        OriginalPos_ = OriginalTotal_;
        return OutputLen_;
    }
    // The output frame at x, and the source frame it starts from by the
    // converter's rule: a seek lands on the very samples playing gives there.
    const int64_t out_frame = SampleIndexAt(x, Info_.SampleRate, 1);
    const int64_t source_frame = Converter_ ? Converter_->InputFrameOf(out_frame) : out_frame;
    // A whole frame over the rate: the source lands on that frame exactly.
    // Summed as doubles: at absurd rate ratios the frame saturates.
    const double reached =
        Processor_->Seek((static_cast<double>(span_start_frame_) + static_cast<double>(source_frame)) /
                         static_cast<double>(delivered_rate_hz_));
    if (!(reached > kSeekFailure_s)) return 0.0;

    OutputPos_ = SaturatingMul(out_frame, Info_.Channels);
    // Counted as the processing object delivers (the reads count so), which
    // is the source's format unless the host asked the platform for another.
    OriginalPos_ = SaturatingMul(source_frame, delivered_channels_);
    Ring_.Clear();
    MoreData_ = true;
    if (Converter_) Converter_->Restart(out_frame);
    return x;
}

void AudioClip::ReleaseDecoder() {
    if (Processor_ != nullptr) {
        if (Processor_ != DecoderHandle_) DataProcReleaseAudio(Processor_);
        Processor_ = nullptr;
    }
    if (DecoderHandle_ != nullptr) {
        DecMgrReleaseAudio(DecoderHandle_);
        DecoderHandle_ = nullptr;
    }
    Converter_.reset();
    Scratch_.reset();
    ScratchCap_ = 0;
    Ring_.Release();
}

void AudioClip::Close() {
    ReleaseDecoder();
    closed_ = true;
}

void AudioClip::Rewind() {
    closed_ = false;
    if (!open_failed_) Opened_ = false;
}

AudioClip::TimingView AudioClip::Timing() const {
    return TimingView{OutputLen_,   OriginalLen_, RateRatio_,      OriginalTotal_, OutputTotal_,
                      OriginalPos_, OutputPos_,   stretch_factor_, Opened_,        MoreData_};
}

MediaFrame* AudioClip::ReadFrame() { return nullptr; }
double AudioClip::GetPosition() { return 0.0; }
AudioInfo* AudioClip::GetInfo() { return &Info_; }

}  // namespace tavlo
