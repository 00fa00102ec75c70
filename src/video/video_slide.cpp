#include "video/video_slide.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "base/rounding.h"
#include "media/imports.h"
#include "media/media_info.h"
#include "placement/clip_timing.h"
#include "placement/switch_schedule.h"
#include "video/video_clip.h"

namespace tavlo {

namespace {

constexpr uint8_t kBlackLuma = 16;
constexpr uint8_t kBlackChroma = 128;
constexpr int64_t kSpareBytes = 512;
// The most the black picture may take: what a 32-bit process could ever hold
// and what 32-bit offsets into the planes reach. Larger pictures get no black
// frame on every platform alike.
constexpr int64_t kMaxBlackFrameBytes = INT32_MAX;

// How far ahead of its cut the next clip starts opening: long enough for an
// open, a seek to the trim start and a first picture while a host pulls
// frames as fast as they come, short enough that a scrubbing host rarely
// opens a clip it then leaves.
constexpr double kPrepareLeadSeconds = 2.0;

}  // namespace

bool PrepareAhead() {
    // Read at each timeline's creation, so that a host (or a recording fake
    // loaded beside the library) can set it before it makes its timelines.
    const char* setting = std::getenv("TAVLO_PREPARE_AHEAD");
    if (setting != nullptr && std::strcmp(setting, "0") == 0) return false;
    return true;
}

int64_t BlackFrameSizeBytes(int32_t width, int32_t height) {
    if (width < 0 || height < 0) return -1;
    const int64_t w = width, h = height;
    const int64_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    return w * h + 2 * cw * ch + kSpareBytes;
}

VideoSlide::VideoSlide(const VideoOutputFormat& format) : format_(format), prepares_ahead_(PrepareAhead()) {
    info_.Width = format_.Width;
    info_.Height = format_.Height;
    info_.FrameRate = format_.FrameRate;
    info_.Extra1 = format_.Extra1;
    info_.Extra2 = format_.Extra2;
    info_.FrameRate = CountedFrameRate(info_.FrameRate);
    format_.FrameRate = info_.FrameRate;
}

VideoSlide::~VideoSlide() {
    Close();
    FinishRelease();
    for (Entry& entry : clips_) {
        entry.clip->Close();
        entry.clip.reset();
    }
}

// ------------------------------------------------------------- the clip list

bool VideoSlide::InsertClip(VideoDecoder* owned_clip, double start_s, double end_s) {
    std::unique_ptr<VideoDecoder, ClipDeleter> clip(owned_clip);
    if (clip == nullptr || !AcceptsSources()) return false;
    const auto later = std::find_if(clips_.begin(), clips_.end(), [&](const Entry& e) { return e.start_s > start_s; });
    try {
        clips_.insert(later, Entry{std::move(clip), start_s, end_s, false});
    } catch (const std::bad_alloc&) {
        // insert gives the strong guarantee; the clip is still ours to delete.
        return false;
    }
    return true;
}

void VideoSlide::ExtendTo(double end_s) {
    if (!HasRate()) return;
    info_.TotalFrames = std::max(info_.TotalFrames, FrameOf(end_s));
}

VideoSlide::ClipView VideoSlide::ClipAt(size_t position) const {
    const Entry& e = clips_.at(position);
    return ClipView{e.clip.get(), e.start_s, e.end_s};
}

VideoDecoder* VideoSlide::CurrentClip() const {
    return has_current_ ? clips_[static_cast<size_t>(current_position_)].clip.get() : nullptr;
}

// ------------------------------------------------------------------- times

bool VideoSlide::HasRate() const { return IsUsableRate(info_.FrameRate); }

int32_t VideoSlide::FrameOf(double time_s) const { return FrameAt(time_s, info_.FrameRate); }

double VideoSlide::TimeOf(int64_t frame) const {
    return HasRate() ? static_cast<double>(frame) / info_.FrameRate : 0.0;
}

double VideoSlide::HalfFrame() const { return HasRate() ? 0.5 / info_.FrameRate : 0.0; }

int64_t VideoSlide::SwitchIndexFor(size_t position) const {
    if (position >= clips_.size()) return kNoSwitch;
    return SwitchFrame(clips_[position].start_s, info_.FrameRate);
}

// ------------------------------------------------------------- black frame

void VideoSlide::MakeBlackFrame() {
    ReleaseBlackFrame();
    const int64_t size = BlackFrameSizeBytes(info_.Width, info_.Height);
    if (size < 0 || size > kMaxBlackFrameBytes || static_cast<uint64_t>(size) > std::numeric_limits<size_t>::max()) {
        return;  // no black frame
    }
    black_pixels_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
    if (black_pixels_ == nullptr) return;

    const int64_t w = info_.Width, h = info_.Height;
    const int64_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    uint8_t* const luma = black_pixels_.get();
    uint8_t* const second_chroma = luma + w * h;  // Plane2 comes first in the buffer
    uint8_t* const first_chroma = second_chroma + cw * ch;
    std::memset(luma, kBlackLuma, static_cast<size_t>(w * h));
    std::memset(second_chroma, kBlackChroma, static_cast<size_t>(2 * cw * ch));

    black_frame_ = MediaFrame{};
    black_frame_.FrameType = kFrameTypeVideo;
    black_frame_.Video.FormatA = 1;
    black_frame_.Video.FormatB = 2;
    black_frame_.Video.Plane0 = luma;
    black_frame_.Video.Plane1 = first_chroma;
    black_frame_.Video.Plane2 = second_chroma;
    black_frame_.Video.Width = info_.Width;
    black_frame_.Video.Height = info_.Height;
    black_frame_.Video.Stride0 = info_.Width;
    black_frame_.Video.Stride1 = static_cast<int32_t>(cw);
    black_frame_.Video.Stride2 = static_cast<int32_t>(cw);
    black_frame_.TimeStamp = -1;
    black_frame_.TimeStamp2 = -1;
}

void VideoSlide::ReleaseBlackFrame() {
    black_pixels_.reset();
    black_frame_ = MediaFrame{};
}

// ---------------------------------------------------------------- playback

void VideoSlide::StartOnce() {
    if (started_) return;
    closed_ = false;
    started_ = true;
    MakeBlackFrame();
    frame_index_ = 0;
    // Every clip that starts on frame 0 has switched in by its picture; the last of them is current.
    const size_t started = StartedBy(0);
    current_position_ = static_cast<int32_t>(started) - 1;
    has_current_ = started > 0;
    SetNext(started);
}

size_t VideoSlide::StartedBy(int64_t frame) const {
    const auto end = std::partition_point(clips_.begin(), clips_.end(), [&](const Entry& e) {
        return tavlo::StartedBy(e.start_s, info_.FrameRate, frame);
    });
    return static_cast<size_t>(end - clips_.begin());
}

void VideoSlide::SetNext(size_t position) {
    next_position_ = position;
    switch_index_ = SwitchIndexFor(position);
}

void VideoSlide::LeaveCurrent() {
    if (!has_current_) return;
    const auto position = static_cast<size_t>(current_position_);
    clips_[position].needs_seek = true;
    has_current_ = false;
    CloseLeftClip(position);
}

void VideoSlide::SwitchToNext() {
    LeaveCurrent();
    const size_t next = next_position_;
    if (next >= clips_.size()) return;  // no clip to switch to; the switch index never asks for one
    FinishRelease(next);
    AdoptPrepared(next);
    current_position_ = static_cast<int32_t>(next);
    has_current_ = true;
    Entry& entry = clips_[next];
    if (entry.needs_seek) {
        // At its frame 0, as on its first visit.
        entry.clip->SeekTime(0.0, 1);
        entry.needs_seek = false;
    }
    SetNext(next + 1);
}

bool VideoSlide::IsPastTheEnd(double time_s, int64_t frame) const {
    if (clips_.empty() || time_s != time_s) return true;  // an empty list ends at 0; NaN is nowhere
    if (HasRate()) return frame >= info_.TotalFrames;
    // Without a time axis only the clips' own ends tell.
    const double half = HalfFrame();
    return std::none_of(clips_.begin(), clips_.end(), [&](const Entry& e) { return e.end_s - time_s >= half; });
}

double VideoSlide::SeekTime(double time_s, int32_t mode) {
    StartOnce();
    const int32_t frame = FrameOf(time_s);
    if (IsPastTheEnd(time_s, frame)) {
        // Nothing is current and nothing switches in past the end.
        LeaveCurrent();
        SetNext(clips_.size());
        ReaimPreparation(-1);
        frame_index_ = info_.TotalFrames - 1;
        return TimeOf(info_.TotalFrames);
    }
    // Land where playing stands at this frame: every clip that has started by
    // it has had its switch, and the last of them is current, also after its
    // own end (holding its last picture through a gap) and where an earlier,
    // longer clip still runs. Black only before the first clip.
    const size_t started = StartedBy(frame);
    frame_index_ = frame;
    if (started == 0) {
        LeaveCurrent();
        current_position_ = -1;
        SetNext(0);
        ReaimPreparation(-1);
        MaybePrepare();
        return time_s;
    }
    const auto position = static_cast<int32_t>(started - 1);
    if (current_position_ != position) LeaveCurrent();
    SetNext(started);
    ReaimPreparation(position);
    FinishRelease(started - 1);
    current_position_ = position;
    has_current_ = true;
    Entry& chosen = clips_[started - 1];
    // The clip stands at its output frame (frame - F(start)) there, as after
    // stepping from its start: seek it to that frame's time, not to t - start,
    // which can round to its neighbour.
    const double clip_time_s =
        HasRate() ? TimeOf(int64_t{frame} - SwitchFrame(chosen.start_s, info_.FrameRate)) : time_s - chosen.start_s;
    chosen.clip->SeekTime(clip_time_s, mode);
    chosen.needs_seek = false;
    MaybePrepare();
    return time_s;
}

int32_t VideoSlide::SeekFrame(int32_t frame, int32_t mode) {
    (void)mode;  // the timeline seeks its clips by time, with mode 1
    StartOnce();
    const double reached_s = SeekTime(TimeOf(frame), 1);
    return FrameOf(reached_s);
}

MediaFrame* VideoSlide::GetFrame() {
    StartOnce();
    // At start the next clip can open while the first one does.
    MaybePrepare();
    const MediaFrame* source = nullptr;
    if (VideoDecoder* clip = CurrentClip()) source = clip->GetFrame();
    if (source == nullptr && black_pixels_ != nullptr) source = &black_frame_;
    if (source == nullptr) return nullptr;
    std::memcpy(&output_frame_, source, sizeof(MediaFrame));
    if (HasRate()) {
        output_frame_.TimeStamp = SecondsToTicks64(static_cast<double>(frame_index_) / info_.FrameRate);
        output_frame_.Duration = SecondsToTicks32(1.0 / info_.FrameRate);
    } else {
        output_frame_.TimeStamp = -1;
        output_frame_.Duration = 0;
    }
    output_frame_.TimeStamp2 = output_frame_.TimeStamp;
    return &output_frame_;
}

int32_t VideoSlide::GetFrameIndex() { return frame_index_; }

VideoInfo* VideoSlide::GetInfo() { return &info_; }

int32_t VideoSlide::Advance(int32_t count) {
    if (count <= 0) return 0;
    StartOnce();
    int32_t stepped = 0;
    for (int32_t i = 0; i < count; ++i) {
        // Past the end (a seek can land beyond N inside a clip that outlasts
        // it) counts as the end; every further step would count 0 as well.
        if (closed_ || !HasRate() || frame_index_ >= info_.TotalFrames) break;
        // A clip takes over on the step onto its start frame and shows its
        // frame 0 there, so it is not stepped on that step. Clips that start
        // on the same frame hand over at once, the last added taking it.
        if (int64_t{frame_index_} + 1 >= switch_index_ && next_position_ < clips_.size()) {
            do {
                SwitchToNext();
            } while (int64_t{frame_index_} + 1 >= switch_index_ && next_position_ < clips_.size());
        } else if (VideoDecoder* clip = CurrentClip()) {
            clip->Advance(1);
        }
        ++frame_index_;
        ++stepped;
        MaybePrepare();
    }
    return stepped;
}

void VideoSlide::Close() {
    SettlePreparation(false);
    if (!closed_) {
        ReleaseBlackFrame();
        closed_ = true;
    }
    LeaveCurrent();
    FinishRelease();  // Close leaves no decoder behind
}

// ------------------------------------------------ preparing the next clip

size_t VideoSlide::PrepareTarget() const {
    if (next_position_ >= clips_.size()) return clips_.size();
    // Clips that start on one frame switch in at once; the last of them stays.
    size_t target = next_position_;
    while (target + 1 < clips_.size() && SwitchIndexFor(target + 1) <= switch_index_) ++target;
    return target;
}

void VideoSlide::PrepareJob(void* slide) {
    Preparation& prep = static_cast<VideoSlide*>(slide)->prep_;
    prep.clip->PrepareAhead(prep.reopen);
}

void VideoSlide::MaybePrepare() {
    if (!prepares_ahead_ || closed_ || !started_ || !HasRate()) return;
    if (prep_.active) {
        // At most one clip is prepared; one a seek left behind goes once its worker is done.
        const size_t target = PrepareTarget();
        if (prep_.cancelled && prep_.position == target) prep_.cancelled = false;
        if (!prep_.cancelled || !prep_.worker.Finished()) return;
        SettlePreparation(false);
    }
    const size_t target = PrepareTarget();
    if (target >= clips_.size()) return;
    const auto lead = static_cast<int64_t>(kPrepareLeadSeconds * info_.FrameRate + 0.5);
    if (switch_index_ - (int64_t{frame_index_} + 1) > lead) return;
    FinishRelease(target);
    Entry& entry = clips_[target];
    // Only clips this library built: their every call is known to stay on the clip.
    auto* clip = dynamic_cast<VideoClip*>(entry.clip.get());
    if (clip == nullptr || (!entry.needs_seek && clip->Timing().Opened)) return;
    prep_.position = target;
    prep_.clip = clip;
    prep_.reopen = entry.needs_seek;
    prep_.cancelled = false;
    // Without a thread the clip simply opens at its switch.
    prep_.active = prep_.worker.Start(&VideoSlide::PrepareJob, this);
}

void VideoSlide::SettlePreparation(bool adopt) {
    if (!prep_.active) return;
    prep_.worker.Join();
    prep_.active = false;
    if (adopt) {
        prep_.clip->AdoptPrepared();
        if (prep_.reopen) clips_[prep_.position].needs_seek = false;
    } else {
        prep_.clip->DropPrepared();
    }
}

void VideoSlide::AdoptPrepared(size_t position) {
    if (prep_.active && prep_.position == position) SettlePreparation(true);
}

void VideoSlide::ReleaseJob(void* slide) { static_cast<VideoSlide*>(slide)->released_->Close(); }

void VideoSlide::CloseLeftClip(size_t position) {
    FinishRelease();
    VideoDecoder* clip = clips_[position].clip.get();
    if (prepares_ahead_ && dynamic_cast<VideoClip*>(clip) != nullptr) {
        released_position_ = position;
        released_ = clip;
        if (release_worker_.Start(&VideoSlide::ReleaseJob, this)) return;
    }
    clip->Close();
}

void VideoSlide::FinishRelease() { release_worker_.Join(); }

void VideoSlide::FinishRelease(size_t position) {
    if (release_worker_.Running() && released_position_ == position) release_worker_.Join();
}

void VideoSlide::ReaimPreparation(int32_t current_position) {
    if (!prep_.active) return;
    if (current_position >= 0 && prep_.position == static_cast<size_t>(current_position)) {
        SettlePreparation(true);
    } else if (prep_.position == PrepareTarget()) {
        prep_.cancelled = false;  // still the clip that comes next
    } else if (prep_.worker.Finished()) {
        SettlePreparation(false);
    } else {
        prep_.cancelled = true;  // the seek need not wait for the open
    }
}

// ------------------------------------------------------------ adding sources

int32_t VideoSlide::AddVideoSource(const VideoSourceParams* params, const wchar_t* path) {
    if (!AcceptsSources() || path == nullptr || params == nullptr) return 0;
    const VideoSourceParams& p = *params;
    LogPrintf(
        L"AddVideoSource[%d]:file[%s];\r\n"
        L"\tdStart[%0.3f], dEnd[%0.3f], dTrimFrom[%0.3f], dTrimTo[%0.3f];\r\n"
        L"\tCropRect[top: %d, bottom: %d, left: %d, right: %d];\r\n"
        L"\tEffect[Brightness: %d, nContrast: %d, nSaturation: %d, uExFilterID: %d, FlipFlag: %d];\r\n"
        L"\tSubTitle[%d], Track[%d], Type[%d], DecMod[%d].\r\n",
        static_cast<int32_t>(clips_.size()), path, p.dStart, p.dEnd, p.dTrimFrom, p.dTrimTo, p.CropRect.top,
        p.CropRect.bottom, p.CropRect.left, p.CropRect.right, p.Brightness, p.nContrast, p.nSaturation,
        static_cast<int32_t>(p.uExFilterID), p.FlipFlag, p.SubTitle, p.Track, p.Type, p.DecMod);

    if (IsMissingFrameRate(info_.FrameRate) && !TakeRateFromSource(path, p)) return 0;

    auto* clip = new (std::nothrow) VideoClip(p, path, format_);
    if (clip == nullptr) return 0;
    const double start_s = clip->Params().dStart;
    const double end_s = clip->Params().dEnd;
    const int32_t caps = clip->GetInfo()->CapsFlag;
    if (!InsertClip(clip, start_s, end_s)) return 0;
    info_.CapsFlag |= caps;

    // The length follows the host's own times (and a whole file's own end).
    const double length_end_s = VideoLengthEnd(TimesOf(p), end_s);
    ExtendTo(length_end_s);
    return 1;
}

bool VideoSlide::TakeRateFromSource(const wchar_t* path, const VideoSourceParams& p) {
    MediaInfo* info = DecMgrGetMediaInfo(path, p.DecMod);
    const StreamInfo* first = FirstStream(info, StreamKind::kVideo);
    // The stream the clip will play (its program and track, as the clip picks
    // them), as the audio timeline takes its format.
    const StreamInfo* chosen =
        first != nullptr ? SelectStream(info, StreamKind::kVideo, p.ProgramID, p.Track) : nullptr;
    const double rate = first != nullptr ? (chosen != nullptr ? chosen : first)->Video.FrameRate : 0.0;
    DecMgrReleaseMediaInfo(info);
    if (first == nullptr) {
        LogPrintf(L"VideoSlide::Get video info failure[%s].", path);
        return false;
    }
    info_.FrameRate = CountedFrameRate(rate);
    format_.FrameRate = info_.FrameRate;
    return true;
}

}  // namespace tavlo
