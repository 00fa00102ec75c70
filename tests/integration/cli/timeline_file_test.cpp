// The timeline file: what each field becomes in the library's records, and
// the message, field and line of every kind of invalid input.
#include "compose/timeline_file.h"
#include "compose/load.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "cli/facts.h"
#include "files/media.h"
#include "compose/json_lines.h"

namespace tavlo::cli {

using namespace tavlo::compose;
namespace {

using test::TempDir;
using test::WriteText;

class TimelineFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteText(dir_ / "a.wav", "x");
        WriteText(dir_ / "b.png", "x");
        std::filesystem::create_directories(dir_ / "sub");
        WriteText(dir_ / "sub" / "c.mp4", "x");
    }
    // Parses `text` as the file t.json of the scratch folder.
    TimelineFile Parse(const std::string& text) { return ParseTimeline(text, dir_ / "t.json"); }
    // The problems of an invalid `text`; fails when it parses.
    std::vector<Problem> ProblemsOf(const std::string& text) {
        try {
            Parse(text);
        } catch (const InvalidTimeline& e) {
            return e.problems();
        }
        ADD_FAILURE() << "accepted: " << text;
        return {};
    }
    TempDir dir_;
};

TEST_F(TimelineFileTest, FieldsBecomeTheLibrarysRecords) {
    const TimelineFile t = Parse(R"({
      "audio": {"rate": 44100, "channels": 2, "clips": [
        {"path": "a.wav", "start": 1.5, "end": 4, "trim_from": 0.25, "trim_to": 2.75, "volume": 40,
         "program": 3, "track": 1, "decoder_threads": 4}]},
      "video": {"width": 320, "height": 240, "frame_rate": "30000/1001",
        "overlay": {"image": "b.png", "x": 8, "y": 10, "width": 32, "height": 16, "opacity": 60},
        "clips": [
          {"path": "sub/c.mp4", "start": 2, "trim_from": 1, "trim_to": 3,
           "crop": {"left": 1, "top": 2, "right": 3, "bottom": 4},
           "brightness": -10, "contrast": 20, "saturation": -100, "filter": "sepia", "flip": "both",
           "fit": "fill", "quality": "lanczos", "deinterlace": true, "program": 1, "track": 2}]}
    })");
    ASSERT_TRUE(t.HasAudio());
    const AudioOutputFormat af = t.audio->Format();
    EXPECT_EQ(af.SampleRate, 44100);
    EXPECT_EQ(af.Channels, 2);
    EXPECT_EQ(af.BitsPerSample, 16);
    const AudioSourceParams& a = t.audio->clips[0].params;
    EXPECT_EQ(a.dStart, 1.5);
    EXPECT_EQ(a.dEnd, 4.0);
    EXPECT_EQ(a.dTrimFrom, 0.25);
    EXPECT_EQ(a.dTrimTo, 2.75);
    EXPECT_EQ(a.Volum, 40);
    EXPECT_EQ(a.ProgramID, 3);
    EXPECT_EQ(a.Track, 1);
    EXPECT_EQ(a.DecMod, 4);
    EXPECT_EQ(t.audio->clips[0].path, dir_ / "a.wav");
    EXPECT_EQ(t.audio->clips[0].line, 3);

    ASSERT_TRUE(t.HasVideo());
    const VideoOutputFormat& vf = t.video->format;
    EXPECT_EQ(vf.Width, 320);
    EXPECT_EQ(vf.Height, 240);
    EXPECT_EQ(t.video->frame_rate.num, 30000);
    EXPECT_EQ(t.video->frame_rate.den, 1001);
    EXPECT_DOUBLE_EQ(vf.FrameRate, 30000.0 / 1001.0);
    EXPECT_EQ(vf.OverlayA, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(vf.OverlayBlock)), (dir_ / "b.png").string());
    EXPECT_EQ(vf.OverlayRect[0], 8);
    EXPECT_EQ(vf.OverlayRect[1], 10);
    EXPECT_EQ(vf.OverlayRect[2], 32);
    EXPECT_EQ(vf.OverlayRect[3], 16);
    EXPECT_EQ(vf.OverlayN, 0);
    EXPECT_EQ(vf.OverlayP, 60);
    EXPECT_EQ(vf.OverlayB, 0);
    const VideoSourceParams& v = t.video->clips[0].params;
    EXPECT_EQ(v.dStart, 2.0);
    EXPECT_EQ(v.dEnd, 0.0);  // not given: the library takes the length from the trims
    EXPECT_EQ(v.dTrimFrom, 1.0);
    EXPECT_EQ(v.dTrimTo, 3.0);
    EXPECT_EQ(v.CropRect.left, 1);
    EXPECT_EQ(v.CropRect.top, 2);
    EXPECT_EQ(v.CropRect.right, 3);
    EXPECT_EQ(v.CropRect.bottom, 4);
    EXPECT_EQ(v.Brightness, -10);
    EXPECT_EQ(v.nContrast, 20);
    EXPECT_EQ(v.nSaturation, -100);
    EXPECT_EQ(v.uExFilterID, 2u);
    EXPECT_EQ(v.FlipFlag, 3);
    EXPECT_EQ(v.ResizeOptionB, 2);  // fit mode
    EXPECT_EQ(v.ResizeOptionA, 3);  // scaling quality
    EXPECT_EQ(v.ExtraOption, 1);
    EXPECT_EQ(v.ProgramID, 1);
    EXPECT_EQ(v.Track, 2);
    EXPECT_EQ(t.video->clips[0].path, dir_ / "sub" / "c.mp4");
}

TEST_F(TimelineFileTest, DefaultsAreTheLibrarysNotGiven) {
    const TimelineFile t = Parse(R"({"audio": {"clips": [{"path": "a.wav"}]},
                                      "video": {"width": 2, "height": 2, "clips": [{"path": "b.png", "end": 1}]}})");
    const AudioSourceParams& a = t.audio->clips[0].params;
    EXPECT_EQ(t.audio->Format().SampleRate, 0);  // from the first source
    EXPECT_EQ(t.audio->Format().Channels, 0);
    EXPECT_EQ(a.dStart, 0.0);
    EXPECT_EQ(a.dEnd, 0.0);
    EXPECT_EQ(a.dTrimTo, 0.0);
    EXPECT_EQ(a.Volum, 100);
    EXPECT_EQ(a.DecMod, 0);
    EXPECT_TRUE(t.video->frame_rate.IsFromSource());
    EXPECT_EQ(t.video->format.FrameRate, 0.0);
    EXPECT_EQ(t.video->format.OverlayA, 0);  // no overlay call
    EXPECT_EQ(t.video->clips[0].params.uExFilterID, 0u);
}

TEST_F(TimelineFileTest, AFitModeAloneAsksForTheResizeRecord) {
    const TimelineFile t = Parse(R"({"video": {"width": 8, "height": 8, "clips": [
        {"path": "b.png", "end": 1, "fit": "fit"}, {"path": "b.png", "end": 1, "fit": "stretch"}]}})");
    EXPECT_EQ(t.video->clips[0].params.ResizeOptionB, 1);
    EXPECT_EQ(t.video->clips[0].params.ResizeOptionA, 2);  // bicubic, the default scaling, named
    EXPECT_EQ(t.video->clips[1].params.ResizeOptionA, 0);
}

TEST_F(TimelineFileTest, FrameRatesAsWritten) {
    struct Row {
        const char* json;
        int64_t num, den;
    } rows[] = {{"25", 25, 1},   {"29.97", 30000, 1001},          {"23.976", 24000, 1001},
                {"12.5", 25, 2}, {"\"60000/1001\"", 60000, 1001}, {"0", 0, 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.json);
        const TimelineFile t = Parse(std::string(R"({"video": {"width": 2, "height": 2, "frame_rate": )") + r.json +
                                     R"(, "clips": [{"path": "b.png", "end": 1}]}})");
        EXPECT_EQ(t.video->frame_rate.num, r.num);
        EXPECT_EQ(t.video->frame_rate.den, r.den);
    }
}

// Each invalid input: its message, the field it names and the line it points at.
struct BadInput {
    const char* name;
    const char* json;
    const char* field;
    int line;
    const char* message;
};

// gtest prints the row by its name in test listings.
void PrintTo(const BadInput& row, std::ostream* os) { *os << row.name; }

class BadTimelineTest : public TimelineFileTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadTimelineTest, NamesTheFieldAndLine) {
    const BadInput& b = GetParam();
    const std::vector<Problem> problems = ProblemsOf(b.json);
    ASSERT_EQ(problems.size(), 1u) << InvalidTimeline("t.json", problems).Describe();
    EXPECT_EQ(problems[0].field, b.field);
    EXPECT_EQ(problems[0].line, b.line);
    EXPECT_EQ(problems[0].message, b.message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadTimelineTest,
    ::testing::Values(
        BadInput{"StartNotANumber",
                 "{\"video\": {\"width\": 8, \"height\": 8, \"clips\": [\n{\"path\": \"b.png\", \"end\": 1},\n"
                 "{\"path\": \"b.png\", \"end\": 1},\n{\"path\": \"b.png\",\n \"start\": \"abc\"}]}}",
                 "video.clips[2].start", 5, "expected a number, got \"abc\""},
        BadInput{"SyntaxError", "{\"audio\": {\n  \"clips\": [\n    {\"path\": \"a.wav\",}\n  ]}}", "", 3,
                 "not valid JSON: syntax error while parsing object key - unexpected '}'; expected string literal"},
        BadInput{"NumberNoDoubleHolds", "{\"audio\": {\"clips\": [{\"path\": \"a.wav\",\n \"end\": 1e309}]}}", "", 2,
                 "not valid JSON: number overflow parsing '1e309'"},
        BadInput{"Misspelt", "{\"audio\": {\"clips\": [\n{\"path\": \"a.wav\", \"strat\": 1}]}}",
                 "audio.clips[0].strat", 2, "unknown field (did you mean \"start\"?)"},
        BadInput{"EndBeforeStart", "{\"audio\": {\"clips\": [{\"path\": \"a.wav\", \"start\": 3,\n \"end\": 2}]}}",
                 "audio.clips[0].end", 2, "must be later than start (3.0), got 2.0"},
        BadInput{"TrimToBeforeTrimFrom",
                 "{\"audio\": {\"clips\": [{\"path\": \"a.wav\", \"trim_from\": 3, \"trim_to\": 3}]}}",
                 "audio.clips[0].trim_to", 1, "must be later than trim_from (3.0), got 3.0"},
        BadInput{"NegativeStart", "{\"audio\": {\"clips\": [{\"path\": \"a.wav\", \"start\": -1}]}}",
                 "audio.clips[0].start", 1, "must be between 0 and 360000, got -1"},
        BadInput{"TooManyChannels", "{\"audio\": {\"channels\": 20, \"clips\": [{\"path\": \"a.wav\"}]}}",
                 "audio.channels", 1, "must be between 0 and 14, got 20"},
        BadInput{"RateAsString", "{\"audio\": {\"rate\": \"48000\", \"clips\": [{\"path\": \"a.wav\"}]}}", "audio.rate",
                 1, "expected an integer, got \"48000\""},
        BadInput{"FractionalVolume", "{\"audio\": {\"clips\": [{\"path\": \"a.wav\", \"volume\": 50.5}]}}",
                 "audio.clips[0].volume", 1, "expected an integer, got 50.5"},
        BadInput{"MissingPath", "{\"audio\": {\"clips\": [\n{\"start\": 1}]}}", "audio.clips[0].path", 2,
                 "missing (the source file)"},
        BadInput{"MissingClips", "{\"audio\": {\"rate\": 8000}}", "audio.clips", 1, "missing (a list of clips)"},
        BadInput{"MissingWidth", "{\"video\": {\"height\": 8, \"clips\": [{\"path\": \"b.png\", \"end\": 1}]}}",
                 "video.width", 1, "missing (the output width in pixels)"},
        BadInput{
            "UnknownFlip",
            "{\"video\": {\"width\": 8, \"height\": 8, \"clips\": [{\"path\": \"b.png\", \"flip\": \"diagonal\"}]}}",
            "video.clips[0].flip", 1, "unknown flip \"diagonal\"; expected one of none, horizontal, vertical, both"},
        BadInput{"FilterOutOfRange",
                 "{\"video\": {\"width\": 8, \"height\": 8, \"clips\": [{\"path\": \"b.png\", \"filter\": 9}]}}",
                 "video.clips[0].filter", 1, "must be between 0 and 5, got 9"},
        BadInput{"FrameRateTooHigh",
                 "{\"video\": {\"width\": 8, \"height\": 8, \"frame_rate\": 240, \"clips\": [{\"path\": \"b.png\"}]}}",
                 "video.frame_rate", 1, "must be between 0 (from the first source) and 200, got 240"},
        BadInput{
            "CornerAndPlace",
            "{\"video\": {\"width\": 8, \"height\": 8, \"overlay\": {\"image\": \"b.png\", \"corner\": \"top-left\", "
            "\"x\": 1}, \"clips\": [{\"path\": \"b.png\"}]}}",
            "video.overlay.corner", 1, "give either a corner or x, y, width and height, not both"},
        BadInput{"EmptyCrop",
                 "{\"video\": {\"width\": 8, \"height\": 8, \"clips\": [{\"path\": \"b.png\",\n"
                 "\"crop\": {\"left\": 10, \"right\": 4}}]}}",
                 "video.clips[0].crop.right", 2, "must be greater than left (10), or 0 for the right edge"},
        BadInput{"ClipNotAnObject", "{\"audio\": {\"clips\": [\n\"a.wav\"]}}", "audio.clips[0]", 2,
                 "expected a clip object, got \"a.wav\""},
        BadInput{"NoClips", "{\"audio\": {\"clips\": []}}", "", 1,
                 "the timeline has no clips: give \"audio\" or \"video\" a non-empty \"clips\" list"},
        BadInput{"NotAnObject", "[1, 2]", "", 1, "expected an object with \"audio\" and/or \"video\", got an array"}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return info.param.name; });

TEST_F(TimelineFileTest, EveryMissingSourceIsListed) {
    const std::vector<Problem> problems = ProblemsOf(R"({
      "audio": {"clips": [{"path": "gone.wav"}, {"path": "a.wav"}]},
      "video": {"width": 8, "height": 8, "clips": [{"path": "sub/gone.mp4"}, {"path": "sub"}]}
    })");
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_EQ(problems[0].field, "audio.clips[0].path");
    EXPECT_EQ(problems[0].message, "no such file: " + (dir_ / "gone.wav").string());
    EXPECT_EQ(problems[0].line, 2);
    EXPECT_EQ(problems[1].field, "video.clips[0].path");
    EXPECT_EQ(problems[1].message, "no such file: " + (dir_ / "sub" / "gone.mp4").string());
    EXPECT_EQ(problems[1].line, 3);
    EXPECT_EQ(problems[2].field, "video.clips[1].path");
    EXPECT_EQ(problems[2].message, "is a folder, not a media file: " + (dir_ / "sub").string());
}

TEST_F(TimelineFileTest, DescribeGivesFileLineFieldMessage) {
    try {
        ParseTimeline("{\"audio\": {\"clips\": [\n{\"path\": \"a.wav\", \"volume\": true}]}}", "my/t.json");
        FAIL();
    } catch (const InvalidTimeline& e) {
        // a.wav does not exist relative to my/, so two problems, in file order.
        EXPECT_EQ(e.Describe(),
                  "my/t.json:2: audio.clips[0].path: no such file: my/a.wav\n"
                  "my/t.json:2: audio.clips[0].volume: expected an integer, got true\n");
    }
}

TEST_F(TimelineFileTest, FarTooDeepNestingIsRefusedNotACrash) {
    // 200,000 levels once overflowed the stack of the line finder.
    const std::string deep = "{\"audio\":\n" + std::string(200000, '[') + std::string(200000, ']') + "}";
    const std::vector<Problem> problems = ProblemsOf(deep);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].line, 2);
    EXPECT_EQ(problems[0].message, "nested deeper than 512 levels");
}

TEST_F(TimelineFileTest, UnreadableTimelineFile) {
    try {
        LoadDocument(dir_ / "none.json");
        FAIL();
    } catch (const InvalidTimeline& e) {
        EXPECT_EQ(e.Describe(), (dir_ / "none.json").string() + ": cannot open the timeline file: no such file\n");
    }
}

// Each is refused at once with its real reason: none is read, waited on or
// taken for bad JSON.
TEST_F(TimelineFileTest, ATimelineThatIsNotARegularFileIsRefusedWithItsReason) {
    namespace fs = std::filesystem;
    ASSERT_EQ(::mkfifo((dir_ / "fifo.json").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((dir_ / "fifo.otio").c_str(), 0644), 0);
    fs::create_symlink("loop2.json", dir_ / "loop1.json");
    fs::create_symlink("loop1.json", dir_ / "loop2.json");
    fs::create_directories(dir_ / "folder.json");
    WriteText(dir_ / "huge.json", "");
    fs::resize_file(dir_ / "huge.json", (uint64_t{256} << 20) + 1);  // sparse: nothing is written
    const struct {
        fs::path file;
        const char* reason;
    } rows[] = {
        {dir_ / "fifo.json", "it is a FIFO, not a regular file"},
        {"/dev/zero", "it is a character device, not a regular file"},
        {dir_ / "folder.json", "it is a folder, not a timeline file"},
        {dir_ / "loop1.json", "too many levels of symbolic links (a link loop?)"},
        {dir_ / (std::string(300, 'x') + ".json"), "the name is too long"},
        {dir_ / "a.wav" / "t.json", "a part of the path is not a folder"},
        {dir_ / "huge.json", "it is 256 MB; a timeline file may be at most 256 MB"},
        {dir_ / "fifo.otio", "it is a FIFO, not a regular file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        try {
            LoadDocument(row.file);
            ADD_FAILURE() << "accepted";
        } catch (const InvalidTimeline& e) {
            EXPECT_EQ(e.Describe(), row.file.string() + ": cannot open the timeline file: " + row.reason + "\n");
        }
    }
}

TEST_F(TimelineFileTest, ASourceThatIsNotARegularFileIsRefusedWithItsReason) {
    namespace fs = std::filesystem;
    ASSERT_EQ(::mkfifo((dir_ / "fifo.wav").c_str(), 0644), 0);
    fs::create_symlink("loop.png", dir_ / "loop.png");
    const std::vector<Problem> problems =
        ProblemsOf(R"({"audio": {"clips": [{"path": "fifo.wav"}, {"path": "/dev/zero"}]},
        "video": {"width": 8, "height": 8, "overlay": {"image": "loop.png"}, "clips": [{"path": "sub"}]}})");
    std::vector<std::string> got;
    for (const Problem& p : problems) got.push_back(p.field + ": " + p.message);
    EXPECT_EQ(got, (std::vector<std::string>{
                       "audio.clips[0].path: is a FIFO, not a regular file: " + (dir_ / "fifo.wav").string(),
                       "audio.clips[1].path: is a character device, not a regular file: /dev/zero",
                       "video.overlay.image: too many levels of symbolic links (a link loop?): " +
                           (dir_ / "loop.png").string(),
                       "video.clips[0].path: is a folder, not a media file: " + (dir_ / "sub").string()}));
}

TEST(JsonLinesTest, LinesOfNestedValues) {
    const JsonLines lines("{\n \"a\": [1,\n 2, {\"b\":\n \"x\\\"}\"}],\n \"c\": {}\n}");
    EXPECT_EQ(lines.LineOf(""), 1);
    EXPECT_EQ(lines.LineOf("a"), 2);
    EXPECT_EQ(lines.LineOf("a[0]"), 2);
    EXPECT_EQ(lines.LineOf("a[1]"), 3);
    EXPECT_EQ(lines.LineOf("a[2].b"), 4);
    EXPECT_EQ(lines.LineOf("c"), 5);
    EXPECT_EQ(lines.LineOf("d"), 0);
}

// A field with no line of its own (a missing member, a member of a value
// that is no object) takes the line of the nearest value that holds it.
TEST(JsonLinesTest, NearestLineWalksUpTheFieldPath) {
    const JsonLines lines("{\n \"a\": [1,\n 2, {\"b\":\n \"x\"}],\n \"c\": {}\n}");
    EXPECT_EQ(lines.LineOfNearest("a[2].b"), 4);  // its own
    EXPECT_EQ(lines.LineOfNearest("a[2].missing"), 3);
    EXPECT_EQ(lines.LineOfNearest("a[7]"), 2);
    EXPECT_EQ(lines.LineOfNearest("c.d[0].e"), 5);
    EXPECT_EQ(lines.LineOfNearest("z.y"), 1);  // the root
    EXPECT_EQ(JsonLines("[}").LineOfNearest("[2].a"), 1);
    EXPECT_EQ(JsonLines("").LineOfNearest("a.b"), 0);
}

// Text that is not JSON ends the scan early; once, `[}` made it count array
// members forever.
TEST(JsonLinesTest, StopsOnTextThatIsNotJson) {
    for (const char* text : {"[}", "[1, }", "{\"a\": [:]}", "[\"\\ude0[1]"}) {
        const JsonLines lines(text);
        EXPECT_EQ(lines.LineOf(""), 1) << text;
        EXPECT_EQ(lines.LineOf("[2]"), 0) << text;
    }
}

}  // namespace
}  // namespace tavlo::cli
