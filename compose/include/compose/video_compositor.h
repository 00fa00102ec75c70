// The video tracks of a timeline file composed in the host: every lane of
// the layout is a library video timeline, and each output frame paints the
// tracks bottom first over black: a clip at its place and size, with its
// opacity, its track's, its fades and (for stills with alpha) its
// transparency; during a transition the two clips' lanes are blended.
// It is itself a source of pictures, so the render drives it as it drives
// a library timeline; seeking it seeks every lane.
#ifndef TAVLO_COMPOSE_VIDEO_COMPOSITOR_H
#define TAVLO_COMPOSE_VIDEO_COMPOSITOR_H

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "compose/layout.h"
#include "compose/look.h"
#include "compose/media_query.h"
#include "compose/picture.h"
#include "compose/plan.h"
#include "compose/scratch_folder.h"
#include "compose/timeline_file.h"
#include "compose/transitions.h"
#include "media/decoder_defaults.h"
#include "qorv_tavlo.h"

namespace tavlo::compose {

// The alpha of each still among the video clips that the plan found a
// stream in, read once before anything plays: each one's matte (a grey PNG
// in the document's private folder, made when needed), by source. A still
// whose transparency cannot be read is a problem of its clip, not a
// picture shown opaque.
std::map<std::filesystem::path, std::filesystem::path> ReadStillMattes(TimelineFile& t, const VideoPlan& plan,
                                                                       std::vector<Problem>* problems);

class VideoCompositor final : public VideoDecoderDefaults {
  public:
    // `plan` is the whole file's (completed ends); `query` answers for the
    // lanes' media. Clips a lane's timeline refuses are added to `refused`;
    // problems of the layout are thrown as InvalidTimeline by the caller
    // beforehand. `mattes`: the matte of each still with alpha, by source
    // (CompositionCheck::mattes).
    VideoCompositor(const TimelineFile& t, const VideoPlan& plan, TrackLayout layout, MediaQuery query,
                    const std::map<std::filesystem::path, std::filesystem::path>& mattes,
                    std::vector<Problem>* refused);
    ~VideoCompositor() override;
    VideoCompositor(const VideoCompositor&) = delete;
    VideoCompositor& operator=(const VideoCompositor&) = delete;
    QORV_IMPLEMENT_SLOT0(VideoCompositor)

    void Close() override {}
    VideoInfo* GetInfo() override { return &info_; }
    double SeekTime(double time_s, int32_t mode) override;
    int32_t SeekFrame(int32_t frame, int32_t mode) override;
    MediaFrame* GetFrame() override;
    int32_t GetFrameIndex() override { return position_; }
    int32_t Advance(int32_t count) override;

  private:
    struct Run {
        int32_t from = 0, to = 0;
        size_t clip = 0;  // section index
    };
    struct LaneState {
        VideoDecoder* timeline = nullptr;
        size_t track = 0;
        int32_t frames = 0;
        std::vector<Run> runs;
        int matte = -1;                       // index of its matte lane
        const MediaFrame* picture = nullptr;  // of the current frame
    };
    // A transition of the layout in the frames of the output, with its painter.
    struct TrackTransition {
        int32_t from = 0, to = 0;      // frames [from, to)
        size_t before = 0, after = 0;  // section indexes of its clips
        const TransitionPainter* painter = nullptr;
    };
    using Shown = std::pair<const LaneState*, size_t>;  // a lane and the clip it shows

    void BuildLane(const Lane& lane, LaneState* state, std::vector<Problem>* refused, const TimelineFile& t);
    const Run* CurrentRun(const LaneState& lane, int32_t f) const;
    double ClipFactor(size_t clip, int32_t f) const;
    void Paint(Canvas& dst, const LaneState& lane, size_t clip, int32_t f, bool black) const;
    Picture Looked(const Picture& src, const LookTable* own, const LookTable* track) const;
    const TrackTransition* TransitionAt(size_t track, int32_t f) const;
    void Blend(const TrackTransition& tr, int32_t f);
    void Compose(int32_t f);

    const VideoSection& section_;
    VideoPlan plan_;
    TrackLayout layout_;
    std::vector<TrackEntry> tracks_;
    std::vector<LaneState> lanes_;
    std::vector<LaneState> mattes_;
    std::vector<std::vector<TrackTransition>> transitions_;  // by track, in the layout's order
    std::vector<Shown> shown_;                               // of the track being composed
    MediaQuery query_;
    std::shared_ptr<ScratchFolder> scratch_;
    VideoInfo info_{};
    int32_t position_ = 0;
    Canvas canvas_, a_, b_, c_;
    std::vector<std::unique_ptr<LookTable>> looks_;        // by clip; null: no look
    std::vector<std::unique_ptr<LookTable>> track_looks_;  // by track
    mutable Canvas looked_;                                // the picture Looked() last made
    MediaFrame frame_{};
};

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_VIDEO_COMPOSITOR_H
