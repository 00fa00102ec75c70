// Pictures the render reads beside the library's timelines (the watermark,
// the transparency of composited stills): one that cannot be read stops
// the render before anything is written, naming the file and why, instead
// of the output silently going without it.
#include <gtest/gtest.h>

#include "cli/cli.h"
#include "files/encode.h"
#include "files/media.h"

namespace tavlo::cli {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::RunTavlo;
using test::TempDir;
using test::WriteText;

// A picture with half its pixels transparent and noise that keeps it from compressing to nothing.
bool WriteTranslucentPng(const fs::path& file, int w, int h) {
    return test::EncodeImage(file.string(), "png", w, h, [](int x, int y, uint8_t p[4]) {
        p[0] = static_cast<uint8_t>(x * 7 + y * 13);
        p[1] = static_cast<uint8_t>(x * y);
        p[2] = 90;
        p[3] = x % 2 ? 255 : 60;
    });
}

void Truncate(const fs::path& from, const fs::path& to, size_t drop) {
    const std::string bytes = ReadFile(from);
    WriteText(to, bytes.substr(0, bytes.size() - drop));
}

class UnreadablePicturesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::WriteY4m(dir_ / "grey.y4m", 64, 48, 25, 25, test::FlatPicture([](int) { return uint8_t{120}; }));
        ASSERT_TRUE(WriteTranslucentPng(dir_ / "logo.png", 32, 16));
        Truncate(dir_ / "logo.png", dir_ / "cut.png", ReadFile(dir_ / "logo.png").size() / 2);
        // Only the end mark is cut: the probe finds the picture, its decoder does not.
        Truncate(dir_ / "logo.png", dir_ / "no-end.png", 5);
        WriteText(dir_ / "text.png", "not a picture\n");
        ASSERT_TRUE(WriteTranslucentPng(dir_ / "wide.png", 4100, 2));
        // Past the watermark limit in both sides: refused before it is decoded.
        ASSERT_TRUE(test::EncodeImage((dir_ / "huge.png").string(), "png", 4608, 4608,
                                      [](int, int, uint8_t p[4]) { p[0] = p[1] = p[2] = p[3] = 200; }));
    }
    TempDir dir_;
};

TEST_F(UnreadablePicturesTest, AWatermarkThatCannotBeReadStopsTheRender) {
    const struct {
        const char* image;
        int status;
        const char* message;  // after "t.json:1: video.overlay.image: "
    } cases[] = {
        {"logo.png", 0, ""},
        {"cut.png", 2, "cut.png: its picture does not decode"},
        {"no-end.png", 2, "no-end.png: its picture does not decode"},
        {"text.png", 2, "text.png: "},
        {"wide.png", 2, "wide.png: its picture is 4100x2; it may be at most 4096x4096"},
        {"huge.png", 2, "huge.png: its picture is larger than 4096x4096, the most it may be"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        WriteText(dir_ / "t.json", std::string(R"({"video": {"width": 64, "height": 48, "overlay": {"image": ")") +
                                       c.image + R"("}, "clips": [{"path": "grey.y4m"}]}})");
        fs::remove(dir_ / "out.y4m");
        for (const char* command : {"render", "plan"}) {
            SCOPED_TRACE(command);
            std::vector<std::string> args{command, "t.json"};
            if (std::string(command) == "render") args.insert(args.end(), {"-o", "out.y4m", "-q"});
            const test::RunResult r = RunTavlo(args, dir_.path());
            if (c.status == 0) {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.err.find("overlay"), std::string::npos) << r.err;
                if (std::string(command) == "render") {
                    // The watermark is in the picture, at the top left only.
                    const test::Y4m out = test::ParseY4m(ReadFile(dir_ / "out.y4m"));
                    ASSERT_FALSE(out.frames.empty());
                    EXPECT_NE(static_cast<uint8_t>(out.frames[0][64 * 2 + 1]), 120);
                    EXPECT_EQ(static_cast<uint8_t>(out.frames[0][64 * 40 + 60]), 120);
                }
                continue;
            }
            EXPECT_NE(r.err.find(std::string("t.json:1: video.overlay.image: ") + c.message), std::string::npos)
                << r.err;
            if (std::string(command) == "render") {
                EXPECT_EQ(r.status, 2) << r.err;
                EXPECT_FALSE(fs::exists(dir_ / "out.y4m"));
            }
        }
    }
}

TEST_F(UnreadablePicturesTest, ACompositedStillWhoseTransparencyCannotBeReadStopsTheRender) {
    for (const char* still : {"logo.png", "no-end.png"}) {
        SCOPED_TRACE(still);
        WriteText(dir_ / "t.json", std::string(R"({"video": {"width": 64, "height": 48, "tracks": [
            {"clips": [{"path": "grey.y4m"}]}, {"clips": [{"path": ")") +
                                       still + R"(", "end": 1}]}]}})");
        const test::RunResult r = RunTavlo({"render", "t.json", "-o", "still.y4m", "-q"}, dir_.path());
        if (std::string(still) == "logo.png") {
            EXPECT_EQ(r.status, 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("video.tracks[1].clips[0].path: no-end.png: its picture does not decode"),
                  std::string::npos)
            << r.err;
    }
}

}  // namespace
}  // namespace tavlo::cli
