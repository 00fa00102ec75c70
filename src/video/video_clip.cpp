#include "video/video_clip.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <limits>
#include <new>

#include "base/rounding.h"
#include "media/caps_flag.h"
#include "media/dec_mod.h"
#include "media/imports.h"
#include "media/media_info.h"
#include "placement/clip_timing.h"
#include "placement/switch_schedule.h"

namespace tavlo {

namespace {

// A processing object's seek result at or below this means it failed.
constexpr double kSeekFailed = -0.00001;
// No picture picked by time: equal to no time.
constexpr double kNoPick = std::numeric_limits<double>::quiet_NaN();
double NotNegative(double time_s) { return time_s > 0.0 ? time_s : 0.0; }  // NaN gives 0 too

int32_t ClampToInt32(int64_t value) {
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

}  // namespace

VideoClip::VideoClip(const VideoSourceParams& params, const wchar_t* path, const VideoOutputFormat& format)
    : Params_(params), OutFormat_(format) {
    if (path != nullptr) {
        const size_t length = std::wcslen(path) + 1;
        // An exhausted heap leaves the clip without a path: it then finds no
        // media information and opens nothing, and shows black on the timeline.
        Path_.reset(new (std::nothrow) wchar_t[length]);
        if (Path_) std::wmemcpy(Path_.get(), path, length);
    }
    GetVideoInfo();
    if (SourceInfo_.TotalFrames > 0) {
        CalcTiming();
        Info_.Width = OutFormat_.Width;
        Info_.Height = OutFormat_.Height;
        Info_.FrameRate = OutFormat_.FrameRate;
        Info_.TotalFrames = OutputFrames_;
        Info_.Extra1 = OutFormat_.Extra1;
        Info_.Extra2 = OutFormat_.Extra2;
        Info_.CapsFlag = SourceInfo_.CapsFlag;
    }
}

VideoClip::~VideoClip() { ReleaseDecoder(); }

VideoClip::TimingView VideoClip::Timing() const {
    return TimingView{OutputFrames_, SourceIndex_, OutputIndex_, OutputLen_, OriginalLen_,
                      FrameRatio_,   ConvertRate_, Resize_,      Opened_};
}

const wchar_t* VideoClip::SeamPath() const { return Path_ ? Path_.get() : L""; }

double VideoClip::SourceFrameRate() const {
    return IsUsableRate(SourceInfo_.FrameRate) ? SourceInfo_.FrameRate : CountedFrameRate(SourceInfo_.FrameRate);
}

bool VideoClip::PicksByTime() const {
    if (MapsTime()) return true;
    return ConvertRate_ && (SourceInfo_.CapsFlag & kCapsVariableRate) != 0 && FrameRatio_ > 0.0 &&
           std::isfinite(FrameRatio_);
}

bool VideoClip::MapsTime() const {
    // A source without a length of its own has no pictures to map onto.
    return PicksByTimeWord(Params_.DecMod) && HasOwnLength(SourceInfo_) && IsUsableRate(OutFormat_.FrameRate) &&
           OutputLen_ > 0.0 && OriginalLen_ > 0.0 && std::isfinite(OriginalLen_ / OutputLen_);
}

double VideoClip::PickTime(int32_t output_index) const {
    if (!MapsTime()) {
        return Params_.dTrimFrom + (static_cast<double>(output_index) + 0.5) / (FrameRatio_ * SourceFrameRate());
    }
    // Output frame o is the timeline's frame F(start) + o: its time past the
    // clip's exact start (none for a start rounded down onto the frame),
    // mapped by the speed from the exact trim start. The picture shown is
    // the one whose span holds that time.
    const double out_rate = CountedFrameRate(OutFormat_.FrameRate);
    const double into_s =
        (static_cast<double>(SwitchFrame(Params_.dStart, out_rate)) + output_index) / out_rate - Params_.dStart;
    const double time_s = Params_.dTrimFrom + std::max(into_s, 0.0) * (OriginalLen_ / OutputLen_);
    // The hair's breadth absorbs the floating-point error of a time that
    // falls on a picture's start.
    constexpr double kOnBoundary = 1e-6;
    if ((SourceInfo_.CapsFlag & kCapsVariableRate) != 0) return time_s + kOnBoundary;
    // Pictures at a regular rate: asked for at the middle of the picture, so
    // that time stamps rounded by the container still land on it.
    const double rate = SourceFrameRate();
    return (std::floor(time_s * rate + kOnBoundary) + 0.5) / rate;
}

bool VideoClip::PickAt(int32_t output_index) {
    const double time_s = PickTime(output_index);
    // The same time asks for the picture the processing object holds (a
    // slow clip repeating it): asking again would only scale it again.
    if (time_s == picked_time_s_ && CurrentFrame_ != nullptr) {
        SourceIndex_ = SourceIndexForOutput(output_index);
        OutputIndex_ = output_index;
        return true;
    }
    const double a = Processor_->SeekTime(time_s, kSeekPictureBefore);
    CurrentFrame_ = Processor_->GetFrame();
    picked_time_s_ = a <= kSeekFailed ? kNoPick : time_s;
    if (a <= kSeekFailed) return false;
    SourceIndex_ = SourceIndexForOutput(output_index);
    OutputIndex_ = output_index;
    return true;
}

void VideoClip::GetVideoInfo() {
    MediaInfo* mi = DecMgrGetMediaInfo(SeamPath(), Params_.DecMod);
    if (FirstStream(mi, StreamKind::kVideo) == nullptr) {
        LogPrintf(L"VideoClip::GetVideoInfo faild with DecMod[%d].", Params_.DecMod);
    } else {
        const StreamInfo* chosen = SelectStream(mi, StreamKind::kVideo, Params_.ProgramID, Params_.Track);
        if (chosen != nullptr) SourceInfo_ = chosen->Video;
        LogPrintf(L"VideoClip::Source Video Info: (%dx%d) %ffps, %dtotal frames, CapsFlag[%d].", SourceInfo_.Width,
                  SourceInfo_.Height, SourceInfo_.FrameRate, SourceInfo_.TotalFrames, SourceInfo_.CapsFlag);
    }
    DecMgrReleaseMediaInfo(mi);
}

void VideoClip::CalcTiming() {
    const VideoTiming t = ComputeVideoTiming(TimesOf(Params_), SourceInfo_, OutFormat_.FrameRate);
    OutputLen_ = t.output_len_s;
    OriginalLen_ = t.original_len_s;
    OutputFrames_ = t.output_frames;
    ConvertRate_ = t.Resamples();
    FrameRatio_ = t.frame_ratio;
    Params_.dStart = t.times.start_s;
    Params_.dEnd = t.times.end_s;
    Params_.dTrimFrom = t.times.trim_from_s;
    Params_.dTrimTo = t.times.trim_to_s;
    Resize_ = ResizesPicture(SourceInfo_, OutFormat_.Width, OutFormat_.Height, Params_.ResizeOptionA);
}

bool VideoClip::Create() {
    Opened_ = true;
    if (Processor_ == nullptr) OpenChain();
    if (Processor_ == nullptr) {
        if (defer_failure_log_) {
            failure_log_pending_ = true;
        } else {
            LogCreateFailure();
        }
        return false;
    }
    const double a = Processor_->SeekTime(Params_.dTrimFrom, 1);
    // Where the trim start landed, in the processing object's frame numbers:
    // converted seeks count their source frames from there.
    trim_start_frame_ = RoundHalfUp32((a > kSeekFailed ? a : Params_.dTrimFrom) * SourceFrameRate());
    CurrentFrame_ = Processor_->GetFrame();
    picked_time_s_ = kNoPick;
    SourceIndex_ = 0;
    OutputIndex_ = 0;
    if (PicksByTime()) PickAt(0);
    return true;
}

void VideoClip::LogCreateFailure() const {
    LogPrintf(L"VideoClip::Create video decoder faild. file name[%s]", SeamPath());
}

void VideoClip::PrepareAhead(bool reopen) {
    opened_before_prepare_ = Opened_;
    closed_before_prepare_ = closed_;
    defer_failure_log_ = true;
    if (reopen) {
        SeekTime(0.0, 1);
    } else {
        EnsureOpen();
    }
    defer_failure_log_ = false;
}

void VideoClip::AdoptPrepared() {
    if (!failure_log_pending_) return;
    failure_log_pending_ = false;
    LogCreateFailure();
}

void VideoClip::DropPrepared() {
    ReleaseDecoder();
    Opened_ = opened_before_prepare_;
    closed_ = closed_before_prepare_;
    failure_log_pending_ = false;
}

void VideoClip::OpenChain() {
    DecoderHandle_ = DecMgrOpenVideo(SeamPath(), &Params_.Type, 0, Params_.DecMod);

    // The processing library copies what it needs from the record during the call.
    const int32_t resize[4] = {OutFormat_.Width, OutFormat_.Height, Params_.ResizeOptionB, Params_.ResizeOptionA};
    Processor_ = DataProcCreateVideo(DecoderHandle_, Resize_ ? resize : nullptr, 0.0);

    // Made even without a processing object: each call then does nothing.
    const CropRect& crop = Params_.CropRect;
    if (crop.left != 0 || crop.top != 0 || crop.right != 0 || crop.bottom != 0) {
        DataProcSetCrop(Processor_, &crop.left);
    }
    DataProcSetBrightness(Processor_, Params_.Brightness);
    DataProcSetContrast(Processor_, Params_.nContrast);
    DataProcSetSaturation(Processor_, Params_.nSaturation);
    DataProcSetFilter(Processor_, Params_.uExFilterID);
    DataProcSetFlip(Processor_, Params_.FlipFlag);
    DataProcSetExtraOption(Processor_, Params_.ExtraOption);

    const int32_t* rect =
        OutFormat_.OverlayRect[2] != 0 && OutFormat_.OverlayRect[3] != 0 ? OutFormat_.OverlayRect : nullptr;
    if (OutFormat_.OverlayB != 0) {
        if (OutFormat_.OverlayN > 0) {
            DataProcSetOverlayBN(Processor_, OutFormat_.OverlayB, OutFormat_.OverlayB2, OutFormat_.OverlayN,
                                 OutFormat_.OverlayP);
        } else {
            DataProcSetOverlayB(Processor_, OutFormat_.OverlayB, OutFormat_.OverlayB2, rect, OutFormat_.OverlayP);
        }
    } else if (OutFormat_.OverlayA != 0) {
        if (OutFormat_.OverlayN > 0) {
            DataProcSetOverlayN(Processor_, OutFormat_.OverlayA, OutFormat_.OverlayBlock, OutFormat_.OverlayN,
                                OutFormat_.OverlayP);
        } else {
            DataProcSetOverlay(Processor_, OutFormat_.OverlayA, OutFormat_.OverlayBlock, rect, OutFormat_.OverlayP);
        }
    }
}

void VideoClip::ReleaseDecoder() {
    // A processing object handed out without a decoder goes back in the decoder's place.
    if (DecoderHandle_ == nullptr && Processor_ != nullptr) {
        DecoderHandle_ = Processor_;
        Processor_ = nullptr;
    }
    if (Processor_ != nullptr) {
        Processor_->Close();
        DataProcReleaseVideo(Processor_);
        Processor_ = nullptr;
    }
    if (DecoderHandle_ != nullptr) {
        DecoderHandle_->Close();
        DecMgrReleaseVideo(DecoderHandle_);
        DecoderHandle_ = nullptr;
    }
    CurrentFrame_ = nullptr;
    picked_time_s_ = kNoPick;
}

bool VideoClip::EnsureOpen() {
    if (!Opened_) Create();
    return Processor_ != nullptr;
}

bool VideoClip::EnsureOpenForSeek() {
    if (closed_) {
        // Seeking back into a clip the timeline has left: open it afresh.
        closed_ = false;
        Opened_ = false;
    }
    return EnsureOpen();
}

// Seeks. Stepping from the clip's start reaches, at each output index o, one
// pair (SourceIndex, o), and the processing object then stands SourceIndex
// source frames past the frame where the trim start landed when the clip
// opened. A seek to o (SeekFrame(o), or SeekTime(o / F) with F the counted
// output rate) computes that same SourceIndex and puts the processing object
// on that source frame, by time or by frame number, so that seeking and then
// stepping shows exactly the pictures that stepping there from the start
// shows. A target past the clip's last output frame lands on it: stepping
// holds there too.
int32_t VideoClip::SourceIndexForOutput(int32_t output_index) const {
    if (output_index <= 0) return 0;
    if (!ConvertRate_) return output_index;
    if (!(FrameRatio_ > 0.0) || !std::isfinite(FrameRatio_)) return output_index;
    // k is the first source frame count whose rounded output position reaches
    // the output index, found with the rounding StepOne uses so that both
    // agree exactly; the estimate is at most a step or two off.
    const auto at = [this](int64_t k) { return RoundHalfUp32(static_cast<double>(k) * FrameRatio_); };
    const double estimate = std::ceil((output_index - 0.5) / FrameRatio_);
    int64_t k = TruncateSaturating<int64_t>(estimate);
    if (k < 1) k = 1;
    if (k > std::numeric_limits<int32_t>::max()) k = std::numeric_limits<int32_t>::max();
    while (k > 1 && at(k - 1) >= output_index) --k;
    while (k < std::numeric_limits<int32_t>::max() && at(k) < output_index) ++k;
    // StepOne steps onto source frame k when its position lands exactly on
    // the output index; when it lands beyond, the output index repeats frame k - 1.
    return ClampToInt32(at(k) == output_index ? k : k - 1);
}

int32_t VideoClip::ReachableOutput(int64_t output_index) const {
    const int64_t last = OutputFrames_ > 0 ? OutputFrames_ - 1 : 0;
    return static_cast<int32_t>(std::clamp<int64_t>(output_index, 0, last));
}

double VideoClip::SeekTime(double time_s, int32_t /*mode*/) {
    if (!EnsureOpenForSeek()) return 0.0;
    const double rate = CountedFrameRate(OutFormat_.FrameRate);
    const int32_t output_index = ReachableOutput(RoundHalfUp64(NotNegative(time_s) * rate));
    if (PicksByTime()) return PickAt(output_index) ? output_index / rate : kSeekFailed;
    const int32_t source_index = SourceIndexForOutput(output_index);
    // The start time of that source frame: a processing object that rounds
    // times to frames cannot land on its neighbour.
    const double source_time_s = (static_cast<double>(trim_start_frame_) + source_index) / SourceFrameRate();
    const double a = Processor_->SeekTime(source_time_s, 1);
    CurrentFrame_ = Processor_->GetFrame();
    if (a <= kSeekFailed) return a - Params_.dTrimFrom;
    SourceIndex_ = source_index;
    OutputIndex_ = output_index;
    return ConvertRate_ ? output_index / rate : a - Params_.dTrimFrom;
}

int32_t VideoClip::SeekFrame(int32_t frame, int32_t /*mode*/) {
    if (!EnsureOpenForSeek()) return 0;
    const int32_t output_index = ReachableOutput(frame);
    if (PicksByTime()) {
        PickAt(output_index);
        return OutputIndex_;
    }
    const int32_t source_index = SourceIndexForOutput(output_index);
    Processor_->SeekFrame(ClampToInt32(int64_t{trim_start_frame_} + source_index), 1);
    SourceIndex_ = source_index;
    OutputIndex_ = output_index;
    CurrentFrame_ = Processor_->GetFrame();
    return OutputIndex_;
}

MediaFrame* VideoClip::GetFrame() {
    EnsureOpen();
    return CurrentFrame_;
}

int32_t VideoClip::GetFrameIndex() { return OutputIndex_; }

VideoInfo* VideoClip::GetInfo() { return &Info_; }

int32_t VideoClip::StepOne() {
    // The last used picture stays: a clip never steps past its used span.
    if (!EnsureOpen() || int64_t{OutputIndex_} + 1 >= OutputFrames_) return 0;
    // A far seek saturates an index at INT32_MAX: there is no frame after it.
    constexpr int32_t kLast = std::numeric_limits<int32_t>::max();
    if (OutputIndex_ == kLast || SourceIndex_ == kLast) return 0;
    if (PicksByTime()) return PickAt(OutputIndex_ + 1) ? 1 : 0;
    if (ConvertRate_) {
        // A dropped frame's picture is asked for only when it is the one
        // left showing: the processing object scales a picture when asked.
        bool dropped = false;
        for (;;) {
            const int32_t d = RoundHalfUp32((SourceIndex_ + 1.0) * FrameRatio_) - OutputIndex_;
            if (d == 1) break;
            if (d > 1) {
                if (dropped) CurrentFrame_ = Processor_->GetFrame();
                ++OutputIndex_;  // repeat: CurrentFrame stays
                return 1;
            }
            const int32_t r = Processor_->Advance(1);  // drop a source frame
            dropped = true;
            if (r <= 0 || SourceIndex_ == kLast) {
                CurrentFrame_ = Processor_->GetFrame();
                return 0;
            }
            ++SourceIndex_;
        }
    }
    const int32_t r = Processor_->Advance(1);
    CurrentFrame_ = Processor_->GetFrame();
    if (r <= 0) return 0;
    ++SourceIndex_;
    ++OutputIndex_;
    return 1;
}

int32_t VideoClip::Advance(int32_t count) {
    int32_t stepped = 0;
    for (int32_t i = 0; i < count; ++i) stepped += StepOne();
    return stepped;
}

void VideoClip::Close() {
    ReleaseDecoder();
    // Frames and steps stay unavailable until a seek opens the clip again.
    Opened_ = true;
    closed_ = true;
}

}  // namespace tavlo
