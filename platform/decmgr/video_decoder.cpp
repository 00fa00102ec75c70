#include "decmgr/video_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "base/rounding.h"
#include "decmgr/stream_catalog.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace tavlo::platform {

namespace {

// Seeks beyond this many seconds go to the end; it keeps every time stamp
// computed from a seek target far inside 64 bits.
constexpr double kMaxSeekSeconds = 1e7;

int32_t ClampIndex(int64_t index) { return index > INT32_MAX ? INT32_MAX : static_cast<int32_t>(index); }

// `picture` (of `from`) into `to` as `format`, at its size: `to` is
// reallocated when the size changes, `sws` made or reused for the pair.
bool ConvertPicture(const AVFrame& picture, AVPixelFormat from, AVPixelFormat format, AVFrame* to, SwsContext** sws) {
    if (to->width != picture.width || to->height != picture.height || to->format != format) {
        av_frame_unref(to);
        to->format = format;
        to->width = picture.width;
        to->height = picture.height;
        if (av_frame_get_buffer(to, 0) < 0) {
            av_frame_unref(to);
            return false;
        }
    }
    *sws = sws_getCachedContext(*sws, picture.width, picture.height, from, picture.width, picture.height, format,
                                SWS_BILINEAR | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr);
    if (*sws == nullptr) return false;
    sws_scale(*sws, picture.data, picture.linesize, 0, picture.height, to->data, to->linesize);
    return true;
}

// The full-range ("J") formats as their plain layout; the range goes to
// swscale separately.
AVPixelFormat PlainFormat(AVPixelFormat format, bool* full_range) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
            *full_range = true;
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            *full_range = true;
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P:
            *full_range = true;
            return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P:
            *full_range = true;
            return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P:
            *full_range = true;
            return AV_PIX_FMT_YUV411P;
        default:
            return format;
    }
}

}  // namespace

VideoSourceDecoder* VideoSourceDecoder::Open(const std::string& utf8_path, int stream_index, int threads,
                                             FormatPtr opened, const VideoInfo* known) {
    std::unique_ptr<VideoSourceDecoder> decoder(new VideoSourceDecoder());
    decoder->reader_ = StreamReader::Open(utf8_path, stream_index, threads, nullptr, std::move(opened));
    if (!decoder->reader_) return nullptr;
    decoder->current_.reset(av_frame_alloc());
    decoder->scratch_.reset(av_frame_alloc());
    decoder->converted_.reset(av_frame_alloc());
    decoder->oriented_.reset(av_frame_alloc());
    if (!decoder->current_ || !decoder->scratch_ || !decoder->converted_ || !decoder->oriented_) return nullptr;
    for (FramePtr& slot : decoder->ahead_) {
        slot.reset(av_frame_alloc());
        if (!slot) return nullptr;
    }
    StreamReader& r = *decoder->reader_;
    decoder->info_ = known != nullptr ? *known : DescribeVideo(r.MutableFormat(), r.Stream());
    decoder->fps_ = decoder->info_.FrameRate;
    decoder->still_ = (decoder->info_.CapsFlag & kCapsStillImage) != 0;
    decoder->orientation_ = StreamOrientation(r.Stream());
    if (!decoder->still_) {
        decoder->lead_frames_ =
            std::max<int64_t>(0, RoundHalfUp64(StreamLeadSeconds(r.Format(), r.Stream()) * decoder->fps_));
        // Measuring the length may have read on; a file not read since its open stands at its start.
        if (known == nullptr && !r.Rewind()) return nullptr;
    }
    decoder->origin_pts_ = r.StartPts();
    if (!decoder->StepFirst()) return nullptr;
    // Pictures count from the first one shown: with B-frames in AVI it comes
    // a few periods after the stream's first time stamp.
    decoder->origin_pts_ = decoder->current_pts_;
    decoder->index_ = 0;
    decoder->in_lead_ = decoder->lead_frames_ > 0;
    if (decoder->still_) {
        decoder->reader_.reset();  // the one picture is all there is
    } else {
        decoder->FillAhead();
    }
    return decoder.release();
}

bool VideoSourceDecoder::StepFirst() {
    DropPeek();
    current_pts_ = reader_->StartPts() - FramePeriod();
    if (!StepOne()) return false;
    // A rewind by time stamp lands on the second key frame in MPEG program
    // and transport streams whose first key frame has earlier B-frames after it.
    // The first picture lies within the codec's reorder delay of the start.
    const int64_t slack = FramePeriod() * (reader_->Stream().codecpar->video_delay + 2);
    const int64_t first = std::min(origin_pts_, reader_->StartPts());
    if (current_pts_ <= first + slack || still_) return true;
    DropPeek();
    if (!reader_->Reopen()) return false;
    current_pts_ = reader_->StartPts() - FramePeriod();
    return StepOne();
}

VideoSourceDecoder::~VideoSourceDecoder() { Close(); }

void VideoSourceDecoder::Close() {
    closed_ = true;
    reader_.reset();
    current_.reset();
    scratch_.reset();
    converted_.reset();
    oriented_.reset();
    for (FramePtr& slot : ahead_) slot.reset();
    ahead_count_ = 0;
    ahead_ended_ = true;
    sws_freeContext(sws_);
    sws_ = nullptr;
    sws_freeContext(deep_sws_);
    deep_sws_ = nullptr;
    record_ready_ = false;
}

int64_t VideoSourceDecoder::PtsOf(const AVFrame& frame, int64_t previous_pts) const {
    if (frame.best_effort_timestamp != AV_NOPTS_VALUE) return frame.best_effort_timestamp;
    if (frame.pts != AV_NOPTS_VALUE) return frame.pts;
    // No time at all: one frame period after the previous picture.
    return previous_pts + FramePeriod();
}

int64_t VideoSourceDecoder::FramePeriod() const {
    const double tb = reader_ ? reader_->TimeBase() : 0.0;
    const int64_t period = tb > 0.0 ? RoundHalfUp64(1.0 / (fps_ * tb)) : 1;
    return period > 0 ? period : 1;
}

int64_t VideoSourceDecoder::IndexOfPts(int64_t pts) const {
    if (!reader_) return index_;
    const double t = static_cast<double>(pts - origin_pts_) * reader_->TimeBase();
    const int64_t index = RoundHalfUp64(t * fps_);
    return index < 0 ? 0 : index;
}

bool VideoSourceDecoder::StepOne() {
    if (ahead_count_ > 0) {
        av_frame_unref(current_.get());
        av_frame_move_ref(current_.get(), ahead_[ahead_head_].get());
        current_pts_ = ahead_pts_[ahead_head_];
        ahead_head_ = (ahead_head_ + 1) % kLookAhead;
        --ahead_count_;
        record_ready_ = false;
        return true;
    }
    if (ahead_ended_) return false;
    if (!reader_ || !scratch_) return false;
    if (reader_->Receive(scratch_.get()) != 0) return false;
    const int64_t pts = PtsOf(*scratch_, current_pts_);
    av_frame_unref(current_.get());
    av_frame_move_ref(current_.get(), scratch_.get());
    current_pts_ = pts;
    record_ready_ = false;
    return true;
}

bool VideoSourceDecoder::DecodeAhead() {
    if (ahead_ended_ || ahead_count_ >= kLookAhead) return false;
    const int tail = (ahead_head_ + ahead_count_) % kLookAhead;
    AVFrame* slot = ahead_[tail].get();
    if (!reader_ || slot == nullptr || reader_->Receive(slot) != 0) {
        ahead_ended_ = true;
        return false;
    }
    const int64_t previous = ahead_count_ > 0 ? ahead_pts_[(tail + kLookAhead - 1) % kLookAhead] : current_pts_;
    ahead_pts_[tail] = PtsOf(*slot, previous);
    ++ahead_count_;
    return true;
}

bool VideoSourceDecoder::Peek() {
    if (ahead_count_ == 0) DecodeAhead();
    return ahead_count_ > 0;
}

void VideoSourceDecoder::FillAhead() {
    while (DecodeAhead()) {
    }
}

void VideoSourceDecoder::DropPeek() {
    for (int i = 0; i < ahead_count_; ++i) av_frame_unref(ahead_[(ahead_head_ + i) % kLookAhead].get());
    ahead_head_ = 0;
    ahead_count_ = 0;
    ahead_ended_ = false;
}

// The stream is shown at its nominal rate by time stamp: slot k shows the
// last picture whose time rounds to k or earlier. A source with irregular
// time stamps then repeats a picture over a gap and drops those that share
// a slot, and stays in step with its sound; a regular one shows picture k
// at slot k as it is decoded.
bool VideoSourceDecoder::StepToSlot(int64_t target) {
    bool moved = false;
    while (Peek() && IndexOfPts(NextPts()) <= target) moved = StepOne() || moved;
    if (moved || ahead_count_ > 0) return true;
    return LastCovers(target);
}

bool VideoSourceDecoder::LastCovers(int64_t target) const {
    if (!current_) return false;
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
    const int64_t duration = current_->duration;
#else
    const int64_t duration = current_->pkt_duration;
#endif
    return IndexOfPts(current_pts_ + std::max(duration, FramePeriod())) > target;
}

bool VideoSourceDecoder::SeekToIndex(int64_t target, bool accurate) {
    if (target < lead_frames_) {
        // Until the stream begins its first picture shows, waiting there.
        if (!SeekStream(0, true)) return false;
        in_lead_ = true;
        record_ready_ = false;  // the time stamp is the slot's
        index_ = ClampIndex(target);
        return true;
    }
    if (!SeekStream(target - lead_frames_, accurate)) return false;
    if (in_lead_) record_ready_ = false;
    in_lead_ = false;
    // A picture of an irregular stream can cover the target slot from an
    // earlier one: the index is the slot.
    const int64_t reached = IndexOfPts(current_pts_);
    const int64_t slot = target - lead_frames_;
    const bool covers = accurate && reached < slot && (Peek() ? IndexOfPts(NextPts()) > slot : LastCovers(slot));
    index_ = ClampIndex((covers ? slot : reached) + lead_frames_);
    return true;
}

bool VideoSourceDecoder::SeekPictureBefore(double time_s) {
    const double tb = reader_->TimeBase();
    const double stream_s = time_s - static_cast<double>(lead_frames_) / fps_;
    if (!(tb > 0.0)) return false;
    if (!(stream_s > 0.0)) {
        // Before the stream's first picture, which shows there.
        const int64_t slot = static_cast<int64_t>(std::floor(std::max(time_s, 0.0) * fps_));
        return SeekToIndex(std::min(slot, std::max<int64_t>(lead_frames_ - 1, 0)), true);
    }
    // Pictures before this time stamp qualify. A hair under the exact bound,
    // so that a picture exactly on it (which FFmpeg's rounding puts in the
    // next slot) stays out whatever the floating-point error.
    const int64_t bound = origin_pts_ + static_cast<int64_t>(std::ceil(stream_s / tb - 1e-6));
    const bool behind = in_lead_ || current_pts_ >= bound;
    const int64_t key = reader_->IndexedKeyFrameBefore(bound);
    const bool near =
        (key != AV_NOPTS_VALUE && key <= current_pts_) || static_cast<double>(bound - current_pts_) * tb <= 1.0;
    if (behind || !near) {
        // The picture covering this slot lies at or before the one wanted.
        const int64_t slot = std::max<int64_t>(0, static_cast<int64_t>(std::floor(stream_s * fps_ - 0.5)));
        if (!SeekStream(slot, true)) return false;
    }
    if (in_lead_) record_ready_ = false;
    in_lead_ = false;
    while (Peek() && NextPts() < bound) StepOne();
    index_ = ClampIndex(IndexOfPts(current_pts_) + lead_frames_);
    return true;
}

int64_t VideoSourceDecoder::FirstPtsNotBefore(int64_t target) const {
    // IndexOfPts rounds to the nearest picture: below (target - 0.5) periods
    // from the origin a picture counts before the target. One tick less
    // keeps the rounding of that bound on the safe side.
    const double tb = reader_->TimeBase();
    const double bound_s = (static_cast<double>(target) - 0.5) / fps_;
    if (!(bound_s > 0.0)) return AV_NOPTS_VALUE;
    return origin_pts_ + static_cast<int64_t>(std::floor(bound_s / tb)) - 1;
}

bool VideoSourceDecoder::DecodeOnTo(int64_t target, int64_t target_pts) {
    const int64_t here = IndexOfPts(current_pts_);
    if (here > target) return false;
    if (here == target) return true;  // already there: after an open, or stepping stopped here
    const int64_t key = reader_->IndexedKeyFrameBefore(target_pts);
    const bool near = (key != AV_NOPTS_VALUE && key <= current_pts_) || static_cast<double>(target - here) <= fps_;
    if (!near) return false;
    // As stepping does: on to the picture that covers the target slot; the
    // end coming first leaves it to the full seek.
    return StepToSlot(target);
}

bool VideoSourceDecoder::SeekStream(int64_t target, bool accurate) {
    if (!SeekStreamOnce(target, accurate, accurate, true)) return false;
    // A picture passed over undecoded that is later than the one reached
    // would have covered the target (a stream with irregular times): the
    // same seek again from a key frame, decoding everything.
    const int64_t skippable = reader_->LatestSkippablePts();
    if (!accurate || skippable == AV_NOPTS_VALUE || skippable <= current_pts_) return true;
    reader_->SkipUnreferencedBefore(AV_NOPTS_VALUE);
    return SeekStreamOnce(target, accurate, false, false);
}

bool VideoSourceDecoder::SeekStreamOnce(int64_t target, bool accurate, bool skip_unreferenced, bool decode_on) {
    const double tb = reader_->TimeBase();
    if (!(tb > 0.0)) return false;
    const int64_t start = origin_pts_;
    const double target_s = std::min(static_cast<double>(target) / fps_, kMaxSeekSeconds);
    const int64_t target_pts = start + RoundHalfUp64(target_s / tb);
    const int64_t one_second = RoundHalfUp64(1.0 / tb);
    // Pictures before the target are passed over; those no other picture
    // needs are not decoded on the way (the target itself always is).
    struct SkipScope {
        StreamReader& reader;
        ~SkipScope() { reader.SkipUnreferencedBefore(AV_NOPTS_VALUE); }
    } skip{*reader_};
    if (accurate) {
        if (skip_unreferenced) reader_->SkipUnreferencedBefore(FirstPtsNotBefore(target));
        if (decode_on && DecodeOnTo(target, target_pts)) return true;
    }
    int64_t back = 0;
    for (int attempt = 0;; ++attempt) {
        const int64_t seek_pts = target_pts - back;
        // Near the start, or when the index keeps landing too late, decode from the very beginning.
        const bool from_start = seek_pts <= start || attempt >= 6;
        bool rewound = false;
        DropPeek();
        const bool moved = reader_->SeekBeforeOrRewind(seek_pts, from_start, &rewound);
        if (!moved || !(rewound ? StepFirst() : StepOne())) {
            if (rewound) return false;
            back = back == 0 ? one_second : back * 4;
            continue;
        }
        // A demuxer whose index is coarse may land after the target; one
        // that seeks by searching time stamps (program streams) may land
        // between key frames, where the first pictures are guesses.
        if (!rewound && (IndexOfPts(current_pts_) > target || !current_->key_frame)) {
            back = back == 0 ? one_second : back * 4;
            continue;
        }
        if (!accurate) return true;
        // Frames are compared by index, not time: a time base as coarse as
        // the frame period leaves no room for half-frame tolerances.
        // On to the picture that covers the target slot.
        const bool ended = !StepToSlot(target) && IndexOfPts(current_pts_) < target;
        // The end before the target: the real end after a rewind (stay on the
        // last picture), else a landing the demuxer got wrong.
        if (!ended || rewound || target >= lead_frames_ + info_.TotalFrames) return true;
        back = back == 0 ? one_second : back * 4;
    }
}

double VideoSourceDecoder::SeekTime(double time_s, int32_t mode) {
    if (closed_) return -1.0;
    if (!(time_s > 0.0)) time_s = 0.0;  // negative and NaN seek to the start
    time_s = std::min(time_s, kMaxSeekSeconds);
    if (still_) {
        index_ = RoundHalfUp32(time_s * fps_);
        return time_s;
    }
    if (mode == kSeekPictureBefore ? !SeekPictureBefore(time_s)
                                   : !SeekToIndex(RoundHalfUp64(time_s * fps_), mode != kSeekKeyFrame)) {
        return -1.0;
    }
    if (in_lead_ || IndexOfPts(current_pts_) + lead_frames_ != index_) return index_ / fps_;
    return static_cast<double>(current_pts_ - origin_pts_) * reader_->TimeBase() + lead_frames_ / fps_;
}

int32_t VideoSourceDecoder::SeekFrame(int32_t frame, int32_t mode) {
    if (closed_) return -1;
    if (frame < 0) frame = 0;
    if (still_) {
        index_ = frame;
        return index_;
    }
    if (!SeekToIndex(frame, mode != kSeekKeyFrame)) return -1;
    return index_;
}

int32_t VideoSourceDecoder::Advance(int32_t count) {
    if (closed_) return 0;
    int32_t stepped = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (index_ == INT32_MAX) break;  // no index to count the next frame by
        if (in_lead_) {
            in_lead_ = index_ + 1 < lead_frames_;  // then the waiting first picture shows
            record_ready_ = false;
        } else if (!still_ && !StepToSlot(int64_t{index_} + 1 - lead_frames_)) {
            break;
        }
        ++index_;
        ++stepped;
    }
    return stepped;
}

// current_ as 10-bit 4:2:0 when it is deep YUV in limited range and needs no turn; null otherwise.
const AVFrame* VideoSourceDecoder::DeepPicture(const AVFrame* picture) {
    bool full_range = picture->color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat format = PlainFormat(static_cast<AVPixelFormat>(picture->format), &full_range);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (desc == nullptr || full_range || !orientation_.IsIdentity() || desc->comp[0].depth <= 8 ||
        (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) != 0 || desc->nb_components < 3)
        return nullptr;
    if (format == AV_PIX_FMT_YUV420P10LE) return picture;
    if (!deep_converted_) deep_converted_.reset(av_frame_alloc());
    if (!deep_converted_ ||
        !ConvertPicture(*picture, format, AV_PIX_FMT_YUV420P10LE, deep_converted_.get(), &deep_sws_))
        return nullptr;
    return deep_converted_.get();
}

bool VideoSourceDecoder::FillFrameRecord() {
    const AVFrame* picture = current_.get();
    if (const AVFrame* deep = deep_ ? DeepPicture(picture) : nullptr) return FillRecordOf(deep, 2);
    bool full_range = picture->color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat source_format = PlainFormat(static_cast<AVPixelFormat>(picture->format), &full_range);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(source_format);
    if (desc == nullptr) return false;
    // swscale turns RGB, palette and grey pictures into limited-range YUV
    // itself; full-range YUV it would copy unchanged, so that range is
    // compressed here.
    const bool has_chroma =
        (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) == 0 && desc->nb_components >= 3;
    const bool compress_range = full_range && has_chroma;
    if (source_format != AV_PIX_FMT_YUV420P || compress_range) {
        if (!ConvertPicture(*picture, source_format, AV_PIX_FMT_YUV420P, converted_.get(), &sws_)) return false;
        if (compress_range) {
            for (int p = 0; p < 3; ++p) {
                const int w = p == 0 ? picture->width : (picture->width + 1) / 2;
                const int h = p == 0 ? picture->height : (picture->height + 1) / 2;
                for (int y = 0; y < h; ++y) {
                    uint8_t* row = converted_->data[p] + static_cast<ptrdiff_t>(y) * converted_->linesize[p];
                    for (int x = 0; x < w; ++x) {
                        row[x] = p == 0 ? static_cast<uint8_t>(16 + (row[x] * 219 + 127) / 255)
                                        : static_cast<uint8_t>(
                                              128 + ((row[x] - 128) * 224 + (row[x] >= 128 ? 127 : -127)) / 255);
                    }
                }
            }
        }
        picture = converted_.get();
    }
    picture = Orient(picture);
    if (picture == nullptr) return false;
    return FillRecordOf(picture, 1);
}

bool VideoSourceDecoder::FillRecordOf(const AVFrame* picture, int32_t format_a) {
    MediaFrameVideo& v = frame_.Video;
    frame_.FrameType = kFrameTypeVideo;
    v.FormatA = format_a;  // 1: 8 bits per sample; 2: 10 bits in 16-bit words
    v.FormatB = 2;         // planar 4:2:0, Y then Cb then Cr
    v.Plane0 = picture->data[0];
    v.Plane1 = picture->data[1];
    v.Plane2 = picture->data[2];
    v.Width = picture->width;
    v.Height = picture->height;
    v.Stride0 = picture->linesize[0];
    v.Stride1 = picture->linesize[1];
    v.Stride2 = picture->linesize[2];
    const double time_s = still_ || !reader_ ? index_ / fps_
                                             : static_cast<double>(current_pts_ - origin_pts_) * reader_->TimeBase() +
                                                   lead_frames_ / fps_;
    frame_.TimeStamp = SecondsToTicks64(time_s);
    frame_.TimeStamp2 = frame_.TimeStamp;
    frame_.Duration = SecondsToTicks32(1.0 / fps_);
    record_ready_ = true;
    return true;
}

const AVFrame* VideoSourceDecoder::Orient(const AVFrame* picture) {
    if (orientation_.IsIdentity()) return picture;
    const Orientation& o = orientation_;
    const int width = o.transpose ? picture->height : picture->width;
    const int height = o.transpose ? picture->width : picture->height;
    if (oriented_->width != width || oriented_->height != height || oriented_->data[0] == nullptr) {
        av_frame_unref(oriented_.get());
        oriented_->format = AV_PIX_FMT_YUV420P;
        oriented_->width = width;
        oriented_->height = height;
        if (av_frame_get_buffer(oriented_.get(), 0) < 0) return nullptr;
    }
    for (int p = 0; p < 3; ++p) {
        const int sw = p == 0 ? picture->width : (picture->width + 1) / 2;
        const int sh = p == 0 ? picture->height : (picture->height + 1) / 2;
        const int dw = p == 0 ? width : (width + 1) / 2;
        const int dh = p == 0 ? height : (height + 1) / 2;
        const uint8_t* src = picture->data[p];
        const ptrdiff_t src_stride = picture->linesize[p];
        for (int y = 0; y < dh; ++y) {
            uint8_t* row = oriented_->data[p] + static_cast<ptrdiff_t>(y) * oriented_->linesize[p];
            const int uy = o.flip_y ? dh - 1 - y : y;
            for (int x = 0; x < dw; ++x) {
                const int ux = o.flip_x ? dw - 1 - x : x;
                // Odd sizes: a chroma plane of a turned picture can be one sample longer than the source's.
                const int sx = std::min(o.transpose ? uy : ux, sw - 1);
                const int sy = std::min(o.transpose ? ux : uy, sh - 1);
                row[x] = src[sy * src_stride + sx];
            }
        }
    }
    return oriented_.get();
}

MediaFrame* VideoSourceDecoder::GetFrame() {
    if (closed_ || !current_ || current_->data[0] == nullptr) return nullptr;
    if (still_ || in_lead_) {
        // One picture for every index: only the time stamp moves. Before a
        // stream that starts late its first picture shows, as FFmpeg's
        // constant-rate output shows it there.
        if (!record_ready_ && !FillFrameRecord()) return nullptr;
        frame_.TimeStamp = SecondsToTicks64(index_ / fps_);
        frame_.TimeStamp2 = frame_.TimeStamp;
        return &frame_;
    }
    if (!record_ready_ && !FillFrameRecord()) return nullptr;
    return &frame_;
}

}  // namespace tavlo::platform
