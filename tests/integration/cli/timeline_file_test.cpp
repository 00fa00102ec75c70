// The timeline file: what each field becomes in the document and in the
// library's records, and the message, field and line of every kind of
// invalid input.
#include "compose/load.h"
#include "compose/timeline_file.h"

#include <sys/stat.h>

#include <cmath>

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "core/hex.h"
#include "cli/facts.h"
#include "compose/json_lines.h"
#include "compose/words.h"
#include "files/media.h"

namespace tavlo::cli {

using namespace tavlo::compose;
namespace {

using test::Hex;

using test::TempDir;
using test::WriteText;

// Feeds timeline text to the reader and checks what comes out: the document's entries, the records
// made from them for the library, or the list of problems. Most tests pass text straight to
// ParseTimeline through Parse or ProblemsOf, which name a t.json in a scratch folder so that
// relative sources resolve there. Tests about finding files write real ones and go through
// LoadDocument instead. Invalid input arrives as one InvalidTimeline exception that carries its
// problems. The last tests check JsonLines, which maps a field path to a line of the text.
class TimelineFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The reader checks that each source exists and is a regular file, so these must be there
        // before any parse. A single byte will do, as the tests read nothing from the media
        // itself.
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
            // The list is returned by value, so it outlives the exception, which ends with this
            // handler.
            return e.Problems();
        }
        // Returns an empty list after recording the failure, so callers must assert the size
        // before they index into it.
        ADD_FAILURE() << "accepted: " << text;
        return {};
    }
    TempDir dir_;
};

TEST_F(TimelineFileTest, FieldsBecomeTheClipsTimesAndSettings) {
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
    // The file has no field for the sample size; the format comes out as 16 bits whatever the
    // section says.
    EXPECT_EQ(af.BitsPerSample, 16);
    const AudioClipEntry& a = t.audio->clips[0];
    EXPECT_EQ(a.times.start_s, 1.5);
    EXPECT_EQ(a.times.end_s, 4.0);
    EXPECT_EQ(a.times.trim_from_s, 0.25);
    EXPECT_EQ(a.times.trim_to_s, 2.75);
    EXPECT_EQ(a.volume_percent, 40);
    EXPECT_EQ(a.stream.program, 3);
    EXPECT_EQ(a.stream.track, 1);
    EXPECT_EQ(a.stream.decoder_threads, 4);
    // A relative path is resolved against the folder of the timeline file, not the working
    // directory.
    EXPECT_EQ(a.path, dir_ / "a.wav");
    EXPECT_EQ(a.line, 3);

    ASSERT_TRUE(t.HasVideo());
    const VideoSection& vs = *t.video;
    EXPECT_EQ(vs.width, 320);
    EXPECT_EQ(vs.height, 240);
    // The rate is kept as a fraction, since 30000/1001 has no exact decimal or binary form. It
    // becomes a double only when the record is made.
    EXPECT_EQ(vs.frame_rate.num, 30000);
    EXPECT_EQ(vs.frame_rate.den, 1001);
    ASSERT_TRUE(vs.overlay);
    EXPECT_EQ(vs.overlay->image, dir_ / "b.png");
    // 0 means that no corner was given; the overlay is then placed by x, y, width and height.
    EXPECT_EQ(vs.overlay->corner, 0);
    EXPECT_EQ(vs.overlay->x, 8);
    EXPECT_EQ(vs.overlay->y, 10);
    EXPECT_EQ(vs.overlay->width, 32);
    EXPECT_EQ(vs.overlay->height, 16);
    EXPECT_EQ(vs.overlay->opacity, 60);
    const VideoClipEntry& v = vs.clips[0];
    EXPECT_EQ(v.times.start_s, 2.0);
    EXPECT_EQ(v.times.end_s, 0.0);  // not given: the library takes the length from the trims
    EXPECT_EQ(v.times.trim_from_s, 1.0);
    EXPECT_EQ(v.times.trim_to_s, 3.0);
    EXPECT_EQ(v.crop.left, 1);
    EXPECT_EQ(v.crop.top, 2);
    EXPECT_EQ(v.crop.right, 3);
    EXPECT_EQ(v.crop.bottom, 4);
    EXPECT_EQ(v.brightness, -10);
    EXPECT_EQ(v.contrast, 20);
    EXPECT_EQ(v.saturation, -100);
    // Words turn into the library's numbers: "sepia" is 2, "both" is 3 (after none, horizontal and
    // vertical), "fill" is 2 and "lanczos" is 3.
    EXPECT_EQ(v.filter, 2);
    EXPECT_EQ(v.flip, 3);
    EXPECT_EQ(v.fit, 2);
    EXPECT_EQ(v.quality, 3);
    EXPECT_TRUE(v.deinterlace);
    EXPECT_EQ(v.stream.program, 1);
    EXPECT_EQ(v.stream.track, 2);
    EXPECT_EQ(v.path, dir_ / "sub" / "c.mp4");
}

// The records the library gets are those the reader wrote before its clips
// held times and settings of their own: byte for byte, reserved bytes zero.
TEST_F(TimelineFileTest, RecordsComeOutAsTheLibraryTakesThem) {
    const TimelineFile t = Parse(R"({
      "audio": {"clips": [
        {"path": "a.wav", "start": 1.5, "end": 4, "trim_from": 0.25, "trim_to": 2.75, "volume": 40,
         "program": 3, "track": 1, "decoder_threads": 4},
        {"path": "a.wav"}]},
      "video": {"width": 320, "height": 240, "frame_rate": "30000/1001",
        "overlay": {"image": "b.png", "x": 8, "y": 10, "width": 32, "height": 16, "opacity": 60},
        "clips": [
          {"path": "sub/c.mp4", "start": 2, "trim_from": 1, "trim_to": 3,
           "crop": {"left": 1, "top": 2, "right": 3, "bottom": 4},
           "brightness": -10, "contrast": 20, "saturation": -100, "filter": "sepia", "flip": "both",
           "fit": "fill", "quality": "lanczos", "deinterlace": true, "program": 1, "track": 2,
           "decoder_threads": 3},
          {"path": "b.png", "end": 1, "fit": "fit", "deinterlace": false},
          {"path": "b.png", "end": 1}]}
    })");
    // Each expected record starts from {}, so every field not set below is zero. Comparing the
    // bytes as hex then also catches a field the reader fills in when the file did not ask for it.
    AudioSourceParams full{};
    full.dStart = 1.5;
    full.dEnd = 4;
    full.dTrimFrom = 0.25;
    full.dTrimTo = 2.75;
    full.Volum = 40;
    full.ProgramID = 3;
    full.Track = 1;
    full.DecMod = 4;
    AudioSourceParams plain{};
    // Volume is the one default here that is not zero: a clip with nothing but a path plays at 100
    // percent, and a zero would mean silence.
    plain.Volum = 100;
    EXPECT_EQ(Hex(t.audio->clips[0].ToSourceParams()), Hex(full));
    EXPECT_EQ(Hex(t.audio->clips[1].ToSourceParams()), Hex(plain));

    VideoSourceParams set{};
    set.dStart = 2;
    set.dTrimFrom = 1;
    set.dTrimTo = 3;
    set.CropRect = {1, 2, 3, 4};
    set.Brightness = -10;
    set.nContrast = 20;
    set.nSaturation = -100;
    set.uExFilterID = 2;
    set.FlipFlag = 3;
    // The two resize fields are easy to swap: B takes the fit mode ("fill", 2) and A the scaling
    // quality ("lanczos", 3).
    set.ResizeOptionB = 2;
    set.ResizeOptionA = 3;
    set.ExtraOption = kExtraBlendFields;
    set.ProgramID = 1;
    set.Track = 2;
    set.DecMod = 3;
    // An end alone cuts: the reader writes the trim end it implies.
    VideoSourceParams fitted{};
    fitted.dEnd = 1;
    fitted.dTrimTo = 1;
    fitted.ResizeOptionB = 1;
    fitted.ResizeOptionA = kQualityBicubic;  // a fit mode alone names the default scaling
    // Without a fit mode both resize fields stay 0. This clip differs from the one before it in
    // just that, because "deinterlace": false leaves ExtraOption at 0 exactly as leaving it out
    // does.
    VideoSourceParams still{};
    still.dEnd = 1;
    still.dTrimTo = 1;
    EXPECT_EQ(Hex(t.video->clips[0].ToSourceParams()), Hex(set));
    EXPECT_EQ(Hex(t.video->clips[1].ToSourceParams()), Hex(fitted));
    EXPECT_EQ(Hex(t.video->clips[2].ToSourceParams()), Hex(still));

    VideoOutputFormat format{};
    format.Width = 320;
    format.Height = 240;
    // Written as the same division the rate stands for, since the comparison is of bytes: a
    // rounded 29.97 would differ in the last bits.
    format.FrameRate = 30000.0 / 1001.0;
    format.OverlayA = kOverlayImageFile;
    const std::string image = (dir_ / "b.png").string();
    // The path is copied without a terminator; the zeros left by {} end it. std::copy checks no
    // bounds, so the scratch folder's path has to be shorter than the block.
    std::copy(image.begin(), image.end(), format.OverlayBlock);
    format.OverlayRect[0] = 8;
    format.OverlayRect[1] = 10;
    format.OverlayRect[2] = 32;
    format.OverlayRect[3] = 16;
    format.OverlayP = 60;
    EXPECT_EQ(Hex(t.video->Format()), Hex(format));

    // A corner places the image at its own size; no overlay leaves every word 0.
    const TimelineFile corner = Parse(R"({"video": {"width": 8, "height": 6,
        "overlay": {"image": "b.png", "corner": "bottom-right"}, "clips": [{"path": "b.png", "end": 1}]}})");
    VideoOutputFormat cornered{};
    cornered.Width = 8;
    cornered.Height = 6;
    cornered.OverlayA = kOverlayImageFile;
    std::copy(image.begin(), image.end(), cornered.OverlayBlock);
    // "bottom-right" is corner 4, and the rectangle stays all zero. The opacity is 100 because the
    // overlay gives none; like volume, its default is full and not zero.
    cornered.OverlayN = 4;
    cornered.OverlayP = 100;
    EXPECT_EQ(Hex(corner.video->Format()), Hex(cornered));
    const TimelineFile none = Parse(R"({"video": {"width": 8, "height": 6, "clips": [{"path": "b.png", "end": 1}]}})");
    VideoOutputFormat bare{};
    bare.Width = 8;
    bare.Height = 6;
    EXPECT_EQ(Hex(none.video->Format()), Hex(bare));
}

TEST_F(TimelineFileTest, DefaultsAreTheLibrarysNotGiven) {
    const TimelineFile t = Parse(R"({"audio": {"clips": [{"path": "a.wav"}]},
                                      "video": {"width": 2, "height": 2, "clips": [{"path": "b.png", "end": 1}]}})");
    const AudioClipEntry& a = t.audio->clips[0];
    // In times and formats 0 stands for "not given", so the library can tell a missing value and
    // choose its own. The document therefore must not fill in a guess here.
    EXPECT_EQ(t.audio->Format().SampleRate, 0);  // from the first source
    EXPECT_EQ(t.audio->Format().Channels, 0);
    EXPECT_EQ(a.times.start_s, 0.0);
    EXPECT_EQ(a.times.end_s, 0.0);
    // With neither an end nor a speed there is nothing to work a trim end out from, so it stays
    // open and the clip runs to the end of its source.
    EXPECT_EQ(a.times.trim_to_s, 0.0);
    EXPECT_EQ(a.volume_percent, 100);
    EXPECT_EQ(a.stream.decoder_threads, 0);
    EXPECT_TRUE(t.video->frame_rate.IsFromSource());
    EXPECT_EQ(t.video->Format().FrameRate, 0.0);
    EXPECT_FALSE(t.video->overlay);  // no overlay call
    EXPECT_EQ(t.video->clips[0].filter, 0);
}

// A clip plays at its source's pace unless it says otherwise: how the
// reader completes or keeps each way of giving times, the same for audio
// clips, video clips and still pictures (whose length the reader does not
// know either). A problem row names the field and a part of its message.
TEST_F(TimelineFileTest, SpeedChangesOnlyWhenAsked) {
    struct Row {
        const char* what;
        const char* fields;  // the clip's members besides its path
        ClipTimes want;      // start, end, trim_from, trim_to; 0: not given
        const char* problem_field = nullptr;
        const char* problem = nullptr;
        double pending_speed = 0;  // left for the plan to complete from the source's length
    };
    // The reader fills in the missing time from the others. An end alone cuts: 1 to 4 is 3 s, so
    // trim_to is 0.5 + 3 = 3.5. Speed 2 over 1 to 3 uses 2 * 2 = 4 s of source, so trim_to is 4.5.
    // Speed 0.5 over a 3 s trim lasts 3 / 0.5 = 6 s, so end is 7. When both spans are given they
    // stand as written, and a speed beside them must agree: 3 s in 2 s is 1.5. Speed 1000 over
    // 1000 s passes the limit of 360000 s.
    const Row rows[] = {
        {"end alone cuts the source at the same length", R"("start": 1, "end": 4, "trim_from": 0.5)", {1, 4, 0.5, 3.5}},
        {"speed 1 is the source's pace", R"("start": 1, "end": 4, "speed": 1)", {1, 4, 0, 3}},
        {"trim_to alone: the library takes the span's length",
         R"("start": 1, "trim_from": 0.5, "trim_to": 2)",
         {1, 0, 0.5, 2}},
        {"neither: the rest of the source", R"("start": 2, "trim_from": 1)", {2, 0, 1, 0}},
        {"both spans equal", R"("start": 1, "end": 3, "trim_from": 0.5, "trim_to": 2.5)", {1, 3, 0.5, 2.5}},
        {"both spans differ: as stated", R"("start": 1, "end": 3, "trim_from": 0, "trim_to": 5)", {1, 3, 0, 5}},
        {"speed with end sets the used span",
         R"("start": 1, "end": 3, "trim_from": 0.5, "speed": 2)",
         {1, 3, 0.5, 4.5}},
        {"speed with trims sets the end", R"("start": 1, "trim_from": 1, "trim_to": 4, "speed": 0.5)", {1, 7, 1, 4}},
        {"speed that agrees with both spans", R"("end": 2, "trim_from": 0, "trim_to": 3, "speed": 1.5)", {0, 2, 0, 3}},
        {"speed against both spans",
         R"("end": 2, "trim_to": 3, "speed": 2)",
         {},
         "speed",
         "is 2 but end - start is 2 s (end 2, start 0) and trim_to - trim_from is 3 s (trim_to 3, trim_from 0), a "
         "speed of 1.5; give speed or both spans, not both"},
        {"speed alone: the plan completes it", R"("start": 1, "speed": 2)", {1, 0, 0, 0}, nullptr, nullptr, 2},
        {"speed 0", R"("end": 1, "speed": 0)", {}, "speed", "must be a positive number"},
        {"negative speed", R"("end": 1, "speed": -2)", {}, "speed", "must be a positive number"},
        {"speed as text", R"("end": 1, "speed": "2x")", {}, "speed", "expected a number, got \"2x\""},
        {"speed that sets a time past the limit",
         R"("end": 1000, "speed": 1000)",
         {},
         "speed",
         "is 1000, which puts trim_to at 1000000 s, past the limit of 360000 s"},
    };
    struct Kind {
        const char* section;
        const char* path;
    };
    // A still picture goes through the video section like a film, and the reader treats it alike,
    // since it knows no source lengths at this stage.
    const Kind kinds[] = {{"audio", "a.wav"}, {"video", "sub/c.mp4"}, {"video", "b.png"}};
    for (const Row& row : rows) {
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(std::string(row.what) + ", " + kind.path);
            // Width and height are required in a video section and unknown in an audio one, so
            // they are added for video alone. Leaving them out would add problems of their own and
            // break the count of one.
            const std::string text = std::string(R"({")") + kind.section + R"(": {)" +
                                     (kind.section[0] == 'v' ? R"("width": 8, "height": 8, )" : "") +
                                     R"("clips": [{"path": ")" + kind.path + "\", " + row.fields + "}]}}";
            const std::string field = std::string(kind.section) + ".clips[0]";
            if (row.problem) {
                const std::vector<Problem> problems = ProblemsOf(text);
                // Exactly one: a bad speed must not also bring a second complaint about the times
                // it would have set.
                ASSERT_EQ(problems.size(), 1u);
                EXPECT_EQ(problems[0].field, field + "." + row.problem_field);
                EXPECT_NE(problems[0].message.find(row.problem), std::string::npos) << problems[0].message;
                continue;
            }
            const TimelineFile t = Parse(text);
            const ClipTimes got = kind.section[0] == 'a' ? t.audio->clips[0].times : t.video->clips[0].times;
            // A speed without end or trim_to cannot be turned into times before the source's
            // length is known, so it is carried along. In every other valid row it must be 0, or
            // the plan would apply the speed a second time.
            EXPECT_EQ(kind.section[0] == 'a' ? t.audio->clips[0].pending_speed : t.video->clips[0].pending_speed,
                      row.pending_speed);
            // The times are worked out by adding and multiplying, so a difference in the last bits
            // is allowed here.
            EXPECT_DOUBLE_EQ(got.start_s, row.want.start_s);
            EXPECT_DOUBLE_EQ(got.end_s, row.want.end_s);
            EXPECT_DOUBLE_EQ(got.trim_from_s, row.want.trim_from_s);
            EXPECT_DOUBLE_EQ(got.trim_to_s, row.want.trim_to_s);
        }
    }
}

TEST_F(TimelineFileTest, AFitModeAloneAsksForTheResizeRecord) {
    const TimelineFile t = Parse(R"({"video": {"width": 8, "height": 8, "clips": [
        {"path": "b.png", "end": 1, "fit": "fit"}, {"path": "b.png", "end": 1, "fit": "stretch"}]}})");
    EXPECT_EQ(t.video->clips[0].fit, 1);
    // The library gets fit and quality in one pair of fields, so a fit mode without a quality has
    // to name one. "stretch" needs no such help and leaves the quality at 0.
    EXPECT_EQ(t.video->clips[0].quality, kQualityBicubic);  // the default scaling, named
    EXPECT_EQ(t.video->clips[1].quality, 0);
}

TEST_F(TimelineFileTest, FrameRatesAsWritten) {
    struct Row {
        const char* json;
        // The usual decimal spellings stand for the exact broadcast rates: 29.97 becomes
        // 30000/1001 and 23.976 becomes 24000/1001. Other decimals are reduced as they are, 12.5
        // to 25/2. Zero is kept as 0/1, which means the first source's rate.
        int64_t num, den;
    } rows[] = {{"25", 25, 1},   {"29.97", 30000, 1001},          {"23.976", 24000, 1001},
                {"12.5", 25, 2}, {"\"60000/1001\"", 60000, 1001}, {"0", 0, 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.json);
        // The value is pasted in as raw JSON, so the row with its own quotes arrives as a string
        // and the others as numbers.
        const TimelineFile t = Parse(std::string(R"({"video": {"width": 2, "height": 2, "frame_rate": )") + r.json +
                                     R"(, "clips": [{"path": "b.png", "end": 1}]}})");
        EXPECT_EQ(t.video->frame_rate.num, r.num);
        EXPECT_EQ(t.video->frame_rate.den, r.den);
    }
}

// A rate measured from a source (a lane's, as the plan completed it) must
// reach the library unrounded: 2997/125 is not 24000/1001.
TEST(ExactFrameRateTest, ValueGivesTheRateBackToTheLastBit) {
    // 2997/125 is 23.976 exactly, while 24000/1001 is 23.97602..., so snapping to the broadcast
    // rate, as is done for a rate typed in the file, would change it. 0.001 is the smallest rate
    // here that still counts, and a negative one keeps its sign.
    for (double fps : {25.0, 30000.0 / 1001.0, 2997.0 / 125.0, 12.5, 199.99, 0.001, 1.0 / 3.0, -24.0}) {
        SCOPED_TRACE(fps);
        // Compared with EXPECT_EQ and not a tolerance: a rate that is off in the last bit would
        // already fail the purpose.
        EXPECT_EQ(ExactFrameRate(fps).Value(), fps);
    }
    EXPECT_EQ(ExactFrameRate(25).den, 1);
    // What the library counts as missing, and what is no rate, are "from the first source".
    for (double fps : {0.0, 0.0009, -0.0005, std::nan(""), HUGE_VAL}) {
        // The cut is on the size, not the sign: -0.0005 counts as missing although -24 above is
        // kept. NaN and infinity have no fraction at all.
        SCOPED_TRACE(fps);
        EXPECT_TRUE(ExactFrameRate(fps).IsFromSource());
    }
}

// Each invalid input: its message, the field it names and the line it points at.
struct BadInput {
    // Also becomes part of the test's name, so it must be unique in the table and made of letters
    // and digits only, as gtest requires.
    const char* name;
    const char* json;
    // Empty when the problem belongs to no single field, as with text that does not parse or a
    // timeline without clips.
    const char* field;
    int line;
    const char* message;
};

// gtest prints the row by its name in test listings.
void PrintTo(const BadInput& row, std::ostream* os) { *os << row.name; }

// Takes the fixture for its scratch files, since the rows name a.wav and b.png and a missing
// source would be a problem of its own.
class BadTimelineTest : public TimelineFileTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadTimelineTest, NamesTheFieldAndLine) {
    const BadInput& b = GetParam();
    const std::vector<Problem> problems = ProblemsOf(b.json);
    // Each row may be wrong in one way only; a second slip in its JSON fails here. The message
    // lists what was found, which shows the extra problem at once.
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
    // Reading goes on after a missing source, so one run lists them all. a.wav exists and adds
    // nothing; the folder "sub" exists too but is still refused, with a message of its own.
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

// A source that is not where the file says is looked for as the load's
// options say: found, it is read from there and told once in the notes;
// not found, the problem says whether relinking could help.
TEST_F(TimelineFileTest, MissingSourcesAreRelinkedByMapOrRoot) {
    // The file sits one level below the pool on purpose: a lookup that tries only the root itself
    // would not find it.
    std::filesystem::create_directories(dir_ / "pool" / "reel");
    WriteText(dir_ / "pool" / "reel" / "v.mp4", "x");
    const std::string pool = (dir_ / "pool").string();
    const std::string found = (dir_ / "pool" / "reel" / "v.mp4").string();
    struct Case {
        const char* name;
        const char* written;  // as the file names the clip's source, JSON-escaped
        // The first member lists media roots, the second the map from an old path prefix to a new
        // one.
        MediaRelink relink;
        std::string note;  // empty: not found
        ProblemHint hint;  // of the problem when not found
    };
    // The map swaps a prefix, so /Volumes/Show/reel/v.mp4 becomes reel/v.mp4 in the pool. A root
    // is matched by the tail of the path: D:/Show is dropped and reel/v.mp4 is found.
    // "elsewhere/v.mp4" has no such tail in the pool, so the file name alone decides, and the note
    // says so. The hint is set only when no relinking was given, as advice to try it; with a root
    // already in use it would be of no help.
    const Case cases[] = {
        {"map",
         "/Volumes/Show/reel/v.mp4",
         {{}, {{"/Volumes/Show", pool}}},
         "media relinked: /Volumes/Show/reel/v.mp4 is read from " + found + " (media map /Volumes/Show=" + pool + ")",
         ProblemHint::kNone},
        {"root, Windows path",
         R"(D:\\Show\\reel\\v.mp4)",
         {{dir_ / "pool"}, {}},
         "media relinked: D:/Show/reel/v.mp4 is read from " + found + " (media root " + pool + ")",
         ProblemHint::kNone},
        {"root, by name",
         "elsewhere/v.mp4",
         {{dir_ / "pool"}, {}},
         "media relinked: elsewhere/v.mp4 is read from " + found + " (media root " + pool + ", by name)",
         ProblemHint::kNone},
        {"not found by the root", "gone.mp4", {{dir_ / "pool"}, {}}, "", ProblemHint::kNone},
        {"no relinking given", "gone.mp4", {}, "", ProblemHint::kRelink},
        {"Windows path, no relinking", R"(D:\\Show\\gone.mp4)", {}, "", ProblemHint::kRelinkWindowsPath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two clips of one source: looked up and told once.
        WriteText(dir_ / "t.json", std::string(R"({"video": {"width": 8, "height": 8, "clips": [)") + "{\"path\": \"" +
                                       c.written + "\"},\n{\"path\": \"" + c.written + "\", \"start\": 1}]}}");
        LoadOptions options;
        options.relink = c.relink;
        if (!c.note.empty()) {
            const Loaded l = LoadDocument(dir_ / "t.json", options);
            ASSERT_EQ(l.document.video->clips.size(), 2u);
            for (const VideoClipEntry& e : l.document.video->clips) {
                EXPECT_EQ(e.path, found);
                // The text form of the path changes with the path, so later output names the file
                // that is really read.
                EXPECT_EQ(e.path_text, found);
            }
            // The second clip gets the new path as well but adds no second note.
            ASSERT_EQ(l.notes.size(), 1u);
            EXPECT_EQ(l.notes[0].message, c.note);
            EXPECT_EQ(l.notes[0].field, "video.clips[0].path");
            EXPECT_EQ(l.notes[0].line, 1);
            continue;
        }
        try {
            LoadDocument(dir_ / "t.json", options);
            ADD_FAILURE() << "accepted";
        } catch (const InvalidTimeline& e) {
            // Unlike notes, problems are not merged: each clip that names the missing source gets
            // its own, so that every field to correct is listed.
            ASSERT_EQ(e.Problems().size(), 2u);
            EXPECT_EQ(e.Problems()[0].field, "video.clips[0].path");
            EXPECT_NE(e.Problems()[0].message.find("no such file: "), std::string::npos) << e.Problems()[0].message;
            EXPECT_EQ(e.Problems()[0].hint, c.hint);
        }
    }
}

TEST_F(TimelineFileTest, DescribeGivesFileLineFieldMessage) {
    try {
        // The text is passed in directly, so my/t.json need not exist; only its folder is used, to
        // resolve a.wav. The advice after the semicolon is added by Describe from the problem's
        // hint and is not part of the message.
        ParseTimeline("{\"audio\": {\"clips\": [\n{\"path\": \"a.wav\", \"volume\": true}]}}", "my/t.json");
        FAIL();
    } catch (const InvalidTimeline& e) {
        // a.wav does not exist relative to my/, so two problems, in file order.
        EXPECT_EQ(e.Describe(),
                  "my/t.json:2: audio.clips[0].path: no such file: my/a.wav; a media root or a media map can find it "
                  "elsewhere\n"
                  "my/t.json:2: audio.clips[0].volume: expected an integer, got true\n");
    }
}

TEST_F(TimelineFileTest, FarTooDeepNestingIsRefusedNotACrash) {
    // 200,000 levels once overflowed the stack of the line finder.
    const std::string deep = "{\"audio\":\n" + std::string(200000, '[') + std::string(200000, ']') + "}";
    const std::vector<Problem> problems = ProblemsOf(deep);
    // An array is also the wrong type for "audio", but the depth check stops the reading before
    // fields are looked at, so just the one problem comes back.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].line, 2);
    EXPECT_EQ(problems[0].message, "nested deeper than 512 levels");
}

TEST_F(TimelineFileTest, UnreadableTimelineFile) {
    try {
        LoadDocument(dir_ / "none.json");
        FAIL();
    } catch (const InvalidTimeline& e) {
        // A problem with neither line nor field is described as file and message only, without an
        // empty ":0:" in between.
        EXPECT_EQ(e.Describe(), (dir_ / "none.json").string() + ": cannot open the timeline file: no such file\n");
    }
}

// Each is refused at once with its real reason: none is read, waited on or
// taken for bad JSON.
TEST_F(TimelineFileTest, ATimelineThatIsNotARegularFileIsRefusedWithItsReason) {
    namespace fs = std::filesystem;
    // Opening a FIFO for reading waits until somebody writes to it, and nobody does here. A loader
    // that opened it before looking at its type would hang the test and not fail it.
    ASSERT_EQ(::mkfifo((dir_ / "fifo.json").c_str(), 0644), 0);
    // The same check has to cover the other timeline format, which is chosen by the extension.
    ASSERT_EQ(::mkfifo((dir_ / "fifo.otio").c_str(), 0644), 0);
    // The links point at each other, and a link may be made before its target exists. The targets
    // are relative to the folder that holds the links.
    fs::create_symlink("loop2.json", dir_ / "loop1.json");
    fs::create_symlink("loop1.json", dir_ / "loop2.json");
    fs::create_directories(dir_ / "folder.json");
    WriteText(dir_ / "huge.json", "");
    // One byte over the limit of 256 * 1048576 = 268435456 bytes, so a limit that is off by one
    // shows up. The message rounds to whole megabytes, which is why it gives 256 MB twice.
    fs::resize_file(dir_ / "huge.json", (uint64_t{256} << 20) + 1);  // sparse: nothing is written
    // Between them the rows cover a wrong file type, paths the system cannot resolve and a file
    // that is too large. /dev/zero would be read without end, and a.wav/t.json treats a plain file
    // as a folder.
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
    // The shortest loop there is: a link that names itself.
    fs::create_symlink("loop.png", dir_ / "loop.png");
    const std::vector<Problem> problems =
        ProblemsOf(R"({"audio": {"clips": [{"path": "fifo.wav"}, {"path": "/dev/zero"}]},
        "video": {"width": 8, "height": 8, "overlay": {"image": "loop.png"}, "clips": [{"path": "sub"}]}})");
    std::vector<std::string> got;
    // Field and message are joined so that one comparison covers the texts, their number and their
    // order. The order is that of the file, so the overlay comes before the clips here.
    for (const Problem& p : problems) got.push_back(p.field + ": " + p.message);
    EXPECT_EQ(got, (std::vector<std::string>{
                       "audio.clips[0].path: is a FIFO, not a regular file: " + (dir_ / "fifo.wav").string(),
                       "audio.clips[1].path: is a character device, not a regular file: /dev/zero",
                       "video.overlay.image: too many levels of symbolic links (a link loop?): " +
                           (dir_ / "loop.png").string(),
                       "video.clips[0].path: is a folder, not a media file: " + (dir_ / "sub").string()}));
}

TEST(JsonLinesTest, LinesOfNestedValues) {
    // The string under "b" holds an escaped quote and a closing brace. A scan that took either at
    // face value would end the string or the object too soon and get the later lines wrong.
    const JsonLines lines("{\n \"a\": [1,\n 2, {\"b\":\n \"x\\\"}\"}],\n \"c\": {}\n}");
    EXPECT_EQ(lines.LineOf(""), 1);
    EXPECT_EQ(lines.LineOf("a"), 2);
    EXPECT_EQ(lines.LineOf("a[0]"), 2);
    EXPECT_EQ(lines.LineOf("a[1]"), 3);
    EXPECT_EQ(lines.LineOf("a[2].b"), 4);
    EXPECT_EQ(lines.LineOf("c"), 5);
    // 0 means that the text has no such field; real lines start at 1.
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
    // Empty text does not even have a root value, so there is no line to fall back on.
    EXPECT_EQ(JsonLines("").LineOfNearest("a.b"), 0);
}

// Text that is not JSON ends the scan early; once, `[}` made it count array
// members forever.
TEST(JsonLinesTest, StopsOnTextThatIsNotJson) {
    for (const char* text : {"[}", "[1, }", "{\"a\": [:]}", "[\"\\ude0[1]"}) {
        const JsonLines lines(text);
        // The root value is noted as soon as it opens, so it keeps its line even when the scan
        // stops right after. None of the texts gets as far as a third member, so [2] must be
        // unknown.
        EXPECT_EQ(lines.LineOf(""), 1) << text;
        EXPECT_EQ(lines.LineOf("[2]"), 0) << text;
    }
}

}  // namespace
}  // namespace tavlo::cli
