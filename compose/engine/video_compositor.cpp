/*
 * Composites the tracks of a video section into one 4:2:0 frame in memory. ReadStillMattes runs
 * before the constructor, which opens one library timeline per lane and a second one for a lane's
 * mattes. Seeking and Advance move position_ and those timelines together. GetFrame then collects
 * each timeline's current picture, and Compose paints the tracks onto canvas_, through Paint for a
 * single clip or Blend for a transition. The planes are buffers reused from frame to frame, so a
 * returned frame is valid only until the next one is composed.
 */
#include "compose/video_compositor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

#include "base/rounding.h"
#include "compose/alpha_matte.h"
#include "compose/media_query.h"
#include "compose/picture.h"
#include "compose/scratch_folder.h"
#include "compose/words.h"
#include "placement/switch_schedule.h"

namespace tavlo::compose {

namespace fs = std::filesystem;

// Maps each source path to the grey PNG of its alpha, for the constructor to look up. Stills that
// are opaque or have no alpha get no entry and later paint as fully opaque. The caller must have a
// video section in t.
std::map<fs::path, fs::path> ReadStillMattes(TimelineFile& t, const VideoPlan& plan, std::vector<Problem>* problems) {
    std::map<fs::path, fs::path> mattes;
    std::set<fs::path> seen;
    for (size_t i = 0; i < t.video->clips.size() && i < plan.clips.size(); ++i) {
        const VideoClipEntry& e = t.video->clips[i];
        // The stream test comes first, so a clip without a stream does not mark its path as seen.
        // A path used by several clips is read once, and a problem with it is reported on the
        // first such clip.
        if (!plan.clips[i].has_stream || !seen.insert(e.path).second) continue;
        AlphaPlane alpha;
        std::string why;
        if (ReadStillAlpha(e.path, &alpha, &why)) {
            // Made only when a matte is needed, and stored in the document so that the compositor
            // shares ownership of the same folder.
            if (!t.scratch) t.scratch = std::make_shared<ScratchFolder>();
            const fs::path file = t.scratch->NewFileName("alpha", ".png");
            WriteMattePng(file, alpha);
            mattes[e.path] = file;
        } else if (!why.empty()) {
            problems->push_back({e.line, e.field + ".path", e.path.string() + ": " + why});
        }
    }
    return mattes;
}

// Needs a document with a video section and a plan whose clips have the same indexes. Clips a
// timeline refuses are collected in refused and building goes on, so the caller learns of all of
// them at once.
VideoCompositor::VideoCompositor(const TimelineFile& t, const VideoPlan& plan, TrackLayout layout, MediaQuery query,
                                 const std::map<fs::path, fs::path>& mattes, std::vector<Problem>* refused)
    : section_(*t.video),
      plan_(plan),
      layout_(std::move(layout)),
      query_(std::move(query)),
      scratch_(t.scratch ? t.scratch : std::make_shared<ScratchFolder>()) {
    tracks_ = TracksOf(section_.tracks, section_.clips.size(), "video");
    info_.Width = plan.width;
    info_.Height = plan.height;
    info_.FrameRate = plan.frame_rate;
    canvas_.Resize(plan.width, plan.height);
    // Work canvases for Blend: the outgoing side, the incoming side and the black stage. They
    // match canvas_ because its planes are assigned to them whole.
    a_.Resize(plan.width, plan.height);
    b_.Resize(plan.width, plan.height);
    c_.Resize(plan.width, plan.height);
    // Each transition's frames and painter, found once.
    transitions_.resize(tracks_.size());
    for (const LaidTransition& x : layout_.transitions) {
        if (x.track >= tracks_.size()) continue;
        // Ranges are half open: from 30 to 45 covers frames 30 to 44. The painter is kept by
        // address, so what PainterOf refers to must outlive the compositor.
        transitions_[x.track].push_back({FrameAt(x.from_s, plan.frame_rate), FrameAt(x.to_s, plan.frame_rate),
                                         x.entry.before, x.entry.after, &PainterOf(x.entry.kind)});
    }

    // Stills with alpha: the clip's matte plays beside it on a lane of its own.
    for (const Lane& lane : layout_.lanes) {
        LaneState state;
        BuildLane(lane, &state, refused, t);
        // The matte lane keeps the lane's track and settings and replaces only its clips. The loop
        // below still reads lane.file after this copy's list is cleared, so the copy needs a clip
        // list of its own.
        Lane matte_lane = lane;
        matte_lane.clips.clear();
        matte_lane.file.video->clips.clear();
        for (size_t k = 0; k < lane.clips.size(); ++k) {
            const auto matte = mattes.find(section_.clips[lane.clips[k]].path);
            if (matte == mattes.end()) continue;
            VideoClipEntry e = lane.file.video->clips[k];
            e.path = matte->second;
            // The geometry stays; what changes colours does not apply to alpha.
            e.brightness = e.contrast = e.saturation = 0;
            e.filter = 0;
            // Both lists grow together: entry k here is the section index of entry k in the lane's
            // file. BuildLane relies on that pairing, and Paint compares the index with the clip
            // it is painting.
            matte_lane.clips.push_back(lane.clips[k]);
            matte_lane.file.video->clips.push_back(std::move(e));
        }
        if (!matte_lane.clips.empty()) {
            LaneState m;
            BuildLane(matte_lane, &m, refused, t);
            // An index rather than a pointer, because mattes_ may move its elements as it grows.
            // It is taken before the push, so it names the element added next.
            state.matte = static_cast<int>(mattes_.size());
            mattes_.push_back(m);
        }
        info_.TotalFrames = std::max(info_.TotalFrames, state.frames);
        lanes_.push_back(state);
    }
    // Each clip's look made ready once, in the matrix the output is tagged with.
    looks_.resize(section_.clips.size());
    // A clip without a look leaves a null entry, which Paint takes as nothing to apply.
    for (size_t i = 0; i < section_.clips.size(); ++i) {
        const Look& look = section_.clips[i].look;
        if (!look.IsNone()) looks_[i] = std::make_unique<LookTable>(look, LookMatrixFor(plan.width, plan.height));
    }
    track_looks_.resize(tracks_.size());
    for (size_t k = 0; k < tracks_.size(); ++k) {
        const Look& look = tracks_[k].look;
        if (!look.IsNone()) track_looks_[k] = std::make_unique<LookTable>(look, LookMatrixFor(plan.width, plan.height));
    }
    frame_.FrameType = kFrameTypeVideo;
    frame_.TimeStamp = frame_.TimeStamp2 = -1;
}

// The lane states hold raw timeline pointers and are copied freely, so the timelines are destroyed
// here and not by LaneState.
VideoCompositor::~VideoCompositor() {
    for (LaneState& l : lanes_) TLVideoDestroy(l.timeline);
    for (LaneState& l : mattes_) TLVideoDestroy(l.timeline);
}

// Opens the lane's library timeline, then plans the same clips again to learn which one is current
// at each frame. Each run stores the clip's index in the whole section, not its place in the lane.
void VideoCompositor::BuildLane(const Lane& lane, LaneState* state, std::vector<Problem>* refused,
                                const TimelineFile&) {
    const VideoSection& s = *lane.file.video;
    state->track = lane.track;
    const VideoOutputFormat format = s.Format();
    state->timeline = TLVideoCreate(&format);
    if (!state->timeline) throw std::runtime_error("a video timeline cannot be created");
    for (const VideoClipEntry& c : s.clips) {
        const VideoSourceParams params = c.ToSourceParams();
        if (TLAddVideoSource(state->timeline, ToWide(c.path).c_str(), &params) != 1) {
            refused->push_back({c.line, c.field, "the video timeline refused this clip"});
        }
    }
    state->frames = state->timeline->GetInfo()->TotalFrames;
    // Which clip is current at each frame, as the lane's timeline plays.
    const Plan lane_plan = MakePlan(lane.file, query_);
    for (size_t k = 0; k < lane_plan.video.clips.size(); ++k) {
        const VideoClipPlan& c = lane_plan.video.clips[k];
        // A clip that is never shown gets no run, so empty ranges cannot disturb the search in
        // CurrentRun.
        if (c.shown_to > c.shown_from) state->runs.push_back({c.shown_from, c.shown_to, lane.clips[k]});
    }
    // CurrentRun searches by halves and needs the runs in order of their first frame.
    std::sort(state->runs.begin(), state->runs.end(), [](const Run& x, const Run& y) { return x.from < y.from; });
}

// Finds the first run that starts after f and steps back one. With runs 0 to 30 and 40 to 70,
// frame 35 steps back to the first run, which has ended, so the result is null; frame 40 gives the
// second. The pointer refers into lane.runs.
const VideoCompositor::Run* VideoCompositor::CurrentRun(const LaneState& lane, int32_t f) const {
    if (f >= lane.frames) return nullptr;
    auto it =
        std::upper_bound(lane.runs.begin(), lane.runs.end(), f, [](int32_t x, const Run& r) { return x < r.from; });
    if (it == lane.runs.begin()) return nullptr;
    --it;
    return f < it->to ? &*it : nullptr;
}

// The clip's opacity at frame f: its own, its track's and its fades.
double VideoCompositor::ClipFactor(size_t clip, int32_t f) const {
    const VideoClipEntry& c = section_.clips[clip];
    const VideoClipPlan& p = plan_.clips[clip];
    const double rate = plan_.frame_rate;
    // Opacity and track level are percentages: 50 and 80 give 0.4. The fades below multiply this,
    // so a fade in and a fade out that overlap both count.
    double factor = c.opacity / 100.0 * tracks_[c.track].level / 100.0;
    if (c.fade_in_s > 0) {
        const int32_t from = FrameAt(p.start_s, rate), to = FrameAt(p.start_s + c.fade_in_s, rate);
        // The half samples the middle of a frame: a fade of 10 frames runs from 0.05 to 0.95.
        // Frames before the start clamp to 0, and the divisor is at least 1 in case the fade
        // rounds to no frames.
        if (f < to) factor *= std::clamp((f - from + 0.5) / std::max(1, to - from), 0.0, 1.0);
    }
    if (c.fade_out_s > 0) {
        const int32_t from = FrameAt(p.end_s - c.fade_out_s, rate), to = FrameAt(p.end_s, rate);
        // The mirror of the fade in: 10 frames run from 0.95 down to 0.05, and frames from the
        // clip's end on clamp to 0.
        if (f >= from) factor *= std::clamp(1.0 - (f - from + 0.5) / std::max(1, to - from), 0.0, 1.0);
    }
    return factor;
}

// Paints the lane's picture of `clip` (or black in its shape) onto `dst`.
void VideoCompositor::Paint(Canvas& dst, const LaneState& lane, size_t clip, int32_t f, bool black) const {
    // GetFrame sets the picture to null once the lane has ended.
    if (!lane.picture) return;
    Picture src = PictureOf(*lane.picture);
    const VideoClipEntry& c = section_.clips[clip];
    const int32_t level = WeightOf(ClipFactor(clip, f));
    if (level == 0) return;
    // Black needs only the picture's size and alpha, so the cost of the looks is saved.
    if (!black) {
        const LookTable* own = clip < looks_.size() ? looks_[clip].get() : nullptr;
        const LookTable* track = c.track < track_looks_.size() ? track_looks_[c.track].get() : nullptr;
        if (own || track) src = Looked(src, own, track);
    }
    // The matte counts while it shows the same clip.
    const uint8_t* matte = nullptr;
    int32_t matte_stride = 0;
    if (lane.matte >= 0) {
        const LaneState& m = mattes_[static_cast<size_t>(lane.matte)];
        const Run* run = CurrentRun(m, f);
        // The matte timeline may still hold an earlier still's picture while the lane has moved on
        // to a clip without a matte. Without this test that clip would be cut out in the wrong
        // shape.
        if (run && run->clip == clip && m.picture) {
            const Picture mp = PictureOf(*m.picture);
            matte = mp.y;
            matte_stride = mp.stride_y;
        }
    }
    // Even offsets keep the chroma samples on their lumas.
    const int32_t x0 = c.width > 0 ? c.x - (((c.x % 2) + 2) % 2) : 0;
    const int32_t y0 = c.width > 0 ? c.y - (((c.y % 2) + 2) % 2) : 0;
    auto alpha_at = [&](int32_t x, int32_t y) -> int32_t {
        // The matte is read at the picture's own coordinates, so both must have the same size. A
        // luma of 126 stands for alpha 128; at level 128 that gives (128 * 128 + 127) / 255 = 64.
        const int32_t a = matte ? AlphaOfLuma(matte[static_cast<ptrdiff_t>(y) * matte_stride + x]) : 255;
        return (a * level + 127) / 255;
    };
    // Rows above the canvas are skipped: with y0 = -4, source row 4 lands on canvas row 0.
    for (int32_t y = std::max(0, -y0); y < src.height && y0 + y < dst.height; ++y) {
        uint8_t* out = dst.y.data() + static_cast<ptrdiff_t>(y0 + y) * dst.width;
        const uint8_t* in = src.y + static_cast<ptrdiff_t>(y) * src.stride_y;
        const int32_t x_from = std::max(0, -x0), x_to = std::min(src.width, dst.width - x0);
        // Fully opaque rows are copied instead of mixed. A picture wholly beside the canvas can
        // make x_to less than x_from, and the unsigned size would then be huge, hence the test
        // before the copy.
        if (!matte && level == 255 && !black) {
            if (x_to > x_from) std::memcpy(out + x0 + x_from, in + x_from, static_cast<size_t>(x_to - x_from));
            continue;
        }
        for (int32_t x = x_from; x < x_to; ++x) out[x0 + x] = Mix(out[x0 + x], black ? kBlackY : in[x], alpha_at(x, y));
    }
    // Chroma sizes round up, so a width of 5 has 3 chroma columns. The offsets are even, so
    // halving them below is exact, also when negative.
    const int32_t cw = (src.width + 1) / 2, ch = (src.height + 1) / 2;
    const int32_t dcw = (dst.width + 1) / 2, dch = (dst.height + 1) / 2;
    const int32_t cx0 = x0 / 2, cy0 = y0 / 2;
    for (int32_t y = std::max(0, -cy0); y < ch && cy0 + y < dch; ++y) {
        uint8_t* ou = dst.u.data() + static_cast<ptrdiff_t>(cy0 + y) * dcw;
        uint8_t* ov = dst.v.data() + static_cast<ptrdiff_t>(cy0 + y) * dcw;
        const uint8_t* iu = src.u + static_cast<ptrdiff_t>(y) * src.stride_u;
        const uint8_t* iv = src.v + static_cast<ptrdiff_t>(y) * src.stride_v;
        for (int32_t x = std::max(0, -cx0); x < cw && cx0 + x < dcw; ++x) {
            int32_t a = level;
            if (matte) {
                // The mean of the four lumas the chroma sample covers.
                const int32_t lx = 2 * x, ly = 2 * y;
                // At an odd edge the last chroma sample has no second luma: with width 5, x = 2
                // reads column 4 twice instead of column 5.
                const int32_t lx1 = std::min(lx + 1, src.width - 1), ly1 = std::min(ly + 1, src.height - 1);
                a = (alpha_at(lx, ly) + alpha_at(lx1, ly) + alpha_at(lx, ly1) + alpha_at(lx1, ly1) + 2) / 4;
            }
            const int32_t d = cx0 + x;
            ou[d] = Mix(ou[d], black ? kBlackC : iu[x], a);
            ov[d] = Mix(ov[d], black ? kBlackC : iv[x], a);
        }
    }
}

// A copy of `src` with the clip's look and then its track's applied (either
// may be null), in the compositor's own planes.
Picture VideoCompositor::Looked(const Picture& src, const LookTable* own, const LookTable* track) const {
    // Apply changes planes in place, so it works on this copy and leaves the timeline's picture
    // alone. Although the method is const, it overwrites looked_: a returned Picture lasts only
    // until the next call, and Paint finishes with it before then.
    const int32_t cw = (src.width + 1) / 2, ch = (src.height + 1) / 2;
    looked_.width = src.width;
    looked_.height = src.height;
    looked_.y.resize(static_cast<size_t>(src.width) * src.height);
    looked_.u.resize(static_cast<size_t>(cw) * ch);
    looked_.v.resize(static_cast<size_t>(cw) * ch);
    for (int32_t y = 0; y < src.height; ++y) {
        std::memcpy(looked_.y.data() + static_cast<ptrdiff_t>(y) * src.width,
                    src.y + static_cast<ptrdiff_t>(y) * src.stride_y, static_cast<size_t>(src.width));
    }
    for (int32_t y = 0; y < ch; ++y) {
        std::memcpy(looked_.u.data() + static_cast<ptrdiff_t>(y) * cw, src.u + static_cast<ptrdiff_t>(y) * src.stride_u,
                    static_cast<size_t>(cw));
        std::memcpy(looked_.v.data() + static_cast<ptrdiff_t>(y) * cw, src.v + static_cast<ptrdiff_t>(y) * src.stride_v,
                    static_cast<size_t>(cw));
    }
    for (const LookTable* look : {own, track}) {
        if (look)
            look->Apply(looked_.y.data(), src.width, looked_.u.data(), cw, looked_.v.data(), cw, src.width, src.height);
    }
    // Starts from src to keep its other fields. The copied rows are packed, so the strides become
    // the plane widths.
    Picture out = src;
    out.y = looked_.y.data();
    out.u = looked_.u.data();
    out.v = looked_.v.data();
    out.stride_y = src.width;
    out.stride_u = out.stride_v = cw;
    return out;
}

// If two transitions of a track overlap, the one listed first wins.
const VideoCompositor::TrackTransition* VideoCompositor::TransitionAt(size_t track, int32_t f) const {
    for (const TrackTransition& x : transitions_[track]) {
        if (f >= x.from && f < x.to) return &x;
    }
    return nullptr;
}

// Paints the two clips of `tr` (each over what lies under the track) and
// blends them onto the canvas with the transition's painter.
void VideoCompositor::Blend(const TrackTransition& tr, int32_t f) {
    // Reads shown_, which Compose must have filled for this track and frame. A clip not found
    // there leaves its side showing just the tracks below.
    const LaneState* before = nullptr;
    const LaneState* after = nullptr;
    for (const auto& [lane, clip] : shown_) {
        if (clip == tr.before) before = lane;
        if (clip == tr.after) after = lane;
    }
    a_.y = b_.y = canvas_.y;
    a_.u = b_.u = canvas_.u;
    a_.v = b_.v = canvas_.v;
    if (before) Paint(a_, *before, tr.before, f, false);
    if (after) Paint(b_, *after, tr.after, f, false);
    const double progress = TransitionProgress(f, tr.from, tr.to);
    TransitionPictures pictures{&a_, &b_, nullptr};
    // Only painters that pass through black pay for the third canvas. It holds the outgoing clip's
    // shape in the first part and the incoming clip's after it.
    if (tr.painter->through_black) {
        c_.y = canvas_.y;
        c_.u = canvas_.u;
        c_.v = canvas_.v;
        const bool first = ShowsBefore(progress);
        if (first && before) Paint(c_, *before, tr.before, f, true);
        if (!first && after) Paint(c_, *after, tr.after, f, true);
        pictures.black = &c_;
    }
    // The painter writes to canvas_, so the copies of what lay under the track had to be taken
    // before this.
    tr.painter->paint(pictures, progress, canvas_);
}

// Tracks are painted in index order, so a higher track covers a lower one. Blend and Paint both
// rely on canvas_ holding the lower tracks already.
void VideoCompositor::Compose(int32_t f) {
    canvas_.Black();
    for (size_t t = 0; t < tracks_.size(); ++t) {
        const TrackTransition* tr = TransitionAt(t, f);
        // The lanes of the track that show a clip now; outside a transition
        // only within the clip's own frames (a lane may start it early, and
        // a gap on the track is transparent).
        shown_.clear();
        for (const LaneState& lane : lanes_) {
            if (lane.track != t) continue;
            const Run* run = CurrentRun(lane, f);
            if (!run) continue;
            const VideoClipPlan& p = plan_.clips[run->clip];
            if (!tr && (f < FrameAt(p.start_s, plan_.frame_rate) || f >= FrameAt(p.end_s, plan_.frame_rate))) continue;
            shown_.push_back({&lane, run->clip});
        }
        if (shown_.empty()) continue;
        if (tr) {
            Blend(*tr, f);
            continue;
        }
        // Outside a transition the clip that started last is the one shown.
        const auto top = std::max_element(shown_.begin(), shown_.end(), [&](const Shown& x, const Shown& y) {
            // Clips that start together are decided by section index: of clips 3 and 5, clip 5 is
            // shown.
            const double sx = plan_.clips[x.second].start_s, sy = plan_.clips[y.second].start_s;
            return sx != sy ? sx < sy : x.second < y.second;
        });
        Paint(canvas_, *top->first, top->second, f, false);
    }
}

// Returns the time of the frame reached, not time_s itself, or 0 when the rate is unusable.
double VideoCompositor::SeekTime(double time_s, int32_t mode) {
    // The total itself is allowed as a position: it lies past every lane's last frame, so GetFrame
    // gives black there.
    position_ = std::clamp(FrameAt(time_s, info_.FrameRate), 0, info_.TotalFrames);
    for (std::vector<LaneState>* lanes : {&lanes_, &mattes_}) {
        for (LaneState& l : *lanes) {
            // Frame 0 too: a lane moved by an earlier seek or steps must come back.
            // A lane past its end is sought when a later seek brings it back in range.
            if (position_ < l.frames) l.timeline->SeekTime(time_s, mode);
        }
    }
    return IsUsableRate(info_.FrameRate) ? position_ / info_.FrameRate : 0.0;
}

// Goes through SeekTime so that the limits and the lanes are handled in one place, and returns the
// frame really reached.
int32_t VideoCompositor::SeekFrame(int32_t frame, int32_t mode) {
    SeekTime(IsUsableRate(info_.FrameRate) ? frame / info_.FrameRate : 0.0, mode);
    return position_;
}

// Pictures are fetched from lanes and mattes before Compose, because Paint reads the stored
// pointers. The position does not move; Advance does that.
MediaFrame* VideoCompositor::GetFrame() {
    for (std::vector<LaneState>* lanes : {&lanes_, &mattes_}) {
        for (LaneState& l : *lanes) l.picture = position_ < l.frames ? l.timeline->GetFrame() : nullptr;
    }
    Compose(position_);
    MediaFrameVideo& v = frame_.Video;
    // The planes point into canvas_ without a copy, so the caller must not free them and must use
    // them before the next call.
    v.Plane0 = canvas_.y.data();
    v.Plane1 = canvas_.u.data();
    v.Plane2 = canvas_.v.data();
    v.Width = canvas_.width;
    v.Height = canvas_.height;
    v.Stride0 = canvas_.width;
    v.Stride1 = v.Stride2 = (canvas_.width + 1) / 2;
    return &frame_;
}

// Steps one frame at a time so that each lane stops at its own end. From position 98 with a count
// of 5, a lane of 100 frames advances twice while position_ reaches 103. The position is not held
// at the total, and frames past it are black.
int32_t VideoCompositor::Advance(int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        for (std::vector<LaneState>* lanes : {&lanes_, &mattes_}) {
            for (LaneState& l : *lanes) {
                if (position_ < l.frames) l.timeline->Advance(1);
            }
        }
        ++position_;
    }
    return count;
}

}  // namespace tavlo::compose
