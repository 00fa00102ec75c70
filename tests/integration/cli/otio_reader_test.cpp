// OpenTimelineIO timelines read into the timeline file: the mapping against
// a scripted decoder manager, the errors and notes with the objects they
// name, file URLs, and .otio files rendered end to end by tavlo.
#include "commands/command_line.h"
#include "compose/load.h"
#include "compose/otio_reader.h"
#include "compose/otio_url.h"
#include "ui/problems.h"

#include <fstream>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "core/hex.h"
#include "cli/facts.h"
#include "files/media.h"
#include "media/dec_mod.h"
#include "otio_docs.h"

namespace tavlo::cli {

using namespace tavlo::compose;
namespace {

using test::Hex;

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::AudioSource;
using test::TempDir;
using test::VideoSource;
using test::WriteText;
using namespace test::otio;

constexpr double kNtscFilm = 24000.0 / 1001.0;  // written as 23.976023976023978

class OtioTest : public ::testing::Test {
  protected:
    OtioTimeline Read(const std::string& text) {
        for (const auto& [name, facts] : media_) {
            fs::create_directories((dir_ / name).parent_path());
            WriteText(dir_ / name, "x");
        }
        return ParseOtio(text, dir_ / "edit.otio", [this](const fs::path& p, int32_t) {
            ++queries_[p.filename().string()];
            auto it = media_.find(p.lexically_relative(dir_.path()).string());
            return it == media_.end() ? MediaFacts{} : test::FactsOf(it->second);
        });
    }
    OtioTimeline Read(const json& doc) { return Read(doc.dump(2)); }
    OtioTimeline Read(const char* text) { return Read(std::string(text)); }
    // The problems of a document that is refused.
    std::vector<Problem> Refused(const json& doc) {
        try {
            Read(doc);
        } catch (const InvalidTimeline& e) {
            return e.Problems();
        }
        ADD_FAILURE() << "accepted";
        return {};
    }
    TempDir dir_;
    std::map<std::string, test::Source> media_ = {{"a.wav", AudioSource(48000, 2, 60)},
                                                  {"b.wav", AudioSource(44100, 1, 60)},
                                                  {"v.mov", VideoSource(1920, 1080, 24, 2400)},
                                                  {"w.mov", VideoSource(1280, 720, 25, 2500)},
                                                  {"media/film.mov", VideoSource(1920, 1080, kNtscFilm, 2400)},
                                                  {"title.png", VideoSource(1280, 720, 25, 1, 1)}};
    std::map<std::string, int> queries_;
};

// A document in the full form that current writers emit: rates of
// 24000/1001 and 48000, a gap, the older Clip.1 with media_reference, a
// media reference whose time starts at a time code, and global_start_time.
constexpr const char* kEdit = R"({
    "OTIO_SCHEMA": "Timeline.1",
    "metadata": {},
    "name": "Edit 1",
    "global_start_time": {"OTIO_SCHEMA": "RationalTime.1", "rate": 23.976023976023978, "value": 86400.0},
    "tracks": {
        "OTIO_SCHEMA": "Stack.1",
        "metadata": {}, "name": "tracks", "source_range": null, "effects": [], "markers": [], "enabled": true,
        "children": [
            {
                "OTIO_SCHEMA": "Track.1",
                "metadata": {}, "name": "V1", "kind": "Video", "source_range": null, "effects": [], "markers": [],
                "enabled": true,
                "children": [
                    {
                        "OTIO_SCHEMA": "Clip.2",
                        "metadata": {}, "name": "A001_C002", "effects": [], "markers": [], "enabled": true,
                        "source_range": {
                            "OTIO_SCHEMA": "TimeRange.1",
                            "duration": {"OTIO_SCHEMA": "RationalTime.1", "rate": 23.976023976023978, "value": 48.0},
                            "start_time": {"OTIO_SCHEMA": "RationalTime.1", "rate": 23.976023976023978, "value": 86424.0}
                        },
                        "media_references": {
                            "DEFAULT_MEDIA": {
                                "OTIO_SCHEMA": "ExternalReference.1",
                                "metadata": {}, "name": "film.mov", "available_image_bounds": null,
                                "available_range": {
                                    "OTIO_SCHEMA": "TimeRange.1",
                                    "duration": {"OTIO_SCHEMA": "RationalTime.1", "rate": 23.976023976023978, "value": 2400.0},
                                    "start_time": {"OTIO_SCHEMA": "RationalTime.1", "rate": 23.976023976023978, "value": 86400.0}
                                },
                                "target_url": "media/film.mov"
                            }
                        },
                        "active_media_reference_key": "DEFAULT_MEDIA"
                    },
                    {
                        "OTIO_SCHEMA": "Gap.1",
                        "metadata": {}, "name": "", "effects": [], "markers": [], "enabled": true,
                        "source_range": {
                            "OTIO_SCHEMA": "TimeRange.1",
                            "duration": {"OTIO_SCHEMA": "RationalTime.1", "rate": 23.976023976023978, "value": 24.0},
                            "start_time": {"OTIO_SCHEMA": "RationalTime.1", "rate": 23.976023976023978, "value": 0.0}
                        }
                    },
                    {
                        "OTIO_SCHEMA": "Clip.2",
                        "metadata": {}, "name": "A001_C003", "effects": [], "markers": [], "enabled": true,
                        "source_range": {
                            "OTIO_SCHEMA": "TimeRange.1",
                            "duration": {"OTIO_SCHEMA": "RationalTime.1", "rate": 23.976023976023978, "value": 72.0},
                            "start_time": {"OTIO_SCHEMA": "RationalTime.1", "rate": 23.976023976023978, "value": 0.0}
                        },
                        "media_references": {
                            "DEFAULT_MEDIA": {"OTIO_SCHEMA": "ExternalReference.1", "target_url": "w.mov"}
                        },
                        "active_media_reference_key": "DEFAULT_MEDIA"
                    }
                ]
            },
            {
                "OTIO_SCHEMA": "Track.1",
                "metadata": {}, "name": "A1", "kind": "Audio", "source_range": null, "effects": [], "markers": [],
                "enabled": true,
                "children": [
                    {
                        "OTIO_SCHEMA": "Clip.1",
                        "metadata": {}, "name": "music", "effects": [], "markers": [],
                        "source_range": {
                            "OTIO_SCHEMA": "TimeRange.1",
                            "duration": {"OTIO_SCHEMA": "RationalTime.1", "rate": 48000.0, "value": 192192.0},
                            "start_time": {"OTIO_SCHEMA": "RationalTime.1", "rate": 48000.0, "value": 48000.0}
                        },
                        "media_reference": {"OTIO_SCHEMA": "ExternalReference.1", "target_url": "a.wav"}
                    }
                ]
            }
        ]
    }
})";

TEST_F(OtioTest, MapsAFullDocumentOntoTheTwoTimelines) {
    OtioTimeline t = Read(kEdit);
    ASSERT_TRUE(t.timeline.HasVideo());
    ASSERT_TRUE(t.timeline.HasAudio());
    VideoSection& v = *t.timeline.video;
    // The output's size from the first video clip; its rate the edit's, as its durations are written.
    EXPECT_EQ(v.width, 1920);
    EXPECT_EQ(v.height, 1080);
    EXPECT_EQ(v.frame_rate.num, 24000);
    EXPECT_EQ(v.frame_rate.den, 1001);
    EXPECT_DOUBLE_EQ(v.Format().FrameRate, kNtscFilm);
    // The gap is black: a clip of its own, since the video timeline would hold the last picture.
    ASSERT_EQ(v.clips.size(), 3u);
    EXPECT_EQ(v.clips[1].path_text, "(black)");
    EXPECT_DOUBLE_EQ(v.clips[1].times.start_s, 2.002);
    EXPECT_DOUBLE_EQ(v.clips[1].times.end_s, 3.003);
    v.clips.erase(v.clips.begin() + 1);
    // 48 frames at 24000/1001 are 2.002 s; the used range starts a second into the media's time code.
    const ClipTimes& p0 = v.clips[0].times;
    EXPECT_DOUBLE_EQ(p0.start_s, 0.0);
    EXPECT_DOUBLE_EQ(p0.end_s, 2.002);
    EXPECT_DOUBLE_EQ(p0.trim_from_s, 1.001);
    EXPECT_DOUBLE_EQ(p0.trim_to_s, 3.003);
    EXPECT_EQ(v.clips[0].fit, 1) << "other sizes fit, keeping their shape";
    // After the clip and a gap of 24 frames: 3.003 s.
    const ClipTimes& p1 = v.clips[1].times;
    EXPECT_DOUBLE_EQ(p1.start_s, 3.003);
    EXPECT_DOUBLE_EQ(p1.end_s, 3.003 + 3.003);
    EXPECT_DOUBLE_EQ(p1.trim_from_s, 0.0);
    EXPECT_DOUBLE_EQ(p1.trim_to_s, 3.003);
    EXPECT_EQ(v.clips[1].path, dir_ / "w.mov");
    EXPECT_EQ(v.clips[0].path, dir_ / "media/film.mov");
    EXPECT_EQ(v.clips[0].field, "tracks.children[0].children[0]");
    EXPECT_EQ(v.clips[0].line, 15);

    const AudioSection& a = *t.timeline.audio;
    EXPECT_EQ(a.rate, 48000);  // the largest of the sources
    EXPECT_EQ(a.channels, 2);
    ASSERT_EQ(a.clips.size(), 1u);
    EXPECT_DOUBLE_EQ(a.clips[0].times.start_s, 0.0);
    EXPECT_DOUBLE_EQ(a.clips[0].times.end_s, 4.004);
    EXPECT_DOUBLE_EQ(a.clips[0].times.trim_from_s, 1.0);
    EXPECT_DOUBLE_EQ(a.clips[0].times.trim_to_s, 5.004);
    EXPECT_EQ(a.clips[0].volume_percent, 100);

    // global_start_time labels the first frame; it shifts nothing.
    EXPECT_DOUBLE_EQ(t.global_start_s, 3603.6);
    EXPECT_DOUBLE_EQ(t.global_start_rate, kNtscFilm);
    std::vector<std::string> notes;
    for (const Problem& n : t.notes) notes.push_back(n.field + ": " + n.message);
    ASSERT_EQ(notes.size(), 1u) << ::testing::PrintToString(notes);
    EXPECT_EQ(t.notes[0].field, "global_start_time");
    EXPECT_EQ(t.notes[0].line, 5);
    // The first video clip is asked about (the output size), and every audio source once (the format).
    EXPECT_EQ(queries_, (std::map<std::string, int>{{"film.mov", 1}, {"a.wav", 1}}));
    EXPECT_DOUBLE_EQ(t.timeline.duration_s, 6.006);
}

// Each clip starts where the durations before it end, at whatever rate each is written.
TEST_F(OtioTest, ClipsStartAtTheSumOfTheDurationsBeforeThem) {
    struct Row {
        double rate;
        double duration;  // frames, of each of the three items
        double seconds;   // of each
    } rows[] = {
        {kNtscFilm, 1001, 1001 / kNtscFilm},
        {30000.0 / 1001.0, 30, 1.001},
        {25, 13, 0.52},
        {48000, 48048, 1.001},
        {24, 2400, 100},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.rate);
        const json doc = TimelineOf({TrackOf("Audio", "A1",
                                             {Clip("one", "a.wav", 0, r.duration, r.rate), Gap(r.duration, r.rate),
                                              Clip("two", "a.wav", r.duration, r.duration, r.rate)})});
        const OtioTimeline t = Read(doc);
        ASSERT_EQ(t.timeline.audio->clips.size(), 2u);
        const ClipTimes& two = t.timeline.audio->clips[1].times;
        EXPECT_NEAR(two.start_s, 2 * r.seconds, 1e-9);
        EXPECT_NEAR(two.end_s - two.start_s, r.seconds, 1e-9);
        EXPECT_NEAR(two.trim_from_s, r.seconds, 1e-9);
        EXPECT_NEAR(two.trim_to_s, 2 * r.seconds, 1e-9);
    }
}

TEST_F(OtioTest, TooShortAudioClipIsLeftOutAndTold) {
    const json doc =
        TimelineOf({TrackOf("Audio", "A1", {Clip("blip", "a.wav", 0, 24, 48000), Clip("ok", "a.wav", 0, 1, 24)})});
    const OtioTimeline t = Read(doc);
    ASSERT_EQ(t.timeline.audio->clips.size(), 1u);
    EXPECT_DOUBLE_EQ(t.timeline.audio->clips[0].times.start_s, 0.0005);
    ASSERT_EQ(t.notes.size(), 1u);
    EXPECT_EQ(t.notes[0].field, "tracks.children[0].children[0]");
    EXPECT_NE(t.notes[0].message.find("clip \"blip\" lasts less than a millisecond"), std::string::npos);
}

// time_scalar 2 plays the used span twice as fast: the clip keeps its
// duration on the timeline and uses twice that of the source.
TEST_F(OtioTest, TimeWarpStretchesTheUsedSpan) {
    json fast = Clip("fast", "a.wav", 48, 48, 24);
    fast["effects"] = {Warp(2.0)};
    json both = Clip("both", "a.wav", 0, 24, 24);
    both["effects"] = {Warp(2.0), Warp(0.25)};  // they compose: half speed
    json frozen = Clip("frozen", "a.wav", 0, 24, 24);
    frozen["effects"] = {Warp(0.0)};
    const OtioTimeline t = Read(TimelineOf({TrackOf("Audio", "A1", {fast, both, frozen})}));
    const auto& clips = t.timeline.audio->clips;
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_DOUBLE_EQ(clips[0].times.end_s - clips[0].times.start_s, 2.0);
    EXPECT_DOUBLE_EQ(clips[0].times.trim_from_s, 2.0);
    EXPECT_DOUBLE_EQ(clips[0].times.trim_to_s, 6.0);
    EXPECT_DOUBLE_EQ(clips[1].times.start_s, 2.0);
    EXPECT_DOUBLE_EQ(clips[1].times.trim_to_s - clips[1].times.trim_from_s, 0.5);
    // A freeze is not rendered: the clip plays at its own pace, and the user is told.
    EXPECT_DOUBLE_EQ(clips[2].times.trim_to_s - clips[2].times.trim_from_s, 1.0);
    ASSERT_EQ(t.notes.size(), 1u);
    EXPECT_EQ(t.notes[0].field, "tracks.children[0].children[2].effects[0]");
    EXPECT_NE(t.notes[0].message.find("freeze"), std::string::npos);
}

// A video clip changes its pace for a warp whatever the rates (the video
// timeline follows every span ratio): a source at the output's rate too,
// and nothing is told.
TEST_F(OtioTest, VideoTimeWarpAtTheOutputRatePlays) {
    json same = Clip("same", "v.mov", 0, 24, 24);
    same["effects"] = {Warp(2.0)};
    json other = Clip("other", "w.mov", 0, 24, 24);
    other["effects"] = {Warp(2.0)};
    const OtioTimeline t = Read(TimelineOf({TrackOf("Video", "V1", {same, other})}));
    ASSERT_EQ(t.timeline.video->clips.size(), 2u);
    for (const VideoClipEntry& c : t.timeline.video->clips) {
        EXPECT_DOUBLE_EQ(c.times.trim_to_s - c.times.trim_from_s, 2.0) << c.field;
    }
    EXPECT_TRUE(t.notes.empty()) << t.notes.front().message;
}

// A still picture has no frame rate of its own: a first clip that is one
// gives the edit's rate, as its duration is written.
TEST_F(OtioTest, StillFirstTakesTheEditRate) {
    const OtioTimeline t = Read(TimelineOf({TrackOf(
        "Video", "V1", {Clip("title", "title.png", 0, 48, kNtscFilm), Clip("shot", "v.mov", 0, 48, kNtscFilm)})}));
    const VideoSection& v = *t.timeline.video;
    EXPECT_EQ(v.frame_rate.num, 24000);
    EXPECT_EQ(v.frame_rate.den, 1001);
    EXPECT_DOUBLE_EQ(v.Format().FrameRate, kNtscFilm);
    EXPECT_EQ(v.width, 1280);
}

// Later children of a stack lie on top and their gaps are transparent: the
// video tracks flatten into one sequence, cut at every boundary.
TEST_F(OtioTest, VideoTracksFlattenInPainterOrder) {
    json hidden = TrackOf("Video", "V4", {Clip("off", "missing.mov", 0, 24, 24)});
    hidden["enabled"] = false;
    const OtioTimeline t = Read(TimelineOf({TrackOf("Video", "V1", {Clip("under", "w.mov", 10, 96, 24)}),
                                            TrackOf("Audio", "A1", {Clip("music", "a.wav", 0, 96, 24)}),
                                            TrackOf("Video", "V2", {Gap(24, 24), Clip("over", "v.mov", 0, 24, 24)}),
                                            TrackOf("Video", "V3", {Gap(36, 24), Clip("top", "v.mov", 100, 6, 24)}),
                                            hidden, TrackOf("Audio", "A2", {Clip("voice", "b.wav", 0, 24, 24)})}));
    struct Row {
        const char* file;
        double start, end, trim_from;  // seconds
    } rows[] = {
        {"w.mov", 0, 1, 10 / 24.0},        // V1 shows through V2's gap
        {"v.mov", 1, 1.5, 0},              // V2 over V1
        {"v.mov", 1.5, 1.75, 100 / 24.0},  // V3 over both
        {"v.mov", 1.75, 2, 0.75},          // V2 again, in step with its source
        {"w.mov", 2, 4, 10 / 24.0 + 2},    // V1 again, cut at V2's end
    };
    const auto& clips = t.timeline.video->clips;
    ASSERT_EQ(clips.size(), std::size(rows));
    for (size_t i = 0; i < clips.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(clips[i].path, dir_ / rows[i].file);
        EXPECT_NEAR(clips[i].times.start_s, rows[i].start, 1e-9);
        EXPECT_NEAR(clips[i].times.end_s, rows[i].end, 1e-9);
        EXPECT_NEAR(clips[i].times.trim_from_s, rows[i].trim_from, 1e-9);
        EXPECT_NEAR(clips[i].times.trim_to_s - clips[i].times.trim_from_s, rows[i].end - rows[i].start, 1e-9);
    }
    EXPECT_EQ(t.timeline.video->width, 1280) << "the first clip shown gives the size";
    // Every audio track goes into the one audio timeline, where they mix.
    ASSERT_EQ(t.timeline.audio->clips.size(), 2u);
    EXPECT_EQ(t.timeline.audio->clips[1].path, dir_ / "b.wav");
    ASSERT_EQ(t.notes.size(), 1u);
    EXPECT_EQ(t.notes[0].message, "track \"V4\" is disabled and not rendered");
}

TEST_F(OtioTest, WhatIsNotRenderedIsToldOncePerKind) {
    json marked = Clip("marked", "v.mov", 0, 24, 24);
    marked["markers"] = {{{"OTIO_SCHEMA", "Marker.2"}, {"name", "note 1"}, {"marked_range", Range(0, 1, 24)}},
                         {{"OTIO_SCHEMA", "Marker.2"}, {"name", "note 2"}, {"marked_range", Range(2, 1, 24)}}};
    marked["effects"] = {{{"OTIO_SCHEMA", "Effect.1"}, {"name", "blur"}, {"effect_name", "Gaussian Blur"}}};
    const json dissolve = {{"OTIO_SCHEMA", "Transition.1"},
                           {"name", "x"},
                           {"transition_type", "Custom_Transition"},
                           {"in_offset", RT(6, 24)},
                           {"out_offset", RT(6, 24)}};
    json off = Clip("off", "v.mov", 0, 24, 24);
    off["enabled"] = false;
    json bars = Clip("bars", "", 0, 24, 24);
    bars["media_references"]["DEFAULT_MEDIA"] = {{"OTIO_SCHEMA", "GeneratorReference.1"},
                                                 {"generator_kind", "SMPTEBars"}};
    const OtioTimeline t = Read(TimelineOf({TrackOf(
        "Video", "V1",
        {marked, dissolve, Clip("next", "v.mov", 0, 24, 24), dissolve, off, bars, Clip("last", "v.mov", 0, 24, 24)})}));
    // Transitions take no time; a disabled clip keeps its time, black, and a generator shows its picture.
    const auto& clips = t.timeline.video->clips;
    ASSERT_EQ(clips.size(), 5u);
    EXPECT_DOUBLE_EQ(clips[1].times.start_s, 1.0);
    EXPECT_EQ(clips[2].path_text, "(black)");
    EXPECT_DOUBLE_EQ(clips[2].times.start_s, 2.0);
    EXPECT_DOUBLE_EQ(clips[2].times.end_s, 3.0);
    EXPECT_EQ(clips[3].path_text, "(generator: bars)");
    EXPECT_DOUBLE_EQ(clips[3].times.end_s, 4.0);
    EXPECT_DOUBLE_EQ(clips[4].times.start_s, 4.0);
    std::vector<std::string> notes;
    for (const Problem& n : t.notes) notes.push_back(n.field + ": " + n.message);
    EXPECT_EQ(notes,
              (std::vector<std::string>{
                  "tracks.children[0].children[0].effects[0]: the effect \"Gaussian Blur\" on clip \"marked\" is "
                  "not rendered",
                  "tracks.children[0].children[0].markers[0]: marker \"note 1\" on clip \"marked\" is not "
                  "rendered: the output carries no markers (and 1 more like it)",
                  "tracks.children[0].children[1]: transition \"x\" in track \"V1\" is rendered as a cut: tavlo "
                  "has no transition for the type Custom_Transition (and 1 more like it)",
                  "tracks.children[0].children[4]: clip \"off\" is disabled: its time stays empty",
              }));
}

// A track's and the stack's source_range trim what they hold.
TEST_F(OtioTest, SourceRangesOfTrackAndStackTrim) {
    json track = TrackOf("Audio", "A1", {Clip("one", "a.wav", 0, 48, 24), Clip("two", "a.wav", 100, 48, 24)});
    track["source_range"] = Range(24, 60, 24);  // 1 s to 3.5 s of the track
    json doc = TimelineOf({track});
    doc["tracks"]["source_range"] = Range(12, 1200, 24);  // from 0.5 s of that on
    const OtioTimeline t = Read(doc);
    const auto& clips = t.timeline.audio->clips;
    ASSERT_EQ(clips.size(), 2u);
    // "one" kept from 1.5 s of the track to its end at 2 s.
    EXPECT_DOUBLE_EQ(clips[0].times.start_s, 0.0);
    EXPECT_DOUBLE_EQ(clips[0].times.end_s, 0.5);
    EXPECT_DOUBLE_EQ(clips[0].times.trim_from_s, 1.5);
    // "two" from 2 s to 3.5 s of the track.
    EXPECT_DOUBLE_EQ(clips[1].times.start_s, 0.5);
    EXPECT_DOUBLE_EQ(clips[1].times.end_s, 2.0);
    EXPECT_DOUBLE_EQ(clips[1].times.trim_from_s, 100 / 24.0);
    EXPECT_DOUBLE_EQ(clips[1].times.trim_to_s, 100 / 24.0 + 1.5);
    EXPECT_TRUE(t.notes.empty());
}

// The output lasts the timeline: its longest track, a track's source_range
// longer than its items, or the stack's source_range; black where nothing plays.
TEST_F(OtioTest, TheTimelineLastsItsWholeDuration) {
    json long_track = TrackOf("Video", "V1", {Clip("shot", "v.mov", 0, 24, 24)});
    long_track["source_range"] = Range(0, 120, 24);
    json windowed = TimelineOf({TrackOf("Audio", "A1", {Clip("one", "a.wav", 0, 24, 24)})});
    windowed["tracks"]["source_range"] = Range(0, 60, 24);
    const struct {
        const char* name;
        json doc;
        double duration_s;
    } rows[] = {
        {"trailing gap", TimelineOf({TrackOf("Audio", "A1", {Clip("one", "a.wav", 0, 24, 24), Gap(48, 24)})}), 3},
        {"longest track",
         TimelineOf({TrackOf("Audio", "A1", {Clip("one", "a.wav", 0, 24, 24)}),
                     TrackOf("Video", "V1", {Clip("shot", "v.mov", 0, 24, 24), Gap(72, 24)})}),
         4},
        {"track source_range", TimelineOf({long_track}), 5},
        {"stack source_range", windowed, 2.5},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const OtioTimeline t = Read(r.doc);
        EXPECT_DOUBLE_EQ(t.timeline.duration_s, r.duration_s);
        EXPECT_TRUE(t.notes.empty());
        if (t.timeline.video) {
            // The video sequence itself runs to the end, in black.
            const VideoClipEntry& last = t.timeline.video->clips.back();
            EXPECT_EQ(last.path_text, "(black)");
            EXPECT_DOUBLE_EQ(last.times.end_s, r.duration_s);
        }
    }
}

// What current writers and editors put in files is read and told, not refused.
TEST_F(OtioTest, ExportersConstructsAreToldNotRefused) {
    const auto with = [](json clip, const std::function<void(json&)>& change) {
        change(clip);
        return TimelineOf({TrackOf("Audio", "A1", {Clip("fine", "a.wav", 0, 24, 24), clip})});
    };
    const json clip = Clip("c", "a.wav", 48, 24, 24);
    const std::string at = "tracks.children[0].children[1]";
    json sequence = TimelineOf({TrackOf("Audio", "A1", {Clip("fine", "a.wav", 0, 24, 24)})});
    sequence["tracks"]["children"][0]["OTIO_SCHEMA"] = "Sequence.1";
    const struct {
        const char* name;
        json doc;
        std::string field;
        std::string note;             // a part of it
        double trim_from_s, start_s;  // of the second clip
    } rows[] = {
        {"Marker.3",
         with(clip,
              [](json& c) {
                  c["markers"] = {{{"OTIO_SCHEMA", "Marker.3"}, {"name", "m"}, {"marked_range", Range(0, 1, 24)}}};
              }),
         at + ".markers[0]", "marker \"m\" on clip \"c\" is not rendered", 2, 1},
        {"editor's own effect",
         with(clip,
              [](json& c) {
                  c["effects"] = {{{"OTIO_SCHEMA", "Resolve_Glow.1"}}};
              }),
         at + ".effects[0]", "the effect of schema \"Resolve_Glow.1\" on clip \"c\" is not rendered", 2, 1},
        {"available_range at rate 0",
         with(clip, [](json& c) { c["media_references"]["DEFAULT_MEDIA"]["available_range"] = Range(0, 0, 0); }),
         at + ".media_references.DEFAULT_MEDIA.available_range", "written at rate 0 (as for a still) and is not used",
         2, 1},
        // Half a second before the media's first frame: silence, then the media from its start.
        {"before the available range",
         with(clip, [](json& c) { c["media_references"]["DEFAULT_MEDIA"]["available_range"] = Range(60, 100, 24); }),
         at + ".source_range",
         "starts 0.500 s before its media's available_range; it is clamped: silence for its first 0.500 s", 0, 1.5},
        {"Sequence.1", sequence, "tracks.children[0]", "an old Sequence.1, read as a Track.1", -1, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const OtioTimeline t = Read(r.doc);
        ASSERT_EQ(t.notes.size(), 1u);
        EXPECT_EQ(t.notes[0].field, r.field);
        EXPECT_NE(t.notes[0].message.find(r.note), std::string::npos) << t.notes[0].message;
        if (r.trim_from_s >= 0) {
            ASSERT_EQ(t.timeline.audio->clips.size(), 2u);
            EXPECT_DOUBLE_EQ(t.timeline.audio->clips[1].times.trim_from_s, r.trim_from_s);
            EXPECT_DOUBLE_EQ(t.timeline.audio->clips[1].times.start_s, r.start_s);
            EXPECT_DOUBLE_EQ(t.timeline.audio->clips[1].times.end_s, 2);
        }
    }
}

// A clip whose media is missing keeps its time: black on video (hiding the
// tracks below), silence on audio, and it is said once.
TEST_F(OtioTest, MissingReferencesRenderBlackAndSilence) {
    const json missing = {{"OTIO_SCHEMA", "MissingReference.1"}, {"name", "A003"}, {"available_range", nullptr}};
    json v = Clip("lost", "", 0, 24, 24), a = Clip("lost sound", "", 0, 24, 24), a2 = a;
    v["media_references"]["DEFAULT_MEDIA"] = missing;
    a["media_references"]["DEFAULT_MEDIA"] = missing;
    a2["media_references"]["DEFAULT_MEDIA"] = missing;
    const OtioTimeline t = Read(TimelineOf({TrackOf("Video", "V1", {Clip("under", "v.mov", 0, 72, 24)}),
                                            TrackOf("Video", "V2", {Gap(24, 24), v}),
                                            TrackOf("Audio", "A1", {a, Clip("music", "a.wav", 0, 24, 24), a2})}));
    const auto& clips = t.timeline.video->clips;
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_EQ(clips[1].path_text, "(black)");
    EXPECT_DOUBLE_EQ(clips[1].times.start_s, 1);
    EXPECT_DOUBLE_EQ(clips[1].times.end_s, 2);
    EXPECT_TRUE(IsReadableFile(clips[1].path));
    EXPECT_DOUBLE_EQ(clips[2].times.trim_from_s, 2) << "the clip below goes on in step";
    ASSERT_EQ(t.timeline.audio->clips.size(), 1u);
    EXPECT_DOUBLE_EQ(t.timeline.audio->clips[0].times.start_s, 1);
    EXPECT_DOUBLE_EQ(t.timeline.duration_s, 3);
    ASSERT_EQ(t.notes.size(), 1u);
    EXPECT_EQ(t.notes[0].message,
              "clip \"lost\": its media is missing (a MissingReference.1): black for its time (and 2 "
              "more like it)");
}

// A nested stack or track plays in place as its track's content over the item's range.
TEST_F(OtioTest, NestedStacksFlattenInPlace) {
    json inner = {{"OTIO_SCHEMA", "Stack.1"},
                  {"name", "comp"},
                  {"source_range", Range(12, 24, 24)},  // half a second into the nest, for a second
                  {"children",
                   {TrackOf("Video", "nV1", {Clip("bg", "w.mov", 0, 48, 24)}),
                    TrackOf("Video", "nV2", {Gap(24, 24), Clip("fg", "v.mov", 0, 24, 24)}),
                    TrackOf("Audio", "nA1", {Clip("nested sound", "a.wav", 0, 48, 24)})}}};
    json sub = TrackOf("Video", "sub", {Clip("s", "v.mov", 200, 12, 24)});
    const OtioTimeline t = Read(
        TimelineOf({TrackOf("Video", "V1", {Clip("a", "v.mov", 0, 24, 24), inner, sub, Clip("b", "v.mov", 24, 24, 24)}),
                    {{"OTIO_SCHEMA", "Stack.1"},
                     {"name", "outer nest"},
                     {"children", {TrackOf("Audio", "A9", {Clip("x", "a.wav", 0, 24, 24)})}}}}));
    struct Row {
        const char* file;
        double start, end, trim_from;
    } rows[] = {
        {"v.mov", 0, 1, 0},
        {"w.mov", 1, 1.5, 0.5},         // the nest's bottom track from 0.5 s
        {"v.mov", 1.5, 2, 0},           // its top track, from the nest's 1 s
        {"v.mov", 2, 2.5, 200 / 24.0},  // the nested track
        {"v.mov", 2.5, 3.5, 1},
    };
    const auto& clips = t.timeline.video->clips;
    ASSERT_EQ(clips.size(), std::size(rows));
    for (size_t i = 0; i < clips.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(clips[i].path, dir_ / rows[i].file);
        EXPECT_NEAR(clips[i].times.start_s, rows[i].start, 1e-9);
        EXPECT_NEAR(clips[i].times.end_s, rows[i].end, 1e-9);
        EXPECT_NEAR(clips[i].times.trim_from_s, rows[i].trim_from, 1e-9);
    }
    // A stack in the timeline's stack adds its tracks; audio inside a video track's nest is told.
    ASSERT_EQ(t.timeline.audio->clips.size(), 1u);
    ASSERT_EQ(t.notes.size(), 1u);
    EXPECT_EQ(t.notes[0].message, "track \"nA1\" of kind \"Audio\" inside track \"V1\" is not rendered");
}

// The frame rate is the edit's, not the first clip's; the audio format the
// largest of the sources, up to 48 kHz stereo.
TEST_F(OtioTest, OutputFormatComesFromTheEditAndTheLargestSource) {
    media_["voice.wav"] = AudioSource(22050, 1, 60);
    media_["hires.wav"] = AudioSource(96000, 6, 60);
    media_["film30.mov"] = VideoSource(1280, 720, 30, 3000);
    const OtioTimeline t = Read(TimelineOf(
        {TrackOf("Video", "V1", {Clip("thirty", "film30.mov", 0, 24, 24), Gap(24, 24), Clip("b", "v.mov", 0, 24, 24)}),
         TrackOf("Audio", "A1", {Clip("voice", "voice.wav", 0, 24, 24), Clip("music", "b.wav", 0, 24, 24)}),
         TrackOf("Audio", "A2", {Clip("hires", "hires.wav", 0, 24, 24)})}));
    EXPECT_EQ(t.timeline.video->frame_rate.num, 24);
    EXPECT_EQ(t.timeline.video->frame_rate.den, 1);
    EXPECT_EQ(t.timeline.video->width, 1280);
    EXPECT_EQ(t.timeline.audio->rate, 48000);
    EXPECT_EQ(t.timeline.audio->channels, 2);

    const OtioTimeline small = Read(TimelineOf(
        {TrackOf("Audio", "A1", {Clip("voice", "voice.wav", 0, 24, 24), Clip("music", "b.wav", 0, 24, 24)})}));
    EXPECT_EQ(small.timeline.audio->rate, 44100);
    EXPECT_EQ(small.timeline.audio->channels, 1);
}

// The records the library gets are those the reader wrote before its clips
// held times and settings of their own: byte for byte, reserved bytes zero.
// A clip with every setting, a gap's black and a warped audio clip.
TEST_F(OtioTest, RecordsComeOutAsTheLibraryTakesThem) {
    json graded = Clip("graded", "w.mov", 25, 50, 25);
    graded["metadata"] = {{"tavlo",
                           {{"crop", {{"left", 4}, {"top", 2}, {"right", 100}, {"bottom", 50}}},
                            {"brightness", 5},
                            {"contrast", -5},
                            {"saturation", 30},
                            {"filter", "grey"},
                            {"flip", "horizontal"},
                            {"fit", "fill"},
                            {"quality", "area"},
                            {"deinterlace", true},
                            {"program", 1},
                            {"track", 2},
                            {"decoder_threads", 2}}}};
    json music = Clip("music", "a.wav", 48, 96, 48);
    music["effects"] = {Warp(2.0)};
    music["metadata"] = {{"tavlo", {{"volume", 40}, {"program", 2}, {"track", 3}, {"decoder_threads", 2}}}};
    const OtioTimeline t =
        Read(TimelineOf({TrackOf("Video", "V1", {graded, Gap(25, 25), Clip("plain", "w.mov", 0, 25, 25)}),
                         TrackOf("Audio", "A1", {music, Clip("voice", "b.wav", 0, 48, 48)})}));

    const VideoSection& v = *t.timeline.video;
    ASSERT_EQ(v.clips.size(), 3u);
    VideoSourceParams set{};
    set.dEnd = 2;
    set.dTrimFrom = 1;
    set.dTrimTo = 3;
    set.CropRect = {4, 2, 100, 50};
    set.Brightness = 5;
    set.nContrast = -5;
    set.nSaturation = 30;
    set.uExFilterID = 1;
    set.FlipFlag = 1;
    set.ResizeOptionB = 2;
    set.ResizeOptionA = 5;
    set.ExtraOption = 1;
    set.ProgramID = 1;
    set.Track = 2;
    set.DecMod = 2 | kDecModPickByTime;  // its threads, and the edit's mapping of time
    VideoSourceParams black{};           // the gap: a still, fitted
    black.dStart = 2;
    black.dEnd = 3;
    black.ResizeOptionB = 1;
    VideoSourceParams plain{};
    plain.dStart = 3;
    plain.dEnd = 4;
    plain.dTrimTo = 1;
    plain.ResizeOptionB = 1;
    plain.DecMod = kDecModPickByTime;
    EXPECT_EQ(Hex(v.clips[0].ToSourceParams()), Hex(set));
    EXPECT_EQ(v.clips[1].path_text, "(black)");
    EXPECT_EQ(Hex(v.clips[1].ToSourceParams()), Hex(black));
    EXPECT_EQ(Hex(v.clips[2].ToSourceParams()), Hex(plain));
    VideoOutputFormat format{};
    format.Width = 1280;
    format.Height = 720;
    format.FrameRate = 25;
    EXPECT_EQ(Hex(v.Format()), Hex(format));

    const AudioSection& a = *t.timeline.audio;
    ASSERT_EQ(a.clips.size(), 2u);
    AudioSourceParams warped{};
    warped.dEnd = 2;
    warped.dTrimFrom = 1;
    warped.dTrimTo = 5;
    warped.Volum = 40;
    warped.ProgramID = 2;
    warped.Track = 3;
    warped.DecMod = 2;
    AudioSourceParams voice{};
    voice.dStart = 2;
    voice.dEnd = 3;
    voice.dTrimTo = 1;
    voice.Volum = 100;
    EXPECT_EQ(Hex(a.clips[0].ToSourceParams()), Hex(warped));
    EXPECT_EQ(Hex(a.clips[1].ToSourceParams()), Hex(voice));
}

// A time warp on video gives the clip a used span that differs from its
// span on the timeline, as on audio; the video timeline's speed rule does the rest.
TEST_F(OtioTest, VideoTimeWarpMapsTheUsedSpan) {
    json slow = Clip("slow", "w.mov", 25, 50, 25);
    slow["effects"] = {Warp(0.5)};
    const OtioTimeline t = Read(TimelineOf({TrackOf("Video", "V1", {Clip("a", "w.mov", 0, 25, 25), slow})}));
    const ClipTimes& p = t.timeline.video->clips[1].times;
    EXPECT_DOUBLE_EQ(p.start_s, 1);
    EXPECT_DOUBLE_EQ(p.end_s, 3);
    EXPECT_DOUBLE_EQ(p.trim_from_s, 1);
    EXPECT_DOUBLE_EQ(p.trim_to_s, 2);
    // Each clip picks each frame's picture by its mapped time, warped or not.
    for (const VideoClipEntry& c : t.timeline.video->clips) {
        EXPECT_TRUE(c.picks_by_time);
        EXPECT_EQ(c.ToSourceParams().DecMod, kDecModPickByTime);
    }
}

// Each missing file is told once, with the number of clips that use it.
TEST_F(OtioTest, EachMissingFileIsToldOnce) {
    json clips = json::array();
    for (int i = 0; i < 72; ++i) clips.push_back(Clip("c" + std::to_string(i), "D:/media/reel1.mov", i, 1, 24));
    clips.push_back(Clip("other", "/Users/ed/other.mov", 0, 1, 24));
    const std::vector<Problem> problems = Refused(TimelineOf({TrackOf("Video", "V1", clips)}));
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0].field, "tracks.children[0].children[0].media_references.DEFAULT_MEDIA.target_url");
    EXPECT_EQ(problems[0].message, "clip \"c0\": no such media file: D:/media/reel1.mov (used by 72 clips)");
    EXPECT_EQ(problems[0].hint, ProblemHint::kRelinkWindowsPath);
    EXPECT_EQ(problems[1].message, "clip \"other\": no such media file: /Users/ed/other.mov");
    EXPECT_EQ(problems[1].hint, ProblemHint::kRelink);
    // The command line words a hint as its flags; the library in its own terms.
    EXPECT_EQ(MessageWithHint(problems[0]),
              problems[0].message + "; a Windows path: give --media-root DIR or --media-map FROM=TO to find it here");
    EXPECT_EQ(InvalidTimeline("e.otio", {problems[1]}).Describe(),
              "e.otio:" + std::to_string(problems[1].line) + ": " + problems[1].field + ": " + problems[1].message +
                  "; a media root or a media map can find it elsewhere\n");
}

// Relinking: a map replaces a prefix (Windows paths without case, at a
// component boundary); a root is searched by trailing components, then by name.
TEST(MediaRelink, FindsMediaByMapAndRoot) {
    TempDir dir;
    for (const char* f :
         {"mnt/media/reel1/a.mov", "mnt/media/b.mov", "pool/x/y/c.mov", "pool/d.mov", "pool/deep/er/d.mov"}) {
        fs::create_directories((dir / f).parent_path());
        WriteText(dir / f, "x");
    }
    MediaRelink relink;
    relink.maps = {{"d:\\Media", (dir / "mnt/media").string()}, {"/Volumes/Show", (dir / "mnt/media").string()}};
    relink.roots = {dir / "pool"};
    MediaFinder finder(relink);
    const struct {
        const char* written;
        std::string found;  // empty: not found
    } rows[] = {
        {"D:/media/reel1/a.mov", (dir / "mnt/media/reel1/a.mov").string()},
        {"D:/mediax/reel1/a.mov", ""},  // not at a boundary, and not under the root
        {"/Volumes/Show/b.mov", (dir / "mnt/media/b.mov").string()},
        {"/Volumes/ShowB/b.mov", ""},
        {"G:/proj/x/y/c.mov", (dir / "pool/x/y/c.mov").string()},      // trailing components
        {"/Users/ed/elsewhere/d.mov", (dir / "pool/d.mov").string()},  // by name, the nearest the root
        {"/Users/ed/none.mov", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.written);
        const MediaFinder::Found f = finder.Find(r.written, fs::path(WithSlashes(r.written)));
        EXPECT_EQ(f.exists, !r.found.empty());
        if (f.exists) {
            EXPECT_EQ(f.path.string(), r.found);
        }
    }
    std::pair<std::string, std::string> map;
    std::string why;
    EXPECT_FALSE(ParseMediaMap("=/x", &map, &why));
    EXPECT_TRUE(ParseMediaMap("D:/a=/b=c", &map, &why));
    EXPECT_EQ(map.second, "/b=c");
}

// Each refusal names the object (its JSON path) and its line.
TEST_F(OtioTest, RefusalsNameTheObject) {
    const auto with = [](json clip, const std::function<void(json&)>& change) {
        change(clip);
        return TimelineOf({TrackOf("Video", "V1", {Clip("fine", "v.mov", 0, 24, 24), clip})});
    };
    const json clip = Clip("bad", "v.mov", 0, 24, 24);
    const std::string at = "tracks.children[0].children[1]";
    struct Row {
        const char* name;
        json doc;
        std::string field;
        std::string message;  // a part of it
    } rows[] = {
        {"newer clip schema", with(clip, [](json& c) { c["OTIO_SCHEMA"] = "Clip.3"; }), at,
         "schema version \"Clip.3\" is not one this reader knows (Clip.1, Clip.2) (named \"bad\")"},
        {"unknown schema", with(clip, [](json& c) { c["OTIO_SCHEMA"] = "Sparkle.1"; }), at,
         "unknown schema \"Sparkle.1\""},
        {"effect not an object", with(clip, [](json& c) { c["effects"] = {3}; }), at + ".effects[0]",
         "expected an effect"},
        {"missing media",
         with(clip, [](json& c) { c["media_references"]["DEFAULT_MEDIA"]["target_url"] = "gone.mov"; }),
         at + ".media_references.DEFAULT_MEDIA.target_url", "clip \"bad\": no such media file: "},
        {"image sequence without a rate",
         with(clip,
              [](json& c) {
                  c["media_references"]["DEFAULT_MEDIA"] = {{"OTIO_SCHEMA", "ImageSequenceReference.1"}};
              }),
         at + ".media_references.DEFAULT_MEDIA.rate", "expected the sequence's rate"},
        {"remote media",
         with(clip,
              [](json& c) { c["media_references"]["DEFAULT_MEDIA"]["target_url"] = "https://example.com/v.mov"; }),
         at + ".media_references.DEFAULT_MEDIA.target_url",
         "the media is at a URL, which tavlo does not fetch (relink it with --media-map URL-PREFIX=DIR): "
         "https://example.com/v.mov"},
        {"active key absent", with(clip, [](json& c) { c["active_media_reference_key"] = "PROXY"; }),
         at + ".active_media_reference_key", "the active media reference \"PROXY\" is not among its media_references"},
        {"no length", with(clip, [](json& c) { c["source_range"] = nullptr; }), at,
         "has neither a source_range nor a media reference with an available_range"},
        {"rate 0", with(clip, [](json& c) { c["source_range"]["duration"]["rate"] = 0; }),
         at + ".source_range.duration.rate", "expected a rate above 0, got 0"},
        {"negative duration", with(clip, [](json& c) { c["source_range"]["duration"]["value"] = -5; }),
         at + ".source_range.duration", "must not be negative"},
        {"time not a RationalTime", with(clip, [](json& c) { c["source_range"]["start_time"] = 3; }),
         at + ".source_range.start_time", "expected a time (RationalTime.1), got number"},
        {"gap without length",
         with(clip,
              [](json& c) {
                  c = {{"OTIO_SCHEMA", "Gap.1"}};
              }),
         at, "gap: has no source_range"},
        {"not a timeline", json{{"OTIO_SCHEMA", "Clip.2"}}, "", "a Clip.2 does not belong here; expected a timeline"},
        {"collection", json{{"OTIO_SCHEMA", "SerializableCollection.1"}, {"children", json::array()}}, "",
         "export the one Timeline.1"},
        {"no tracks", json{{"OTIO_SCHEMA", "Timeline.1"}}, "tracks", "missing"},
        {"nothing to render", TimelineOf({TrackOf("Video", "V1", {Gap(24, 24)})}), "tracks", "no clip to render"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<Problem> problems = Refused(r.doc);
        ASSERT_EQ(problems.size(), 1u) << (problems.size() > 1 ? problems[1].field + ": " + problems[1].message : "");
        EXPECT_EQ(problems[0].field, r.field);
        EXPECT_NE(problems[0].message.find(r.message), std::string::npos) << problems[0].message;
        EXPECT_GT(problems[0].line, 0);
    }
}

TEST_F(OtioTest, EveryProblemOfADocumentIsReported) {
    json two = Clip("two", "a.wav", 0, 24, 24);
    two["source_range"]["start_time"]["rate"] = 0;
    const std::vector<Problem> problems = Refused(TimelineOf(
        {TrackOf("Audio", "A1", {Clip("one", "gone1.wav", 0, 24, 24), two, Clip("three", "gone3.wav", 0, 24, 24)})}));
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_EQ(problems[0].field, "tracks.children[0].children[1].source_range.start_time.rate");
    EXPECT_EQ(problems[1].field, "tracks.children[0].children[0].media_references.DEFAULT_MEDIA.target_url");
    EXPECT_EQ(problems[2].field, "tracks.children[0].children[2].media_references.DEFAULT_MEDIA.target_url");
}

TEST_F(OtioTest, MalformedTextIsRefusedWithItsLine) {
    const struct {
        std::string text;
        int line;
        const char* message;
    } rows[] = {
        {"{\n  \"OTIO_SCHEMA\": \"Timeline.1\",\n  oops\n}", 3, "not valid JSON: "},
        // Far deeper than any document, and than the stack would take.
        {"{\"a\": \"[[[\",\n \"b\": " + std::string(100000, '[') + std::string(100000, ']') + "}", 2,
         "nested deeper than 512 levels"},
    };
    for (const auto& r : rows) {
        try {
            Read(r.text);
            ADD_FAILURE() << "accepted";
        } catch (const InvalidTimeline& e) {
            ASSERT_EQ(e.Problems().size(), 1u);
            EXPECT_EQ(e.Problems()[0].line, r.line);
            EXPECT_EQ(e.Problems()[0].message.rfind(r.message, 0), 0u) << e.Problems()[0].message;
        }
    }
}

TEST(OtioTargetPath, FileUrlsAndPaths) {
    const fs::path base = "/edits/show";
    struct Row {
        const char* url;
        const char* path;  // empty: refused
        const char* why;   // a part of the refusal
    } rows[] = {
        {"file:///media/a%20b%23c.mov", "/media/a b#c.mov", ""},
        {"file:///media/%C3%A9t%C3%A9.wav", "/media/\xC3\xA9t\xC3\xA9.wav", ""},  // UTF-8 bytes, escaped
        {"FILE://localhost/media/a.mov", "/media/a.mov", ""},
        {"file:/media/a.mov", "/media/a.mov", ""},
        {"file:media/a%20b.mov", "/edits/show/media/a b.mov", ""},
        {"media/a.mov", "/edits/show/media/a.mov", ""},
        {"../a%20b.mov", "/edits/show/../a%20b.mov", ""},  // a plain path is taken as written
        {"/abs/a.mov", "/abs/a.mov", ""},
        // Another machine's drive paths stay what they are, whatever this system is.
        {"C:/media/a.mov", "C:/media/a.mov", ""},
        {"D:\\media\\a b.mov", "D:/media/a b.mov", ""},
        {"file:///D:/media/a%20b.mov", "D:/media/a b.mov", ""},
        {"file://D:/media/a.mov", "D:/media/a.mov", ""},
        // A share on another host is found by relinking, as a Windows share is.
        {"file://server/share/a%20b.mov", "//server/share/a b.mov", ""},
        {"file://a%20b.mov", "/edits/show/a b.mov", ""},  // no host: a name beside the edit
        {"file:a.mov", "/edits/show/a.mov", ""},
        // Other schemes stay their text, for a media map or root.
        {"https://cdn/a%20b.mov", "https://cdn/a%20b.mov", ""},
        {"s3://bucket/a.mov", "s3://bucket/a.mov", ""},
        {"file://localhost", "", "names no file"},
        {"file:///a%2.mov", "", "malformed percent-escape at \"%2.\""},
        {"file:///a%", "", "malformed percent-escape"},
        {"file:///a%00b", "", "NUL"},
        {"file://", "", "names no file"},
        {"", "", "empty"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.url);
        fs::path path;
        std::string why;
        const bool ok = TargetPath(r.url, base, &path, &why);
        EXPECT_EQ(ok, *r.path != '\0') << why;
        if (ok) {
            EXPECT_EQ(path, fs::path(r.path));
        } else {
            EXPECT_NE(why.find(r.why), std::string::npos) << why;
        }
    }
}

TEST(OtioPath, ExtensionInAnyCase) {
    EXPECT_TRUE(IsOtioPath("a/edit.otio"));
    EXPECT_TRUE(IsOtioPath("EDIT.OTIO"));
    EXPECT_FALSE(IsOtioPath("edit.json"));
    EXPECT_TRUE(IsOtioPath("edit.otiod"));
    EXPECT_FALSE(IsOtioPath("otio"));
}

// ---- End to end: tavlo render and plan on an .otio file ----

uint8_t FilmLuma(int f) { return static_cast<uint8_t>(16 + 8 * f); }

class OtioRenderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir_ / "media");
        test::WriteWav(dir_ / "media/ramp.wav", 48000, 1, 4 * 48000,
                       [](int64_t i, int) { return test::BoundedRamp(i); });
        test::WriteWav(dir_ / "media/dc.wav", 48000, 1, 48000, [](int64_t, int) { return static_cast<int16_t>(1000); });
        // 24 pictures at 24000/1001, picture f flat at FilmLuma(f).
        test::WriteY4m(dir_ / "media/film.y4m", 64, 48, {24000, 1001}, 24, test::FlatPicture(FilmLuma));

        // Audio at 24000/1001: ramp from 0.5005 s for 1.001 s; 1.001 s of gap;
        // the ramp at twice its speed for 0.5005 s. A second track mixes a DC
        // level in from 0.5005 s to 1.001 s. Video: pictures 2-6, then 0-2.
        json fast = Clip("fast", "media/ramp.wav", 0, 12, kNtscFilm);
        fast["effects"] = {Warp(2.0)};
        json dissolve = {{"OTIO_SCHEMA", "Transition.1"},
                         {"name", "mix"},
                         {"transition_type", "SMPTE_Dissolve"},
                         {"in_offset", RT(2, kNtscFilm)},
                         {"out_offset", RT(2, kNtscFilm)}};
        const std::string url = "file://" + (dir_ / "media/film%20copy.y4m").string();
        fs::copy_file(dir_ / "media/film.y4m", dir_ / "media/film copy.y4m");
        const json doc = TimelineOf(
            {TrackOf("Video", "V1",
                     {Clip("a", "media/film.y4m", 2, 5, kNtscFilm), dissolve, Clip("b", url, 0, 3, kNtscFilm)}),
             TrackOf("Audio", "A1", {Clip("ramp", "media/ramp.wav", 12, 24, kNtscFilm), Gap(24, kNtscFilm), fast}),
             TrackOf("Audio", "A2", {Gap(12, kNtscFilm), Clip("dc", "media/dc.wav", 0, 12, kNtscFilm)})},
            RT(86400, kNtscFilm));
        WriteText(dir_ / "edit.otio", doc.dump(2));
    }
    TempDir dir_;
};

TEST_F(OtioRenderTest, WavIsSampleExact) {
    const test::RunResult r = test::RunTavlo({"render", "edit.otio", "-o", "out.wav", "-q"}, dir_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("edit.otio:"), std::string::npos);
    // Clip "b" starts at its media's start: no handle for the in_offset.
    EXPECT_NE(r.err.find("note: transition \"mix\" (SMPTE_Dissolve) is rendered as a cut: its in_offset needs media"),
              std::string::npos)
        << r.err;
    const test::Wav w = test::ParseWav(test::ReadFile(dir_ / "out.wav"));
    EXPECT_EQ(w.rate, 48000);
    EXPECT_EQ(w.channels, 1);
    // 1.001 + 1.001 + 0.5005 s at 48000/s.
    ASSERT_EQ(w.samples.size(), 120120u);
    // Away from the 5 ms ramps (240 samples) at the clips' mid-signal edges.
    auto ramped = [](int64_t k) { return k < 240 || (k >= 24024 && k < 24264) || k >= 48048 - 240; };
    EXPECT_LT(std::abs(w.samples[0]), 120);
    for (int64_t k = 0; k < 48048; ++k) {
        if (ramped(k)) continue;
        const int16_t dc = k >= 24024 ? 1000 : 0;
        ASSERT_EQ(w.samples[static_cast<size_t>(k)], static_cast<int16_t>(test::BoundedRamp(24024 + k) + dc))
            << "sample " << k;
    }
    for (int64_t k = 48048; k < 96096; ++k) ASSERT_EQ(w.samples[static_cast<size_t>(k)], 0) << "sample " << k;
    // Twice as fast: 0.5005 s holds about 1.001 s of the ramp, which climbs two per sample.
    EXPECT_NEAR(w.samples[96096 + 12000] - w.samples[96096 + 2000], 20000, 40);
}

TEST_F(OtioRenderTest, Y4mIsFrameExact) {
    const test::RunResult r = test::RunTavlo({"render", "edit.otio", "-o", "out.y4m", "-q"}, dir_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const test::Y4m y = test::ParseY4m(test::ReadFile(dir_ / "out.y4m"));
    EXPECT_EQ(y.rate, "24000:1001");
    EXPECT_EQ(y.width, 64);
    EXPECT_EQ(y.height, 48);
    // "a" uses pictures 2 to 6; "b" takes over at its start frame, F(start)
    // = 5, with its first picture.
    const int expected[] = {2, 3, 4, 5, 6, 0, 1, 2};
    // The audio tracks last 60 frames: the rest is black.
    ASSERT_EQ(y.frames.size(), 60u);
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(static_cast<uint8_t>(y.frames[i][0]), FilmLuma(expected[i])) << "frame " << i;
    }
    for (size_t i = std::size(expected); i < y.frames.size(); ++i) {
        EXPECT_EQ(static_cast<uint8_t>(y.frames[i][0]), 16) << "frame " << i;
    }
}

TEST_F(OtioRenderTest, PlanShowsWhereTheClipsLand) {
    const test::RunResult r = test::RunTavlo({"plan", "edit.otio"}, dir_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Audio: 48000 Hz, mono, 16-bit; length 2.50"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" s = 120120 samples"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Video: 64x48 at 23.976 frames/s; length 60 frames"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("media/film copy.y4m"), std::string::npos) << "a file URL is shown decoded, beside the .otio";
    EXPECT_NE(r.out.find("stretch 2.000x speed"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("global_start_time: note: the timeline's first frame is labelled 86400"), std::string::npos)
        << r.err;
}

TEST_F(OtioRenderTest, MissingMediaStopsTheRender) {
    fs::remove(dir_ / "media/dc.wav");
    const test::RunResult r = test::RunTavlo({"render", "edit.otio", "-o", "out.wav", "-q"}, dir_.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(
        r.err.find("tracks.children[2].children[1].media_references.DEFAULT_MEDIA.target_url: clip \"dc\": no such "
                   "media file: "),
        std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "out.wav"));
}

// Pictures that show their file (chroma) and frame (luma).
void WriteLabelledY4m(const fs::path& file, uint8_t chroma, int frames) {
    test::WriteY4m(file, 64, 48, 24, frames, [chroma](int f, test::Yuv& p) {
        std::fill(p.y.begin(), p.y.end(), static_cast<uint8_t>(20 + 4 * f));
        std::fill(p.u.begin(), p.u.end(), chroma);
        std::fill(p.v.begin(), p.v.end(), chroma);
    });
}

// Three video tracks rendered frame by frame as OpenTimelineIO stacks them:
// the topmost track with a clip at a frame shows it, gaps are transparent,
// and the picture after the last clip, to the timeline's end, is black.
TEST(OtioFlattenRender, ThreeTracksFrameByFrame) {
    TempDir dir;
    const uint8_t kChroma[] = {64, 128, 192};
    for (int i = 0; i < 3; ++i) WriteLabelledY4m(dir / ("src" + std::to_string(i + 1) + ".y4m"), kChroma[i], 48);
    const json doc = TimelineOf(
        {TrackOf("Video", "V1", {Clip("one", "src1.y4m", 10, 24, 24)}),
         TrackOf("Video", "V2",
                 {Gap(6, 24), Clip("two", "src2.y4m", 0, 6, 24), Gap(6, 24), Clip("two b", "src2.y4m", 20, 4, 24)}),
         TrackOf("Video", "V3", {Gap(8, 24), Clip("three", "src3.y4m", 30, 2, 24), Gap(20, 24)})});
    WriteText(dir / "edit.otio", doc.dump(2));
    const test::RunResult r = test::RunTavlo({"render", "edit.otio", "-o", "out.y4m", "-q"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const test::Y4m y = test::ParseY4m(test::ReadFile(dir / "out.y4m"));
    EXPECT_EQ(y.rate, "24:1");
    // Output frame -> source (1-3; 0 black) and its frame.
    struct Shown {
        int source, frame;
    };
    std::vector<Shown> expected;
    for (int f = 0; f < 6; ++f) expected.push_back({1, 10 + f});
    for (int f = 0; f < 2; ++f) expected.push_back({2, f});
    for (int f = 0; f < 2; ++f) expected.push_back({3, 30 + f});
    for (int f = 4; f < 6; ++f) expected.push_back({2, f});
    for (int f = 22; f < 28; ++f) expected.push_back({1, f});
    for (int f = 20; f < 24; ++f) expected.push_back({2, f});
    for (int f = 32; f < 34; ++f) expected.push_back({1, f});
    for (int f = 0; f < 6; ++f) expected.push_back({0, 0});
    ASSERT_EQ(y.frames.size(), expected.size());
    const size_t luma = 64 * 48;
    auto picture = [&](const Shown& e) {
        return e.source == 0 ? std::make_pair(16, 128) : std::make_pair(20 + 4 * e.frame, int{kChroma[e.source - 1]});
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        const std::pair<int, int> got{static_cast<uint8_t>(y.frames[i][0]), static_cast<uint8_t>(y.frames[i][luma])};
        const Shown& e = expected[i];
        // At a cut the video timeline still shows the outgoing clip's next
        // picture until its cut mend lands; every other frame is exact.
        const bool cut = i > 0 && (expected[i - 1].source != e.source || expected[i - 1].frame + 1 != e.frame);
        if (cut && expected[i - 1].source != 0 && got == picture({expected[i - 1].source, expected[i - 1].frame + 1}))
            continue;
        EXPECT_EQ(got, picture(e)) << "frame " << i;
    }
}

TEST(OtioRelink, RenderFindsMediaNamedByAnotherMachine) {
    TempDir dir;
    fs::create_directories(dir / "edit");
    fs::create_directories(dir / "disk/Shows/reel1");
    WriteLabelledY4m(dir / "disk/Shows/reel1/a.y4m", 64, 24);
    test::WriteWav(dir / "disk/voice.wav", 22050, 1, 22050, [](int64_t, int) { return static_cast<int16_t>(500); });
    json v = TrackOf(
        "Video", "V1",
        {Clip("a", "D:\\Shows\\reel1\\a.y4m", 0, 12, 24), Clip("a again", "file:///D:/Shows/reel1/a.y4m", 12, 12, 24)});
    json a = TrackOf("Audio", "A1", {Clip("voice", "/Users/ed/Audio/voice.wav", 0, 24, 24)});
    WriteText(dir / "edit/edit.otio", TimelineOf({v, a}).dump(2));

    const test::RunResult refused = test::RunTavlo({"plan", "edit/edit.otio", "--json"}, dir.path());
    EXPECT_EQ(refused.status, 2);
    const json why = json::parse(refused.out);
    ASSERT_EQ(why["problems"].size(), 2u) << refused.out;
    EXPECT_NE(refused.out.find("no such media file: D:/Shows/reel1/a.y4m (used by 2 clips)"), std::string::npos);
    EXPECT_NE(refused.out.find("no such media file: /Users/ed/Audio/voice.wav"), std::string::npos);

    const test::RunResult r =
        test::RunTavlo({"render", "edit/edit.otio", "-o", "out.mkv", "--media-map",
                        "d:/shows=" + (dir / "disk/Shows").string(), "--media-root", (dir / "disk").string(), "--size",
                        "32x24", "--frame-rate", "30000/1001", "--sample-rate", "32000", "--channels", "2"},
                       dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // Told once for all: the voice by the root, the picture by the map.
    EXPECT_NE(
        r.err.find("note: media relinked: /Users/ed/Audio/voice.wav is read from " + (dir / "disk/voice.wav").string() +
                   " (media root " + (dir / "disk").string() + ") (and 1 more like it)"),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("32000 Hz stereo"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("32x24 at 29.97 fps"), std::string::npos) << r.err;

    // The same overrides take a timeline file too.
    WriteText(dir / "t.json", R"({"audio": {"rate": 48000, "clips": [{"path": "disk/voice.wav"}]}})");
    const test::RunResult j =
        test::RunTavlo({"render", "t.json", "-o", "out.wav", "--sample-rate", "16000"}, dir.path());
    ASSERT_EQ(j.status, 0) << j.err;
    EXPECT_EQ(test::ParseWav(test::ReadFile(dir / "out.wav")).rate, 16000);
}

// An image sequence in a bundle folder: a run of stills, one per 1/rate,
// each name built from the reference's fields.
TEST(OtioImageSequence, PlaysAsARunOfStillsFromABundleFolder) {
    TempDir dir;
    fs::create_directories(dir / "edit.otiod/media/shot");
    for (int n = 100; n < 106; ++n) {
        std::ofstream out(
            dir / ("edit.otiod/media/shot/sh." + std::string(n < 1000 ? "0" : "") + std::to_string(n) + ".ppm"),
            std::ios::binary);
        out << "P6\n64 48\n255\n" << std::string(64 * 48 * 3, static_cast<char>(n - 60));
    }
    json seq = Clip("shot", "", 2, 3, 24);
    seq["media_references"]["DEFAULT_MEDIA"] = {{"OTIO_SCHEMA", "ImageSequenceReference.1"},
                                                {"target_url_base", "media/shot/"},
                                                {"name_prefix", "sh."},
                                                {"name_suffix", ".ppm"},
                                                {"start_frame", 100},
                                                {"frame_step", 1},
                                                {"rate", 24.0},
                                                {"frame_zero_padding", 4},
                                                {"available_range", Range(0, 6, 24)}};
    WriteText(dir / "edit.otiod/content.otio", TimelineOf({TrackOf("Video", "V1", {seq})}).dump(2));
    const test::RunResult r = test::RunTavlo({"render", "edit.otiod", "-o", "out.y4m", "-q"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const test::Y4m y = test::ParseY4m(test::ReadFile(dir / "out.y4m"));
    ASSERT_EQ(y.frames.size(), 3u);
    // Pictures 102, 103, 104 (grey n - 60 as RGB, in video levels).
    std::vector<int> luma;
    for (const std::string& f : y.frames) luma.push_back(static_cast<uint8_t>(f[0]));
    EXPECT_NEAR(luma[0], 16 + (102 - 60) * 219 / 255, 2) << ::testing::PrintToString(luma);
    EXPECT_NEAR(luma[2], 16 + (104 - 60) * 219 / 255, 2) << ::testing::PrintToString(luma);
    // Picture 103, or 102 held one frame longer while the video timeline's cuts are a frame late.
    EXPECT_TRUE(std::abs(luma[1] - (16 + 43 * 219 / 255)) <= 2 || luma[1] == luma[0]) << ::testing::PrintToString(luma);

    // A missing picture is found by name; a pattern in a name is refused.
    fs::remove(dir / "edit.otiod/media/shot/sh.0103.ppm");
    const test::RunResult gone = test::RunTavlo({"plan", "edit.otiod"}, dir.path());
    EXPECT_EQ(gone.status, 2);
    EXPECT_NE(gone.err.find("no such media file: edit.otiod/media/shot/sh.0103.ppm"), std::string::npos) << gone.err;
    seq["media_references"]["DEFAULT_MEDIA"]["name_prefix"] = "sh.%04d";
    WriteText(dir / "edit.otiod/content.otio", TimelineOf({TrackOf("Video", "V1", {seq})}).dump(2));
    const test::RunResult pattern = test::RunTavlo({"plan", "edit.otiod"}, dir.path());
    EXPECT_EQ(pattern.status, 2);
    EXPECT_NE(pattern.err.find("must be plain names"), std::string::npos) << pattern.err;
}

}  // namespace
}  // namespace tavlo::cli
