// What render --slurm refuses before it submits anything, and the cut and
// names of its pieces (compose/piece_plan.h). The renders on a cluster
// themselves are tests/integration/slurm/.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "compose/piece_plan.h"
#include "files/media.h"

namespace tavlo::cli {
namespace {

namespace fs = std::filesystem;
using namespace tavlo::compose;
using test::RunTavlo;
using test::TempDir;
using test::WriteText;

// Pieces are half-open frame ranges: each one's to is the next one's from, so none is lost or
// rendered twice. With first 10 and count 100, three pieces run 10-43, 43-76 and 76-110, the cuts
// being 10 + 100 * i / 3 rounded down.
TEST(PiecePlan, CutsOnWholeUnitsAndKeepsTheAskedEndsOfEncodedPieces) {
    PieceLayout layout;
    layout.by_frames = true;
    layout.first = 10;
    layout.count = 100;
    layout.rate = 25;
    // Both asked ends lie off the grid on purpose: at 25 frames/s, frame 10 is at 0.40 s and frame
    // 110 at 4.40 s, so snapped times can be told from the asked ones.
    layout.from_s = 0.43;
    layout.to_s = 4.41;
    const std::vector<PlannedPiece> plain = PlanPieces(layout, 3);
    // An assertion that stops the test, since the lines below index the pieces.
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_EQ(plain[0].from, 10);
    EXPECT_EQ(plain[2].to, 110);
    EXPECT_EQ(plain[1].from, plain[0].to);
    // A piece that isn't encoded takes its times from its frames: 0.40 s here, not the 0.43 s
    // asked for.
    EXPECT_DOUBLE_EQ(*plain[0].from_s, 10 / 25.0);
    EXPECT_DOUBLE_EQ(*plain[2].to_s, 110 / 25.0);
    layout.encoded = true;
    const std::vector<PlannedPiece> encoded = PlanPieces(layout, 3);
    // The sound starts and ends where the whole was asked to, off the frame grid.
    EXPECT_DOUBLE_EQ(*encoded[0].from_s, 0.43);
    EXPECT_DOUBLE_EQ(*encoded[2].to_s, 4.41);
    // Inner cuts stay on the grid even when encoded (frame 43 is 1.72 s), so that neighbouring
    // pieces meet at a frame boundary.
    EXPECT_DOUBLE_EQ(*encoded[1].from_s, static_cast<double>(encoded[1].from) / 25);
    EXPECT_EQ(PlanPieces(layout, 500).size(), 100u);  // no piece without a frame
    // The name holds the piece's frame range, padded to six digits, and then the content key, so
    // pieces of different content don't share a name.
    EXPECT_EQ(PieceFileName(layout, encoded[1], "0123456789abcdef"), "piece-000043-000076-0123456789abcdef.mov");

    // At 25 frames/s, 60 s is 1500 frames: 3000 frames make 2 pieces, and one frame more makes a
    // third. 0.01 s is less than a frame and would ask for thousands, so the limit of 40 holds.
    // 0.5 s is 12.5 frames, and cutting that down to 12 would give 3 pieces for 25 frames instead
    // of 2.
    const struct {
        int64_t count;
        double seconds;
        int32_t pieces;
    } counts[] = {{3000, 60, 2}, {3001, 60, 3}, {3000, 1000, 1}, {3000, 0.01, 40}, {25, 0.5, 2}};
    layout.first = 0;
    for (const auto& c : counts) {
        layout.count = c.count;
        EXPECT_EQ(PieceCountFor(layout, c.seconds, 40), c.pieces) << c.count << " frames by " << c.seconds << " s";
    }
}

TEST(PiecePlan, TheContentKeyFollowsTheTimelineItsMediaAndTheSettings) {
    TempDir dir;
    WriteText(dir / "t.json", "{\"video\": {}}");
    WriteText(dir / "a.wav", "sound");
    const std::vector<NamedInput> inputs{{dir / "t.json", "the timeline file"}, {dir / "a.wav", "audio.clips[0]"}};
    const std::vector<std::string> settings{"--format", "y4m"};
    // The reference key. The checks below change one input at a time and expect another key, while
    // the same call repeated must give the same one.
    const std::string key = RenderContentKey(dir / "t.json", inputs, settings);
    EXPECT_EQ(key.size(), 16u);
    EXPECT_EQ(RenderContentKey(dir / "t.json", inputs, settings), key);
    EXPECT_NE(RenderContentKey(dir / "t.json", inputs, {"--format", "y4m", "--size", "64x48"}), key);
    // A list of settings never reads as another cut differently.
    EXPECT_NE(RenderContentKey(dir / "t.json", inputs, {"--formaty4m"}), key);

    // A medium touched (same bytes, another modification time).
    const timespec times[2] = {{0, UTIME_OMIT}, {1234567, 0}};
    // UTIME_OMIT leaves the access time alone; only the modification time moves, to a fixed moment
    // far from that of the file just written.
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "a.wav").c_str(), times, 0), 0);
    const std::string touched = RenderContentKey(dir / "t.json", inputs, settings);
    EXPECT_NE(touched, key);
    // The timeline edited: its own bytes, whatever its time stamp.
    WriteText(dir / "t.json", "{\"video\": {} }");
    const timespec same[2] = {{0, UTIME_OMIT}, {1234567, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "t.json").c_str(), same, 0), 0);
    const std::string edited = RenderContentKey(dir / "t.json", inputs, settings);
    // Compared with touched, not key, because the medium keeps its new time stamp from the step
    // before.
    EXPECT_NE(edited, touched);
}

TEST(RenderSlurm, RefusesWhatItCannotSubmitBeforeSubmitting) {
    TempDir dir;
    test::WriteWav(dir / "tone.wav", 48000, 1, 48000, [](int64_t i, int) { return static_cast<int16_t>(i % 100); });
    WriteText(dir / "t.json", R"({"audio": {"rate": 48000, "channels": 1, "clips": [{"path": "tone.wav"}]}})");
    WriteText(dir / "bad.json", R"({"audio": {"rate": 48000, "channels": 1, "clips": [{"path": "gone.wav"}]}})");
    test::WriteY4m(dir / "grey.y4m", 64, 48, 25, 10, test::FlatPicture([](int) { return uint8_t{128}; }));
    WriteText(dir / "v.json", R"({"video": {"width": 64, "height": 48, "frame_rate": 25, "clips": [{"path": "grey.y4m"}]}})");
    const std::vector<std::string> slurm{"render", "t.json", "-o", "out.wav", "--slurm"};
    // Appends options to a copy of the valid command line, so each case built with it differs from
    // a good one only in what it adds.
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> a = slurm;
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"render", "t.json", "-o", "-", "--slurm"}, "not to standard output"},
        {with({"--jobs", "4"}), "--slurm and --jobs"},
        {with({"--sbatch=--array=0-3"}), "render --slurm sets --array itself"},
        {with({"--sbatch=-o/tmp/x"}), "render --slurm sets -o itself"},
        {with({"--sbatch=--chdir=/"}), "render --slurm sets --chdir itself"},
        {with({"--sbatch=other.sh"}), "--sbatch takes one option of sbatch"},
        {with({"--pieces", "3", "--piece-seconds", "5"}), "excludes"},
        {with({"--pieces", "0"}), "--pieces"},
        {{"render", "bad.json", "-o", "out.wav", "--slurm"}, "no such file"},
        // The tasks render QuickTime pieces, as --jobs does.
        {{"render", "v.json", "-o", "out.wav", "--format", "mkv", "--slurm", "--video-codec", "vp9"},
         "cannot be rendered in pieces"},
        {{"slurm-wait", "."}, "holds no render on a cluster"},
    };
    for (const auto& c : cases) {
        const test::RunResult r = RunTavlo(c.args, dir.path());
        // Status 2 marks a request refused up front; the missing sbatch further down gives 1.
        EXPECT_EQ(r.status, 2) << c.says << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "out.wav"));
        // Checked after every case, so one that leaves something behind is caught at its own row.
        EXPECT_FALSE(fs::exists(dir / "out.wav.slurm"));
    }
    // Without Slurm's commands: a clear word, nothing made.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir / "no-slurm-here").c_str(), 1);
    // The command line here is a valid one, so the run gets past the refusals above and fails only
    // for want of sbatch.
    const test::RunResult r = RunTavlo(slurm, dir.path());
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("sbatch is not on PATH"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.wav.slurm"));
}

}  // namespace
}  // namespace tavlo::cli
