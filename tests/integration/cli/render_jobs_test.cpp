// A render split into pieces: `render --jobs`, `render --segment` and
// `join` give the bytes of the render in one process (WAV, Y4M), or its
// pictures, times and samples (encoded output).
#include <algorithm>
#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "cli/decoded_file.h"
#include "commands/example_media.h"
#include "files/media.h"
#include "render/render_jobs.h"

namespace tavlo::cli {
namespace {

namespace fs = std::filesystem;
using test::Decode;
using test::Decoded;
using test::ExpectJoinedLikeSingle;
using test::ReadFile;
using test::RunTavlo;
using test::TempDir;
using test::WriteText;

// Gives a frame a luma that tells its number, in steps of 4 from 16 (frame 0) to 212 (frame 49).
// Frame 50 is 16 again, so a source stays unambiguous up to 50 different pictures.
uint8_t CountLuma(int f) { return static_cast<uint8_t>(16 + 4 * (f % 50)); }

// SetUp writes the sources and three timelines anew for each test. The tests then run the command
// line in that folder and compare the files it leaves in out/.
class RenderJobsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Two seconds of stereo. The right channel is -x - 1 for a left sample x, which never
        // equals x and fits 16 bits for any x that does, so swapped or merged channels change the
        // bytes.
        test::WriteWav(dir_ / "ramp.wav", 48000, 2, 96000, [](int64_t i, int c) {
            return static_cast<int16_t>(c ? -test::BoundedRamp(i) - 1 : test::BoundedRamp(i));
        });
        // A mono sawtooth from 0 to 9900 that repeats every 100 samples. Its 44.1 kHz rate makes
        // the 48 kHz timeline resample it.
        test::WriteWav(dir_ / "tone44.wav", 44100, 1, 88200,
                       [](int64_t i, int) { return static_cast<int16_t>((i % 100) * 100); });
        test::WriteY4m(dir_ / "count.y4m", 64, 48, 25, 50, test::FlatPicture(CountLuma));
        // Two frames in a row share a luma, so the 90 frames use the values of 0 to 44 and do not
        // wrap.
        test::WriteY4m(dir_ / "count30.y4m", 64, 48, 30, 90, test::FlatPicture([](int f) { return CountLuma(f / 2); }));
        WritePng(dir_ / "still.png", RgbImage{16, 16, 3, std::vector<uint8_t>(16 * 16 * 3, 200)});
        // Outputs get a folder of their own, which the tests list afterwards to look for
        // leftovers.
        fs::create_directories(dir_ / "out");
        // Cuts, gaps, an overlap, a still, a 30 frames/s clip at 25, and audio
        // resampled from 44.1 kHz mono and sped up.
        WriteText(dir_ / "t.json", R"({
          "audio": {"rate": 48000, "channels": 2, "clips": [
            {"path": "ramp.wav", "trim_from": 0.5, "trim_to": 1.5},
            {"path": "tone44.wav", "start": 1.2, "end": 2.0, "trim_to": 1.0},
            {"path": "ramp.wav", "start": 2.5, "trim_to": 0.7}]},
          "video": {"width": 64, "height": 48, "frame_rate": 25, "clips": [
            {"path": "count.y4m", "start": 0.3, "end": 1.1, "trim_from": 0.2, "trim_to": 1.0},
            {"path": "count30.y4m", "start": 1.1, "end": 1.9, "trim_from": 0.5, "trim_to": 2.1},
            {"path": "count.y4m", "start": 1.5, "end": 1.7, "trim_to": 0.1},
            {"path": "still.png", "start": 2.3, "end": 2.6},
            {"path": "count.y4m", "start": 2.4, "end": 3.4, "trim_from": 1.2, "trim_to": 1.7}]}})");
        // Both, the audio without conversion.
        WriteText(dir_ / "e.json", R"({
          "audio": {"rate": 48000, "channels": 2, "edge_ramp_ms": 0, "clips": [
            {"path": "ramp.wav", "trim_from": 0.5, "trim_to": 1.5}, {"path": "ramp.wav", "start": 1.5, "trim_to": 1.4}]},
          "video": {"width": 64, "height": 48, "frame_rate": 25, "clips": [
            {"path": "count.y4m", "start": 0.3, "trim_to": 1.0}, {"path": "count.y4m", "start": 1.3, "trim_from": 0.4}]}})");
        // Audio only without conversion: pieces of it abut sample for sample.
        WriteText(dir_ / "a.json", R"({"audio": {"rate": 48000, "channels": 2, "edge_ramp_ms": 0, "clips": [
            {"path": "ramp.wav", "trim_from": 0.5, "trim_to": 1.5},
            {"path": "ramp.wav", "start": 1.5, "trim_to": 0.5, "volume": 50}]}})");
    }
    // Runs in the test's folder, so the paths in args are relative to it.
    test::RunResult Tavlo(const std::vector<std::string>& args) { return RunTavlo(args, dir_.path()); }
    // Renders `out` with `extra` and expects it to succeed.
    std::string Render(const std::string& timeline, const std::string& out, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"render", timeline, "-o", out, "-q"};
        args.insert(args.end(), extra.begin(), extra.end());
        const test::RunResult r = Tavlo(args);
        // An EXPECT, because ASSERT macros return without a value and cannot be used in a function
        // that returns a string. After a failed render the read below still runs.
        EXPECT_EQ(r.status, 0) << r.err;
        return ReadFile(dir_ / out);
    }
    TempDir dir_;
};

// The whole renders come first as references; each split render must then match its reference with
// the same range and resampler.
TEST_F(RenderJobsTest, JobsGiveTheSingleRenderByteForByte) {
    const std::string y4m = Render("t.json", "out/whole.y4m");
    const std::string wav = Render("t.json", "out/whole.wav");
    // The timeline's own converter resamples the 44.1 kHz clip (and stretches it, as always).
    const std::string linear = Render("t.json", "out/linear.wav", {"--resampler", "linear"});
    // Guards against references that are equal but nearly empty. A Y4M frame is the 6 bytes of
    // "FRAME" and a newline plus a 4:2:0 picture of 64 x 48 x 3 / 2 = 4608 bytes; the timeline has
    // 85 frames (3.4 s at 25), so 80 is a floor.
    ASSERT_GT(y4m.size(), 80u * (6 + 64 * 48 * 3 / 2));
    // Likewise a floor of 3 s: 2 bytes x 2 channels x 48000 x 3, where the last audio clip ends at
    // 3.2 s.
    ASSERT_GT(wav.size(), 2u * 2 * 48000 * 3);
    // Ranges off the frame grid, and more jobs than the picture range's frames.
    const std::string range = Render("t.json", "out/range.y4m", {"--from", "1.13", "--to", "1.29"});
    // At 25 frames/s the picture range above runs from 28.25 to 32.25, about four frames for up to
    // seven jobs. This one starts between two samples, at 1.3337 x 48000 = 64017.6.
    const std::string wav_range = Render("t.json", "out/range.wav", {"--from", "1.3337", "--to", "2.71"});
    for (const char* n : {"1", "2", "3", "7"}) {
        SCOPED_TRACE(testing::Message() << "--jobs " << n);
        // Compared with == inside EXPECT_TRUE, since EXPECT_EQ would print both files on a
        // mismatch. The same output name is used in each round, so a render also has to replace an
        // existing file.
        EXPECT_TRUE(Render("t.json", "out/jobs.y4m", {"--jobs", n}) == y4m);
        EXPECT_TRUE(Render("t.json", "out/jobs.wav", {"--jobs", n}) == wav);
        EXPECT_TRUE(Render("t.json", "out/jobs.wav", {"--jobs", n, "--resampler", "linear"}) == linear);
        EXPECT_TRUE(Render("t.json", "out/jobs.y4m", {"--jobs", n, "--from", "1.13", "--to", "1.29"}) == range);
        EXPECT_TRUE(Render("t.json", "out/jobs.wav", {"--jobs", n, "--from", "1.3337", "--to", "2.71"}) == wav_range);
    }
    // Threads change the wall time only.
    EXPECT_TRUE(Render("t.json", "out/one-thread.y4m", {"--threads", "1"}) == y4m);
    // Standard output has no extension to tell the format from, so --format names it.
    const test::RunResult piped = Tavlo({"render", "t.json", "-o", "-", "--format", "y4m", "-q", "--jobs", "4"});
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(piped.out == y4m);
    // The pieces' folder goes with the render.
    for (const auto& e : fs::directory_iterator(dir_ / "out"))
        EXPECT_EQ(e.path().filename().string().rfind(".tavlo", 0), std::string::npos) << e.path();
}

TEST_F(RenderJobsTest, SegmentsJoinInAnyOrderToTheWhole) {
    const std::string y4m = Render("t.json", "out/whole.y4m");
    // The cuts fall between frames, at 1.1 x 25 = 27.5 and 2.37 x 25 = 59.25. Two neighbours given
    // the same time must round it to the same frame, or the join would find a gap or an overlap.
    Render("t.json", "out/p1.y4m", {"--segment", "--to", "1.1"});
    Render("t.json", "out/p2.y4m", {"--segment", "--from", "1.1", "--to", "2.37"});
    Render("t.json", "out/p3.y4m", {"--segment", "--from", "2.37"});
    // The last piece is named first: join goes by the range each piece carries, not by the order
    // of its arguments.
    ASSERT_EQ(Tavlo({"join", "out/p3.y4m", "out/p1.y4m", "out/p2.y4m", "-o", "out/joined.y4m", "-q"}).status, 0);
    EXPECT_TRUE(ReadFile(dir_ / "out" / "joined.y4m") == y4m);
    // Joined pieces make a piece, and a piece of jobs too.
    ASSERT_EQ(Tavlo({"join", "out/p1.y4m", "out/p2.y4m", "--segment", "-o", "out/p12.y4m", "-q"}).status, 0);
    Render("t.json", "out/p3j.y4m", {"--segment", "--from", "2.37", "--jobs", "3"});
    ASSERT_EQ(Tavlo({"join", "out/p12.y4m", "out/p3j.y4m", "-o", "out/joined2.y4m", "-q"}).status, 0);
    EXPECT_TRUE(ReadFile(dir_ / "out" / "joined2.y4m") == y4m);

    // The cut at 0.73 s is sample 35040, in the middle of the first clip. The second piece also
    // holds the silence from 1.0 to 1.5 and the clip at half volume.
    const std::string wav = Render("a.json", "out/whole.wav");
    Render("a.json", "out/a2.wav", {"--segment", "--from", "0.73"});
    Render("a.json", "out/a1.wav", {"--segment", "--to", "0.73"});
    ASSERT_EQ(Tavlo({"join", "out/a1.wav", "out/a2.wav", "-o", "out/joined.wav", "-q"}).status, 0);
    EXPECT_TRUE(ReadFile(dir_ / "out" / "joined.wav") == wav);
}

TEST_F(RenderJobsTest, JoinRefusesPiecesThatDoNotFit) {
    Render("t.json", "out/p1.y4m", {"--segment", "--to", "1.1"});
    Render("t.json", "out/p2.y4m", {"--segment", "--from", "1.1", "--to", "2"});
    // Starts at 1.0 s, frame 25, while p1 runs up to frame 28.
    Render("t.json", "out/p2b.y4m", {"--segment", "--from", "1.0", "--to", "2"});
    // Starts at 2.2 s, frame 55, while p2 stops at frame 50.
    Render("t.json", "out/p3.y4m", {"--segment", "--from", "2.2"});
    // Covers the range of p2, so that the size is the one thing wrong with it.
    Render("t.json", "out/small.y4m", {"--segment", "--from", "1.1", "--to", "2", "--size", "32x24"});
    Render("a.json", "out/a.wav", {"--segment", "--from", "1.1", "--to", "2"});
    // The range of p2 again but without --segment: such a file does not say which part of the
    // timeline it holds, and join cannot place it.
    Render("t.json", "out/plain.y4m", {"--from", "1.1", "--to", "2"});
    const std::string p2 = ReadFile(dir_ / "out" / "p2.y4m");
    // Drops 100 bytes, less than one 4608-byte picture, so a piece that lacks just a part of a
    // frame has to be noticed.
    WriteText(dir_ / "out" / "cut.y4m", p2.substr(0, p2.size() - 100));
    const struct {
        std::vector<std::string> pieces;
        std::string says;
    } cases[] = {
        {{"out/p1.y4m", "out/p2b.y4m"}, "they overlap"},
        {{"out/p1.y4m", "out/p2.y4m", "out/p3.y4m"}, "a gap lies between them"},
        {{"out/p1.y4m", "out/small.y4m"}, "does not share the format"},
        {{"out/p1.y4m", "out/a.wav"}, "does not share the format"},
        {{"out/p1.y4m", "out/plain.y4m"}, "names no range"},
        {{"out/p1.y4m", "out/cut.y4m"}, "cut short"},
        {{"out/p1.y4m", "t.json"}, "neither WAV nor Y4M"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"join"};
        args.insert(args.end(), c.pieces.begin(), c.pieces.end());
        args.insert(args.end(), {"-o", "out/joined.y4m"});
        const test::RunResult r = Tavlo(args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // A refused join leaves no output behind. The cases share one output name, so a file left
        // by one would fail the later ones too.
        EXPECT_FALSE(fs::exists(dir_ / "out" / "joined.y4m"));
    }
    // The output is also an input. The refusal has to come before the output is opened for
    // writing, or the piece would be lost; the bytes read earlier show that it is intact.
    const test::RunResult self = Tavlo({"join", "out/p1.y4m", "out/p2.y4m", "-o", "out/p2.y4m"});
    EXPECT_EQ(self.status, 2);
    EXPECT_TRUE(ReadFile(dir_ / "out" / "p2.y4m") == p2);
}

TEST_F(RenderJobsTest, EncodedJobsJoinKeyFramedVideoAndOneAudioStream) {
    // The counts follow from rounding to the nearest frame: e.json ends at 2.9 s, 72.5 frames,
    // hence 73; 0.53 to 2.51 is 13.25 to 62.75, so frames 13 to 63, which is 50; t.json has 3.4 x
    // 25 = 85.
    const struct {
        std::string timeline, out;
        std::vector<std::string> options;
        int64_t count;  // the frames rendered
    } cases[] = {
        {"e.json", "out/e.mp4", {}, 73},
        {"e.json", "out/e.mkv", {"--video-codec", "mpeg4", "--from", "0.53", "--to", "2.51"}, 50},
        // Resampled and sped-up audio.
        {"t.json", "out/t.mov", {}, 85},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        // The single render keeps the case's extension, so both files use the same container.
        Render(c.timeline, "out/single" + fs::path(c.out).extension().string(), c.options);
        const Decoded single = Decode(dir_ / ("out/single" + fs::path(c.out).extension().string()));
        ASSERT_EQ(static_cast<int64_t>(single.picture_times.size()), c.count);
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"--jobs", "3"});
        Render(c.timeline, c.out, options);
        // Boundaries count from the first rendered frame, also when --from is given, as the
        // decoded pictures do. The last one is the end of the range, where no piece begins, so it
        // is dropped.
        std::vector<int64_t> joins = JobBoundaries(0, c.count, 3);
        joins.pop_back();
        ExpectJoinedLikeSingle(Decode(dir_ / c.out), single, joins);
    }
    // Audio alone: pieces on sample boundaries, one AAC stream.
    Render("a.json", "out/a.mp4");
    Render("a.json", "out/aj.mp4", {"--jobs", "4"});
    const Decoded a = Decode(dir_ / "out" / "a.mp4");
    // No joins are listed, as there are no pictures.
    ExpectJoinedLikeSingle(Decode(dir_ / "out" / "aj.mp4"), a, {});
    // The timeline has 2 s of sound, 96000 samples per channel; the floor makes sure that the
    // comparison was not between files with hardly any.
    EXPECT_GT(a.audio_samples, 90000);
    // rfind from position 0 can match only at the start of a name, so this tests for the prefix
    // ".tavlo".
    for (const auto& e : fs::directory_iterator(dir_ / "out"))
        EXPECT_EQ(e.path().filename().string().rfind(".tavlo", 0), std::string::npos) << e.path();
}

TEST_F(RenderJobsTest, EncodedSegmentsJoinOnAnotherMachine) {
    Render("e.json", "out/single.mp4");
    Render("e.json", "out/p1.mov", {"--segment", "--to", "1.1"});
    Render("e.json", "out/p2.mov", {"--segment", "--from", "1.1", "--to", "2.2", "--jobs", "2"});
    Render("e.json", "out/p3.mov", {"--segment", "--from", "2.2"});
    ASSERT_EQ(Tavlo({"join", "out/p3.mov", "out/p1.mov", "out/p2.mov", "-o", "out/joined.mp4", "-q"}).status, 0);
    // Pictures where pieces begin: 1.1 x 25 = 27.5 gives 28 and 2.2 x 25 gives 55. The 41 comes
    // from p2 itself, whose two jobs split frames 28 to 55.
    ExpectJoinedLikeSingle(Decode(dir_ / "out" / "joined.mp4"), Decode(dir_ / "out" / "single.mp4"), {0, 28, 41, 55});
    // Joined pieces make a piece.
    ASSERT_EQ(Tavlo({"join", "out/p1.mov", "out/p2.mov", "--segment", "-o", "out/p12.mov", "-q"}).status, 0);
    ASSERT_EQ(Tavlo({"join", "out/p12.mov", "out/p3.mov", "-o", "out/joined2.mp4", "-q"}).status, 0);
    ExpectJoinedLikeSingle(Decode(dir_ / "out" / "joined2.mp4"), Decode(dir_ / "out" / "single.mp4"), {0, 28, 55});

    // Each of these three departs from p2 in one respect: the codec here, then a start at frame 25
    // inside p1, then a plain render without --segment.
    Render("e.json", "out/m2.mov", {"--segment", "--from", "1.1", "--to", "2.2", "--video-codec", "mpeg4"});
    Render("e.json", "out/o2.mov", {"--segment", "--from", "1.0", "--to", "2.2"});
    Render("e.json", "out/plain.mov", {"--to", "2.2"});
    const std::string p2 = ReadFile(dir_ / "out" / "p2.mov");
    WriteText(dir_ / "out" / "cut.mov", p2.substr(0, p2.size() * 2 / 3));
    // Rows hold whole command lines because the last is a render: an encoded segment must be a
    // .mov, although the joined file may be .mp4 or .mkv.
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"join", "out/p1.mov", "out/o2.mov", "-o", "out/x.mp4"}, "they overlap"},
        {{"join", "out/p1.mov", "out/p3.mov", "-o", "out/x.mp4"}, "a gap lies between them"},
        {{"join", "out/p1.mov", "out/m2.mov", "-o", "out/x.mp4"}, "does not share the format"},
        {{"join", "out/p1.mov", "out/whole.y4m", "-o", "out/x.mp4"}, "does not share the format"},
        {{"join", "out/p1.mov", "out/plain.mov", "-o", "out/x.mp4"}, "names no range"},
        {{"join", "out/p1.mov", "out/cut.mov", "-o", "out/x.mp4"}, "cut short"},
        {{"join", "out/p1.mov", "out/p2.mov", "-o", "out/x.avi"}, "join into .mp4, .mkv or .mov"},
        {{"render", "e.json", "-o", "out/x.mp4", "--segment"}, "name it .mov"},
    };
    // The fourth case joins this file to a .mov. It has to exist before the loop runs, so that the
    // refusal is about its format.
    Render("t.json", "out/whole.y4m");
    for (const auto& c : cases) {
        const test::RunResult r = Tavlo(c.args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "out" / "x.mp4"));
    }
}

}  // namespace
}  // namespace tavlo::cli
