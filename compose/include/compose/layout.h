// How the tracks of a timeline file become library timelines ("lanes"): the
// library's timeline plays one video clip at a time and mixes audio clips
// without a gain of their own, so each track is spread over lanes whose
// clips never overlap. A transition lengthens the clip before the cut and
// starts the clip after it early, so the two lie on different lanes and
// both pictures (or sounds) exist during the blend. The host then blends,
// fades and composites the lanes.
#ifndef TAVLO_COMPOSE_LAYOUT_H
#define TAVLO_COMPOSE_LAYOUT_H

#include <cstdint>
#include <string>
#include <vector>

#include "compose/plan.h"
#include "compose/timeline_file.h"

namespace tavlo::compose {

struct Lane {
    size_t track = 0;
    int32_t width = 0, height = 0;  // video: the size the lane's pictures are made at
    TimelineFile file;              // the lane's clips, as the library gets them
    std::vector<size_t> clips;      // the section index of each of them
};

struct LaidTransition {
    TransitionEntry entry;
    size_t track = 0;
    double from_s = 0, to_s = 0;  // on the timeline
};

struct TrackLayout {
    std::vector<Lane> lanes;  // bottom track first
    std::vector<LaidTransition> transitions;
    std::vector<Problem> problems;  // transitions that cannot be made, fades longer than their clip
};

// True when the section needs the host: several tracks, transitions, fades,
// a track's level, or (audio) edge ramps; (video) a clip's opacity or place,
// or a reader that asks for compositing. Otherwise the one library timeline
// plays the section as it always has.
bool UsesAudioTracks(const AudioSection& audio);
bool UsesVideoTracks(const VideoSection& video);

// The section's tracks; a section without any (a reader's) is one track of all its clips.
std::vector<TrackEntry> TracksOf(const std::vector<TrackEntry>& tracks, size_t clip_count, const char* field);

// `plan` is the plan of the whole file (the clips' normalised times).
TrackLayout LayOutAudio(const TimelineFile& t, const AudioPlan& plan);
TrackLayout LayOutVideo(const TimelineFile& t, const VideoPlan& plan);

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_LAYOUT_H
