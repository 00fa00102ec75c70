// The drawing of a timeline (compose/timeline_drawing.h) against a scripted
// decoder manager: its tracks top first, each clip where the plan puts it,
// the gaps, fades and transitions; the SVG made of it; a clip on its own;
// the ruler's time code and the waveform's columns.
#include "compose/timeline_drawing.h"

#include <map>
#include <regex>

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "compose/layout.h"
#include "cli/facts.h"
#include "files/media.h"

namespace tavlo::compose {
namespace {

using test::AudioSource;
using test::TempDir;
using test::VideoSource;
using test::WriteText;

// Draws a small two-track timeline with sound and checks the drawing, the SVG text made from it,
// and the two helpers for time codes and waveforms. Text goes through ParseTimeline into t_,
// CompleteVideoEnds makes the plan from scripted media facts, and DrawTimeline turns both into
// tracks. The facts in media_ stand behind every query, so nothing is decoded. Tests that need the
// parsed timeline itself read t_, which holds it once Draw has run.
class TimelineDrawingTest : public ::testing::Test {
  protected:
    TimelineDrawingTest() {
        media_["a.mp4"] = VideoSource(320, 240, 25, 250);
        media_["b&<c>.png"] = VideoSource(64, 64, 25, 1);
        media_["s.wav"] = AudioSource(48000, 2, 10.0);
        // The parser refuses a source that does not exist, so each scripted name also needs a file
        // on disk. One byte is enough, because the facts come from media_ and not from the file.
        for (const auto& [name, facts] : media_) WriteText(dir_ / name, "x");
    }
    MediaQuery Query() {
        // The lookup goes by file name alone, so the scratch folder in the path does not matter. A
        // name that is not scripted gets empty facts. The lambda holds this, so the query must not
        // outlive the fixture.
        return [this](const std::filesystem::path& p, int32_t) {
            auto it = media_.find(p.filename().string());
            return it == media_.end() ? MediaFacts{} : test::FactsOf(it->second);
        };
    }
    TimelineDrawing Draw(const std::string& json) {
        t_ = ParseTimeline(json, dir_ / "t.json");
        const Plan plan = CompleteVideoEnds(t_, Query());
        // An EXPECT rather than an ASSERT, since an ASSERT can only return from a void function.
        // After a failure the drawing is still made and the caller's own checks run too.
        EXPECT_TRUE(plan.problems.empty()) << (plan.problems.empty() ? "" : plan.problems[0].message);
        return DrawTimeline(t_, plan);
    }
    TempDir dir_;
    std::map<std::string, test::Source> media_;
    TimelineFile t_;
};

// The lower track's clips meet at 4 s, with the dissolve listed between them. The second starts 2
// s into its source, so there is material before the cut for the dissolve to use. The upper clip
// covers 2 to 5 s and the sound 1 to 4 s, which leaves gaps at both ends of each.
constexpr const char* kTracks = R"({
  "audio": {"rate": 48000, "channels": 2, "clips": [
    {"path": "s.wav", "start": 1, "end": 4, "fade_in": 0.5, "volume": 70}]},
  "video": {"width": 320, "height": 240, "frame_rate": 25, "tracks": [
    {"clips": [
      {"path": "a.mp4", "start": 0, "end": 4, "fade_in": 1},
      {"transition": "dissolve", "duration": 1},
      {"path": "a.mp4", "start": 4, "end": 8, "trim_from": 2}]},
    {"opacity": 50, "clips": [
      {"path": "b&<c>.png", "start": 2, "end": 5, "rect": {"x": 0, "y": 0, "width": 64, "height": 64}}]}]}})";

TEST_F(TimelineDrawingTest, TracksTopFirstWithClipsGapsFadesAndTransitions) {
    const TimelineDrawing d = Draw(kTracks);
    EXPECT_EQ(d.duration_s, 8.0);
    EXPECT_EQ(d.frame_rate, 25.0);
    EXPECT_EQ(d.sample_rate, 48000);
    ASSERT_EQ(d.tracks.size(), 3u);
    // The upper video track on top, then the lower, then the sound.
    const DrawnTrack& over = d.tracks[0];
    EXPECT_EQ(over.field, "video.tracks[1]");
    EXPECT_TRUE(over.video);
    EXPECT_EQ(over.level, 50);
    ASSERT_EQ(over.clips.size(), 1u);
    EXPECT_EQ(over.clips[0].name, "b&<c>.png");
    EXPECT_EQ(over.clips[0].from_s, 2.0);
    EXPECT_EQ(over.clips[0].to_s, 5.0);
    // Gaps run over the whole 8 s of the timeline, not just to the track's own last clip: one clip
    // from 2 to 5 leaves 0 to 2 and 5 to 8.
    EXPECT_EQ(over.gaps, (std::vector<std::pair<double, double>>{{0.0, 2.0}, {5.0, 8.0}}));

    const DrawnTrack& base = d.tracks[1];
    EXPECT_EQ(base.field, "video.tracks[0]");
    ASSERT_EQ(base.clips.size(), 2u);
    EXPECT_EQ(base.clips[0].field, "video.tracks[0].clips[0]");
    EXPECT_EQ(base.clips[0].fade_in_s, 1.0);
    EXPECT_EQ(base.clips[1].from_s, 4.0);
    EXPECT_EQ(base.clips[1].to_s, 8.0);
    EXPECT_TRUE(base.gaps.empty());
    ASSERT_EQ(base.transitions.size(), 1u);
    EXPECT_EQ(base.transitions[0].kind, "dissolve");
    // A transition is centred on the cut: 1 s around 4 s gives 3.5 to 4.5. The clips keep their
    // stated times and do not grow to cover it.
    EXPECT_EQ(base.transitions[0].from_s, 3.5);
    EXPECT_EQ(base.transitions[0].to_s, 4.5);
    EXPECT_TRUE(base.keyframes.empty());

    const DrawnTrack& sound = d.tracks[2];
    EXPECT_FALSE(sound.video);
    ASSERT_EQ(sound.clips.size(), 1u);
    EXPECT_EQ(sound.clips[0].level, 70);
    EXPECT_EQ(sound.clips[0].from_s, 1.0);
    EXPECT_EQ(sound.gaps, (std::vector<std::pair<double, double>>{{0.0, 1.0}, {4.0, 8.0}}));
}

TEST_F(TimelineDrawingTest, SvgPlacesEveryClipToScaleAndEscapesNames) {
    const std::string svg = DrawingSvg(Draw(kTracks), 1000);
    // 1000 wide, 110 of labels and 8 of margin: 882 pixels for 8 s.
    const std::regex clip(
        R"re(<rect class="clip" x="([0-9.]+)"[^>]* width="([0-9.]+)"[^>]* data-field="([^"]+)" data-from="([0-9.]+)" data-to="([0-9.]+)")re");
    // The pattern fixes the order of the attributes, so moving one in the SVG writer makes clips
    // go unmatched. The count after the loop catches that; without it a loop with no match would
    // pass.
    int clips = 0;
    for (std::sregex_iterator it(svg.begin(), svg.end(), clip), end; it != end; ++it, ++clips) {
        const double x = std::stod((*it)[1]), w = std::stod((*it)[2]);
        const double from = std::stod((*it)[4]), to = std::stod((*it)[5]);
        // One second is 882 / 8 = 110.25 pixels, so the clip from 2 to 5 s starts at 110 + 220.5 =
        // 330.5 and is 330.75 wide.
        EXPECT_NEAR(x, 110 + from * 882 / 8, 0.001) << (*it)[3];
        EXPECT_NEAR(w, (to - from) * 882 / 8, 0.002) << (*it)[3];
    }
    EXPECT_EQ(clips, 4);
    EXPECT_NE(svg.find(">b&amp;&lt;c&gt;.png</text>"), std::string::npos);
    // The raw name must appear nowhere, attributes included, or the SVG would no longer be
    // well-formed XML.
    EXPECT_EQ(svg.find("b&<c>"), std::string::npos);
    EXPECT_NE(svg.find("class=\"transition\""), std::string::npos);
    EXPECT_NE(svg.find("class=\"fade-in\""), std::string::npos);
    EXPECT_NE(svg.find(">00:00:04:00</text>"), std::string::npos);
}

TEST_F(TimelineDrawingTest, AClipAloneKeepsItsTimesAndDropsTheRest) {
    // Called for what it leaves in t_; the drawing itself is not needed.
    Draw(kTracks);
    const TimelineFile one = ClipAlone(t_, true, 1);
    ASSERT_TRUE(one.HasVideo());
    EXPECT_FALSE(one.HasAudio());
    ASSERT_EQ(one.video->clips.size(), 1u);
    const VideoClipEntry& c = one.video->clips[0];
    EXPECT_EQ(c.times.start_s, 4.0);
    EXPECT_EQ(c.times.trim_from_s, 2.0);
    EXPECT_EQ(c.fade_in_s, 0.0);
    EXPECT_TRUE(one.video->tracks.empty() && one.video->transitions.empty());
    EXPECT_FALSE(UsesVideoTracks(*one.video));
    // The index runs on across the video tracks, lowest first: 0 and 1 are the lower track's clips
    // and 2 is the upper one. Its 64 by 64 rectangle is dropped along with the track.
    const TimelineFile badge = ClipAlone(t_, true, 2);
    EXPECT_EQ(badge.video->clips[0].width, 0);  // full frame
    const TimelineFile sound = ClipAlone(t_, false, 0);
    ASSERT_TRUE(sound.HasAudio());
    EXPECT_EQ(sound.audio->clips[0].volume_percent, 70);
    EXPECT_EQ(sound.audio->clips[0].fade_in_s, 0.0);
    // An index past the last clip gives a timeline without the section instead of throwing.
    EXPECT_FALSE(ClipAlone(t_, false, 5).HasAudio());
}

TEST(TimecodeText, FramesAtTheRateAndMillisecondsWithout) {
    struct Case {
        double t, fps;
        const char* text;
    };
    // Time is rounded to the nearest frame, then split: 1.96 s at 25 is frame 49, so 1 s and 24
    // frames. At 30000/1001 the count is 30 frames to a second, so 1.0 s is 29.97, rounded to
    // frame 30, shown as 00:00:01:00. The last two rows sit either side of half a frame (0.49 and
    // 0.51). Negative times show as zero.
    for (const Case& c : std::initializer_list<Case>{{0, 25, "00:00:00:00"},
                                                     {1.96, 25, "00:00:01:24"},
                                                     {3723.04, 25, "01:02:03:01"},
                                                     {0.1, 30000.0 / 1001, "00:00:00:03"},
                                                     {1.0, 30000.0 / 1001, "00:00:01:00"},
                                                     {-1, 25, "00:00:00:00"},
                                                     {61.5, 0, "00:01:01.500"},
                                                     {0.0196, 25, "00:00:00:00"},
                                                     {0.0204, 25, "00:00:00:01"}}) {
        EXPECT_EQ(TimecodeText(c.t, c.fps), c.text) << c.t << " at " << c.fps;
    }
}

TEST(WaveformSummary, MinAndMaxOfEachColumnWhateverThePieces) {
    // 10 stereo frames in 4 columns: frames 0-2, 3-4, 5-7, 8-9.
    std::vector<int16_t> s;
    // Left rises and right falls, so each column's maximum comes from the left channel and its
    // minimum from the right: frames 0-2 give 200 and -20.
    for (int16_t f = 0; f < 10; ++f) {
        s.push_back(static_cast<int16_t>(f * 100));
        s.push_back(static_cast<int16_t>(-f * 10));
    }
    // Pieces of one frame, three frames and everything at once. The three-frame piece straddles
    // column borders, so a column must keep its running minimum and maximum between calls.
    for (size_t piece : {size_t{2}, size_t{6}, s.size()}) {
        WaveformSummary w(4, 10, 2);
        for (size_t at = 0; at < s.size(); at += piece) w.Add(s.data() + at, std::min(piece, s.size() - at));
        EXPECT_EQ(w.Min(), (std::vector<int16_t>{-20, -40, -70, -90})) << piece;
        EXPECT_EQ(w.Max(), (std::vector<int16_t>{200, 400, 700, 900})) << piece;
    }
    // More columns than frames: those no frame falls in stay 0; extra samples are ignored.
    WaveformSummary wide(4, 2, 2);
    // Frame 1 of 2 falls in column 1 * 4 / 2 = 2, hence the 100 there. Only the first 4 of the 20
    // samples belong to the two announced frames.
    wide.Add(s.data(), s.size());
    EXPECT_EQ(wide.Max(), (std::vector<int16_t>{0, 0, 100, 0}));
}

}  // namespace
}  // namespace tavlo::compose
