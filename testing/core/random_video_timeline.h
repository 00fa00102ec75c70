// Random video timelines for the seek-equals-play properties: 2 to 12 clips
// drawn from a list of sources, trimmed, with and without a change of speed,
// with gaps, cuts, overlaps and equal starts. Seeded and deterministic.
#ifndef TAVLO_TESTING_CORE_RANDOM_VIDEO_TIMELINE_H
#define TAVLO_TESTING_CORE_RANDOM_VIDEO_TIMELINE_H

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "core/timeline.h"
#include "placement/clip_timing.h"
#include "placement/switch_schedule.h"
#include "qorv_tavlo.h"

namespace tavlo::test {

// The frame rates the properties run at, the output's and the sources'.
inline const std::vector<double>& CommonFrameRates() {
    static const std::vector<double> rates = {24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60};
    return rates;
}

// What the generator needs to know of a source.
struct SourceShape {
    double frame_rate = 25;
    int32_t frames = 0;  // a still: 1
    bool still = false;  // no length of its own: never trimmed, never sped
};

struct RandomVideoClip {
    size_t source = 0;  // into the list of shapes
    VideoSourceParams params{};
};

struct RandomVideoTimeline {
    double frame_rate = 25;
    std::vector<RandomVideoClip> clips;  // in the order they are to be added
};

inline RandomVideoTimeline MakeRandomVideoTimeline(uint32_t seed, const std::vector<SourceShape>& sources,
                                                   int max_clips = 12) {
    std::mt19937 rng(seed);
    const auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    const auto chance = [&](double p) { return uniform(0, 1) < p; };
    const auto index = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    RandomVideoTimeline t;
    t.frame_rate = CommonFrameRates()[index(CommonFrameRates().size())];
    const int count = std::uniform_int_distribution<int>(2, std::max(2, max_clips))(rng);
    double last_start = 0, last_end = 0;
    for (int i = 0; i < count; ++i) {
        RandomVideoClip c;
        c.source = index(sources.size());
        const SourceShape& shape = sources[c.source];
        const double kind = uniform(0, 1);
        double start = 0;
        if (i == 0) {
            start = chance(0.5) ? 0.0 : uniform(0, 1);
        } else if (kind < 0.15) {
            start = last_start;  // an equal start
        } else if (kind < 0.4) {
            start = uniform(last_start, std::max(last_start, last_end));  // an overlap
        } else if (kind < 0.75) {
            start = last_end + uniform(0.1, 1.0);  // a gap
        } else {
            start = last_end;  // a cut
        }
        const double len = uniform(0.1, 2.5);
        VideoSourceParams& p = c.params;
        p.dStart = start;
        p.dEnd = start + len;
        if (!shape.still) {
            const double source_len = shape.frames / shape.frame_rate;
            p.dTrimFrom = chance(0.2) ? 0.0 : uniform(0, source_len * 0.8);
            const double speed_kind = uniform(0, 1);
            if (speed_kind < 0.45) {
                p.dTrimTo = p.dTrimFrom + len;  // a plain copy when the rates match
            } else if (speed_kind < 0.6) {
                p.dTrimTo = 0;  // the rest of the source, whatever its length
            } else {
                const double speeds[] = {0.5, 0.75, 1.5, 2.0, 3.0, uniform(0.3, 3.0)};
                p.dTrimTo = p.dTrimFrom + len * speeds[index(6)];
            }
        }
        last_start = start;
        last_end = std::max(last_end, start + len);
        t.clips.push_back(c);
    }
    return t;
}

// What playing shows at an output frame: the clip (its place in the order
// of adding; -1 for black) and the source frame.
struct ExpectedPicture {
    int clip = -1;
    int32_t source_frame = -1;
};

// A plain model of the cut, from the placement rules' timing of each clip
// (`sources[i]`: what the decoder manager reports for clip i's source): at
// each frame the last clip (by start, equal starts in the order added) to
// have reached its start frame shows its output frame (frame - start frame),
// its last used one once it has shown them all, and the source frame the
// repeat-or-drop rule gives for that: the first k whose position R(k × ratio)
// reaches the output frame, or the one before when that position lies
// beyond. Source frames count from the trim start's and stop at the last.
inline std::vector<ExpectedPicture> ExpectedPictures(const RandomVideoTimeline& t,
                                                     const std::vector<VideoInfo>& sources, int32_t frames) {
    struct Placed {
        int clip;
        VideoTiming timing;
    };
    std::vector<Placed> order;
    for (size_t i = 0; i < t.clips.size(); ++i) {
        const VideoTiming timing = ComputeVideoTiming(TimesOf(t.clips[i].params), sources[i], t.frame_rate);
        const auto later = std::find_if(order.begin(), order.end(),
                                        [&](const Placed& p) { return p.timing.times.start_s > timing.times.start_s; });
        order.insert(later, Placed{static_cast<int>(i), timing});
    }
    std::vector<ExpectedPicture> shown(static_cast<size_t>(std::max(frames, 0)));
    for (int32_t f = 0; f < frames; ++f) {
        const Placed* current = nullptr;
        for (const Placed& p : order) {
            if (FrameAt(p.timing.times.start_s, t.frame_rate) <= f) current = &p;
        }
        if (current == nullptr) continue;
        const VideoTiming& timing = current->timing;
        const VideoInfo& source = sources[static_cast<size_t>(current->clip)];
        const int32_t o =
            std::min(f - FrameAt(timing.times.start_s, t.frame_rate), std::max(timing.output_frames - 1, 0));
        int32_t k = o;
        if (timing.Resamples()) {
            const auto at = [&](int32_t n) { return static_cast<int32_t>(n * timing.frame_ratio + 0.5); };
            k = 0;
            while (at(k) < o) ++k;
            if (at(k) > o) --k;
        }
        const int32_t last = std::max(source.TotalFrames - 1, 0);
        const int32_t trim_start =
            std::min(static_cast<int32_t>(timing.times.trim_from_s * source.FrameRate + 0.5), last);
        shown[static_cast<size_t>(f)] = {current->clip, std::min(trim_start + k, last)};
    }
    return shown;
}

}  // namespace tavlo::test

#endif  // TAVLO_TESTING_CORE_RANDOM_VIDEO_TIMELINE_H
