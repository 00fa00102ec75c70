// Two compositions open at once in one process, each with a clip that
// fails to open when it plays: each handle is told its own failure only,
// although the platform has one log for the whole process.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "files/media.h"
#include "qorv_tavlo_compose.hpp"

namespace tavlo {
namespace {

namespace fs = std::filesystem;

// A folder with a timeline of two pictures, first.y4m for 3 s, then
// second.y4m, and the same two sounds; the same names in every folder.
struct Edit {
    test::TempDir dir;
    Edit() {
        for (const char* name : {"first", "second"}) {
            test::WriteY4m(dir / (std::string(name) + ".y4m"), 32, 16, 25, 100,
                           test::FlatPicture([](int) { return 100; }));
            test::WriteWav(dir / (std::string(name) + ".wav"), 8000, 1, 32000, [](int64_t, int) { return 1000; });
        }
        test::WriteText(dir / "edit.json", R"({
          "video": {"width": 32, "height": 16, "frame_rate": 25, "clips": [
            {"path": "first.y4m", "start": 0, "end": 3}, {"path": "second.y4m", "start": 3, "end": 4}]},
          "audio": {"rate": 8000, "channels": 1, "clips": [
            {"path": "first.wav", "start": 0, "end": 3}, {"path": "second.wav", "start": 3, "end": 4}]}})");
    }
    // Junk where a media file was: it was probed when opened, and cannot be opened to play.
    void Spoil(const std::string& name) { test::WriteText(dir / name, std::string(4096, '\x5a')); }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
};

bool Mentions(const std::vector<std::string>& texts, const std::string& what) {
    for (const std::string& t : texts) {
        if (t.find(what) != std::string::npos) return true;
    }
    return false;
}

TEST(ClipFailures, EachCompositionIsToldItsOwn) {
    Edit a, b;
    Composition ca(a.Path("edit.json"));
    Composition cb(b.Path("edit.json"));
    a.Spoil("second.y4m");
    b.Spoil("second.wav");

    // Play each past its spoiled clip: a's picture, b's sound.
    std::vector<uint8_t> picture;
    while (ca.NextPicture(picture, PixelFormat::kYuv420p)) {
    }
    const std::vector<int16_t> samples = cb.Samples(2.5, 4);
    EXPECT_EQ(samples.size(), 12000u);

    const std::vector<std::string> fa = ca.ClipFailures(), fb = cb.ClipFailures();
    ASSERT_EQ(fa.size(), 1u) << ::testing::PrintToString(fa);
    ASSERT_EQ(fb.size(), 1u) << ::testing::PrintToString(fb);
    EXPECT_NE(fa[0].find("video.clips[1] (" + a.Path("second.y4m") + ") could not be opened"), std::string::npos)
        << fa[0];
    EXPECT_NE(fb[0].find("audio.clips[1] (" + b.Path("second.wav") + ") could not be opened"), std::string::npos)
        << fb[0];
    EXPECT_FALSE(Mentions(fa, b.dir.path().string()));
    EXPECT_FALSE(Mentions(fb, a.dir.path().string()));
    // The sound played on without its clip: silence where it would be.
    EXPECT_EQ(samples[0], 1000);
    EXPECT_EQ(samples.back(), 0);

    // A render opens the document afresh: the spoiled file is a problem of
    // the document then, with its record, and the failures stay as they were.
    try {
        cb.Render(b.Path("out.wav"));
        FAIL() << "a render read a spoiled file";
    } catch (const Error& e) {
        EXPECT_EQ(e.Status(), TAVLO_ERROR_INVALID_TIMELINE) << e.what();
        ASSERT_EQ(e.Problems().size(), 1u) << e.what();
        EXPECT_EQ(e.Problems()[0].field, "audio.clips[1].path");
    }
    EXPECT_EQ(cb.ClipFailures(), fb);
    EXPECT_EQ(ca.ClipFailures(), fa);
}

}  // namespace
}  // namespace tavlo
