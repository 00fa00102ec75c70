/*
 * Holds one document open as a composition and serves its pictures, its samples, and measurements
 * and renders of it. Pictures and samples are pulled from the composition's own timelines, and the
 * session tracks where the video stands and whether either timeline was read, to choose between
 * reading on, seeking and reopening. Once a timeline is handed to the host its position can no
 * longer be relied on, so pictures are then sought each time and the composition is not rebuilt
 * under the host. Loudness, Render and RenderSeconds start from the document instead and leave
 * those positions alone.
 */
#include "compose/session.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "base/rounding.h"
#include "compose/errors.h"
#include "compose/output_file.h"
#include "compose/picture.h"
#include "compose/plan_json.h"
#include "placement/clip_timing.h"
#include "placement/switch_schedule.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace tavlo::compose {

namespace {

constexpr uint8_t kBlackY = 16, kBlackC = 128;

}  // namespace

// Keeps the RGB conversion context between pictures, as setting one up for each picture would be
// costly. sws_freeContext accepts null, so an unused scaler is destroyed without a check.
struct Session::Scaler {
    SwsContext* context = nullptr;
    int32_t width = 0, height = 0;
    ~Scaler() { sws_freeContext(context); }
};

// Sizes are for rows packed without padding, and odd sides round the chroma up. A 5x3 picture
// takes 45 bytes as RGB, or 15 + 2 * 3 * 2 = 27 as planar YUV. Negative sides count as 0.
size_t PictureBytes(int32_t width, int32_t height, PixelFormat format) {
    const size_t w = static_cast<size_t>(std::max(0, width)), h = static_cast<size_t>(std::max(0, height));
    if (format == PixelFormat::kRgb24) return w * h * 3;
    return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
}

std::unique_ptr<Session> Session::Open(const std::filesystem::path& file, const SessionOptions& options) {
    LoadOptions load;
    load.relink = options.relink;
    return Open(LoadDocument(file, load), options);
}

std::unique_ptr<Session> Session::Open(Loaded loaded, const SessionOptions& options) {
    std::unique_ptr<Session> s(new Session());
    s->document_ = std::move(loaded.document);
    // The output format has to be in the document before Reopen, which builds the composition from
    // it.
    ApplyOutputFormat(options.output, &s->document_);
    s->notes_ = std::move(loaded.notes);
    s->options_.audio = options.audio;
    s->options_.video = options.video;
    s->options_.linear_resampler = options.linear_resampler;
    s->Reopen();
    return s;
}

Session::~Session() = default;

// Builds the composition afresh and reads its properties again. The place of NextPicture is not
// touched, so a walk through the pictures goes on where it was.
void Session::Reopen() {
    // The old composition is let go before the new one opens, so the two never exist at once.
    composition_.reset();
    composition_ = Composition::Open(document_, options_);
    audio_read_ = video_read_ = false;
    video_at_ = 0;
    duration_s_ = composition_->LengthSeconds();
    if (AudioDecoder* a = composition_->Audio()) {
        const AudioInfo* info = a->GetInfo();
        rate_ = info->SampleRate;
        channels_ = info->Channels;
        audio_total_ = rate_ > 0 && channels_ > 0 ? SampleIndexAt(info->Duration, rate_, channels_) : 0;
    }
    if (VideoDecoder* v = composition_->Video()) {
        const VideoInfo* info = v->GetInfo();
        width_ = info->Width;
        height_ = info->Height;
        fps_ = info->FrameRate;
        video_frames_ = info->TotalFrames;
    }
}

// The longer of the video's own frames and the whole timeline's length. With 100 video frames at
// 25 fps and 6 s of timeline there are 150 frames, and Picture shows black for 100 to 149. Without
// video or a usable rate the count is 0.
int64_t Session::FrameCount() const {
    if (!HasVideo() || !IsUsableRate(fps_)) return 0;
    return std::max<int64_t>(video_frames_, FrameAt(duration_s_, fps_));
}

int64_t Session::FrameIndexAt(double time_s) const { return IsUsableRate(fps_) ? FrameAt(time_s, fps_) : 0; }

// Writes one packed picture, replacing what out held. A null frame stands for black, which in YUV
// is luma 16 with neutral chroma 128, not zeros.
void Session::Convert(const MediaFrame* frame, PixelFormat format, std::vector<uint8_t>* out) {
    out->resize(PictureBytes(width_, height_, format));
    const size_t luma = static_cast<size_t>(width_) * height_;
    const size_t chroma = static_cast<size_t>((width_ + 1) / 2) * ((height_ + 1) / 2);
    if (!frame) {
        // Black, as a render writes where there is no picture.
        if (format == PixelFormat::kRgb24) {
            std::fill(out->begin(), out->end(), 0);
        } else {
            std::fill(out->begin(), out->begin() + static_cast<ptrdiff_t>(luma), kBlackY);
            std::fill(out->begin() + static_cast<ptrdiff_t>(luma), out->end(), kBlackC);
        }
        return;
    }
    const compose::Picture p = PictureOf(*frame);
    // The copies and the scaler below read width_ by height_ pixels from the planes, so a smaller
    // picture would be read past its end.
    if (p.width != width_ || p.height != height_) {
        throw std::runtime_error("the video timeline handed out a picture of another size");
    }
    if (format == PixelFormat::kYuv420p) {
        uint8_t* dst = out->data();
        const int32_t cw = (width_ + 1) / 2, ch = (height_ + 1) / 2;
        // Source rows may be padded to a stride wider than the picture, so each row is copied on
        // its own to close the gaps.
        for (int32_t y = 0; y < height_; ++y)
            std::memcpy(dst + static_cast<size_t>(y) * width_, p.y + static_cast<ptrdiff_t>(y) * p.stride_y,
                        static_cast<size_t>(width_));
        dst += luma;
        for (int32_t y = 0; y < ch; ++y)
            std::memcpy(dst + static_cast<size_t>(y) * cw, p.u + static_cast<ptrdiff_t>(y) * p.stride_u,
                        static_cast<size_t>(cw));
        dst += chroma;
        for (int32_t y = 0; y < ch; ++y)
            std::memcpy(dst + static_cast<size_t>(y) * cw, p.v + static_cast<ptrdiff_t>(y) * p.stride_v,
                        static_cast<size_t>(cw));
        return;
    }
    if (!scaler_) scaler_ = std::make_unique<Scaler>();
    // The context is tied to one picture size, so it is made again when the size differs from the
    // last conversion's, as it may after a Reopen.
    if (!scaler_->context || scaler_->width != width_ || scaler_->height != height_) {
        sws_freeContext(scaler_->context);
        scaler_->context = sws_getContext(width_, height_, AV_PIX_FMT_YUV420P, width_, height_, AV_PIX_FMT_RGB24,
                                          SWS_BILINEAR | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr);
        scaler_->width = width_;
        scaler_->height = height_;
        if (!scaler_->context) throw std::runtime_error("cannot convert the pictures to RGB");
    }
    const uint8_t* const src[4] = {p.y, p.u, p.v, nullptr};
    const int src_stride[4] = {p.stride_y, p.stride_u, p.stride_v, 0};
    uint8_t* const dst[4] = {out->data(), nullptr, nullptr, nullptr};
    const int dst_stride[4] = {width_ * 3, 0, 0, 0};
    sws_scale(scaler_->context, src, src_stride, 0, height_, dst, dst_stride);
}

void Session::Picture(int64_t index, PixelFormat format, std::vector<uint8_t>* out) {
    VideoDecoder* video = composition_->Video();
    if (!video) throw InvalidRequest("the timeline has no picture");
    // FrameCount is 0 without a usable rate, so this check also keeps such a rate out of the
    // division by fps_ below.
    if (index < 0 || index >= FrameCount()) {
        throw InvalidRequest("frame " + std::to_string(index) + " is outside the timeline's frames 0 to " +
                             std::to_string(FrameCount() - 1));
    }
    if (index >= video_frames_) {
        // Past the video's own end an encoded render shows black.
        Convert(nullptr, format, out);
        return;
    }
    // As a render from this frame: a fresh timeline plays from frame 0, else
    // it seeks; one the host also pulls may stand anywhere.
    if (shared_ || (video_at_ != index && !(index == 0 && !video_read_))) {
        video->SeekTime(static_cast<double>(index) / fps_, 1);
    }
    video_read_ = true;
    // GetFrame leaves the timeline on this frame, so asking for the same index again needs no
    // seek.
    video_at_ = index;
    Convert(video->GetFrame(), format, out);
}

void Session::PictureAt(double time_s, PixelFormat format, std::vector<uint8_t>* out) {
    // The comparisons are negated so that NaN, which fails every comparison, is refused as well.
    if (!(time_s >= 0) || !(time_s < duration_s_)) {
        throw InvalidRequest("the time " + std::to_string(time_s) + " s is outside the timeline (0 to " +
                             std::to_string(duration_s_) + " s)");
    }
    // In the last half frame the time rounds to the frame after the last; the last still shows there.
    Picture(std::min(FrameIndexAt(time_s), FrameCount() - 1), format, out);
}

// Moves the timeline one frame on after each picture, so the next call finds it already in place
// and reads without seeking. A call to Picture in between only costs a seek back.
bool Session::NextPicture(PixelFormat format, std::vector<uint8_t>* out) {
    if (!composition_->Video()) throw InvalidRequest("the timeline has no picture");
    if (next_picture_ >= FrameCount()) return false;
    Picture(next_picture_, format, out);
    // The black frames past the video's end never touch the decoder, so there is nothing to
    // advance.
    if (next_picture_ < video_frames_) {
        composition_->Video()->Advance(1);
        video_at_ = next_picture_ + 1;
    }
    ++next_picture_;
    return true;
}

void Session::SetNextPicture(int64_t index) {
    if (!composition_->Video()) throw InvalidRequest("the timeline has no picture");
    // The index just past the last frame is allowed: it makes the next NextPicture return false.
    if (index < 0 || index > FrameCount()) {
        throw InvalidRequest("frame " + std::to_string(index) + " is outside the timeline's frames 0 to " +
                             std::to_string(FrameCount()));
    }
    next_picture_ = index;
}

// Returns the samples of a time range. The first read starts the sound and later ones reposition
// it, so ranges may be asked for in any order.
std::vector<int16_t> Session::Samples(double from_s, double to_s) {
    AudioDecoder* audio = composition_->Audio();
    if (!audio) throw InvalidRequest("the timeline has no sound");
    if (!(from_s >= 0) || !(to_s > from_s) || !std::isfinite(to_s)) {
        throw InvalidRequest("samples need a range from 0 or later to a later time");
    }
    if (audio_read_ && audio->GetInfo()->CapsFlag != 0) {
        // A sound that cannot seek plays again from the start, from a new
        // composition: not while the host holds the old one's timelines.
        if (shared_) throw InvalidRequest("the sound cannot seek, and its timeline is in the host's hands");
        Reopen();
        // The earlier pointer belonged to the composition that Reopen destroyed.
        audio = composition_->Audio();
    }
    // The resampler's format is the platform's, per process: another session
    // opened since set its own for the sources that open next.
    SetSourceAudioFormat(rate_, channels_, options_.linear_resampler);
    // SampleCount caps its start in the same way. The two must agree, or the buffer's length would
    // not match the place reading starts from.
    const int64_t first = std::min(SampleIndexAt(from_s, rate_, channels_), audio_total_);
    std::vector<int16_t> out(SampleCount(from_s, to_s));
    AudioReader reader(audio, rate_, channels_);
    // Reopen clears audio_read_, so a sound that was just reopened takes the Start path here.
    if (audio_read_) {
        reader.Restart(first, from_s);
    } else {
        reader.Start(first, from_s);
    }
    audio_read_ = true;
    // Next may fill less than was asked for, so the loop goes on until the whole range is there.
    for (size_t got = 0; got < out.size();) got += reader.Next(out.data() + got, out.size() - got);
    return out;
}

// The start is capped at the sound's end but the end is not. If the sound ends at index 100, a
// range from 150 to 200 counts 100 samples, from 100 on.
size_t Session::SampleCount(double from_s, double to_s) const {
    if (!HasAudio() || !(from_s >= 0) || !(to_s > from_s) || !std::isfinite(to_s)) return 0;
    const int64_t first = std::min(SampleIndexAt(from_s, rate_, channels_), audio_total_);
    return static_cast<size_t>(std::max<int64_t>(0, SampleIndexAt(to_s, rate_, channels_) - first));
}

// Marks the session as shared for good, and for both timelines: from then on Picture seeks every
// time, and Samples refuses a sound that would have to be reopened.
AudioDecoder* Session::Audio() {
    if (AudioDecoder* audio = composition_->Audio()) {
        shared_ = audio_read_ = true;
        return audio;
    }
    return nullptr;
}

VideoDecoder* Session::Video() {
    if (VideoDecoder* video = composition_->Video()) {
        shared_ = video_read_ = true;
        return video;
    }
    return nullptr;
}

// Adds the failures reported since the last call to those already kept, so the list only grows.
// The reference is to the session's own list, which a later call can extend.
const std::vector<std::string>& Session::ClipFailures() {
    for (const ClipOpenFailure& f : composition_->TakeClipFailures()) {
        failures_.push_back(composition_->ClipFailureText(f));
    }
    return failures_;
}

MixLoudness Session::Loudness() const { return MeasureMixLoudness(document_, options_); }

DocumentRender Session::Render(const RenderSettings& settings, const RenderObserver& observer) const {
    // The caller's settings are copied because the resampler is the session's choice and overrides
    // theirs.
    RenderSettings s = settings;
    s.linear_resampler = options_.linear_resampler;
    return RenderDocument(document_, s, observer);
}

double Session::RenderSeconds(const RenderSettings& settings) const {
    // The output's kind as RenderDocument tells it: the format, else the
    // output's extension, else what a stream or device takes.
    std::string name = settings.format;
    if (name.empty()) {
        // An output of "-" has no name to read a kind from, while "movie.mp4" gives ".mp4" and,
        // without its dot, "mp4".
        name = settings.output == "-" ? "" : std::filesystem::path(settings.output).extension().string();
        if (!name.empty() && name[0] == '.') name.erase(0, 1);
        if (name.empty() && OutputFile::WritesInPlace(settings.output)) name = document_.HasVideo() ? "y4m" : "wav";
    }
    const std::optional<OutputKind> kind = OutputKindNamed(name);
    if (!kind) return 0;
    // A separate composition is opened for the kind of output, which leaves the session's own
    // timelines in place but makes each call as costly as an open.
    const std::unique_ptr<Composition> c =
        Composition::Open(document_, CompositionFor(*kind, options_.linear_resampler));
    const RenderRange r = MeasureRange(*c, *kind, settings.from_s, settings.to_s);
    return std::max(0.0, r.to - r.from);
}

}  // namespace tavlo::compose
