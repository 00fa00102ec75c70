// The placement of clips, against a scripted decoder manager: the numbers
// the timelines compute when the clips are added, and what the render shows.
#include "compose/plan_json.h"
#include "plan/plan_format.h"

#include <map>

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "cli/facts.h"
#include "files/media.h"
#include "media/caps_flag.h"

namespace tavlo::cli {
namespace {

using test::AudioSource;
using test::TempDir;
using test::VideoSource;
using test::WriteText;

class PlanTest : public ::testing::Test {
  protected:
    // Puts a one-byte file under each scripted name, parses the timeline as if it stood at t.json
    // in the same folder (t.json itself is not written), and has MakePlan take its facts from
    // media_. Fill media_ first: an entry added later has no effect on the plan already made.
    Plan PlanOf(const std::string& json) {
        for (const auto& [name, facts] : media_) WriteText(dir_ / name, "x");
        const TimelineFile t = ParseTimeline(json, dir_ / "t.json");
        return MakePlan(t, [this](const std::filesystem::path& p, int32_t) {
            // The key is the last part of the path alone, so sources of one name in two folders
            // would share their facts. A name that is not scripted gets default facts, and find,
            // unlike operator[], adds no entry for it.
            auto it = media_.find(p.filename().string());
            return it == media_.end() ? MediaFacts{} : test::FactsOf(it->second);
        });
    }
    TempDir dir_;
    std::map<std::string, test::Source> media_;
};

// The timing numbers are the placement rules' (clip_timing_test.cpp), and
// plan_render_test.cpp holds the plan to what a render plays; here, what
// the plan adds: the timeline's length, its gaps and its overlaps.
TEST_F(PlanTest, AudioLengthGapsAndOverlaps) {
    media_["s44.wav"] = AudioSource(44100, 2, 10.0);
    media_["mono.wav"] = AudioSource(48000, 1, 4.0);
    // The clips span 0-10, 1-6, 2-10 (2 plus the 8 s left after the trim) and 12-16; the length,
    // the gap and the overlaps below all follow from these.
    const Plan plan = PlanOf(R"({"audio": {"rate": 48000, "channels": 2, "clips": [
        {"path": "s44.wav"},
        {"path": "s44.wav", "start": 1, "end": 6, "trim_to": 10},
        {"path": "s44.wav", "start": 2, "trim_from": 2},
        {"path": "mono.wav", "start": 12}]}})");
    ASSERT_TRUE(plan.problems.empty());
    const AudioPlan& a = plan.audio;
    // An ASSERT, because the lines below index up to clip 3 and would read past the end of a
    // shorter vector.
    ASSERT_EQ(a.clips.size(), 4u);
    // Clip 1 fits 10 s of source into the 5 s from 1 to 6, so it plays at double speed.
    EXPECT_EQ(a.clips[1].stretch, 8192);
    // Mono into stereo converts; it starts at S(12) = 576000 x 2.
    EXPECT_TRUE(a.clips[3].converts);
    EXPECT_EQ(a.clips[3].first_sample, 1152000);
    EXPECT_EQ(a.duration_s, 16.0);
    // The total counts the samples of both channels: 16 x 48000 x 2 = 1536000.
    EXPECT_EQ(a.total_samples, 16 * 48000 * 2);
    ASSERT_EQ(a.gaps.size(), 1u);
    EXPECT_EQ(a.gaps[0].from_s, 10.0);
    EXPECT_EQ(a.gaps[0].to_s, 12.0);
    // 0-10 with 1-6 and 2-10: one span for each set of clips that sound together.
    ASSERT_EQ(a.overlaps.size(), 3u);
    // The set changes at 1 and 2, where clips 1 and 2 come in, and at 6, where clip 1 ends. At 10
    // clips 0 and 2 end together, so no further span follows.
    EXPECT_EQ(a.overlaps[0].from_s, 1.0);
    EXPECT_EQ(a.overlaps[0].clips, (std::vector<size_t>{0, 1}));
    EXPECT_EQ(a.overlaps[1].from_s, 2.0);
    EXPECT_EQ(a.overlaps[1].clips, (std::vector<size_t>{0, 1, 2}));
    EXPECT_EQ(a.overlaps[2].from_s, 6.0);
    EXPECT_EQ(a.overlaps[2].to_s, 10.0);
    EXPECT_EQ(a.overlaps[2].clips, (std::vector<size_t>{0, 2}));
}

// Clips listed out of their order on the timeline: each stretch still
// names its clips in the file's order.
TEST_F(PlanTest, OverlapsOfClipsListedOutOfOrder) {
    media_["s.wav"] = AudioSource(48000, 2, 10.0);
    // By time the clips run 1 (0-2), 2 (1-3), 0 (4-6), 3 (5.5-6). That leaves silence from 3 to 4,
    // and two pairs that sound together: 1 with 2 from 1 to 2, and 0 with 3 from 5.5 to 6.
    const Plan plan = PlanOf(R"({"audio": {"rate": 48000, "channels": 2, "clips": [
        {"path": "s.wav", "start": 4, "end": 6}, {"path": "s.wav", "start": 0, "end": 2},
        {"path": "s.wav", "start": 1, "end": 3}, {"path": "s.wav", "start": 5.5, "end": 6}]}})");
    ASSERT_TRUE(plan.problems.empty());
    const AudioPlan& a = plan.audio;
    ASSERT_EQ(a.gaps.size(), 1u);
    EXPECT_EQ(a.gaps[0].from_s, 3.0);
    EXPECT_EQ(a.gaps[0].to_s, 4.0);
    ASSERT_EQ(a.overlaps.size(), 2u);
    EXPECT_EQ(a.overlaps[0].from_s, 1.0);
    EXPECT_EQ(a.overlaps[0].to_s, 2.0);
    EXPECT_EQ(a.overlaps[0].clips, (std::vector<size_t>{1, 2}));
    EXPECT_EQ(a.overlaps[1].from_s, 5.5);
    EXPECT_EQ(a.overlaps[1].to_s, 6.0);
    EXPECT_EQ(a.overlaps[1].clips, (std::vector<size_t>{0, 3}));
}

// A timeline that gives neither rate nor channels takes both from its first clip's source, even
// when a later source has a higher rate and more channels.
TEST_F(PlanTest, AudioFormatFromTheFirstSource) {
    media_["a.wav"] = AudioSource(22050, 1, 2.0);
    media_["b.wav"] = AudioSource(48000, 2, 1.0);
    const Plan plan = PlanOf(R"({"audio": {"clips": [{"path": "a.wav"}, {"path": "b.wav"}]}})");
    EXPECT_EQ(plan.audio.rate, 22050);
    EXPECT_EQ(plan.audio.channels, 1);
    // Both clips start at 0, so the longer one sets the length: 2 s x 22050 x 1 channel. The
    // second ends at 1 s and adds nothing.
    EXPECT_EQ(plan.audio.total_samples, 44100);
    EXPECT_FALSE(plan.audio.clips[0].converts);
    EXPECT_TRUE(plan.audio.clips[1].converts);
}

TEST_F(PlanTest, SourcesTheLibraryRefusesAreProblems) {
    media_["notmedia.txt"] = test::NoMediaInfo();
    media_["nolength.wav"] = AudioSource(48000, 2, 0.0, 2);
    media_["still.png"] = VideoSource(64, 64, 25, 1, 3);
    const Plan plan = PlanOf(R"({"audio": {"rate": 8000, "channels": 1, "clips": [
        {"path": "notmedia.txt"}, {"path": "nolength.wav"}]},
      "video": {"width": 64, "height": 64, "frame_rate": 25, "clips": [
        {"path": "still.png"}, {"path": "notmedia.txt", "end": 2}]}})");
    // One problem for each refused clip, the audio clips first and then the video clips, in the
    // file's order. A refusal does not stop the check of the clips after it.
    ASSERT_EQ(plan.problems.size(), 4u);
    EXPECT_EQ(plan.problems[0].field, "audio.clips[0].path");
    EXPECT_EQ(plan.problems[0].message, "no audio stream in " + (dir_ / "notmedia.txt").string());
    EXPECT_EQ(plan.problems[1].message, "the audio stream has no known length in " + (dir_ / "nolength.wav").string());
    // The field is the one to fill in, end, and not the path: the picture itself is usable once it
    // is given a length.
    EXPECT_EQ(plan.problems[2].field, "video.clips[0].end");
    EXPECT_EQ(plan.problems[2].message,
              "missing: " + (dir_ / "still.png").string() +
                  " has no length of its own (a still picture or a live stream); give end or trim_to");
    // This clip does give an end, so what is wrong is the missing stream. The same file got the
    // audio wording as an audio clip above.
    EXPECT_EQ(plan.problems[3].message, "no video stream in " + (dir_ / "notmedia.txt").string());
    // Refused clips stay in the plan, marked, so that an index still means the same clip as in the
    // timeline.
    EXPECT_FALSE(plan.audio.clips[0].accepted);
    EXPECT_FALSE(plan.audio.clips[1].accepted);
}

TEST_F(PlanTest, VideoFramesRatesAndWhatEachFrameShows) {
    media_["a25.y4m"] = VideoSource(64, 48, 25, 250);
    media_["b30.mp4"] = VideoSource(64, 48, 30, 300);
    media_["still.png"] = VideoSource(128, 96, 25, 1, 3);
    // Clip 0 turns 2 s at 30 frames/s (60 frames) into 50 at 25. Clip 1 lasts 3.6 s, which is 90
    // frames, and the still ends the timeline at 9 s, frame 225.
    const Plan plan = PlanOf(R"({"video": {"width": 64, "height": 48, "frame_rate": 25, "clips": [
        {"path": "b30.mp4", "start": 5, "end": 7, "trim_from": 1, "trim_to": 3},
        {"path": "a25.y4m", "start": 0.4, "end": 4},
        {"path": "still.png", "start": 8, "end": 9}]}})");
    ASSERT_TRUE(plan.problems.empty());
    const VideoPlan& v = plan.video;
    EXPECT_EQ(v.total_frames, 225);
    // The order sorts by start (0.4, 5, 8), while clips itself keeps the file's order; hence a is
    // clips[1] and b is clips[0].
    EXPECT_EQ(v.order, (std::vector<size_t>{1, 0, 2}));
    const VideoClipPlan& a = v.clips[1];
    const VideoClipPlan& b = v.clips[0];
    const VideoClipPlan& s = v.clips[2];
    EXPECT_EQ(a.output_frames, 90);
    EXPECT_FALSE(a.converts_rate);
    EXPECT_EQ(b.output_frames, 50);
    EXPECT_TRUE(b.converts_rate);
    EXPECT_EQ(b.source_frames, 60);
    EXPECT_DOUBLE_EQ(b.frame_ratio, 50.0 / 60.0);
    EXPECT_TRUE(s.resizes);
    // Black until the first clip takes over at F(0.4) = 10 with its frame 0;
    // each clip holds its last used picture through the gap after it.
    ASSERT_EQ(v.black_frames.size(), 1u);
    EXPECT_EQ(v.black_frames[0], std::make_pair(0, 10));
    EXPECT_EQ(a.shown_from, 10);
    // The clip's own 90 frames run out at 10 + 90 = 100, that is F(4). From there to shown_to its
    // last picture stands still.
    EXPECT_EQ(a.held_from, 100);
    EXPECT_EQ(a.shown_to, 125);  // b takes over at F(5) = 125
    EXPECT_EQ(b.shown_from, 125);
    EXPECT_EQ(b.held_from, 175);
    EXPECT_EQ(b.shown_to, 200);
    EXPECT_EQ(s.shown_from, 200);
    EXPECT_EQ(s.shown_to, 225);
    // Gaps are times that no clip covers: 0-0.4, 4-5 and 7-8. Just the first is black, since the
    // other two have an earlier picture to hold.
    ASSERT_EQ(v.gaps.size(), 3u);
    EXPECT_DOUBLE_EQ(v.gaps[0].to_s, 0.4);
    EXPECT_DOUBLE_EQ(v.gaps[1].from_s, 4.0);
    EXPECT_DOUBLE_EQ(v.gaps[1].to_s, 5.0);
    EXPECT_DOUBLE_EQ(v.gaps[2].from_s, 7.0);
}

TEST_F(PlanTest, VideoRateFromTheFirstSourceAndOverlaps) {
    media_["a.mp4"] = VideoSource(64, 48, 30, 90);
    media_["b.mp4"] = VideoSource(64, 48, 25, 100);
    const Plan plan = PlanOf(R"({"video": {"width": 64, "height": 48, "clips": [
        {"path": "a.mp4"}, {"path": "b.mp4", "start": 2, "trim_to": 2}]}})");
    EXPECT_EQ(plan.video.frame_rate, 30.0);
    // The second clip ends at 2 + 2 = 4 s, and 4 s at the first source's 30 frames/s make 120
    // frames.
    EXPECT_EQ(plan.video.total_frames, 120);
    EXPECT_EQ(plan.video.clips[0].shown_from, 0);
    // The first clip lasts until 3 s, but the later one takes the picture over at its start, frame
    // 2 x 30 = 60. The second they share is still reported as an overlap.
    EXPECT_EQ(plan.video.clips[0].shown_to, 60);
    ASSERT_EQ(plan.video.overlaps.size(), 1u);
    EXPECT_DOUBLE_EQ(plan.video.overlaps[0].from_s, 2.0);
    EXPECT_DOUBLE_EQ(plan.video.overlaps[0].to_s, 3.0);
}

TEST_F(PlanTest, AVideoClipWithoutEndOrTrimToLengthensTheTimeline) {
    media_["a.mp4"] = VideoSource(64, 48, 25, 100);
    const std::string json = R"({"video": {"width": 64, "height": 48, "frame_rate": 25, "clips": [
        {"path": "a.mp4", "start": 1, "trim_from": 1}]}})";
    // As the library counts it: a clip given neither end nor trim_to lasts
    // to its source's end, and that end counts too.
    EXPECT_EQ(PlanOf(json).video.total_frames, 100);
    TimelineFile t = ParseTimeline(json, dir_ / "t.json");
    // CompleteVideoEnds writes the ends it works out into t and returns the plan made with them,
    // so the checks below look at both.
    const Plan plan =
        CompleteVideoEnds(t, [this](const std::filesystem::path&, int32_t) { return test::FactsOf(media_["a.mp4"]); });
    EXPECT_EQ(t.video->clips[0].times.end_s, 4.0);  // 1 + (4 s of source - 1 s trimmed)
    EXPECT_EQ(plan.video.total_frames, 100);
    EXPECT_EQ(plan.video.clips[0].output_frames, 75);
}

// A speed alone plays the rest of the source: the completion sets both
// ends from its length, and a source without one has no rest to speed up.
TEST_F(PlanTest, ASpeedAloneIsCompletedFromTheSourcesLength) {
    media_["a.mp4"] = VideoSource(64, 48, 25, 100);
    media_["a.wav"] = AudioSource(48000, 2, 4.0);
    // The source states 4 s but also carries the flag for no length, and the flag wins: its clip
    // is the one problem expected below.
    media_["live.wav"] = AudioSource(48000, 2, 4.0, kCapsNoLength);
    // PlanOf keeps its parsed timeline to itself, and this test needs it back after the
    // completion, so it writes the files and parses here.
    for (const auto& [name, facts] : media_) WriteText(dir_ / name, "x");
    TimelineFile t = ParseTimeline(R"({"audio": {"clips": [{"path": "a.wav", "trim_from": 1, "speed": 1.5},
        {"path": "live.wav", "start": 3, "speed": 2}]},
      "video": {"width": 64, "height": 48, "frame_rate": 25, "clips": [{"path": "a.mp4", "start": 1, "speed": 0.5}]}})",
                                   dir_ / "t.json");
    const Plan plan = CompleteVideoEnds(
        t, [this](const std::filesystem::path& p, int32_t) { return test::FactsOf(media_[p.filename().string()]); });
    // Audio clips are completed too, whatever the function's name says: trim_to becomes the
    // source's end, and end_s is start plus the remaining source divided by the speed.
    EXPECT_EQ(t.audio->clips[0].times.trim_to_s, 4.0);
    EXPECT_EQ(t.audio->clips[0].times.end_s, 2.0);  // 3 s of source at 1.5x
    EXPECT_EQ(t.video->clips[0].times.trim_to_s, 4.0);
    EXPECT_EQ(t.video->clips[0].times.end_s, 9.0);  // 1 + 4 s at 0.5x
    // The video ends at 9 s, and 9 x 25 = 225. The problem with the live clip does not keep the
    // others from being completed.
    EXPECT_EQ(plan.video.total_frames, 225);
    ASSERT_EQ(plan.problems.size(), 1u);
    EXPECT_EQ(plan.problems[0].field, "audio.clips[1].speed");
    EXPECT_NE(plan.problems[0].message.find("has no length of its own"), std::string::npos);
}

TEST_F(PlanTest, TableAndJsonCarryTheNumbers) {
    media_["a.wav"] = AudioSource(48000, 2, 2.0);
    const Plan plan = PlanOf(R"({"audio": {"clips": [{"path": "a.wav", "start": 1}]}})");
    const std::string table = FormatPlan(plan);
    // 1 s of silence and 2 s of sound make 3 s: 144000 samples at 48000 Hz, doubled for two
    // channels. The JSON's "samples" is the doubled number as well.
    EXPECT_NE(table.find("length 3.000 s = 288000 samples (144000 per channel)"), std::string::npos) << table;
    EXPECT_NE(table.find("gap      0.000 - 1.000 s: silence"), std::string::npos) << table;
    const std::string json = PlanJson(plan);
    EXPECT_NE(json.find("\"samples\": 288000"), std::string::npos) << json;
}

}  // namespace
}  // namespace tavlo::cli
