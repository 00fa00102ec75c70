#include "decmgr/audio_decoder.h"

#include <algorithm>
#include <cstdlib>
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
// Opus's decoder state (band energies predicted from frame to frame) takes
// far longer than its nominal 80 ms pre-roll to settle on the very samples
// that decoding from the start gives: about 0.6 s to the last bit.
constexpr double kOpusPrerollSeconds = 1.0;
// AMR's decoders carry predictors (gains, spectral pairs, the pitch's
// history) that never settle to the bit after a restart: 0.5 s back still
// leaves differences of some hundreds. Streams up to this long are decoded
// from their start for every seek, which is exact and, at about 1,500 times
// real time, costs some 40 ms at most; longer ones restart kAmrPrerollSeconds back.
constexpr double kAmrFromStartSeconds = 60.0;
constexpr double kAmrPrerollSeconds = 2.0;
// Frames after landing whose time stamps may move the position: the first
// packet a demuxer lands on may be stamped wrongly.
constexpr int kReanchorFrames = 2;
// How far before the target a seek starts again when the time stamps it
// landed on disagree with the samples counted from them.
constexpr double kSeekRetrySeconds = 2.0;
// Seeks beyond this many seconds go to the end; it keeps every time stamp
// computed from a seek target far inside 64 bits.
constexpr double kMaxSeekSeconds = 1e7;
}  // namespace

namespace {
void DeliveredLayout(const AVChannelLayout& in, AVChannelLayout* out);

// The WAVE mask of what a stream of layout `in` is delivered in; 0 for the
// default layout of the count or a mask beyond 31 bits.
int32_t DeliveredMask(const AVChannelLayout& in) {
    AVChannelLayout delivered{};
    AVChannelLayout standard{};
    DeliveredLayout(in, &delivered);
    av_channel_layout_default(&standard, delivered.nb_channels);
    const bool own = delivered.order == AV_CHANNEL_ORDER_NATIVE && delivered.u.mask < (uint64_t{1} << 31) &&
                     av_channel_layout_compare(&delivered, &standard) != 0;
    const auto mask = own ? static_cast<int32_t>(delivered.u.mask) : 0;
    av_channel_layout_uninit(&delivered);
    av_channel_layout_uninit(&standard);
    return mask;
}
}  // namespace

AudioSourceDecoder* AudioSourceDecoder::Open(const std::string& utf8_path, int stream_index, int threads,
                                             FormatPtr opened, const AudioInfo* described) {
    std::unique_ptr<AudioSourceDecoder> decoder(new AudioSourceDecoder());
    decoder->reader_ = StreamReader::Open(utf8_path, stream_index, threads, nullptr, std::move(opened));
    if (!decoder->reader_) return nullptr;
    decoder->decoded_.reset(av_frame_alloc());
    if (!decoder->decoded_) return nullptr;
    // Sample 0 is the first sample the codec hands out, after its start
    // padding; its time stamp (not the container's start time, which may
    // count the padding or a codec delay) anchors every later position. It
    // is read before the length is measured, which moves through the file.
    if (decoder->reader_->Receive(decoder->decoded_.get()) == 0) decoder->start_pts_ = PtsOf(*decoder->decoded_);
    decoder->first_pts_ = decoder->start_pts_ != AV_NOPTS_VALUE ? decoder->AnchorPts() : 0;
    decoder->info_ = described != nullptr
                         ? *described
                         : DescribeAudio(decoder->reader_->MutableFormat(), decoder->reader_->Stream());
    if (decoder->info_.SampleRate <= 0 || decoder->info_.Channels <= 0) return nullptr;
    decoder->frame_.FrameType = kFrameTypeAudio;
    decoder->delivered_mask_ = DeliveredMask(decoder->reader_->Stream().codecpar->ch_layout);
    const double lead_s =
        std::min(StreamLeadSeconds(decoder->reader_->Format(), decoder->reader_->Stream()), kMaxSeekSeconds);
    decoder->lead_.Reset(RoundHalfUp64(lead_s * decoder->info_.SampleRate));
    decoder->counted_ = HasCoarseTimeStamps(decoder->reader_->Stream());
    if (!decoder->RewindToStart()) decoder->ended_ = true;
    return decoder.release();
}

int64_t AudioSourceDecoder::AnchorPts() {
    // Playing counts samples from the first frame on; seeking reads time
    // stamps. The first frame's stamp may not be where the count puts the
    // rest: it may count the codec's start padding, and a fragmented MP4
    // stamps its sound after the first packet from where the video starts
    // (2,816 samples later at 48 kHz behind two B-frame periods). The second
    // frame's stamp less the first frame's length is the origin both agree on.
    const int64_t first_frames = decoded_->nb_samples;
    const int rate = decoded_->sample_rate;
    const double tb = reader_->TimeBase();
    if (rate <= 0 || !(tb > 0.0) || reader_->Receive(decoded_.get()) != 0) return start_pts_;
    const int64_t second = PtsOf(*decoded_);
    if (second == AV_NOPTS_VALUE) return start_pts_;
    return second - RoundHalfUp64(static_cast<double>(first_frames) / rate / tb);
}

int64_t AudioSourceDecoder::PtsOf(const AVFrame& frame) {
    return frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
}

bool AudioSourceDecoder::RewindToStart() {
    pending_ = false;
    ended_ = false;
    skip_frames_ = 0;
    next_frame_ = 0;
    // A seek to the start may land after it (or keep the decoder's state):
    // what it lands on is checked against the first frame of the open, and
    // the file opened again if it differs.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool moved = attempt == 0 ? reader_->Rewind() && reader_->ResetDecoder() : reader_->Reopen();
        if (!moved || reader_->Receive(decoded_.get()) != 0) continue;
        if (PtsOf(*decoded_) != start_pts_) continue;
        pending_ = true;
        Index(0);
        return true;
    }
    return false;
}

void AudioSourceDecoder::Index(int64_t first) {
    if (!counted_ || first != indexed_end_) return;
    const int64_t pts = PtsOf(*decoded_);
    // Frames without a time stamp, or out of order, cannot be found again;
    // the run still counts them.
    if (pts != AV_NOPTS_VALUE && (index_.empty() || pts > index_.back().first)) index_.emplace_back(pts, first);
    indexed_end_ = first + decoded_->nb_samples;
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
    const double t = static_cast<double>(pts - first_pts_) * reader_->TimeBase();
    return RoundHalfUp64(t * info_.SampleRate);
}

namespace {

// The layout this decoder delivers for `in`: itself for one to five
// channels (3.0 stays 3.0, quad stays quad: the processing object learns it
// through ReservedQuery), FFmpeg's default layout of the count for more,
// which the timeline's remix rules read. A layout without order is taken as
// the default.
constexpr int kMaxOwnLayoutChannels = 5;

void DeliveredLayout(const AVChannelLayout& in, AVChannelLayout* out) {
    const int n = in.nb_channels;
    if (n <= kMaxOwnLayoutChannels && in.order == AV_CHANNEL_ORDER_NATIVE) {
        av_channel_layout_copy(out, &in);
    } else {
        av_channel_layout_default(out, n);
    }
}

}  // namespace

const uint8_t* AudioSourceDecoder::Convert(const AVFrame& frame) {
    const int channels = frame.ch_layout.nb_channels;
    if (channels <= 0 || frame.nb_samples <= 0) return nullptr;
    AVChannelLayout delivered{};
    DeliveredLayout(frame.ch_layout, &delivered);
    const bool same_layout = av_channel_layout_compare(&delivered, &frame.ch_layout) == 0;
    if (frame.format == AV_SAMPLE_FMT_S16 && (same_layout || frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)) {
        av_channel_layout_uninit(&delivered);
        return frame.data[0];  // valid until the next frame is received, as the contract asks
    }
    const size_t bytes = static_cast<size_t>(frame.nb_samples) * static_cast<size_t>(channels) * 2;
    if (pcm_.size() < bytes) pcm_.resize(bytes);
    if (!swr_ || swr_format_ != frame.format || swr_rate_ != frame.sample_rate ||
        av_channel_layout_compare(&swr_layout_, &frame.ch_layout) != 0) {
        SwrContext* raw = nullptr;
        // Samples without an order are the default layout's already: no remix.
        AVChannelLayout in_layout{};
        av_channel_layout_copy(&in_layout,
                               frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC ? &delivered : &frame.ch_layout);
        const int r = swr_alloc_set_opts2(&raw, &delivered, AV_SAMPLE_FMT_S16, frame.sample_rate, &in_layout,
                                          static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
        av_channel_layout_uninit(&in_layout);
        if (r < 0) {
            av_channel_layout_uninit(&delivered);
            return nullptr;
        }
        swr_.reset(raw);
        // Another layout of the count (5.1 with side channels, hexagonal, ...)
        // is remixed to the default one; side channels go to the back ones
        // unchanged.
        av_channel_layout_uninit(&delivered);
        if (swr_init(swr_.get()) < 0) {
            swr_.reset();
            return nullptr;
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
    return made == frame.nb_samples ? pcm_.data() : nullptr;
}

MediaFrame* AudioSourceDecoder::EndFrame() { return FillAudioEndFrame(frame_, info_, pcm_, GetPosition()); }

MediaFrame* AudioSourceDecoder::ReadFrame() {
    if (!closed_ && lead_.Pending()) return lead_.Next(frame_, pcm_, info_.SampleRate, info_.Channels);
    for (;;) {
        if (closed_ || ended_) return EndFrame();
        if (!pending_) {
            if (reader_->Receive(decoded_.get()) != 0) {
                ended_ = true;
                return EndFrame();
            }
            skip_frames_ = 0;
            Index(next_frame_);
        }
        pending_ = false;
        const int64_t available = decoded_->nb_samples - skip_frames_;
        const uint8_t* samples = available > 0 ? Convert(*decoded_) : nullptr;
        if (samples == nullptr) continue;
        const int channels = decoded_->ch_layout.nb_channels;
        const size_t offset = static_cast<size_t>(skip_frames_) * static_cast<size_t>(channels) * 2;
        MediaFrameAudio& a = frame_.Audio;
        a.SampleRate = decoded_->sample_rate;
        a.Channels = channels;
        a.BitsPerSample = 16;
        // The record's pointer is not const; nothing writes through it.
        a.Data = const_cast<uint8_t*>(samples) + offset;
        a.DataLength = static_cast<int32_t>(available * channels * 2);
        a.Capacity = a.DataLength;
        frame_.TimeStamp = SecondsToTicks64(GetPosition());
        frame_.TimeStamp2 = frame_.TimeStamp;
        frame_.Duration = SecondsToTicks32(static_cast<double>(available) / decoded_->sample_rate);
        next_frame_ += available;
        return &frame_;
    }
}

double AudioSourceDecoder::GetPosition() {
    const int64_t frame = lead_.Pending() ? lead_.NextFrame() : lead_.Frames() + next_frame_;
    return static_cast<double>(frame) / info_.SampleRate;
}

bool AudioSourceDecoder::SeekByTimeStamps(int64_t target, int64_t* first, double preroll_s) {
    const double tb = reader_->TimeBase();
    const int64_t rate = info_.SampleRate;
    const int64_t target_pts = first_pts_ + RoundHalfUp64(static_cast<double>(target) / static_cast<double>(rate) / tb);
    int64_t back = RoundHalfUp64(preroll_s / tb);
    for (int attempt = 0; attempt < 6; ++attempt, back *= 4) {
        const int64_t seek_pts = target_pts - back;
        if (seek_pts <= first_pts_ || !reader_->SeekBefore(seek_pts) || !reader_->ResetDecoder()) break;
        // Nothing decoding from there (an Ogg page whose packets all come
        // out trimmed), a frame without a time stamp or past the target:
        // from further back.
        if (reader_->Receive(decoded_.get()) != 0) continue;
        const int64_t pts = PtsOf(*decoded_);
        if (pts == AV_NOPTS_VALUE) continue;
        *first = SampleOfPts(pts);
        if (*first <= target) return true;
    }
    *first = 0;
    return RewindToStart();
}

double AudioSourceDecoder::PrerollSeconds() const {
    switch (reader_->Stream().codecpar->codec_id) {
        case AV_CODEC_ID_OPUS:
            return kOpusPrerollSeconds;
        case AV_CODEC_ID_AMR_NB:
        case AV_CODEC_ID_AMR_WB:
            // Further back than the stream is long: from its start.
            return info_.Duration <= kAmrFromStartSeconds ? 2 * kAmrFromStartSeconds : kAmrPrerollSeconds;
        default:
            return kSeekPrerollSeconds;
    }
}

bool AudioSourceDecoder::SeekByIndex(int64_t target, int64_t* first, double preroll_s) {
    const int64_t want = target - RoundHalfUp64(preroll_s * info_.SampleRate);
    *first = 0;
    if (want <= 0 || index_.size() < 2) return RewindToStart();
    // The last counted frame at or before `want`; past the counted run, its
    // last frame, from which the run is counted on.
    size_t entry = static_cast<size_t>(
        std::upper_bound(index_.begin(), index_.end(), want,
                         [](int64_t sample, const std::pair<int64_t, int64_t>& e) { return sample < e.second; }) -
        index_.begin());
    while (entry > 1) {
        entry = entry - 1;
        if (!reader_->SeekBefore(index_[entry].first) || !reader_->ResetDecoder() ||
            reader_->Receive(decoded_.get()) != 0) {
            break;
        }
        // The demuxer lands on a frame at or before the one asked for; where
        // the counted run knows it, its sample is exact.
        const int64_t pts = PtsOf(*decoded_);
        const auto found =
            std::lower_bound(index_.begin(), index_.end(), pts,
                             [](const std::pair<int64_t, int64_t>& e, int64_t p) { return e.first < p; });
        if (pts != AV_NOPTS_VALUE && found != index_.end() && found->first == pts && found->second <= target) {
            *first = found->second;
            return true;
        }
        entry = entry / 2;  // somewhere unknown: from much earlier
    }
    return RewindToStart();
}

double AudioSourceDecoder::Seek(double time_s) {
    if (closed_) return -1.0;
    if (!(time_s > 0.0)) time_s = 0.0;
    const int64_t target = RoundHalfUp64(std::min(time_s, kMaxSeekSeconds) * info_.SampleRate);
    if (target < lead_.Frames()) {
        // Inside the lead: silence up to the stream, which waits at its start.
        if (SeekStream(0.0) < 0.0) return -1.0;
        lead_.SeekTo(target);
        return GetPosition();
    }
    lead_.Finish();
    if (SeekStream(static_cast<double>(target - lead_.Frames()) / info_.SampleRate) < 0.0) return -1.0;
    return GetPosition();
}

double AudioSourceDecoder::SeekStream(double time_s) {
    if (closed_) return -1.0;
    if (!(time_s > 0.0)) time_s = 0.0;
    time_s = std::min(time_s, kMaxSeekSeconds);
    if (!(reader_->TimeBase() > 0.0)) return -1.0;
    const int64_t target = RoundHalfUp64(time_s * static_cast<double>(info_.SampleRate));
    pending_ = false;
    ended_ = false;
    int64_t first = 0;
    const double preroll_s = PrerollSeconds();
    for (double back_s = preroll_s;; back_s = std::max(preroll_s, kSeekRetrySeconds)) {
        if (!(counted_ ? SeekByIndex(target, &first, back_s) : SeekByTimeStamps(target, &first, back_s))) return -1.0;
        // Count forward exactly from the first frame's position. Where it
        // came from time stamps, the next ones must agree with the count. A
        // demuxer may stamp the first packet it lands on wrongly (Ogg: the
        // page's own position), whose followers then set the position; or
        // land in a state whose stamps are all wrong (Ogg's last page), and
        // the seek is then done again from much further back.
        const bool check = !counted_ && back_s == preroll_s;
        bool agrees = true;
        for (int counted = 1; agrees && first + decoded_->nb_samples <= target; ++counted) {
            first += decoded_->nb_samples;
            if (reader_->Receive(decoded_.get()) != 0) {
                ended_ = true;
                next_frame_ = first;
                return GetPosition();  // the end, before the target
            }
            const int64_t pts = PtsOf(*decoded_);
            if (check && pts != AV_NOPTS_VALUE && std::llabs(SampleOfPts(pts) - first) > 1) {
                if (counted <= kReanchorFrames && SampleOfPts(pts) <= target) {
                    first = SampleOfPts(pts);
                } else {
                    agrees = false;
                }
            }
            Index(first);
        }
        if (agrees) break;
    }
    skip_frames_ = target > first ? target - first : 0;
    next_frame_ = first + skip_frames_;
    pending_ = true;
    return GetPosition();
}

}  // namespace tavlo::platform
