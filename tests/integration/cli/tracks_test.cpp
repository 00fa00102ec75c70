// Tracks, transitions and fades end to end: pictures composited from several
// library timelines and sound mixed with per-clip gains, checked frame by
// frame and sample by sample on media the tests make.
#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "files/encode.h"
#include "files/media.h"

namespace tavlo::cli {
namespace {

namespace fs = std::filesystem;
using test::ParseWav;
using test::ParseY4m;
using test::ReadFile;
using test::RunTavlo;
using test::TempDir;
using test::WriteText;

// Runs the tavlo command on JSON timelines and compares what comes back with values worked out
// here by plain arithmetic. The fixture writes flat pictures and pure sines, so a single pixel or
// sample is enough to reveal which clip is showing and at what weight. A test splices a timeline
// string, Render writes it to t.json and returns the output's bytes, and ParseY4m or ParseWav
// turns those into frames or samples. Weight and Mix hold the blending rule that the expected
// pictures are built from. Tests of the plan command read the t.json left in the folder, so it has
// to be written before the command runs.
constexpr int kW = 64, kH = 48;
constexpr double kPi = 3.14159265358979323846;

// Frame f of count.y4m: flat luma 16 + 4 f, a moving picture.
uint8_t CountLuma(int f) { return static_cast<uint8_t>(16 + 4 * f); }
// The weight of the picture after the cut at frame k of n.
int Weight(int k, int n) { return static_cast<int>(std::lround((k + 0.5) / n * 255)); }
// Blends two luma levels with a weight `a` from 0 to 255: 0 gives `under`, 255 gives `over`.
// Adding 127 before the division rounds to nearest. At the first of ten dissolve frames the weight
// is round(0.05 x 255) = 13, and Mix(50, 200, 13) = 14827 / 255 = 58.
int Mix(int under, int over, int a) { return (over * a + under * (255 - a) + 127) / 255; }

// Fixture that fills a fresh folder with the source media before each test. The tests rely on the
// exact lengths and levels written here, so changing one changes expected values and which
// transitions have enough source to be made.
class TracksTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // 75 frames at 25 a second make 3 s of source. The timelines use a second or so of it,
        // which leaves spare frames beyond the cuts for transitions to draw on.
        test::WriteY4m(dir_ / "dark.y4m", kW, kH, 25, 75, test::FlatPicture([](int) { return uint8_t{50}; }));
        test::WriteY4m(dir_ / "bright.y4m", kW, kH, 25, 75, test::FlatPicture([](int) { return uint8_t{200}; }));
        // Only 2 s long. Its luma runs from 16 at frame 0 to 212 at frame 49, so a picture taken
        // from the wrong frame is off by at least 4 levels, more than the tolerances used below.
        test::WriteY4m(dir_ / "count.y4m", kW, kH, 25, 50, test::FlatPicture(CountLuma));
        // A title: white and opaque on the left half, transparent on the right.
        ASSERT_TRUE(test::EncodeImage((dir_ / "title.png").string(), "png", kW, kH, [](int x, int, uint8_t p[4]) {
            // Full white in RGB arrives in the rendered video as luma 235, the value the fade test
            // expects.
            p[0] = p[1] = p[2] = 255;
            p[3] = x < kW / 2 ? 255 : 0;
        }));
        // Makes a generator for a sine of peak 10000 whose phase is zero at sample 0. The inner
        // lambda captures `hz` by value because it outlives the call that made it. The crossfade
        // test repeats this formula to predict samples, so the two must stay in step.
        auto sine = [](double hz) {
            return [hz](int64_t i, int) {
                return static_cast<int16_t>(std::lround(10000 * std::sin(2 * kPi * hz * i / 48000.0)));
            };
        };
        // The count is in samples: 3 x 48000 is 3 s, enough to run on past either side of a
        // crossfade.
        test::WriteWav(dir_ / "low.wav", 48000, 1, 3 * 48000, sine(400));
        test::WriteWav(dir_ / "high.wav", 48000, 1, 3 * 48000, sine(700));
        test::WriteWav(dir_ / "khz.wav", 48000, 1, 48000, sine(1000));
        // A constant level turns the output into a direct reading of the gain: a sample of 4000
        // means a gain of 0.5.
        test::WriteWav(dir_ / "dc.wav", 48000, 1, 48000, [](int64_t, int) { return int16_t{8000}; });
    }
    // Renders `timeline` to `out` in the test's folder; fails the test on an error.
    std::string Render(const std::string& timeline, const std::string& out, std::vector<std::string> extra = {}) {
        // The same name is reused on each call, so t.json holds the timeline rendered last. A plan
        // run straight after a Render therefore describes that same timeline.
        WriteText(dir_ / "t.json", timeline);
        std::vector<std::string> args{"render", "t.json", "-o", out, "-q"};
        args.insert(args.end(), extra.begin(), extra.end());
        const test::RunResult r = RunTavlo(args, dir_.path());
        // This does not stop the function: after a failed render the file is still read, and the
        // caller goes on with whatever that returns.
        EXPECT_EQ(r.status, 0) << r.err;
        return ReadFile(dir_ / out);
    }
    // Reads one luma value, by default at the centre of the picture. The index assumes that the
    // luma plane comes first with rows of kW bytes, so it fits 64x48 output only. The cast matters
    // because a plain char may be signed, and a level of 200 would then come back negative. A
    // frame number past the end throws through at().
    static int Luma(const test::Y4m& y, size_t f, int x = kW / 2, int yy = kH / 2) {
        return static_cast<uint8_t>(y.frames.at(f)[static_cast<size_t>(yy) * kW + x]);
    }
    TempDir dir_;
};

// `tracks` is one or more track objects separated by commas, placed as they are inside the array;
// the caller must supply valid JSON.
std::string VideoTimeline(const std::string& tracks) {
    return R"({"video": {"width": 64, "height": 48, "frame_rate": 25, "tracks": [)" + tracks + "]}}";
}

// dark [0, 1) then bright [1, 2), joined by `transition` of 0.4 s: frames 20-29.
std::string Joined(const std::string& transition) {
    // The transition is centred on the cut at 1 s, so it needs 0.2 s of source on both sides. Dark
    // has 2 s left after its end, and bright's trim_from of 0.5 leaves half a second before its
    // start. Without that trim the timeline would be refused, as the NoMediaBefore case below
    // shows.
    return VideoTimeline(R"({"clips": [
        {"path": "dark.y4m", "start": 0, "end": 1},
        {"transition": ")" +
                         transition + R"(", "duration": 0.4},
        {"path": "bright.y4m", "start": 1, "end": 2, "trim_from": 0.5, "trim_to": 1.5}]})");
}

TEST_F(TracksTest, DissolveWeightIsThePositionInTheTransition) {
    const test::Y4m y = ParseY4m(Render(Joined("dissolve"), "d.y4m"));
    ASSERT_EQ(y.frames.size(), 50u);
    for (int f = 0; f < 50; ++f) {
        // The weight is sampled at the middle of each frame, so neither end of the dissolve is a
        // pure picture: frame 20 has weight 13 and luma 58, frame 29 has weight 242 and luma 192.
        int expected = f < 20 ? 50 : f >= 30 ? 200 : Mix(50, 200, Weight(f - 20, 10));
        EXPECT_NEAR(Luma(y, static_cast<size_t>(f)), expected, 1) << "frame " << f;
        if (f >= 20 && f < 30) {
            // The weight read back from the picture, within 1 of 255.
            const double w = (Luma(y, static_cast<size_t>(f)) - 50) * 255.0 / 150.0;
            // The pictures are 150 levels apart, so one level of luma stands for 255 / 150 = 1.7
            // steps of weight. The tolerance is one step of weight plus that rounding.
            EXPECT_NEAR(w, (f - 20 + 0.5) / 10 * 255, 1.0 + 255.0 / 150.0) << "frame " << f;
        }
    }
}

TEST_F(TracksTest, WipesAndFadeThroughBlack) {
    const test::Y4m left = ParseY4m(Render(Joined("wipe-left"), "l.y4m"));
    const test::Y4m down = ParseY4m(Render(Joined("wipe-down"), "w.y4m"));
    const test::Y4m black = ParseY4m(Render(Joined("fade-through-black"), "b.y4m"));
    for (int k = 0; k < 10; ++k) {
        // The transition's ten frames start at output frame 20, with k as the position inside it.
        const size_t f = static_cast<size_t>(20 + k);
        // The picture after the cut covers round(p x width) columns from the right.
        const int covered = static_cast<int>(std::lround((k + 0.5) / 10 * kW));
        // At k = 0 the coverage is round(3.2) = 3, so columns 61 to 63 are already bright. The
        // comparison is exact because a wipe has a hard edge and no column is blended.
        for (int x = 0; x < kW; ++x)
            ASSERT_EQ(Luma(left, f, x), x >= kW - covered ? 200 : 50) << "frame " << f << " x " << x;
        // The same rule along the height, growing from the top: round(0.05 x 48) = 2 rows at k =
        // 0. One column is enough, as the edge is level.
        const int rows = static_cast<int>(std::lround((k + 0.5) / 10 * kH));
        for (int yy = 0; yy < kH; ++yy)
            ASSERT_EQ(Luma(down, f, 0, yy), yy < rows ? 200 : 50) << "frame " << f << " y " << yy;
        // Down to black over the first half, up from black over the second.
        const double p = (k + 0.5) / 10;
        // Each half is a full blend of its own, with black at luma 16. The weights land on halves
        // here, 25.5 at k = 0, so rounding may go either way and the check below allows one level.
        const int expected = p < 0.5 ? Mix(50, 16, static_cast<int>(std::lround(2 * p * 255)))
                                     : Mix(16, 200, static_cast<int>(std::lround((2 * p - 1) * 255)));
        EXPECT_NEAR(Luma(black, f), expected, 1) << "frame " << f;
    }
}

TEST_F(TracksTest, PictureInPictureOverAMovingClip) {
    // 0.4 s and 1.6 s are frames 10 and 40, the second one excluded. Bright is flat, so its trim
    // has no effect on the expected luma.
    const test::Y4m y = ParseY4m(Render(VideoTimeline(R"(
        {"clips": [{"path": "count.y4m", "start": 0, "end": 2}]},
        {"opacity": 50, "clips": [{"path": "bright.y4m", "start": 0.4, "end": 1.6, "trim_from": 0.2,
                                   "rect": {"x": 16, "y": 8, "width": 32, "height": 24}}]})"),
                                        "p.y4m"));
    ASSERT_EQ(y.frames.size(), 50u);
    for (size_t f = 0; f < 50; ++f) {
        const int under = CountLuma(static_cast<int>(f));
        const bool shown = f >= 10 && f < 40;
        // The point (2, 2) lies outside the rectangle, and must match exactly: a track above may
        // not disturb what it does not cover.
        EXPECT_EQ(Luma(y, f, 2, 2), under) << "outside, frame " << f;
        // The point (30, 20) is inside the rectangle, which spans columns 16 to 47 and rows 8 to
        // 31. An opacity of 50 is weight round(127.5) = 128, so at frame 10 the count picture's 56
        // becomes 128.
        EXPECT_NEAR(Luma(y, f, 30, 20), shown ? Mix(under, 200, 128) : under, 1) << "inside, frame " << f;
    }
}

// tavlo plan says of composited tracks what the render shows: each clip's
// place, size, opacity and frames, and the transition's frames, with no
// switching between clips and no resize where the size stays.
TEST_F(TracksTest, ThePlanSaysWhatTheTracksShow) {
    // The rectangle's odd x of 17 is deliberate input: both the plan and the picture are checked
    // for the even column 16.
    const std::string timeline = VideoTimeline(R"(
        {"clips": [{"path": "dark.y4m", "start": 0, "end": 1}, {"transition": "dissolve", "duration": 0.4},
                   {"path": "bright.y4m", "start": 1, "end": 2, "trim_from": 0.5, "trim_to": 1.5}]},
        {"opacity": 50, "clips": [{"path": "bright.y4m", "start": 0.4, "end": 1.6, "trim_from": 0.2,
                                   "rect": {"x": 17, "y": 8, "width": 32, "height": 24}}]})");
    const test::Y4m y = ParseY4m(Render(timeline, "p.y4m"));
    const test::RunResult table = RunTavlo({"plan", "t.json"}, dir_.path());
    const test::RunResult js = RunTavlo({"plan", "--json", "t.json"}, dir_.path());
    ASSERT_EQ(table.status, 0) << table.err;
    ASSERT_EQ(js.status, 0) << js.err;
    // The copy is needed: the parsed document is a temporary that is gone after this statement,
    // while `pip` and `dissolve` below are references into `v`. Since `v` is const, indexing it
    // with a missing key is not allowed and adds nothing.
    const nlohmann::json v = nlohmann::json::parse(js.out)["video"];
    ASSERT_TRUE(v["composited"].get<bool>());
    ASSERT_EQ(v["tracks"].size(), 2u);
    const nlohmann::json& pip = v["tracks"][1]["clips"][0];
    // The plan numbers clips across tracks and leaves transitions out: dark is 0, bright is 1, and
    // the clip on the second track is 2.
    EXPECT_EQ(pip["index"], 2);
    EXPECT_EQ(pip["x"], 16);  // rounded down to even
    EXPECT_EQ(pip["y"], 8);
    EXPECT_EQ(pip["width"], 32);
    EXPECT_EQ(pip["height"], 24);
    EXPECT_EQ(pip["opacity"], 50);
    const nlohmann::json& dissolve = v["tracks"][0]["transitions"][0];
    EXPECT_EQ(dissolve["before"], 0);
    EXPECT_EQ(dissolve["after"], 1);
    // Two clips sharing frames through a transition are not reported as an overlap.
    EXPECT_FALSE(v.contains("overlaps"));
    EXPECT_NE(table.out.find("32x24 at 16,8"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("dissolve from clip 0 to clip 1: 0.800 - 1.200 s, frames 20-29"), std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find("resize 64x48 -> 32x24"), std::string::npos) << table.out;
    // Both full-size clips already match the output, so a resize to the same size must not be
    // listed.
    EXPECT_EQ(table.out.find("64x48 -> 64x48"), std::string::npos) << table.out;
    EXPECT_EQ(table.out.find("takes over"), std::string::npos) << table.out;

    // Every frame of the render, against the frames the plan gives.
    const int pip_from = pip["from_frame"], pip_to = pip["to_frame"];
    const int mix_from = dissolve["from_frame"], mix_to = dissolve["to_frame"];
    EXPECT_EQ(pip_from, 10);
    EXPECT_EQ(pip_to, 40);
    // Clips joined by a transition are listed with the frames they lend to it. Dark runs on to
    // frame 30 although its end is frame 25, and bright begins at frame 20 although its start is
    // frame 25.
    EXPECT_EQ(v["tracks"][0]["clips"][0]["to_frame"], mix_to);
    EXPECT_EQ(v["tracks"][0]["clips"][1]["from_frame"], mix_from);
    ASSERT_EQ(y.frames.size(), 50u);
    for (int f = 0; f < 50; ++f) {
        const size_t n = static_cast<size_t>(f);
        // Taken from the render itself, outside the rectangle, so the checks on the upper track do
        // not depend on how the dissolve rounds.
        const int under = Luma(y, n, 2, 2);
        if (f < mix_from) {
            EXPECT_EQ(under, 50) << "frame " << f;
        } else if (f >= mix_to) {
            EXPECT_EQ(under, 200) << "frame " << f;
        } else {
            // Strict on both sides, since even the first and last mixed frames, near 58 and 192,
            // are away from the pure levels.
            EXPECT_TRUE(under > 50 && under < 200) << "frame " << f << ": " << under;
        }
        const bool shown = f >= pip_from && f < pip_to;
        // The top left pixel of the rounded rectangle. Had the clip been placed at column 17, this
        // pixel would show the lower track.
        EXPECT_NEAR(Luma(y, n, 16, 8), shown ? Mix(under, 200, 128) : under, 1) << "corner, frame " << f;
        // Column 14 is just outside the rectangle, so it also catches a clip placed too far left.
        EXPECT_EQ(Luma(y, n, 14, 8), under) << "left of it, frame " << f;
    }
}

// A clip in a rectangle of its own size is rendered at that size: neither
// the table nor the JSON plan calls it resized.
TEST_F(TracksTest, AClipInARectangleOfItsOwnSizeIsNotResized) {
    // The output is twice the size of the sources, so a clip can be scaled up, kept or scaled
    // down: the first fills 128x96, the second stays at 64x48, the third shrinks to 32x24.
    WriteText(dir_ / "t.json", R"({"video": {"width": 128, "height": 96, "frame_rate": 25, "tracks": [
        {"clips": [{"path": "dark.y4m", "start": 0, "end": 1}]},
        {"clips": [{"path": "bright.y4m", "start": 0, "end": 1, "rect": {"x": 0, "y": 0, "width": 64, "height": 48}}]},
        {"clips": [{"path": "bright.y4m", "start": 0, "end": 1, "rect": {"x": 0, "y": 0, "width": 32, "height": 24}}]}]}})");
    const test::RunResult table = RunTavlo({"plan", "t.json"}, dir_.path());
    const test::RunResult js = RunTavlo({"plan", "--json", "t.json"}, dir_.path());
    ASSERT_EQ(js.status, 0) << js.err;
    const nlohmann::json clips = nlohmann::json::parse(js.out)["video"]["clips"];
    // The clips of all three tracks come as one list in track order, so index 1 is the clip at its
    // own size and index 2 the halved one.
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_FALSE(clips[1]["resizes"].get<bool>());
    EXPECT_TRUE(clips[2]["resizes"].get<bool>());
    EXPECT_EQ(table.out.find("64x48 -> 64x48"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("resize 64x48 -> 32x24"), std::string::npos) << table.out;
}

TEST_F(TracksTest, StillWithAlphaOverVideoAndFades) {
    const test::Y4m y = ParseY4m(Render(VideoTimeline(R"(
        {"clips": [{"path": "count.y4m", "start": 0, "end": 2, "fade_in": 0.4}]},
        {"clips": [{"path": "title.png", "start": 0, "end": 2, "fade_out": 0.4}]})"),
                                        "a.y4m"));
    ASSERT_EQ(y.frames.size(), 50u);
    for (int f = 0; f < 50; ++f) {
        // 0.4 s is ten frames, and both fades are taken at frame middles: the fade in goes from
        // 0.05 at frame 0 to 0.95 at frame 9, the fade out from 0.95 at frame 40 to 0.05 at frame
        // 49.
        const double in = f < 10 ? (f + 0.5) / 10 : 1.0, out = f >= 40 ? 1 - (f - 40 + 0.5) / 10 : 1.0;
        // On the bottom track a fade starts from black, luma 16. At frame 5 the count picture is
        // 36 and the weight 140, which gives 27.
        const int under = Mix(16, CountLuma(f), static_cast<int>(std::lround(in * 255)));
        const size_t k = static_cast<size_t>(f);
        // On an upper track the fade acts on opacity, so the title gives way to the clip beneath
        // and not to black. Two blends are rounded one after the other, hence a tolerance of 2.
        EXPECT_NEAR(Luma(y, k, kW / 4), Mix(under, 235, static_cast<int>(std::lround(out * 255))), 2)
            << "title, frame " << f;
        EXPECT_NEAR(Luma(y, k, 3 * kW / 4), under, 1) << "transparent, frame " << f;
    }
}

// Every frame and sample of a timeline of all kinds is what playing gives,
// from any start.
TEST_F(TracksTest, SlicesEqualTheWholeRender) {
    // The times put a different feature in each stretch: a dissolve over 0.8 - 1.2 s, a wipe over
    // 1.7 - 1.9 s that starts and ends between frames, and a fade over the last 0.3 s.
    const std::string video = R"("video": {"width": 64, "height": 48, "frame_rate": 25, "tracks": [
        {"clips": [{"path": "count.y4m", "start": 0, "end": 1}, {"transition": "dissolve", "duration": 0.4},
                   {"path": "dark.y4m", "start": 1, "end": 1.8, "trim_from": 0.3}, {"transition": "wipe-up", "duration": 0.2},
                   {"path": "bright.y4m", "start": 1.8, "end": 2.6, "trim_from": 0.5, "fade_out": 0.3}]},
        {"opacity": 70, "clips": [{"path": "title.png", "start": 0.3, "end": 2.2, "fade_in": 0.2,
                                   "rect": {"x": 8, "y": 6, "width": 40, "height": 30}}]}]})";
    // The start of 0.7013 s falls between samples, at 33662.4, so a slice has to round it the same
    // way as the whole render does.
    const std::string audio = R"("audio": {"rate": 48000, "channels": 1, "tracks": [
        {"clips": [{"path": "low.wav", "start": 0, "end": 1.2, "trim_to": 1.2}, {"transition": "crossfade", "duration": 0.5},
                   {"path": "high.wav", "start": 1.2, "end": 2.6, "trim_from": 0.5, "trim_to": 1.9}]},
        {"volume": 60, "clips": [{"path": "khz.wav", "start": 0.7013, "trim_from": 0.1, "trim_to": 0.9, "fade_out": 0.1}]}]})";
    const std::string timeline = "{" + video + ", " + audio + "}";
    // One timeline is rendered twice; the output's extension picks pictures or sound.
    const test::Y4m whole = ParseY4m(Render(timeline, "whole.y4m"));
    const test::Wav sound = ParseWav(Render(timeline, "whole.wav"));
    ASSERT_EQ(whole.frames.size(), 65u);
    // The starts fall inside the dissolve, on its cut, inside the wipe, and late in the timeline,
    // so a renderer that carries state from earlier frames would give a different slice.
    for (const auto& [from, to] :
         std::vector<std::pair<double, double>>{{0.84, 1.2}, {1.0, 2.6}, {1.76, 1.92}, {2.2, 2.6}}) {
        const test::Y4m part =
            ParseY4m(Render(timeline, "part.y4m", {"--from", std::to_string(from), "--to", std::to_string(to)}));
        // Rounding, not truncating, because a product such as 0.84 x 25 may come out a hair below
        // 21.
        const size_t first = static_cast<size_t>(std::lround(from * 25));
        ASSERT_EQ(part.frames.size(), static_cast<size_t>(std::lround(to * 25)) - first);
        for (size_t i = 0; i < part.frames.size(); ++i)
            ASSERT_TRUE(part.frames[i] == whole.frames[first + i]) << "frame " << first + i;
        const test::Wav slice =
            ParseWav(Render(timeline, "part.wav", {"--from", std::to_string(from), "--to", std::to_string(to)}));
        // Sound has its own grid: the slice's first sample is found from the time and not from the
        // frame.
        const size_t s = static_cast<size_t>(std::lround(from * 48000));
        ASSERT_EQ(slice.samples.size(), static_cast<size_t>(std::lround(to * 48000)) - s);
        for (size_t i = 0; i < slice.samples.size(); ++i)
            ASSERT_EQ(slice.samples[i], sound.samples[s + i]) << "sample " << s + i;
    }
}

// The level of a 20 ms window, in dB against the sines' own.
std::vector<double> WindowLevels(const std::vector<int16_t>& x, size_t from, size_t to) {
    std::vector<double> db;
    // 960 samples are 20 ms at 48 kHz and hold whole cycles of both sines, 8 at 400 Hz and 14 at
    // 700 Hz, so the level does not depend on phase. A remainder shorter than a window is left
    // out.
    for (size_t at = from; at + 960 <= to; at += 960) {
        double sum = 0;
        for (size_t i = at; i < at + 960; ++i) sum += double(x[i]) * x[i];
        // The reference is the RMS of a sine of peak 10000, so an untouched source reads 0 dB and
        // one at half gain about -6 dB. A silent window would give minus infinity.
        db.push_back(20 * std::log10(std::sqrt(sum / 960) / (10000 / std::sqrt(2.0))));
    }
    return db;
}

TEST_F(TracksTest, EqualPowerCrossfadeKeepsTheLevel) {
    // `curve` is spliced in right after the duration, so it must be empty or begin with a comma.
    auto timeline = [](const std::string& curve) {
        return R"({"audio": {"rate": 48000, "channels": 1, "clips": [
            {"path": "low.wav", "start": 0, "end": 1, "trim_to": 1},
            {"transition": "crossfade", "duration": 0.5)" +
               curve + R"(},
            {"path": "high.wav", "start": 1, "end": 2, "trim_from": 0.5, "trim_to": 1.5}]}})";
    };
    const test::Wav power = ParseWav(Render(timeline(""), "p.wav"));
    const test::Wav linear = ParseWav(Render(timeline(R"(, "curve": "linear")"), "l.wav"));
    ASSERT_EQ(power.samples.size(), 96000u);
    // Overlap: 0.75 - 1.25 s.
    double lowest = 0, highest = -100;
    // 24000 samples make 25 windows, exactly filling the overlap.
    for (double db : WindowLevels(power.samples, 36000, 60000)) {
        lowest = std::min(lowest, db);
        highest = std::max(highest, db);
    }
    // `lowest` starts at 0 and can only fall, so the two checks together keep every window within
    // half a decibel of the source level.
    EXPECT_LT(highest - lowest, 0.5);
    EXPECT_GT(lowest, -0.5);
    // A linear crossfade of unrelated signals dips by 3 dB at its middle.
    const std::vector<double> dip = WindowLevels(linear.samples, 48000 - 480, 48000 + 480);
    ASSERT_EQ(dip.size(), 1u);
    EXPECT_NEAR(dip[0], -3.0, 0.3);
    // Sample by sample: each gain on its own sine, squares summing to one.
    for (int64_t i = 36000; i < 60000; i += 997) {
        const double p = (i - 36000 + 0.5) / 24000;
        // The second clip's source position is i - 48000 + 24000, that is i - 24000. The formula's
        // i + 24000 is one second later, which is 700 whole cycles and so the same value.
        const double expected = std::cos(p * kPi / 2) * 10000 * std::sin(2 * kPi * 400 * i / 48000.0) +
                                std::sin(p * kPi / 2) * 10000 * std::sin(2 * kPi * 700 * (i + 24000) / 48000.0);
        EXPECT_NEAR(power.samples[static_cast<size_t>(i)], expected, 2.5) << "sample " << i;
    }
}

// The largest step between samples around the clip's first sample.
int LargestStep(const std::vector<int16_t>& x, size_t edge) {
    // `edge` must be at least 10 and have more than 480 samples after it, as the loop reads x[i +
    // 1]. The subtraction is done in int, so a full-range jump does not overflow.
    int step = 0;
    for (size_t i = edge - 10; i < edge + 480; ++i) step = std::max(step, std::abs(x[i + 1] - x[i]));
    return step;
}

TEST_F(TracksTest, EdgeRampSoftensMidSignalCutsOnly) {
    // khz.wav from a quarter period in: the first sample is the peak.
    auto timeline = [](const std::string& ramp, const std::string& path, double trim) {
        // The clip starts at sample 24000 after half a second of silence. A trim of 0.00025 s is
        // 12 samples, a quarter of the 48-sample period at 1 kHz.
        return R"({"audio": {"rate": 48000, "channels": 1)" + ramp + R"(, "clips": [
            {"path": ")" +
               path + R"(", "start": 0.5, "trim_from": )" + std::to_string(trim) + R"(, "trim_to": 0.5}]}})";
    };
    const test::Wav cut = ParseWav(Render(timeline(R"(, "edge_ramp_ms": 0)", "khz.wav", 0.00025), "cut.wav"));
    const test::Wav ramped = ParseWav(Render(timeline("", "khz.wav", 0.00025), "ramped.wav"));
    const test::Wav zero = ParseWav(Render(timeline("", "khz.wav", 0), "zero.wav"));
    const test::Wav plain = ParseWav(Render(timeline(R"(, "edge_ramp_ms": 0)", "khz.wav", 0), "plain.wav"));
    // With the ramp off, silence is followed directly by the peak, so the step is the full 10000.
    EXPECT_EQ(LargestStep(cut.samples, 24000), 10000);
    EXPECT_LT(LargestStep(ramped.samples, 24000), 1400);  // the sine's own steepest step is 1309
    // 5 ms of linear gain, then the source untouched.
    for (size_t i = 0; i < 240; ++i) {
        // The unramped render serves as the source: the first sample becomes 10000 x 0.5 / 240,
        // about 21.
        EXPECT_NEAR(ramped.samples[24000 + i], cut.samples[24000 + i] * (i + 0.5) / 240, 1) << i;
    }
    // The clip is 23988 samples long and its closing ramp covers the last 240, so stopping at
    // 23000 stays clear of it.
    for (size_t i = 240; i < 23000; ++i) ASSERT_EQ(ramped.samples[24000 + i], cut.samples[24000 + i]) << i;
    // The end stops mid-signal too: it ramps down to the last sample.
    EXPECT_LT(std::abs(ramped.samples.back()), 100);
    // A clip that starts at a zero crossing is mid-signal all the same: the
    // sine rises within the first milliseconds, so it ramps too.
    EXPECT_EQ(plain.samples[24000], 0);
    for (size_t i = 0; i < 240; ++i) {
        EXPECT_NEAR(zero.samples[24000 + i], plain.samples[24000 + i] * (i + 0.5) / 240, 1) << i;
    }
    for (size_t i = 240; i < 23000; ++i) ASSERT_EQ(zero.samples[24000 + i], plain.samples[24000 + i]) << i;
}

TEST_F(TracksTest, AudioFadesAndTrackVolumes) {
    const test::Wav w = ParseWav(Render(R"({"audio": {"rate": 48000, "channels": 1, "tracks": [
        {"volume": 50, "clips": [{"path": "dc.wav", "start": 0, "end": 1, "trim_to": 1, "fade_in": 0.1, "fade_out": 0.2}]},
        {"clips": [{"path": "dc.wav", "start": 0.5, "end": 0.6, "trim_to": 0.1}]}]}})",
                                        "f.wav"));
    ASSERT_EQ(w.samples.size(), 48000u);
    for (int64_t i = 0; i < 48000; i += 7) {
        // The first track's volume of 50 holds throughout. Where a clip has its own fade, no 5 ms
        // edge ramp is applied on top, so the gain is volume times fade alone.
        double g = 0.5;
        if (i < 4800) g *= (i + 0.5) / 4800;
        if (i >= 48000 - 9600) g *= (48000 - i - 0.5) / 9600;
        double expected = 8000 * g;
        if (i >= 24000 && i < 28800) {
            // The second track's clip ramps in and out over 5 ms (its edges are mid-signal).
            const double in = std::min(1.0, (i - 24000 + 0.5) / 240), out = std::min(1.0, (28800 - i - 0.5) / 240);
            // The tracks are added, not averaged: between its ramps the second clip brings the sum
            // to 4000 + 8000 = 12000.
            expected += 8000 * in * out;
        }
        ASSERT_NEAR(w.samples[static_cast<size_t>(i)], expected, 1) << "sample " << i;
    }
}

TEST_F(TracksTest, TransitionsThatCannotBeMadeAreRefused) {
    struct Case {
        const char* name;
        std::string timeline;
        const char* message;
    };
    // A 0.4 s transition needs 0.2 s of source on each side of the cut. Indexes in the messages
    // follow the JSON array, where transitions count too: the clip after the first transition is
    // clips[2], unlike in the plan's numbering.
    const std::vector<Case> cases = {
        {"NoMediaBefore", VideoTimeline(R"({"clips": [{"path": "dark.y4m", "start": 0, "end": 1},
            {"transition": "dissolve", "duration": 0.4}, {"path": "bright.y4m", "start": 1, "end": 2}]})"),
         "video.tracks[0].clips[2].trim_from: the transition before it needs 0.200 s of its source before trim_from"},
        {"NoMediaAfter", VideoTimeline(R"({"clips": [{"path": "dark.y4m", "start": 0, "end": 3},
            {"transition": "dissolve", "duration": 0.4}, {"path": "bright.y4m", "start": 3, "end": 4, "trim_from": 1}]})"),
         "video.tracks[0].clips[0].trim_to: the transition after it needs 0.200 s of its source after 3.000 s"},
        {"Apart", VideoTimeline(R"({"clips": [{"path": "dark.y4m", "start": 0, "end": 1},
            {"transition": "wipe-up", "duration": 0.4}, {"path": "bright.y4m", "start": 1.5, "end": 2, "trim_from": 1}]})"),
         "video.tracks[0].clips[1]: joins clips that do not meet"},
        {"Overlapping", VideoTimeline(R"({"clips": [{"path": "dark.y4m", "start": 0, "end": 1},
            {"transition": "dissolve", "duration": 0.4}, {"path": "bright.y4m", "start": 1, "end": 1.2, "trim_from": 1},
            {"transition": "dissolve", "duration": 0.4}, {"path": "dark.y4m", "start": 1.2, "end": 2, "trim_from": 1}]})"),
         "video.tracks[0].clips[3]: starts 0.200 s before the cut, before video.tracks[0].clips[2] starts"},
        {"AtTheEnd",
         VideoTimeline(R"({"clips": [{"path": "dark.y4m", "end": 1}, {"transition": "dissolve", "duration": 0.4}]})"),
         "video.tracks[0].clips[1]: a transition must follow a clip and be followed by one"},
        {"AudioKindOnVideo", VideoTimeline(R"({"clips": [{"path": "dark.y4m", "end": 1},
            {"transition": "crossfade", "duration": 0.4}, {"path": "dark.y4m", "start": 1, "end": 2, "trim_from": 1}]})"),
         "unknown video transition \"crossfade\"; expected dissolve, wipe-left"},
        {"InWithoutOut", VideoTimeline(R"({"clips": [{"path": "dark.y4m", "end": 1},
            {"transition": "dissolve", "in": 0.1}, {"path": "dark.y4m", "start": 1, "end": 2, "trim_from": 1}]})"),
         "video.tracks[0].clips[1].out: missing (in and out go together)"},
        {"LongFades",
         R"({"audio": {"clips": [{"path": "dc.wav", "end": 0.5, "trim_to": 0.5, "fade_in": 0.3, "fade_out": 0.3}]}})",
         "audio.clips[0].fade_in: fade_in and fade_out (0.600 s) last longer than the clip (0.500 s)"},
        {"OverlayWithTracks", R"({"video": {"width": 64, "height": 48, "overlay": {"image": "title.png"},
            "tracks": [{"clips": [{"path": "dark.y4m", "end": 1}]}, {"clips": [{"path": "title.png", "end": 1}]}]}})",
         "video.overlay: goes with a plain clips list"},
    };
    for (const Case& c : cases) {
        WriteText(dir_ / "bad.json", c.timeline);
        // Audio timelines need a sound file as output, so the render is refused for the timeline
        // and not for a mismatched extension.
        const std::string out = c.timeline.find("\"video\"") == std::string::npos ? "bad.wav" : "bad.y4m";
        const test::RunResult r = RunTavlo({"render", "bad.json", "-o", out, "-q"}, dir_.path());
        EXPECT_EQ(r.status, 2) << c.name;
        // The message is searched for inside the error text, so a case may give only its telling
        // part.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        // A refused timeline must leave no output behind, not even an empty file.
        EXPECT_FALSE(fs::exists(dir_ / out)) << c.name;
    }
}

}  // namespace
}  // namespace tavlo::cli
