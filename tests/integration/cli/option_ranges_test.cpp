// Numbers from the command line and the timeline file are checked as the
// numbers they are before anything converts them: a value far out of range
// (1e20, 1e300, infinities, NaN) gets the same refusal as one just past it.
#include <gtest/gtest.h>

#include "cli/cli.h"
#include "files/media.h"

namespace tavlo::cli {
namespace {

using test::RunTavlo;
using test::TempDir;
using test::WriteText;

TEST(OptionRangesTest, AFrameRateIsCheckedBeforeItBecomesAFraction) {
    TempDir dir;
    test::WriteY4m(dir / "grey.y4m", 32, 24, 25, 5, test::FlatPicture([](int) { return uint8_t{120}; }));
    WriteText(dir / "t.json", R"({"video": {"width": 32, "height": 24, "clips": [{"path": "grey.y4m"}]}})");
    const struct {
        const char* value;
        bool accepted;
    } options[] = {{"1e20", false}, {"1e300", false}, {"9.3e18", false},   {"nan", false}, {"inf", false},
                   {"-inf", false}, {"200.5", false}, {"0", false},        {"-25", false}, {"1e-300", false},
                   {"200", true},   {"29.97", true},  {"30000/1001", true}};
    for (const auto& o : options) {
        SCOPED_TRACE(o.value);
        const test::RunResult r =
            RunTavlo({"render", "t.json", "-o", "out.y4m", "-q", "--frame-rate", o.value}, dir.path());
        if (o.accepted) {
            EXPECT_EQ(r.status, 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("--frame-rate takes frames per second above 0 and at most 200"), std::string::npos)
            << r.err;
    }
    // The file's field, written as the JSON number it is.
    for (const char* value : {"1e20", "1e300", "-1e300", "200.000001"}) {
        SCOPED_TRACE(value);
        WriteText(dir / "f.json", std::string(R"({"video": {"width": 32, "height": 24, "frame_rate": )") + value +
                                      R"(, "clips": [{"path": "grey.y4m"}]}})");
        const test::RunResult r = RunTavlo({"render", "f.json", "-o", "out.y4m", "-q"}, dir.path());
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("video.frame_rate: must be between 0 (from the first source) and 200"), std::string::npos)
            << r.err;
    }
}

// A speed alone stretches the whole source: one slow enough to put the end
// past the hundred-hour limit is refused as given times past it are.
TEST(OptionRangesTest, ASpeedThatPutsTheEndPastTheLimitIsRefused) {
    TempDir dir;
    test::WriteY4m(dir / "grey.y4m", 32, 24, 25, 5, test::FlatPicture([](int) { return uint8_t{120}; }));
    test::WriteWav(dir / "a.wav", 8000, 1, 800, [](int64_t, int) { return int16_t{0}; });
    for (const char* section : {"video", "audio"}) {
        for (const char* speed : {"1e-300", "1e-7"}) {
            SCOPED_TRACE(std::string(section) + " " + speed);
            const std::string clip = std::string(section) == "video" ? "grey.y4m" : "a.wav";
            const std::string size = std::string(section) == "video" ? R"("width": 32, "height": 24, )" : "";
            WriteText(dir / "t.json", "{\"" + std::string(section) + "\": {" + size + R"("clips": [{"path": ")" + clip +
                                          R"(", "speed": )" + speed + "}]}}");
            for (const char* command : {"plan", "render"}) {
                std::vector<std::string> args{command, "t.json"};
                if (std::string(command) == "render")
                    args.insert(args.end(), {"-o", "out." + clip.substr(clip.size() - 3)});
                const test::RunResult r = RunTavlo(args, dir.path());
                EXPECT_EQ(r.status, 2) << r.err;
                EXPECT_NE(r.err.find(std::string(section) + ".clips[0].speed: is "), std::string::npos) << r.err;
                EXPECT_NE(r.err.find("past the limit of 360000 s"), std::string::npos) << r.err;
            }
        }
    }
}

}  // namespace
}  // namespace tavlo::cli
