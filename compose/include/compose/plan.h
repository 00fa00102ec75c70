// The placement of every clip, computed the way the timelines compute it
// when the clips are added (start, end, used span, stretch or frame-rate
// conversion, sample and frame totals), and what the render will show:
// the timeline's length, its gaps and its overlaps. It needs only what the
// decoder manager says of each source, so it runs before anything opens.
#ifndef TAVLO_COMPOSE_PLAN_H
#define TAVLO_COMPOSE_PLAN_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "compose/media_query.h"
#include "compose/timeline_file.h"

namespace tavlo::compose {

// A stretch of timeline time and the clips (indexes into the file's list) in it.
struct Span {
    double from_s = 0;
    double to_s = 0;
    std::vector<size_t> clips;
};

struct AudioClipPlan {
    size_t index = 0;   // in the file
    std::string field;  // `audio.clips[0]`
    std::string path;   // as written
    bool accepted = false;
    std::string refusal;                                            // why the timeline refuses it
    AudioInfo source{};                                             // the stream used
    double start_s = 0, end_s = 0, trim_from_s = 0, trim_to_s = 0;  // normalised
    double output_len_s = 0;                                        // on the timeline
    double original_len_s = 0;                                      // used span of the source
    int64_t original_total = 0;                                     // source samples used, all channels
    int64_t output_total = 0;                                       // samples delivered, all channels
    int64_t first_sample = 0;                                       // S(start): where they begin on the timeline
    int64_t stretch = 4096;                                         // 12 fraction bits; 4096 plays at the source's pace
    bool converts = false;                                          // channel count or effective rate differs
    int32_t volume = 100;
    std::optional<double> loudness_lufs;  // the clip's loudness target
};

struct AudioPlan {
    int32_t rate = 0;
    int32_t channels = 0;
    double duration_s = 0;
    int64_t total_samples = 0;         // S(duration), all channels
    int32_t caps = 0;                  // OR of the clips' CapsFlag
    std::vector<AudioClipPlan> clips;  // in file order
    std::vector<Span> gaps;            // silence
    std::vector<Span> overlaps;        // mixed, with saturation

    // The mix's loudness target, and the true-peak ceiling of the gains toward targets.
    std::optional<double> loudness_lufs;
    double true_peak_dbtp = kDefaultTruePeak_dbtp;
};

// A title clip's text and the font it is drawn with.
struct TitlePlan {
    std::string text;  // shortened
    std::string font;  // the family fontconfig found
    std::string font_file;
    double size_px = 0;
    std::string align;
};

struct VideoClipPlan {
    size_t index = 0;
    std::string field;
    std::string path;
    std::optional<TitlePlan> title;
    std::string look;            // LookText(); empty: none
    nlohmann::json look_fields;  // LookToJson(), as written
    bool has_stream = false;     // the decoder manager found a video stream
    bool has_timing = false;     // the source reports frames: the clip times itself
    bool unbounded = false;      // no length from the source or the times: the ten-hour default
    VideoInfo source{};
    double start_s = 0, end_s = 0, trim_from_s = 0, trim_to_s = 0;
    double output_len_s = 0, original_len_s = 0;
    int32_t output_frames = 0;
    bool converts_rate = false;  // source and output rates differ
    bool changes_speed = false;  // the span on the timeline differs from the span used
    int32_t source_frames = 0;   // used, when it repeats or drops frames
    double frame_ratio = 1.0;    // output frames per source frame
    bool resizes = false;        // the clip sends a resize record (sizes differ, or a scaling is named)
    // The picture the clip uses (its source after the crop) and the size it
    // takes in the output (its rect, or the frame); it is scaled when they differ.
    int32_t used_width = 0, used_height = 0;
    int32_t shown_width = 0, shown_height = 0;
    bool Scales() const { return used_width != shown_width || used_height != shown_height; }
    // Timeline frame indexes during which the clip is current when the
    // render plays from 0: [shown_from, shown_to); it shows its output frame
    // f - shown_from at frame f, and from held_from on its last used picture.
    // Empty (from == to) when it never is current.
    int32_t shown_from = 0, shown_to = 0, held_from = 0;
};

// A clip of a composited video track: where it is painted and how.
struct TrackClipPlan {
    size_t clip = 0;       // index in the file's list
    int32_t x = 0, y = 0;  // output pixels, top left
    int32_t width = 0, height = 0;
    bool full_frame = true;  // no rect
    int32_t opacity = 100;   // percent: the clip's times its track's
    double fade_in_s = 0, fade_out_s = 0;
    // Timeline frames [from_frame, to_frame) it is painted on, its
    // transitions' frames included.
    int32_t from_frame = 0, to_frame = 0;
};
struct TransitionPlan {
    std::string field;
    TransitionKind kind = TransitionKind::kDissolve;
    size_t before = 0, after = 0;  // clip indexes in the file's list
    double from_s = 0, to_s = 0;   // the blend on the timeline
    int32_t from_frame = 0, to_frame = 0;
    bool linear = false;
};
// One track, bottom first: painted over the tracks below it (the first over
// black); a gap in it is transparent.
struct TrackPlan {
    std::string field;  // `video.tracks[1]`, or `video` for a plain list
    int32_t level = 100;
    // A subtitles track: its file as written and how many events it holds.
    std::string subtitles;
    size_t subtitle_events = 0;
    std::string look;                  // LookText(); empty: none
    nlohmann::json look_fields;        // LookToJson(), as written
    std::vector<TrackClipPlan> clips;  // in list order
    std::vector<TransitionPlan> transitions;
};

struct VideoPlan {
    int32_t width = 0, height = 0;
    double frame_rate = 0;     // after completion from the first source
    int32_t total_frames = 0;  // N
    int32_t caps = 0;
    std::vector<VideoClipPlan> clips;  // in file order
    std::vector<size_t> order;         // clip indexes in the timeline's order
    std::vector<Span> gaps;            // before the first clip: black; later: the last used picture holds
    std::vector<Span> overlaps;        // one timeline: the later clip takes over
    // The tracks are composited (tracks, transitions, fades, opacity or rect):
    // clips on frames of their own, over what lies below, and no switch
    // schedule, holding or taking over.
    bool composited = false;
    std::vector<TrackPlan> tracks;
    // Timeline frame ranges without a current clip (black).
    std::vector<std::pair<int32_t, int32_t>> black_frames;
};

struct Plan {
    bool has_audio = false, has_video = false;
    AudioPlan audio;
    VideoPlan video;
    // Problems that make the render refuse the timeline: clips the library
    // would refuse or show as black only, sources without a length of their
    // own and no end given.
    std::vector<Problem> problems;
};

Plan MakePlan(const TimelineFile& timeline, const MediaQuery& query);

// A clip that plays its source faster or slower than the source's pace.
struct SpeedChange {
    std::string field;  // `video.clips[2]`
    double factor = 1;  // used span / span on the timeline; 2 plays twice as fast
};
// Every clip of `plan` that changes speed, audio first, each in file order.
std::vector<SpeedChange> SpeedChanges(const Plan& plan);
// "video.clips[2] plays at 1.25x"
std::string SpeedChangeText(const SpeedChange& change);

// The video timeline takes its length from the times a clip is given, so a
// clip with neither end nor trim_to would not lengthen it although it plays
// its whole source. Such clips get the end they will have (start plus the
// rest of the source) written into their records; the plan, made again on
// the completed file, then counts them. A clip of either kind given only a
// speed gets its trim end (the source's end) and the end that speed gives;
// one whose source has no length of its own is a problem. The watermark is
// decoded here too (the one picture read before the render): one that
// cannot be read is a problem. Returns the plan of the completed file.
Plan CompleteVideoEnds(TimelineFile& timeline, const MediaQuery& query);

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_PLAN_H
