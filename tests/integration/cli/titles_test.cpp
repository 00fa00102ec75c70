// Text titles end to end: the pictures `tavlo render` draws against FFmpeg's
// own `ass` filter drawing the same text in the same style (Latin with an
// outline and a shadow, Hebrew and Arabic right to left, combining marks),
// the order and joining of right-to-left glyphs, the problems a title can
// have (a font that is not installed among them), and slices of a render
// with titles against the whole.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "files/media.h"

namespace tavlo::cli {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr int kW = 320, kH = 96;

class TitlesTest : public ::testing::Test {
  protected:
    // Renders `timeline` to `out` in the test's folder; fails the test on an error.
    std::string Render(const std::string& timeline, const std::string& out, std::vector<std::string> extra = {}) {
        test::WriteText(dir_ / "t.json", timeline);
        std::vector<std::string> args = {"render", "t.json", "-o", out, "-q"};
        args.insert(args.end(), extra.begin(), extra.end());
        const test::RunResult r = test::RunTavlo(args, dir_.path());
        EXPECT_EQ(r.status, 0) << r.err;
        return test::ReadFile(dir_ / out);
    }

    // The luma of one second of a title drawn over black by FFmpeg's `ass`
    // filter (libass through libavfilter) from `script`.
    std::string Reference(const std::string& script) {
        test::WriteText(dir_ / "ref.ass", script);
        const std::string command = "cd '" + dir_.path().string() +
                                    "' && ffmpeg -v error -y -f lavfi -i color=black:s=" + std::to_string(kW) + "x" +
                                    std::to_string(kH) + ":r=25:d=0.04 -vf ass=ref.ass -pix_fmt yuv420p ref.y4m";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        const test::Y4m y4m = test::ParseY4m(test::ReadFile(dir_ / "ref.y4m"));
        return y4m.frames.empty() ? std::string() : y4m.frames[0].substr(0, kW * kH);
    }

    TempDir dir_;
};

// An ASS script of one event in one style, as a subtitle author writes it.
std::string AssScript(const std::string& style, const std::string& text) {
    return "[Script Info]\nScriptType: v4.00+\nPlayResX: " + std::to_string(kW) + "\nPlayResY: " + std::to_string(kH) +
           "\nWrapStyle: 0\nScaledBorderAndShadow: yes\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize, "
           "PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, "
           "ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
           "Style: S," +
           style + ",0,0,0,0,100,100,0,0,1," + "%OUTLINE%" +
           "\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
           "Dialogue: 0,0:00:00.00,0:00:05.00,S,,0,0,0,," +
           text + "\n";
}

struct Difference {
    double mean = 0;    // of |a - b| over every pixel
    int ink = 0;        // pixels of `a` brighter than the black below
    double within = 0;  // share of pixels that differ by at most 8
    int off = 0;        // pixels that differ by more than 32
};
Difference Compare(const std::string& a, const std::string& b) {
    Difference d;
    if (a.size() != b.size() || a.empty()) return {1e9, 0, 0, 1 << 30};
    int close = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const int x = static_cast<uint8_t>(a[i]), y = static_cast<uint8_t>(b[i]);
        d.mean += std::abs(x - y);
        d.ink += x > 40;
        close += std::abs(x - y) <= 8;
        d.off += std::abs(x - y) > 32;
    }
    d.mean /= static_cast<double>(a.size());
    d.within = close / static_cast<double>(a.size());
    return d;
}

// Each title drawn by tavlo against the same text drawn by FFmpeg's ass
// filter; and against what a drawing that does not shape would show (the
// letters in their stored order left to right, unjoined, without marks),
// which must be far off.
TEST_F(TitlesTest, PixelsMatchFfmpegsAssFilterAndShapingMatters) {
    const struct {
        const char* what;
        const char* text;       // UTF-8, in logical order
        const char* unshaped;   // ASS text a drawing without shaping would match
        const char* composed;   // the same text precomposed, where it has marks
        const char* color;      // #rrggbb
        const char* ass_color;  // the same as &HAABBGGRR
        double outline, shadow;
        double max_mean;  // tolerance of the mean luma difference
    } cases[] = {
        {"Latin, an outline and a shadow", "Tavlo 0.1 {x}", "", "", "#ffcc00", "&H0000CCFF", 2, 3, 1.0},
        {"Hebrew, right to left", "שלום עולם",
         // the same letters forced left to right in their stored order
         "\u202Dשלום עולם\u202C", "", "#ffffff", "&H00FFFFFF", 0, 0, 1.0},
        {"Arabic, right to left and joined", "مرحبا بالعالم",
         // a zero-width non-joiner between letters: each in its isolated form
         "\u0645\u200C\u0631\u200C\u062D\u200C\u0628\u200C\u0627 \u0628\u200C\u0627\u200C\u0644\u200C\u0639\u200C"
         "\u0627\u200C\u0644\u200C\u0645",
         "", "#ffffff", "&H00FFFFFF", 1, 0, 1.0},
        {"combining marks", "e\u0301a\u0308n\u0303o\u0302 A\u030A", "eano A", "\u00e9\u00e4\u00f1\u00f4 \u00c5",
         "#80ff80", "&H0080FF80", 0, 0, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char title[512];
        std::snprintf(title, sizeof title,
                      R"({"video": {"width": %d, "height": %d, "frame_rate": 25, "clips": [{"title": {"text": "%s",
                      "font": "DejaVu Sans", "size": 36, "color": "%s", "outline": %g, "shadow": %g},
                      "start": 0, "end": 0.2}]}})",
                      kW, kH, c.text, c.color, c.outline, c.shadow);
        const test::Y4m ours = test::ParseY4m(Render(title, "title.y4m"));
        ASSERT_EQ(ours.frames.size(), 5u);
        const std::string luma = ours.frames[2].substr(0, kW * kH);
        auto script = [&](const std::string& text) {
            std::string s = AssScript(
                std::string("DejaVu Sans,36,") + c.ass_color + "," + c.ass_color + ",&H00000000,&H00000000", text);
            char border[64];
            std::snprintf(border, sizeof border, "%g,%g,5,0,0,0,1", c.outline, c.shadow);
            s.replace(s.find("%OUTLINE%"), 9, border);
            return s;
        };
        // ASS reads braces as markup unless escaped.
        std::string escaped;
        for (const char* p = c.text; *p; ++p) escaped += (*p == '{' || *p == '}' ? "\\" : "") + std::string(1, *p);
        const Difference same = Compare(luma, Reference(script(escaped)));
        EXPECT_GT(same.ink, 400) << "the title draws letters";
        EXPECT_LE(same.mean, c.max_mean);
        EXPECT_GE(same.within, 0.99);
        RecordProperty(c.what, "mean luma difference to ffmpeg's ass filter " + std::to_string(same.mean) + ", " +
                                   std::to_string(100 * same.within) + "% of pixels within 8");
        if (*c.unshaped) {
            const Difference unshaped = Compare(luma, Reference(script(c.unshaped)));
            EXPECT_GT(unshaped.off, 4 * std::max(same.off, 10)) << "no further from the unshaped drawing";
            RecordProperty(std::string(c.what) + ", unshaped",
                           std::to_string(same.off) + " pixels off by more than 32 from the drawing, " +
                               std::to_string(unshaped.off) + " from the unshaped one");
        }
        if (*c.composed) {
            // The marks sit where the font's own precomposed letters have them.
            const Difference composed = Compare(luma, Reference(script(c.composed)));
            EXPECT_LE(composed.mean, c.max_mean);
            RecordProperty(std::string(c.what) + ", precomposed",
                           "mean luma difference " + std::to_string(composed.mean));
        }
    }
}

// A title that cannot be drawn as asked is refused before anything is
// rendered, each problem with its field.
TEST_F(TitlesTest, RefusesWhatItCannotDraw) {
    const struct {
        const char* what;
        const char* clip;
        const char* message;
    } cases[] = {
        {"a font that is not installed", R"({"title": {"text": "Hi", "font": "No Such Family Sans"}, "end": 1})",
         "clips[0].title.font: no font of the family \"No Such Family Sans\" is installed (fontconfig would use \""},
        {"no text", R"({"title": {"size": 20}, "end": 1})", "clips[0].title.text: missing (the title's text)"},
        {"empty text", R"({"title": {"text": ""}, "end": 1})", "clips[0].title.text: must not be empty"},
        {"a colour not in #rrggbb", R"({"title": {"text": "Hi", "color": "red"}, "end": 1})",
         "clips[0].title.color: expected a colour as \"#rrggbb\", got \"red\""},
        {"an alignment not known", R"({"title": {"text": "Hi", "align": "middle"}, "end": 1})",
         "clips[0].title.align: expected one of bottom-left, bottom, bottom-right, left, center"},
        {"a size of 0", R"({"title": {"text": "Hi", "size": 0}, "end": 1})", "clips[0].title.size: must be between 1"},
        {"a field misspelt", R"({"title": {"text": "Hi", "colour": "#ffffff"}, "end": 1})",
         "clips[0].title.colour: unknown field"},
        {"a path as well", R"({"title": {"text": "Hi"}, "path": "x.png", "end": 1})",
         "clips[0].path: give either a path or a title, not both"},
        {"no end", R"({"title": {"text": "Hi"}, "start": 1})",
         "clips[0].end: missing (a title lasts from start to end)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::WriteText(
            dir_ / "t.json",
            std::string(R"({"video": {"width": 64, "height": 48, "frame_rate": 25, "clips": [)") + c.clip + "]}}");
        const test::RunResult r = test::RunTavlo({"render", "t.json", "-o", "out.y4m"}, dir_.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "out.y4m"));
    }
}

// Titles with fades, opacity and a rect over a moving picture: any slice is
// that slice of the whole render; plan names the font it found.
TEST_F(TitlesTest, SlicesEqualTheWholeRenderAndPlanNamesTheFont) {
    test::WriteY4m(dir_ / "count.y4m", 64, 48, 25, 50,
                   test::FlatPicture([](int f) { return static_cast<uint8_t>(16 + 4 * f); }));
    const std::string timeline = R"({"video": {"width": 64, "height": 48, "frame_rate": 25, "tracks": [
        {"clips": [{"path": "count.y4m", "start": 0, "end": 2}]},
        {"opacity": 80, "clips": [{"title": {"text": "שלום", "size": 20, "outline": 1}, "start": 0.3, "end": 1.1,
          "fade_in": 0.2, "rect": {"x": 4, "y": 8, "width": 56, "height": 30}},
         {"title": {"text": "Ab\u0301", "color": "#ff0000", "align": "top-left"}, "start": 1.1, "end": 1.9,
          "fade_out": 0.3, "opacity": 70}]}]}})";
    const test::Y4m whole = test::ParseY4m(Render(timeline, "whole.y4m"));
    ASSERT_EQ(whole.frames.size(), 50u);
    for (const auto& [from, to] : std::vector<std::pair<double, double>>{{0.32, 0.6}, {1.0, 1.72}, {1.6, 2.0}}) {
        const test::Y4m part =
            test::ParseY4m(Render(timeline, "part.y4m", {"--from", std::to_string(from), "--to", std::to_string(to)}));
        const size_t first = static_cast<size_t>(std::lround(from * 25));
        ASSERT_EQ(part.frames.size(), static_cast<size_t>(std::lround(to * 25)) - first);
        for (size_t i = 0; i < part.frames.size(); ++i)
            ASSERT_TRUE(part.frames[i] == whole.frames[first + i]) << "frame " << first + i;
    }
    const test::RunResult plan = test::RunTavlo({"plan", "t.json"}, dir_.path());
    ASSERT_EQ(plan.status, 0) << plan.err;
    EXPECT_NE(plan.out.find("title \"שלום\" in DejaVu Sans 20 px, center (/"), std::string::npos) << plan.out;
    EXPECT_NE(plan.out.find("56x30 at 4,8"), std::string::npos) << plan.out;
    // The titles show only within their times: before and after them, the picture below.
    const test::Y4m plain = test::ParseY4m(Render(R"({"video": {"width": 64, "height": 48, "frame_rate": 25,
        "clips": [{"path": "count.y4m", "start": 0, "end": 2}]}})",
                                                  "plain.y4m"));
    for (size_t f : {0, 7, 48, 49}) EXPECT_TRUE(whole.frames[f] == plain.frames[f]) << "frame " << f;
    for (size_t f : {8, 27, 28, 46}) EXPECT_FALSE(whole.frames[f] == plain.frames[f]) << "frame " << f;
}

// A title written to OpenTimelineIO is a generator that tavlo reads back
// into the same title without the document's record too (as after another
// tool changed the edit): the same pictures.
TEST_F(TitlesTest, AnOpenTimelineIoTitleReadsBackWithoutItsRecord) {
    test::WriteY4m(dir_ / "count.y4m", 64, 48, 25, 50,
                   test::FlatPicture([](int f) { return static_cast<uint8_t>(16 + 4 * f); }));
    const std::string timeline = R"({"video": {"width": 64, "height": 48, "frame_rate": 25, "tracks": [
        {"clips": [{"path": "count.y4m", "start": 0, "end": 2}]},
        {"clips": [{"title": {"text": "مرحبا", "size": 18, "outline": 1}, "start": 0.4, "end": 1.6, "fade_in": 0.2,
          "rect": {"x": 2, "y": 10, "width": 60, "height": 28}}]}]}})";
    const std::string whole = Render(timeline, "whole.y4m");
    ASSERT_EQ(test::RunTavlo({"convert", "t.json", "-o", "edit.otio", "-q"}, dir_.path()).status, 0);
    nlohmann::json edit = nlohmann::json::parse(test::ReadFile(dir_ / "edit.otio"));
    const nlohmann::json& ref = edit["tracks"]["children"][1]["children"][1]["media_references"]["DEFAULT_MEDIA"];
    EXPECT_EQ(ref["OTIO_SCHEMA"], "GeneratorReference.1");
    EXPECT_EQ(ref["generator_kind"], "tavlo.title");
    EXPECT_EQ(ref["parameters"]["text"], "مرحبا");
    edit["metadata"]["tavlo"].erase("document");
    test::WriteText(dir_ / "edit.otio", edit.dump(2));
    const test::RunResult r = test::RunTavlo({"render", "edit.otio", "-o", "edit.y4m", "-q"}, dir_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(test::ReadFile(dir_ / "edit.y4m") == whole);
}

// A subtitles track: each cue shows on exactly the frames whose time lies
// within its times (at 29.97 frames/s, where frame times are not whole
// milliseconds), an .ass file is drawn as FFmpeg's ass filter draws it,
// slices equal the whole, and a file it cannot read is refused.
TEST_F(TitlesTest, SubtitlesShowExactlyWithinTheirTimes) {
    test::WriteText(dir_ / "cues.srt",
                    "1\n00:00:00,100 --> 00:00:00,367\nFirst <i>cue</i> {literal}\n\n"
                    "2\r\n00:00:00,634 --> 00:00:01,001\r\nשלום\r\nسطر ثان\r\n\r\n"
                    "3\n00:00:01,001 --> 00:00:01,500\nThird, right after\n");
    // Cue 1 shows on frames 3-10 (0.1001 s to 0.3670 s); frame 11 starts at 0.36703 s.
    const std::string timeline = R"({"video": {"width": 160, "height": 90, "frame_rate": "30000/1001", "tracks": [
        {"subtitles": "cues.srt", "style": {"size": 16, "color": "#ffff00", "margin": 4}}]}})";
    const test::Y4m whole = test::ParseY4m(Render(timeline, "subs.y4m"));
    ASSERT_EQ(whole.frames.size(), 45u);  // to the last cue's end: frame 44 starts at 1.468 s
    auto shows = [&](size_t f) {
        const std::string& y = whole.frames[f];
        return std::any_of(y.begin(), y.begin() + 160 * 90, [](char c) { return static_cast<uint8_t>(c) > 40; });
    };
    for (size_t f = 0; f < whole.frames.size(); ++f) {
        const double t_ms = f * 1001.0 / 30.0;
        const bool expected = (t_ms >= 100 && t_ms < 367) || (t_ms >= 634 && t_ms < 1500);
        EXPECT_EQ(shows(f), expected) << "frame " << f << " at " << t_ms << " ms";
    }
    // Another rate or size asked for on the command line: drawn again for its frames.
    const test::Y4m at25 = test::ParseY4m(Render(timeline, "subs25.y4m", {"--frame-rate", "25", "--size", "192x108"}));
    ASSERT_EQ(at25.width, 192);
    for (size_t f = 0; f < at25.frames.size(); ++f) {
        const std::string& y = at25.frames[f];
        const bool shown =
            std::any_of(y.begin(), y.begin() + 192 * 108, [](char c) { return static_cast<uint8_t>(c) > 40; });
        const int t_ms = static_cast<int>(f) * 40;
        EXPECT_EQ(shown, (t_ms >= 100 && t_ms < 367) || (t_ms >= 634 && t_ms < 1500)) << "frame " << f << " at 25";
    }
    // Cue 3 follows cue 2 with no frame between: frames 30 (1.001 s) on differ from frame 29.
    EXPECT_FALSE(whole.frames[29] == whole.frames[30]);
    for (const auto& [from, to] : std::vector<std::pair<double, double>>{{0.2, 0.7}, {0.98, 1.5}}) {
        const test::Y4m part =
            test::ParseY4m(Render(timeline, "part.y4m", {"--from", std::to_string(from), "--to", std::to_string(to)}));
        const size_t first = static_cast<size_t>(std::lround(from * 30000 / 1001));
        ASSERT_FALSE(part.frames.empty());
        for (size_t i = 0; i < part.frames.size(); ++i)
            ASSERT_TRUE(part.frames[i] == whole.frames[first + i]) << "frame " << first + i;
    }
    const test::RunResult plan = test::RunTavlo({"plan", "t.json"}, dir_.path());
    EXPECT_NE(plan.out.find("subtitles cues.srt: 3 events, drawn as 3 stills"), std::string::npos) << plan.out;

    // An .ass file in its own style, against FFmpeg's ass filter on the same file.
    const std::string script =
        AssScript("DejaVu Sans,30,&H0000FFFF,&H0000FFFF,&H00000000,&H00000000", "{\\an2}Ass שלום {\\b1}bold");
    test::WriteText(dir_ / "own.ass", std::string(script).replace(script.find("%OUTLINE%"), 9, "2,1,5,10,10,10,1"));
    const std::string luma =
        test::ParseY4m(Render(R"({"video": {"width": 320, "height": 96, "frame_rate": 25, "tracks": [
            {"subtitles": "own.ass"}]}})",
                              "ass.y4m"))
            .frames[10]
            .substr(0, kW * kH);
    const std::string reference = Reference(test::ReadFile(dir_ / "own.ass"));
    const Difference d = Compare(luma, reference);
    EXPECT_GT(d.ink, 400);
    EXPECT_LE(d.mean, 1.0);
    RecordProperty("an .ass file", "mean luma difference to ffmpeg's ass filter " + std::to_string(d.mean));
}

TEST_F(TitlesTest, RefusesSubtitlesItCannotRead) {
    test::WriteText(dir_ / "bad.srt", "1\n00:00:01 --> 00:00:02\nno milliseconds\n");
    test::WriteText(dir_ / "ok.srt", "1\n00:00:00,000 --> 00:00:01,000\nfine\n");
    test::WriteText(dir_ / "cues.txt", "1\n00:00:00,000 --> 00:00:01,000\nfine\n");
    const struct {
        const char* what;
        const char* video;  // the video section's fields
        const char* message;
    } cases[] = {
        {"a malformed time", R"("frame_rate": 25, "tracks": [{"subtitles": "bad.srt"}])",
         "tracks[0].subtitles: bad.srt: line 2: expected a cue's times as 00:00:01,000 --> 00:00:02,500"},
        {"another kind of file", R"("frame_rate": 25, "tracks": [{"subtitles": "cues.txt"}])",
         "tracks[0].subtitles: expected an .srt, .ass or .ssa file, got cues.txt"},
        {"no such file", R"("frame_rate": 25, "tracks": [{"subtitles": "gone.srt"}])",
         "tracks[0].subtitles: no such file"},
        {"no frame rate", R"("tracks": [{"subtitles": "ok.srt"}])",
         "tracks[0].subtitles: a subtitles track needs the output's frame rate"},
        {"a font not installed", R"("frame_rate": 25, "tracks": [{"subtitles": "ok.srt", "style": {"font": "Nope"}}])",
         "tracks[0].style.font: no font of the family \"Nope\" is installed"},
        {"clips as well", R"("frame_rate": 25, "tracks": [{"subtitles": "ok.srt", "clips": []}])",
         "tracks[0].clips: a subtitles track has no clips of its own"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::WriteText(dir_ / "t.json", std::string(R"({"video": {"width": 64, "height": 48, )") + c.video + "}}");
        const test::RunResult r = test::RunTavlo({"render", "t.json", "-o", "out.y4m"}, dir_.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace tavlo::cli
