// What the engine's tests share: media scripted on the fake platform (each
// path a fake source, and a media query that answers from the same
// description), documents built in code as the readers fill them, and the
// engine run over them as a composition runs it (plan, layout, then the
// compositor or the mixer over library timelines).
//
// The fake's pictures are flat: every byte of the three planes is 0 (luma
// below black, chroma at its far end) except the first, which holds the
// source frame index; so a clip shows as 0 where it lies, its source frame
// at its top left corner, and the canvas shows black (16, 128) elsewhere.
#ifndef TAVLO_TESTS_UNIT_COMPOSE_ENGINE_DOCUMENTS_H
#define TAVLO_TESTS_UNIT_COMPOSE_ENGINE_DOCUMENTS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "cli/facts.h"
#include "compose/audio_mixer.h"
#include "compose/layout.h"
#include "compose/media_query.h"
#include "compose/plan.h"
#include "compose/timeline_file.h"
#include "compose/video_compositor.h"
#include "fake/fake_platform.h"
#include "fake/source.h"

namespace tavlo::compose::engine_test {

// Sources by path, on the fake platform and in the media query alike.
// Add them after the test's LedgerGuard has cleared the platform.
class Media {
  public:
    void Add(const std::string& path, const test::Source& source) {
        test::Platform::Get().AddSource(ToWide(path), source);
        (*facts_)[path] = test::FactsOf(source);
    }
    MediaQuery Query() const {
        return [facts = facts_](const std::filesystem::path& path, int32_t) {
            const auto it = facts->find(path.string());
            return it != facts->end() ? it->second : MediaFacts{};
        };
    }

  private:
    std::shared_ptr<std::map<std::string, MediaFacts>> facts_ = std::make_shared<std::map<std::string, MediaFacts>>();
};

// A mono or multichannel source whose sample at each frame and channel is `sample`.
inline test::Source Sound(int32_t rate, int32_t channels, double duration_s, test::SampleFn sample) {
    test::Source s = test::AudioSource(rate, channels, duration_s);
    s.sample = std::move(sample);
    return s;
}

// Tracks, clips and transitions added bottom track first, as a reader
// lists them; a setter changes the clip added last.
template <typename Derived, typename Section, typename Entry>
class Document {
  public:
    // A new track on top of the others, at `level` percent (opacity or volume).
    Derived& Track(int32_t level = 100) {
        TrackEntry track;
        track.field = Field("tracks", section().tracks.size());
        track.level = level;
        section().tracks.push_back(track);
        return self();
    }
    // A clip on the top track over [start_s, end_s) of the timeline, from
    // `trim_from_s` of its source at the source's pace.
    Derived& Clip(const std::string& path, double start_s, double end_s, double trim_from_s = 0) {
        if (section().tracks.empty()) Track();
        Entry e;
        e.field = Field("clips", section().clips.size());
        e.path_text = path;
        e.path = path;
        e.times = {start_s, end_s, trim_from_s, trim_from_s + (end_s - start_s)};
        e.track = section().tracks.size() - 1;
        if (pending_) {
            pending_->after = section().clips.size();
            section().transitions.push_back(*pending_);
            pending_.reset();
        }
        section().tracks.back().clips.push_back(section().clips.size());
        section().clips.push_back(e);
        return self();
    }
    // A transition from the clip added last to the next one, over [cut - in_s, cut + out_s).
    Derived& Transition(TransitionKind kind, double in_s, double out_s, bool linear = false) {
        TransitionEntry t;
        t.field = Field("transitions", section().transitions.size());
        t.kind = kind;
        t.in_s = in_s;
        t.out_s = out_s;
        t.linear = linear;
        t.before = section().clips.size() - 1;
        pending_ = t;
        return self();
    }
    Derived& Fades(double in_s, double out_s) {
        last().fade_in_s = in_s;
        last().fade_out_s = out_s;
        return self();
    }

    TimelineFile file;

  protected:
    Section& section() {
        if constexpr (std::is_same_v<Section, VideoSection>) {
            return *file.video;
        } else {
            return *file.audio;
        }
    }
    Entry& last() { return section().clips.back(); }

  private:
    Derived& self() { return static_cast<Derived&>(*this); }
    std::string Field(const char* list, size_t index) {
        const char* kind = std::is_same_v<Section, VideoSection> ? "video." : "audio.";
        return kind + std::string(list) + "[" + std::to_string(index) + "]";
    }
    std::optional<TransitionEntry> pending_;
};

class VideoDocument : public Document<VideoDocument, VideoSection, VideoClipEntry> {
  public:
    VideoDocument(int32_t width, int32_t height, double frame_rate) {
        VideoSection& v = file.video.emplace();
        v.width = width;
        v.height = height;
        v.frame_rate = FrameRateOf(frame_rate);
    }
    VideoDocument& Opacity(int32_t percent) {
        last().opacity = percent;
        return *this;
    }
    // Where the clip's picture goes, in output pixels.
    VideoDocument& Rect(int32_t x, int32_t y, int32_t width, int32_t height) {
        VideoClipEntry& c = last();
        c.x = x;
        c.y = y;
        c.width = width;
        c.height = height;
        return *this;
    }
};

class AudioDocument : public Document<AudioDocument, AudioSection, AudioClipEntry> {
  public:
    // `edge_ramp_ms` 0: no ramps at edges, so that a test sees only the gains it is about.
    AudioDocument(int32_t rate, int32_t channels, double edge_ramp_ms = 0) {
        AudioSection& a = file.audio.emplace();
        a.rate = rate;
        a.channels = channels;
        a.edge_ramp_ms = edge_ramp_ms;
    }
};

// Every problem of `problems` on a line of its own; "" for none.
inline std::string Describe(const std::vector<Problem>& problems) {
    std::string text;
    for (const Problem& p : problems) text += p.field + ": " + p.message + "\n";
    return text;
}

// One output picture, its planes copied out.
struct Shot {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> y, u, v;
    int Y(int32_t x, int32_t yy) const { return y.at(static_cast<size_t>(yy) * width + x); }
    int U(int32_t x, int32_t yy) const { return u.at(static_cast<size_t>(yy) * ((width + 1) / 2) + x); }
};

// The document's video tracks composed as a composition composes them;
// null (and a failure) when the plan, the layout or a lane refuses.
inline std::unique_ptr<VideoCompositor> ComposeVideo(TimelineFile& t, const MediaQuery& query) {
    const Plan plan = CompleteVideoEnds(t, query);
    EXPECT_EQ(Describe(plan.problems), "") << "plan";
    TrackLayout layout = LayOutVideo(t, plan.video);
    EXPECT_EQ(Describe(layout.problems), "") << "layout";
    if (!plan.problems.empty() || !layout.problems.empty()) return nullptr;
    std::vector<Problem> refused;
    const auto mattes = ReadStillMattes(t, plan.video, &refused);
    auto compositor = std::make_unique<VideoCompositor>(t, plan.video, std::move(layout), query, mattes, &refused);
    EXPECT_EQ(Describe(refused), "") << "lanes";
    return refused.empty() ? std::move(compositor) : nullptr;
}

// Every picture the compositor gives, playing from its first frame.
inline std::vector<Shot> Play(VideoCompositor& c) {
    std::vector<Shot> shots;
    const int32_t total = c.GetInfo()->TotalFrames;
    for (int32_t f = 0; f < total; ++f) {
        const MediaFrame* frame = c.GetFrame();
        const MediaFrameVideo& v = frame->Video;
        Shot s;
        s.width = v.Width;
        s.height = v.Height;
        const size_t luma = static_cast<size_t>(v.Width) * v.Height;
        const size_t chroma = static_cast<size_t>((v.Width + 1) / 2) * ((v.Height + 1) / 2);
        s.y.assign(v.Plane0, v.Plane0 + luma);
        s.u.assign(v.Plane1, v.Plane1 + chroma);
        s.v.assign(v.Plane2, v.Plane2 + chroma);
        shots.push_back(std::move(s));
        c.Advance(1);
    }
    return shots;
}

// The document's audio tracks mixed as a composition mixes them, every
// sample from the start; empty (and a failure) when the plan, the layout or
// a lane refuses.
inline std::vector<int16_t> MixAudio(TimelineFile& t, const MediaQuery& query) {
    const Plan plan = MakePlan(t, query);
    EXPECT_EQ(Describe(plan.problems), "") << "plan";
    TrackLayout layout = LayOutAudio(t, plan.audio);
    EXPECT_EQ(Describe(layout.problems), "") << "layout";
    if (!plan.problems.empty() || !layout.problems.empty()) return {};
    std::vector<Problem> refused;
    AudioMixer mixer(t, plan.audio, std::move(layout), query, &refused);
    EXPECT_EQ(Describe(refused), "") << "lanes";
    std::vector<int16_t> samples;
    for (const MediaFrame* f = mixer.ReadFrame(); f->Audio.DataLength > 0; f = mixer.ReadFrame()) {
        const auto* data = reinterpret_cast<const int16_t*>(f->Audio.Data);
        samples.insert(samples.end(), data, data + f->Audio.DataLength / 2);
    }
    return samples;
}

}  // namespace tavlo::compose::engine_test

#endif  // TAVLO_TESTS_UNIT_COMPOSE_ENGINE_DOCUMENTS_H
