// tavlo end to end: timelines rendered through the real library and
// platform layer on media the tests make, and the output checked sample by
// sample and frame by frame.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "cli/cli.h"
#include "cli/facts.h"
#include "files/encode.h"
#include "files/media.h"
#include "commands/example_media.h"

namespace tavlo::cli {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::ParseWav;
using test::ParseY4m;
using test::ReadFile;
using test::RunTavlo;
using test::TempDir;
using test::WriteText;

// Ramp frames: left i % 30000, right -(i % 30000) - 1, so that every
// misplaced, dropped or repeated sample shows.
int16_t RampL(int64_t i) { return test::BoundedRamp(i); }
// Since the ramp stays in 0 to 29999, this gives -1 down to -30000. The right channel is never
// zero and never equals the left, so silence or swapped channels cannot pass for ramp data.
int16_t RampR(int64_t i) { return static_cast<int16_t>(-test::BoundedRamp(i) - 1); }
// Frame f of count.y4m: flat luma 16 + 4 f.
uint8_t CountLuma(int f) { return static_cast<uint8_t>(16 + 4 * f); }

// Gives each test its own folder holding the same five small media files and an empty out/.
// Several tests count the entries of that folder, so a file added in SetUp changes the counts they
// expect.
class RenderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // 96000 frames at 48000 Hz make 2 s. The values wrap after 30000 frames, so a shift by an
        // exact multiple of 30000 frames is the one that would look the same.
        test::WriteWav(dir_ / "ramp.wav", 48000, 2, 96000, [](int64_t i, int c) { return c ? RampR(i) : RampL(i); });
        // 1 s close to full scale: one copy fits in 16 bits, while two copies added (60000) do
        // not, which the saturation test relies on.
        test::WriteWav(dir_ / "loud.wav", 48000, 2, 48000,
                       [](int64_t, int c) { return static_cast<int16_t>(c ? -30000 : 30000); });
        // 1 s of mono at another rate, so that using it in a 48000 Hz stereo timeline needs both
        // resampling and remixing.
        test::WriteWav(dir_ / "tone44.wav", 44100, 1, 44100,
                       [](int64_t i, int) { return static_cast<int16_t>((i % 100) * 100); });
        // 50 frames at 25 frames/s make 2 s. Luma runs from 16 to 16 + 4 x 49 = 212, so no two
        // frames look alike; from frame 60 on CountLuma would pass 255 and wrap.
        test::WriteY4m(dir_ / "count.y4m", 64, 48, 25, 50, test::FlatPicture(CountLuma));
        WritePng(dir_ / "still.png", RgbImage{16, 16, 3, std::vector<uint8_t>(16 * 16 * 3, 200)});
        fs::create_directories(dir_ / "out");
    }
    // Writes the timeline beside the media, so that its clips can name them by bare file name. A
    // second call with the same name replaces the first file.
    fs::path Timeline(const std::string& name, const std::string& text) {
        WriteText(dir_ / name, text);
        return dir_ / name;
    }
    // Runs in the test's folder, so a relative output name lands there and appears in messages as
    // it was given. The extra options follow the output name; "-" as the name selects standard
    // output.
    test::RunResult Render(const fs::path& timeline, const std::string& out, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"render", timeline.string(), "-o", out};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunTavlo(args, dir_.path());
    }
    TempDir dir_;
};

// Joins and trims: a trimmed ramp, a gap of silence, a second ramp at half
// volume; without edge ramps, so that every sample is the source's.
constexpr const char* kJoinsTimeline = R"({"audio": {"rate": 48000, "channels": 2, "edge_ramp_ms": 0, "clips": [
    {"path": "ramp.wav", "trim_from": 0.5, "trim_to": 1.5},
    {"path": "ramp.wav", "start": 1.5, "trim_to": 0.5, "volume": 50}]}})";

// The expected frame k of kJoinsTimeline, left and right.
std::pair<int16_t, int16_t> JoinsFrame(int64_t k) {
    // The first clip plays 0.5 s to 1.5 s of the ramp, so timeline frame 0 is source frame 24000
    // and the clip lasts 48000 frames. At k = 6000 the source frame is 30000, where the ramp wraps
    // to 0.
    if (k < 48000) return {RampL(k + 24000), RampR(k + 24000)};
    // The gap from 1.0 s to 1.5 s is frames 48000 to 71999 and has to be exact zeros in both
    // channels.
    if (k < 72000) return {0, 0};
    // The second clip starts at 1.5 s, which is frame 72000, from the beginning of the ramp. Its
    // half volume is integer division, which truncates toward zero: a right sample of -3 gives
    // -150 / 100 = -1, and -1 gives 0.
    const int64_t i = k - 72000;
    return {static_cast<int16_t>(RampL(i) * 50 / 100), static_cast<int16_t>(RampR(i) * 50 / 100)};
}

::testing::AssertionResult SamplesMatch(const std::vector<int16_t>& got, int64_t first_frame,
                                        const std::function<std::pair<int16_t, int16_t>(int64_t)>& expected) {
    // The samples are interleaved left, right, so the loop steps by two. An empty vector passes,
    // which is why the callers assert the sample count before they call this.
    for (size_t n = 0; n + 1 < got.size(); n += 2) {
        // n counts samples from the start of the file under test, k counts frames from the start
        // of the timeline. first_frame joins the two, so one expectation function serves both
        // whole renders and ranges.
        const int64_t k = first_frame + static_cast<int64_t>(n / 2);
        const auto [l, r] = expected(k);
        // Stops at the first wrong frame, since one misplaced sample usually makes all the
        // following ones wrong too.
        if (got[n] != l || got[n + 1] != r) {
            return ::testing::AssertionFailure()
                   << "frame " << k << ": got " << got[n] << "/" << got[n + 1] << ", expected " << l << "/" << r;
        }
    }
    return ::testing::AssertionSuccess();
}

// Compares the file with values computed from the timeline alone, with no tolerance, so a join
// that is off by a single frame fails.
TEST_F(RenderTest, WavIsSampleExactAroundJoinsTrimsAndGaps) {
    const fs::path t = Timeline("t.json", kJoinsTimeline);
    const test::RunResult r = Render(t, "out/a.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    const test::Wav w = ParseWav(ReadFile(dir_ / "out" / "a.wav"));
    EXPECT_EQ(w.rate, 48000);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.bits, 16);
    // S(2.0): (48000 x 2.0 + 0.5) truncated, x 2 channels.
    ASSERT_EQ(w.samples.size(), 192000u);
    // The header states the size in bytes, 192000 samples x 2 bytes. It is checked apart from the
    // samples, because a header and its data can disagree.
    EXPECT_EQ(w.header_data_bytes, 384000u);
    EXPECT_TRUE(SamplesMatch(w.samples, 0, JoinsFrame));
    // The summary, on standard error.
    EXPECT_NE(r.err.find("tavlo: wrote out/a.wav: 2.000 s, 192000 samples (48000 Hz stereo)"), std::string::npos)
        << r.err;
    // The count is 5 media files, t.json and out/ as one entry. It therefore catches leftovers
    // beside the timeline, while what lies inside out/ does not change it.
    EXPECT_EQ(dir_.Files().size(), 7u);  // nothing left beside the output: the media, t.json, out/
}

TEST_F(RenderTest, WavRangeIsTheSliceOfTheWhole) {
    const fs::path t = Timeline("t.json", kJoinsTimeline);
    // The range starts inside the first clip and ends inside the second, so both clips are cut and
    // the whole gap lies between them.
    ASSERT_EQ(Render(t, "out/range.wav", {"--from", "0.7", "--to", "1.8"}).status, 0);
    const test::Wav w = ParseWav(ReadFile(dir_ / "out" / "range.wav"));
    // S(1.8) - S(0.7) = (86400 - 33600) x 2.
    ASSERT_EQ(w.samples.size(), 105600u);
    // The file's frame 0 has to be timeline frame 33600, which is source frame 57600 of the ramp.
    // A render that started the clip afresh at --from would fail at once.
    EXPECT_TRUE(SamplesMatch(w.samples, 33600, JoinsFrame));
}

TEST_F(RenderTest, OverlapsSaturate) {
    const fs::path t = Timeline("t.json", R"({"audio": {"rate": 48000, "channels": 2, "edge_ramp_ms": 0, "clips": [
        {"path": "loud.wav"}, {"path": "loud.wav", "start": 0.5}]}})");
    // Two 1 s clips, the second starting at 0.5 s, make 1.5 s: 72000 frames, or 144000 samples.
    ASSERT_EQ(Render(t, "out/o.wav", {"--quiet"}).status, 0);
    const test::Wav w = ParseWav(ReadFile(dir_ / "out" / "o.wav"));
    ASSERT_EQ(w.samples.size(), 144000u);
    EXPECT_TRUE(SamplesMatch(w.samples, 0, [](int64_t k) -> std::pair<int16_t, int16_t> {
        // Both clips sound from 0.5 s to 1.0 s. Their sum of 60000 must clamp to 32767, and -60000
        // to -32768; 16-bit wrapping would turn 60000 into -5536 instead.
        if (k >= 24000 && k < 48000) return {32767, -32768};
        return {30000, -30000};
    }));
}

// Resampling changes the sample values, so they are not compared with the source. The test holds
// on to what stays exact: the total length, the silence before the clip and the equality of the
// two channels.
TEST_F(RenderTest, ResampledAndRemixedTotalIsExact) {
    const fs::path t = Timeline("t.json", R"({"audio": {"rate": 48000, "channels": 2, "clips": [
        {"path": "tone44.wav", "start": 0.3}]}})");
    ASSERT_EQ(Render(t, "out/r.wav").status, 0);
    const test::Wav w = ParseWav(ReadFile(dir_ / "out" / "r.wav"));
    EXPECT_EQ(w.samples.size(), 124800u);  // S(1.3) = 62400 frames x 2
    // The clip starts at 0.3 s x 48000 = frame 14400. All frames before it must be zero, so the
    // resampler may not let any sound in early.
    for (int64_t k = 0; k < 14400; ++k) ASSERT_EQ(w.samples[static_cast<size_t>(2 * k)], 0) << k;
    // Mono to stereo: both channels carry the same samples.
    for (size_t n = 28800; n < w.samples.size(); n += 2) ASSERT_EQ(w.samples[n], w.samples[n + 1]) << n;
}

// RMS level in dB full scale of one channel of interleaved stereo over [first, first + frames).
double StereoLevelDb(const std::vector<int16_t>& stereo, size_t first, size_t frames, int channel) {
    double sum = 0;
    for (size_t f = first; f < first + frames && 2 * f + 1 < stereo.size(); ++f) {
        const double v = stereo[2 * f + static_cast<size_t>(channel)] / 32768.0;
        sum += v * v;
    }
    return sum > 0 ? 10 * std::log10(sum / static_cast<double>(frames)) : -200.0;
}

// `--resampler linear` converts the rate with the timeline's own converter,
// but places the channels of a multichannel source as the default path
// does, with its headroom: no layout falls silent, none clips.
TEST_F(RenderTest, LinearResamplerPlacesChannelsAsTheDefaultDoes) {
    if (std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg tool";
    struct Layout {
        const char* name;
        int channels;
    } layouts[] = {{"3.0", 3}, {"quad", 4}, {"5.0", 5}, {"5.1", 6}, {"7.1", 8}};
    constexpr double kSegment_s = 0.2;
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        // A tone in one channel at a time, then in all of them at once near full scale.
        const double loud_from = l.channels * kSegment_s;
        std::string exprs;
        for (int c = 0; c < l.channels; ++c) {
            exprs += (c > 0 ? "|" : "") + std::string("sin(2*PI*1000*t)*(0.5*between(t\\,") +
                     std::to_string(c * kSegment_s) + "\\," + std::to_string((c + 1) * kSegment_s - 0.001) +
                     ")+0.95*gte(t\\," + std::to_string(loud_from) + "))";
        }
        const std::string file = std::string("layout_") + l.name + ".wav";
        const std::string command =
            "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i \"aevalsrc=exprs=" + exprs +
            ":channel_layout=" + l.name + ":sample_rate=44100:d=" + std::to_string(loud_from + 0.5) +
            "\" -c:a pcm_s16le " + (dir_ / file).string();
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const fs::path t =
            Timeline("t.json", R"({"audio": {"rate": 48000, "channels": 2, "clips": [{"path": ")" + file + R"("}]}})");
        ASSERT_EQ(Render(t, "out/default.wav", {"-q"}).status, 0);
        ASSERT_EQ(Render(t, "out/linear.wav", {"-q", "--resampler", "linear"}).status, 0);
        const test::Wav band = ParseWav(ReadFile(dir_ / "out" / "default.wav"));
        const test::Wav linear = ParseWav(ReadFile(dir_ / "out" / "linear.wav"));
        ASSERT_EQ(linear.samples.size(), band.samples.size());
        const auto segment = static_cast<size_t>(kSegment_s * 48000);
        for (int c = 0; c <= l.channels; ++c) {
            // The middle half of each segment; the last is the loud one.
            const size_t first = static_cast<size_t>(c) * segment + segment / 4;
            for (int side = 0; side < 2; ++side) {
                const double want = StereoLevelDb(band.samples, first, segment / 2, side);
                const double got = StereoLevelDb(linear.samples, first, segment / 2, side);
                if (want < -100) {
                    EXPECT_LT(got, -100) << "channel " << c << " side " << side;
                } else {
                    EXPECT_NEAR(got, want, 0.05) << "channel " << c << " side " << side;
                }
            }
        }
        const auto full_scale = [](const std::vector<int16_t>& v) {
            return std::count_if(v.begin(), v.end(), [](int16_t x) { return x == 32767 || x == -32768; });
        };
        std::printf("[linear] %s: loud part L %.2f dB (default %.2f dB), full-scale samples %ld (default %ld)\n",
                    l.name, StereoLevelDb(linear.samples, size_t(l.channels) * segment + segment / 4, segment / 2, 0),
                    StereoLevelDb(band.samples, size_t(l.channels) * segment + segment / 4, segment / 2, 0),
                    long(full_scale(linear.samples)), long(full_scale(band.samples)));
        EXPECT_EQ(full_scale(linear.samples), full_scale(band.samples));
    }
}

// A frame rate, sample rate or channel count of 0 is the stream's that the
// first clip plays, not the file's first stream's: here the second video
// stream (30 frames/s after one at 25) and the second audio stream
// (44.1 kHz mono after 48 kHz stereo), through the plain timeline and the
// tracks path (edge ramps on) alike.
TEST_F(RenderTest, ZeroFormatsComeFromTheStreamTheClipPlays) {
    if (std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg tool";
    const std::string command =
        "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=s=64x48:r=25:d=1 -f lavfi -i "
        "testsrc=s=64x48:r=30:d=1 -f lavfi -i sine=sample_rate=48000:d=1 -f lavfi -i sine=sample_rate=44100:d=1 "
        "-map 0 -map 1 -map 2 -map 3 -c:v mpeg4 -c:a pcm_s16le -ac:a:0 2 -ac:a:1 1 " +
        (dir_ / "two.mkv").string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // Streams 0 and 1 are the pictures, 2 and 3 the sound.
    const fs::path video = Timeline("v.json", R"({"video": {"width": 64, "height": 48, "frame_rate": 0,
        "clips": [{"path": "two.mkv", "track": 1}]}})");
    ASSERT_EQ(Render(video, "out/v.y4m", {"-q"}).status, 0);
    EXPECT_EQ(ParseY4m(ReadFile(dir_ / "out" / "v.y4m")).rate, "30:1");
    for (const char* ramp : {"", R"("edge_ramp_ms": 0, )"}) {
        SCOPED_TRACE(ramp);
        const fs::path audio = Timeline("a.json", std::string(R"({"audio": {"rate": 0, "channels": 0, )") + ramp +
                                                      R"("clips": [{"path": "two.mkv", "track": 3}]}})");
        ASSERT_EQ(Render(audio, "out/a.wav", {"-q"}).status, 0);
        const test::Wav w = ParseWav(ReadFile(dir_ / "out" / "a.wav"));
        EXPECT_EQ(w.rate, 44100);
        EXPECT_EQ(w.channels, 1);
        EXPECT_NEAR(static_cast<double>(w.samples.size()), 44100.0, 1200.0);
    }
}

// A WAV that holds no samples has no length of its own: given an end it is
// silence of that length (alone, or after another clip); without one it is
// refused as before.
TEST_F(RenderTest, AnEmptyWavWithAnEndIsSilenceOfThatLength) {
    test::WriteWav(dir_ / "empty.wav", 44100, 1, 0, [](int64_t, int) { return int16_t{0}; });
    const fs::path alone = Timeline("alone.json", R"({"audio": {"rate": 48000, "channels": 2, "clips": [
        {"path": "empty.wav", "end": 1.5}]}})");
    ASSERT_EQ(Render(alone, "out/alone.wav", {"-q"}).status, 0);
    const test::Wav a = ParseWav(ReadFile(dir_ / "out" / "alone.wav"));
    ASSERT_EQ(a.samples.size(), 144000u);
    EXPECT_TRUE(std::all_of(a.samples.begin(), a.samples.end(), [](int16_t v) { return v == 0; }));

    const fs::path after = Timeline("after.json", R"({"audio": {"rate": 48000, "channels": 2, "edge_ramp_ms": 0,
        "clips": [{"path": "ramp.wav", "end": 0.5}, {"path": "empty.wav", "start": 0.5, "end": 1.5}]}})");
    ASSERT_EQ(Render(after, "out/after.wav", {"-q"}).status, 0);
    const test::Wav b = ParseWav(ReadFile(dir_ / "out" / "after.wav"));
    ASSERT_EQ(b.samples.size(), 144000u);
    EXPECT_TRUE(SamplesMatch(b.samples, 0, [](int64_t k) -> std::pair<int16_t, int16_t> {
        if (k < 24000) return {RampL(k), RampR(k)};
        return {0, 0};
    }));

    const fs::path endless = Timeline("endless.json", R"({"audio": {"rate": 48000, "channels": 2, "clips": [
        {"path": "empty.wav"}]}})");
    const test::RunResult r = Render(endless, "out/endless.wav", {"-q"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("has no known length"), std::string::npos) << r.err;
}

// The comparison takes in the header as well as the samples, so the sizes stated on standard
// output must be the same as those in the file.
TEST_F(RenderTest, StandardOutputCarriesTheSameBytes) {
    const fs::path t = Timeline("t.json", kJoinsTimeline);
    ASSERT_EQ(Render(t, "out/a.wav", {"-q"}).status, 0);
    const test::RunResult r = Render(t, "-", {"-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, ReadFile(dir_ / "out" / "a.wav"));
}

// Black before the first clip, a clip that ends before the next one starts
// (its last used picture holds), and a trimmed second clip given both spans
// that fits the rest of its source into less time (it drops frames, as its
// sound would speed up).
constexpr const char* kVideoTimeline = R"({"video": {"width": 64, "height": 48, "frame_rate": 25, "clips": [
    {"path": "count.y4m", "start": 0.4, "trim_to": 1},
    {"path": "count.y4m", "start": 2, "end": 2.6, "trim_from": 1, "trim_to": 2}]}})";

// The source frame shown at timeline frame i of kVideoTimeline; -1 for black.
int VideoSourceFrame(int i) {
    // Any negative number would do for black; FramesMatch tests only the sign.
    if (i < 10) return -1;                    // the first clip takes over at F(0.4) = 10 with its frame 0
    if (i < 50) return std::min(i - 10, 24);  // it uses frames 0 to 24, and holds 24 through the gap
    // From the trim start (1 s = frame 25, at F(2) = 50) the rest of the
    // source, 1 s, in 0.6 s: 15 output frames for 25 source frames, each
    // output frame o showing the first source frame k with R(0.6 k) >= o,
    // or the one before when R(0.6 k) > o.
    const int o = i - 50;
    // Traced for o = 2: k = 2 gives R(1.2) = 1, too small, and k = 3 gives R(1.8) = 2, so source
    // frame 25 + 3 = 28 shows. The last output frame, o = 14, stops at k = 23 and shows source
    // frame 48.
    int k = 0;
    while (static_cast<int>(0.6 * k + 0.5) < o) ++k;
    return 25 + (static_cast<int>(0.6 * k + 0.5) > o ? k - 1 : k);
}

::testing::AssertionResult FramesMatch(const test::Y4m& y, int first_index) {
    // A frame is 3072 luma bytes followed by the chroma planes. Each part must hold one single
    // value, so the two are searched separately.
    const size_t luma = 64 * 48;
    for (size_t n = 0; n < y.frames.size(); ++n) {
        // As in SamplesMatch, the offset lets a range be checked against timeline positions
        // instead of its own frame numbers.
        const int i = first_index + static_cast<int>(n);
        const int source = VideoSourceFrame(i);
        // 16 is black in video range. Source frame 0 has the same luma by CountLuma.
        const uint8_t want = source < 0 ? 16 : CountLuma(source);
        const std::string& f = y.frames[n];
        // The search returns the place of the first byte that differs. A place at or past the end
        // of the luma, or none at all, means the whole luma plane is right; from there on each
        // byte must be 0x80, which is neutral chroma.
        if (f.find_first_not_of(static_cast<char>(want), 0) < luma ||
            f.find_first_not_of('\x80', luma) != std::string::npos) {
            return ::testing::AssertionFailure() << "frame " << i << ": luma " << int{static_cast<uint8_t>(f[0])}
                                                 << ", expected " << int{want} << " (source frame " << source << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// Covers all four parts of the timeline in one pass: black, the first clip, its held last picture,
// and the faster second clip.
TEST_F(RenderTest, Y4mFramesJoinsAndBlack) {
    const fs::path t = Timeline("t.json", kVideoTimeline);
    const test::RunResult r = Render(t, "out/v.y4m");
    ASSERT_EQ(r.status, 0) << r.err;
    const test::Y4m y = ParseY4m(ReadFile(dir_ / "out" / "v.y4m"));
    EXPECT_EQ(y.width, 64);
    EXPECT_EQ(y.height, 48);
    // The rate is compared as the text of the Y4M header, a fraction, so 25 has to be written as
    // 25:1.
    EXPECT_EQ(y.rate, "25:1");
    ASSERT_EQ(y.frames.size(), 65u);  // R(2.6 x 25)
    EXPECT_TRUE(FramesMatch(y, 0));
}

TEST_F(RenderTest, Y4mRangeIsTheSliceOfTheWhole) {
    const fs::path t = Timeline("t.json", kVideoTimeline);
    // The range starts at source frame 10 of the first clip and ends ten frames into the faster
    // second one. The mapping of that clip must not be worked out again from the shorter range.
    ASSERT_EQ(Render(t, "out/v.y4m", {"--from", "0.8", "--to", "2.4"}).status, 0);
    const test::Y4m y = ParseY4m(ReadFile(dir_ / "out" / "v.y4m"));
    ASSERT_EQ(y.frames.size(), 40u);  // F(2.4) - F(0.8)
    EXPECT_TRUE(FramesMatch(y, 20));
}

// What the render plays for each way of giving a clip's times, measured:
// the source frame at every output frame of a Y4M of count.y4m (2 s at 25
// frames a second), and the speed `tavlo plan` and the render's summary name.
TEST_F(RenderTest, ASpeedChangeIsPlayedOnlyWhenAskedAndIsNamed) {
    struct Row {
        const char* what;
        const char* fields;
        std::vector<int> frames;  // source frame at each output frame
        const char* speed;        // "video.clips[0] plays at 2x" in the plan and the summary; nullptr: nothing
    };
    auto run = [](int from, int count, int step = 1) {
        std::vector<int> v;
        for (int i = 0; i < count; ++i) v.push_back(from + i * step);
        return v;
    };
    std::vector<int> twofold = {0};  // 2x over the whole source: 0, 1, 3, 5, ..., 47
    for (int k = 1; k < 48; k += 2) twofold.push_back(k);
    std::vector<int> twice;  // 0.5x: every source frame of 10 to 19 shown twice
    for (int k = 10; k < 20; ++k) twice.insert(twice.end(), {k, k});
    const Row rows[] = {
        {"end alone cuts", R"("end": 1.4, "trim_from": 0.4)", run(10, 25), nullptr},
        {"trim_to alone", R"("trim_from": 0.2, "trim_to": 1.2)", run(5, 25), nullptr},
        {"both spans equal", R"("end": 1, "trim_from": 1, "trim_to": 1.6)", run(25, 15), nullptr},
        {"speed 2 with end",
         R"("end": 1.2, "speed": 2)",
         {0, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31, 33, 35, 37},
         "2x"},
        {"speed 0.5 with trims", R"("trim_from": 0.4, "trim_to": 0.8, "speed": 0.5)", twice, "0.5x"},
        {"speed alone: the rest of the source", R"("speed": 2)", twofold, "2x"},
        {"both spans differ",
         R"("end": 1.2, "trim_from": 0, "trim_to": 1)",
         {0, 1, 2, 4, 5, 6, 7, 9, 10, 11, 12, 14, 15, 16, 17, 19, 20, 21, 22, 24},
         "1.25x"},
    };
    // Each clip starts at 0.4 s, as a plain clips list and in tracks, where
    // its lane starts it a frame early.
    for (const Row& row : rows)
        for (const bool tracks : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (tracks ? ", in tracks" : ""));
            const std::string clip = std::string(R"({"path": "count.y4m", "start": 0.4, )") + row.fields + "}";
            const fs::path t =
                Timeline("t.json", R"({"video": {"width": 64, "height": 48, "frame_rate": 25, )" +
                                       (tracks ? R"("tracks": [{"clips": [)" + clip + R"(]}, {"clips": []}])"
                                               : R"("clips": [)" + clip + "]") +
                                       "}}");
            const test::RunResult plan = RunTavlo({"plan", t.string()}, dir_.path());
            ASSERT_EQ(plan.status, 0) << plan.err;
            const test::RunResult r = Render(t, "out/v.y4m");
            ASSERT_EQ(r.status, 0) << r.err;
            if (row.speed) {
                const std::string said =
                    std::string(tracks ? "video.tracks[0].clips[0]" : "video.clips[0]") + " plays at " + row.speed;
                EXPECT_NE(plan.out.find("Speed: " + said + "\n"), std::string::npos) << plan.out;
                EXPECT_NE(r.err.find("; " + said + "\n"), std::string::npos) << r.err;
            } else {
                EXPECT_EQ(plan.out.find("Speed:"), std::string::npos) << plan.out;
                EXPECT_EQ(r.err.find("plays at"), std::string::npos) << r.err;
            }
            const test::Y4m y = ParseY4m(ReadFile(dir_ / "out" / "v.y4m"));
            std::vector<int> shown;
            ASSERT_GE(y.frames.size(), 10u);  // black up to the clip's start
            for (size_t n = 10; n < y.frames.size(); ++n)
                shown.push_back((static_cast<uint8_t>(y.frames[n][0]) - 16) / 4);
            EXPECT_EQ(shown, row.frames);
        }

    // Audio alike: an end alone takes the ramp's samples one for one; a speed
    // asked for is named, and a speed alone plays the rest of the source.
    const fs::path cut = Timeline("a.json", R"({"audio": {"rate": 48000, "channels": 2, "edge_ramp_ms": 0,
        "clips": [{"path": "ramp.wav", "end": 0.5, "trim_from": 0.25}, {"path": "ramp.wav", "start": 0.5,
        "end": 1, "speed": 2}, {"path": "ramp.wav", "start": 1, "speed": 2}]}})");
    const test::RunResult r = Render(cut, "out/a.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("; audio.clips[1] plays at 2x, audio.clips[2] plays at 2x\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("audio.clips[0]"), std::string::npos) << r.err;
    const test::Wav w = ParseWav(ReadFile(dir_ / "out" / "a.wav"));
    ASSERT_EQ(w.samples.size(), 2u * 96000);  // the last clip: the whole ramp in 1 s
    for (int64_t k = 0; k < 24000; ++k) {
        ASSERT_EQ(w.samples[2 * k], RampL(k + 12000)) << "frame " << k;
        ASSERT_EQ(w.samples[2 * k + 1], RampR(k + 12000)) << "frame " << k;
    }

    // A speed that disagrees with both spans is refused, naming them.
    const fs::path bad = Timeline("bad.json", R"({"video": {"width": 64, "height": 48, "frame_rate": 25,
        "clips": [{"path": "count.y4m", "end": 1, "trim_to": 1.5, "speed": 2}]}})");
    const test::RunResult refused = Render(bad, "out/bad.y4m");
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("video.clips[0].speed: is 2 but end - start is 1 s (end 1, start 0) and trim_to - "
                               "trim_from is 1.5 s (trim_to 1.5, trim_from 0), a speed of 1.5"),
              std::string::npos)
        << refused.err;
}

// One run reports every problem of a file: the reader's (a value out of
// range, a missing source), the media's (a still without an end), the
// layout's (fades longer than their clip) and, for a render, the output's
// (an odd width for H.264), each once and worded as alone.
TEST_F(RenderTest, EveryProblemOfAFileInOneRun) {
    const fs::path t = Timeline("t.json", R"({
      "audio": {"rate": 48000, "channels": 2, "tracks": [{"clips": [
        {"path": "ramp.wav", "end": 1, "fade_in": 0.8, "fade_out": 0.8}]}]},
      "video": {"width": 63, "height": 48, "frame_rate": 25, "clips": [
        {"path": "count.y4m", "end": 1, "brightness": 500},
        {"path": "still.png", "start": 1},
        {"path": "missing.y4m", "start": 2, "end": 3}]}})");
    const std::vector<std::string> of_the_file = {
        "t.json:5: video.clips[0].brightness: must be between -100 and 100, got 500\n",
        "t.json:7: video.clips[2].path: no such file: ",
        "t.json:6: video.clips[1].end: missing: ",
        "t.json:3: audio.tracks[0].clips[0].fade_in: fade_in and fade_out (1.600 s) last longer than the clip "
        "(1.000 s)\n",
    };
    const std::string of_the_output = "t.json:4: video: the video encoders need an even width and height, got 63x48\n";
    const test::RunResult render = Render(t, "out/v.mp4");
    const test::RunResult plan = RunTavlo({"plan", t.string()}, dir_.path());
    for (const test::RunResult* r : {&render, &plan}) {
        SCOPED_TRACE(r == &render ? "render" : "plan");
        EXPECT_NE(r->status, 0);
        for (const std::string& line : of_the_file) EXPECT_NE(r->err.find(line), std::string::npos) << r->err;
        // The missing source is not also a source without a stream.
        const size_t first = r->err.find("video.clips[2]");
        EXPECT_EQ(r->err.find("video.clips[2]", first + 1), std::string::npos) << r->err;
    }
    EXPECT_NE(render.err.find(of_the_output), std::string::npos) << render.err;
    EXPECT_FALSE(fs::exists(dir_ / "out" / "v.mp4"));
}

// Any range of a video render is that slice of the whole render, byte for
// byte: ranges that start and end on cuts, in gaps, inside overlaps, in
// sped-up and converted clips, before the first clip and off the frame grid.
TEST_F(RenderTest, Y4mAnyRangeIsTheSliceOfTheWholeByteForByte) {
    // Pairs of frames share a luma here: 90 frames reach 16 + 4 x 44 = 192, which stays inside a
    // byte. At 30 frames/s the clip also has to be converted to the timeline's 25.
    test::WriteY4m(dir_ / "count30.y4m", 64, 48, 30, 90, test::FlatPicture([](int f) { return CountLuma(f / 2); }));
    const fs::path t = Timeline("t.json", R"({"video": {"width": 64, "height": 48, "frame_rate": 25, "clips": [
        {"path": "count.y4m", "start": 0.3, "end": 1.1, "trim_from": 0.2, "trim_to": 1.0},
        {"path": "count30.y4m", "start": 1.1, "end": 1.9, "trim_from": 0.5, "trim_to": 2.1},
        {"path": "count.y4m", "start": 1.5, "end": 1.7, "trim_to": 0.1},
        {"path": "still.png", "start": 2.3, "end": 2.6},
        {"path": "count.y4m", "start": 2.4, "end": 3.4, "trim_from": 1.2, "trim_to": 1.7}]}})");
    // The whole render is made once and serves as the reference for every range, so this test
    // proves that ranges agree with it, not that the pictures themselves are right.
    ASSERT_EQ(Render(t, "out/whole.y4m", {"-q"}).status, 0);
    const std::string whole = ReadFile(dir_ / "out" / "whole.y4m");
    // The file header runs up to the first frame marker, and its length is taken from the file so
    // that the test does not depend on the header's fields.
    const size_t header = whole.find("FRAME");
    // Each frame is the 6 bytes of "FRAME" and its newline plus 3072 luma and 1536 chroma bytes,
    // 4614 in all. A marker that carried parameters would break the division below.
    const size_t frame_bytes = 6 + 64 * 48 * 3 / 2;
    ASSERT_EQ((whole.size() - header) % frame_bytes, 0u);
    const int frames = static_cast<int>((whole.size() - header) / frame_bytes);
    // The last clip ends at 3.4 s, and 3.4 x 25 = 85.
    ASSERT_EQ(frames, 85);
    // Times off the grid round to the nearest frame: 1.13 s becomes frame 28 and 1.15 s frame 29,
    // a range of one frame. The range from 0.01 s starts at frame 0.
    const std::pair<double, double> ranges[] = {
        {0.04, 3.4},  {0.3, 1.1},   {1.1, 1.5},   {1.5, 1.7}, {1.58, 2.42}, {1.9, 2.5},  {2.0, 2.3},
        {2.45, 2.61}, {0.01, 0.35}, {1.13, 1.15}, {1.7, 3.0}, {3.36, 3.4},  {0.5, 0.54}, {2.6, 3.39},
    };
    for (const auto& [from, to] : ranges) {
        SCOPED_TRACE(testing::Message() << "--from " << from << " --to " << to);
        // to_string writes six decimals, enough to pass these two-decimal times on unchanged. Each
        // round overwrites the same output file.
        ASSERT_EQ(Render(t, "out/part.y4m", {"-q", "--from", std::to_string(from), "--to", std::to_string(to)}).status,
                  0);
        // Both ends round half up, and the end is exclusive: 2.45 to 2.61 gives frames 61 to 64.
        const int first = static_cast<int>(from * 25 + 0.5), last = std::min(static_cast<int>(to * 25 + 0.5), frames);
        // The expected file is the unchanged header followed by the chosen frames, so a range may
        // not alter the header either.
        const std::string want = whole.substr(0, header) +
                                 whole.substr(header + size_t(first) * frame_bytes, size_t(last - first) * frame_bytes);
        const std::string part = ReadFile(dir_ / "out" / "part.y4m");
        // Must stop the test on a mismatch, because the loop below indexes both strings up to the
        // same length.
        ASSERT_EQ(part.size(), want.size());
        for (size_t b = 0; b < part.size(); ++b) {
            // Comparing byte by byte instead of as whole strings keeps a failure readable. A byte
            // inside the header counts as offset 0 here, so it is reported with the first frame of
            // the range.
            ASSERT_EQ(part[b], want[b]) << "byte " << b << ", output frame "
                                        << first + static_cast<int>((b - std::min(b, header)) / frame_bytes);
        }
    }
}

TEST_F(RenderTest, PlanAgreesWithTheRender) {
    const fs::path t = Timeline("t.json", R"({"audio": {"rate": 48000, "channels": 2, "clips": [
        {"path": "ramp.wav", "trim_from": 0.5, "trim_to": 1.5}, {"path": "tone44.wav", "start": 1.5}]},
      "video": {"width": 64, "height": 48, "frame_rate": 25, "clips": [
        {"path": "count.y4m", "start": 0.4, "trim_to": 1}, {"path": "count.y4m", "start": 2, "end": 2.6, "trim_from": 1}]}})");
    // The plan is made before anything is rendered, so its numbers can only come from the timeline
    // and the sources.
    const test::RunResult p = RunTavlo({"plan", t.string(), "--json"});
    ASSERT_EQ(p.status, 0) << p.err;
    const json plan = json::parse(p.out);
    ASSERT_EQ(Render(t, "out/a.wav", {"-q"}).status, 0);
    ASSERT_EQ(Render(t, "out/v.y4m", {"-q"}).status, 0);
    // The plan counts samples over all channels, as the parsed WAV does: 2.5 s of stereo is
    // 240000, not 120000.
    EXPECT_EQ(plan["audio"]["samples"].get<size_t>(), ParseWav(ReadFile(dir_ / "out" / "a.wav")).samples.size());
    EXPECT_EQ(plan["video"]["frames"].get<size_t>(), ParseY4m(ReadFile(dir_ / "out" / "v.y4m")).frames.size());
    // In the JSON "to" is exclusive: 0 to 10 means the ten frames before the first clip at 0.4 s.
    EXPECT_EQ(plan["video"]["black_frames"], json::parse(R"([{"from": 0, "to": 10}])"));
    // The clip starts at frame 10 and uses 25 source frames, so the hold begins at 10 + 25 = 35.
    EXPECT_EQ(plan["video"]["clips"][0]["held_from"], 35);
    EXPECT_EQ(plan["video"]["clips"][1]["shown_from"], 50);
    const test::RunResult table = RunTavlo({"plan", t.string()});
    EXPECT_NE(table.out.find("gap      1.400 - 2.000 s: the last used picture of the clip before it holds"),
              std::string::npos)
        << table.out;
    // The table writes the same span inclusively, as 10-49, because the second clip takes over at
    // frame 50.
    EXPECT_NE(table.out.find("10-49 held 35"), std::string::npos) << table.out;
}

TEST_F(RenderTest, PlanRefusesWhatTheRenderWould) {
    const fs::path t = Timeline("t.json", R"({"video": {"width": 64, "height": 48, "clips": [
        {"path": "count.y4m"},
        {"path": "still.png", "start": 2}]}})");
    // Runs in the folder with the bare name, since the message quotes the timeline's name as
    // given. The number after it counts the newlines in the text above, so reflowing that text
    // changes the expected message.
    const test::RunResult r = RunTavlo({"plan", "t.json"}, dir_.path());
    EXPECT_EQ(r.status, 2);
    // The plan is still printed on standard output although the status is 2, so a user sees the
    // rest of it next to the error.
    EXPECT_NE(r.out.find("Video: 64x48 at 25 frames/s"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("t.json:3: video.clips[1].end: missing: still.png has no length of its own"),
              std::string::npos)
        << r.err;
}

// What ReadBack gathers on one stream. The duration comes from the packets and not from the
// container's header, so it shows what was really written.
struct StreamFact {
    std::string codec;
    double duration_s = 0;
    int packets = 0;
    int width = 0, sample_rate = 0, channels = 0;
};

// Demuxes the file without decoding it and files the result under "video" or "audio". A file that
// cannot be opened gives an empty map, which the callers' size checks turn into a failure.
std::map<std::string, StreamFact> ReadBack(const fs::path& file) {
    std::map<std::string, StreamFact> streams;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, file.c_str(), nullptr, nullptr) < 0) return streams;
    avformat_find_stream_info(fmt, nullptr);
    // Holds the latest end time per stream, in units of that stream's own time base; the
    // conversion to seconds waits until all packets are read.
    std::vector<int64_t> last_end(fmt->nb_streams, 0);
    std::vector<int> packets(fmt->nb_streams, 0);
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        const unsigned s = static_cast<unsigned>(pkt->stream_index);
        ++packets[s];
        // Packets come in decoding order, and with reordered frames the last one read need not be
        // the last one shown, so the maximum is kept. Packets without a timestamp still count, but
        // do not move the end.
        if (pkt->pts != AV_NOPTS_VALUE) last_end[s] = std::max(last_end[s], pkt->pts + pkt->duration);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        StreamFact f;
        f.codec = avcodec_get_name(st->codecpar->codec_id);
        // Subtracting the start time makes this a length and not an end time. A stream without a
        // known start counts as starting at 0.
        f.duration_s = static_cast<double>(last_end[i] - (st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time)) *
                       av_q2d(st->time_base);
        f.packets = packets[i];
        f.width = st->codecpar->width;
        f.sample_rate = st->codecpar->sample_rate;
        f.channels = st->codecpar->ch_layout.nb_channels;
        // Anything that is not video is stored as "audio", and a second stream of one kind
        // replaces the first. A map of two entries thus means that both kinds were found.
        streams[st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? "video" : "audio"] = f;
    }
    // Frees the streams and their codec parameters too, so all facts have to be copied out before
    // this.
    avformat_close_input(&fmt);
    return streams;
}

TEST_F(RenderTest, EncodedFilesReadBackWithBothStreamsOfOneLength) {
    // Audio of 1.5 s and video of 2 s: the audio is padded with silence.
    const fs::path t = Timeline("t.json", R"({"audio": {"rate": 48000, "channels": 2, "clips": [
        {"path": "ramp.wav", "trim_to": 1.5}]},
      "video": {"width": 64, "height": 48, "frame_rate": 25, "clips": [{"path": "count.y4m"}]}})");
    // The first two rows leave the codec to the default, the others name one, so the table checks
    // both the default for a container and the option.
    struct Row {
        const char* out;
        std::vector<std::string> options;
        const char* video_codec;
    } rows[] = {{"out/a.mp4", {}, "h264"},
                {"out/a.mkv", {}, "h264"},
                {"out/a.mov", {"--video-codec", "mpeg4"}, "mpeg4"},
                {"out/b.mp4", {"--video-codec", "mpeg4"}, "mpeg4"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.out);
        const test::RunResult r = Render(t, row.out, row.options);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto streams = ReadBack(dir_ / row.out);
        ASSERT_EQ(streams.size(), 2u);
        const StreamFact& v = streams.at("video");
        const StreamFact& a = streams.at("audio");
        EXPECT_EQ(v.codec, row.video_codec);
        EXPECT_EQ(v.width, 64);
        // One packet per picture: 2 s x 25 = 50. A dropped or doubled frame would show here even
        // if the duration stayed right.
        EXPECT_EQ(v.packets, 50);
        EXPECT_NEAR(v.duration_s, 2.0, 0.001);
        EXPECT_EQ(a.codec, "aac");
        EXPECT_EQ(a.sample_rate, 48000);
        EXPECT_EQ(a.channels, 2);
        // MP4 and QuickTime trim the encoder's priming with an edit list;
        // Matroska does not, so allow two AAC frames there.
        EXPECT_NEAR(a.duration_s, 2.0,
                    (std::string(row.out).find(".mkv") == std::string::npos ? 1024.0 : 2048.0) / 48000.0);
    }
}

// An output name is a file name, never a URL: "pipe:1/" and "http:/host:port/"
// are folders, not standard output or a listener on the network.
TEST_F(RenderTest, EncodedOutputNamesThatLookLikeUrlsAreFiles) {
    // Uses both an audio and a video section, so that the renders go through the encoder and
    // muxer, where a name could be taken for a protocol.
    const fs::path t = Timeline("t.json", R"({"audio": {"rate": 48000, "channels": 2, "clips": [
        {"path": "ramp.wav", "trim_to": 0.5}]},
      "video": {"width": 64, "height": 48, "frame_rate": 25, "clips": [{"path": "count.y4m", "trim_to": 0.5}]}})");
    for (const char* out : {"pipe:1/a.mkv", "http:/127.0.0.1:9/a.mp4", "file:x/a.mov"}) {
        SCOPED_TRACE(out);
        // The part before the last slash is a real folder on disk and has to exist before the
        // render.
        fs::create_directories(dir_ / fs::path(out).parent_path());
        const test::RunResult r = Render(t, out);
        ASSERT_EQ(r.status, 0) << r.err;
        // If the name were read as a pipe to standard output, the encoded bytes would turn up
        // here.
        EXPECT_TRUE(r.out.empty()) << r.out.size() << " bytes on standard output";
        // The folder's path stands in front of the name, so for this reader the name no longer
        // begins with something like a protocol.
        const auto streams = ReadBack(dir_ / out);
        EXPECT_EQ(streams.size(), 2u);
    }
}

// What libavcodec decodes of a file: pictures and sample frames by stream kind.
struct Decoded {
    int pictures = 0, width = 0;
    int64_t sample_frames = 0;
    int sample_rate = 0, channels = 0;
    int streams = 0;
    bool errors = false;  // a packet or frame the decoder refused
};

Decoded DecodeAll(const fs::path& file) {
    Decoded d;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, file.c_str(), nullptr, nullptr) < 0) return d;
    avformat_find_stream_info(fmt, nullptr);
    d.streams = static_cast<int>(fmt->nb_streams);
    std::vector<AVCodecContext*> codecs(fmt->nb_streams, nullptr);
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVCodec* codec = avcodec_find_decoder(fmt->streams[i]->codecpar->codec_id);
        if (!codec) continue;
        codecs[i] = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(codecs[i], fmt->streams[i]->codecpar);
        if (avcodec_open2(codecs[i], codec, nullptr) < 0) avcodec_free_context(&codecs[i]);
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&](AVCodecContext* c) {
        while (avcodec_receive_frame(c, frame) >= 0) {
            if (c->codec_type == AVMEDIA_TYPE_VIDEO) {
                ++d.pictures;
                d.width = frame->width;
            } else {
                d.sample_frames += frame->nb_samples;
                d.sample_rate = frame->sample_rate;
                d.channels = frame->ch_layout.nb_channels;
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        if (AVCodecContext* c = codecs[static_cast<size_t>(pkt->stream_index)]) {
            if (avcodec_send_packet(c, pkt) < 0) d.errors = true;
            drain(c);
        }
        av_packet_unref(pkt);
    }
    for (AVCodecContext*& c : codecs) {
        if (!c) continue;
        avcodec_send_packet(c, nullptr);
        drain(c);
        avcodec_free_context(&c);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return d;
}

// Standard output, a pipe: Matroska streams there (asked for, and by
// default when the timeline has picture and sound); MP4 and MOV are refused.
TEST_F(RenderTest, StandardOutputStreamsMatroskaWithPictureAndSound) {
    const fs::path both = Timeline("both.json", R"({"audio": {"rate": 48000, "channels": 2, "clips": [
        {"path": "ramp.wav", "trim_to": 1.5}]},
      "video": {"width": 64, "height": 48, "frame_rate": 25, "clips": [{"path": "count.y4m"}]}})");
    test::ChildSetup piped;
    piped.pipe_out = true;
    for (const std::vector<std::string>& format : {std::vector<std::string>{"--format", "mkv"}, {}}) {
        SCOPED_TRACE(format.empty() ? "no --format" : "--format mkv");
        std::vector<std::string> args{"render", both.string(), "-o", "-", "-q"};
        args.insert(args.end(), format.begin(), format.end());
        const test::RunResult r = test::RunTavloWith(piped, args, dir_.path());
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_GE(r.out.size(), 4u);
        EXPECT_EQ(r.out.substr(0, 4), "\x1a\x45\xdf\xa3") << "not Matroska";
        WriteText(dir_ / "out" / "piped.mkv", r.out);
        const Decoded d = DecodeAll(dir_ / "out" / "piped.mkv");
        EXPECT_FALSE(d.errors);
        ASSERT_EQ(d.streams, 2);
        EXPECT_EQ(d.pictures, 50);
        EXPECT_EQ(d.width, 64);
        EXPECT_EQ(d.sample_rate, 48000);
        EXPECT_EQ(d.channels, 2);
        // Two seconds, the audio padded to the video, give or take the AAC priming Matroska keeps.
        EXPECT_NEAR(static_cast<double>(d.sample_frames), 96000.0, 2048.0);
    }

    // One kind of media alone: the raw formats, as before.
    const fs::path video = Timeline("video.json", R"({"video": {"width": 64, "height": 48, "frame_rate": 25,
        "clips": [{"path": "count.y4m", "trim_to": 0.2}]}})");
    const fs::path audio = Timeline("audio.json", R"({"audio": {"clips": [{"path": "ramp.wav", "trim_to": 0.1}]}})");
    EXPECT_EQ(Render(video, "-", {"-q"}).out.substr(0, 9), "YUV4MPEG2");
    EXPECT_EQ(Render(audio, "-", {"-q"}).out.substr(0, 4), "RIFF");

    for (const char* refused : {"mp4", "mov"}) {
        const test::RunResult r = Render(both, "-", {"--format", refused});
        EXPECT_EQ(r.status, 2) << refused;
        EXPECT_NE(r.err.find("an MP4 or MOV output needs a file it can seek in"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << refused;
    }
}

TEST_F(RenderTest, AudioOnlyMp4HasOneStream) {
    // The timeline gives neither rate nor channels, so the 44100 Hz and mono expected below are
    // those of the source clip. The duration may be off by one AAC frame, 1024 / 44100 = 0.023 s.
    const fs::path t = Timeline("t.json", R"({"audio": {"clips": [{"path": "tone44.wav"}]}})");
    ASSERT_EQ(Render(t, "out/a.mp4").status, 0);
    const auto streams = ReadBack(dir_ / "out" / "a.mp4");
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams.at("audio").sample_rate, 44100);
    EXPECT_EQ(streams.at("audio").channels, 1);
    EXPECT_NEAR(streams.at("audio").duration_s, 1.0, 1024.0 / 44100.0);
}

// A file cut short (here a faststart MOV cut in half) still renders, and the
// platform's warning reaches standard error without --verbose.
TEST_F(RenderTest, AFileCutShortIsReportedWithoutVerbose) {
    // Needs the ffmpeg program on the path. Faststart puts the index before the sound, so the
    // first half of the file still has a complete index that states 4 s; with the index at the
    // end, the cut would take it away.
    const std::string whole = (dir_ / "whole.mov").string();
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i sine=d=4 -c:a pcm_s16le "
                           "-movflags +faststart " +
                           whole)
                              .c_str()),
              0);
    const std::vector<uint8_t> bytes = test::ReadBytes(whole);
    test::WriteBytes(dir_ / "half.mov",
                     std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(bytes.size() / 2)));
    const fs::path t =
        Timeline("t.json", R"({"audio": {"rate": 48000, "channels": 1, "clips": [{"path": "half.mov"}]}})");
    // Uses -q on purpose: a warning about damaged input must get through even when the summary is
    // turned off.
    const test::RunResult r = Render(t, "out/a.wav", {"-q"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("DecMgr warning: [" + (dir_ / "half.mov").string() + "] stream 0 ends at "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("before its stated length of 4.000 s; the file may be cut short."), std::string::npos)
        << r.err;
    // Looks for the prefix of the library's ordinary log entries, to show that letting warnings
    // through did not open the whole log.
    EXPECT_EQ(r.err.find("DecMgr::"), std::string::npos) << "only warnings without --verbose: " << r.err;
}

// Every bad input: exit status 2, its message on standard error, nothing written.
struct BadRender {
    const char* name;
    const char* timeline;           // written as t.json
    // The output name has to come first, because the test puts the arguments straight after -o.
    std::vector<std::string> args;  // after "render t.json -o"
    const char* message;
};

// gtest prints the row by its name in test listings.
void PrintTo(const BadRender& row, std::ostream* os) { *os << row.name; }

// Inherits the media and folder of RenderTest and adds the row as parameter, so the rows can name
// the same files as the other tests.
class BadRenderTest : public RenderTest, public ::testing::WithParamInterface<BadRender> {};

TEST_P(BadRenderTest, RefusedWithItsMessageAndNothingWritten) {
    const BadRender& b = GetParam();
    // Both files are written for every row, even where they are not used, so that one file count
    // fits the whole table.
    WriteText(dir_ / "notes.txt", "not media\n");
    WriteText(dir_ / "empty.mp4", "");
    std::vector<std::string> args{"render", "t.json", "-o"};
    args.insert(args.end(), b.args.begin(), b.args.end());
    WriteText(dir_ / "t.json", b.timeline);
    const test::RunResult r = RunTavlo(args, dir_.path());
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
    // 5 media files, notes.txt, empty.mp4, t.json and out/ make 9. This and the check of out/
    // below together cover both places where a render could leave something.
    EXPECT_EQ(dir_.Files().size(), 9u) << "files beside the timeline changed";
    EXPECT_TRUE(fs::is_empty(dir_ / "out")) << "something was written";
    EXPECT_TRUE(r.out.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadRenderTest,
    ::testing::Values(
        BadRender{"FieldOfTheWrongType",
                  "{\"video\": {\"width\": 64, \"height\": 48, \"clips\": [\n{\"path\": \"count.y4m\"},\n"
                  "{\"path\": \"count.y4m\"},\n{\"path\": \"count.y4m\", \"start\": \"abc\"}]}}",
                  {"out/v.y4m"},
                  "t.json:4: video.clips[2].start: expected a number, got \"abc\"\n"},
        BadRender{
            "EveryMissingSource",
            "{\"audio\": {\"clips\": [{\"path\": \"a.wav\"},\n {\"path\": \"ramp.wav\"},\n {\"path\": \"b.wav\"}]}}",
            {"out/a.wav"},
            "t.json:1: audio.clips[0].path: no such file: a.wav; --media-root DIR or --media-map FROM=TO can find it "
            "elsewhere\nt.json:3: audio.clips[2].path: no such file: b.wav; --media-root DIR or --media-map FROM=TO "
            "can find it elsewhere\n"},
        BadRender{"NotJson", "{\"audio\": [}", {"out/a.wav"}, "t.json:1: not valid JSON: "},
        BadRender{"NotMedia",
                  "{\"audio\": {\"clips\": [{\"path\": \"notes.txt\"}]}}",
                  {"out/a.wav"},
                  "t.json:1: audio.clips[0].path: notes.txt: not a media file"},
        BadRender{"EmptyMedia",
                  "{\"audio\": {\"clips\": [{\"path\": \"empty.mp4\"}]}}",
                  {"out/a.wav"},
                  "t.json:1: audio.clips[0].path: empty.mp4: empty file"},
        BadRender{"AudioOfAStill",
                  "{\"audio\": {\"clips\": [{\"path\": \"still.png\"}]}}",
                  {"out/a.wav"},
                  "t.json:1: audio.clips[0].path: no audio stream in still.png"},
        BadRender{"StillWithoutEnd",
                  "{\"video\": {\"width\": 64, \"height\": 48, \"clips\": [{\"path\": \"still.png\"}]}}",
                  {"out/v.y4m"},
                  "video.clips[0].end: missing: still.png has no length of its own"},
        BadRender{"WavOfAVideoTimeline",
                  "{\"video\": {\"width\": 64, \"height\": 48, \"clips\": [{\"path\": \"count.y4m\"}]}}",
                  {"out/a.wav"},
                  "t.json: audio: a WAV output needs an audio section with clips"},
        BadRender{"OddSizeForH264",
                  "{\"video\": {\"width\": 63, \"height\": 48, \"clips\": [{\"path\": \"count.y4m\"}]}}",
                  {"out/a.mp4"},
                  "the video encoders need an even width and height, got 63x48"},
        BadRender{"TooManyChannelsForAac",
                  "{\"audio\": {\"channels\": 12, \"clips\": [{\"path\": \"ramp.wav\"}]}}",
                  {"out/a.mkv"},
                  "t.json:1: audio.channels: AAC takes at most 8 channels, the timeline has 12"},
        BadRender{"UnknownExtension",
                  "{\"audio\": {\"clips\": [{\"path\": \"ramp.wav\"}]}}",
                  {"out/a.avi"},
                  "cannot tell the output format from \"out/a.avi\""},
        BadRender{"FromPastTheEnd",
                  "{\"audio\": {\"clips\": [{\"path\": \"ramp.wav\"}]}}",
                  {"out/a.wav", "--from", "5"},
                  "--from 5 is at or past the end of the timeline (2.000 s)"},
        BadRender{"ToBeforeFrom",
                  "{\"audio\": {\"clips\": [{\"path\": \"ramp.wav\"}]}}",
                  {"out/a.wav", "--from", "1", "--to", "0.5"},
                  "--to must be later than --from"},
        BadRender{"EncodedToStandardOutput",
                  "{\"audio\": {\"clips\": [{\"path\": \"ramp.wav\"}]}}",
                  {"-", "--format", "mp4"},
                  "standard output takes wav, y4m, mkv or webm: an MP4 or MOV output needs a file it can seek in"}),
    [](const ::testing::TestParamInfo<BadRender>& info) { return info.param.name; });

TEST_F(RenderTest, InterruptLeavesNothingUnderTheOutputName) {
    // A long render: ten minutes of 1280x720 video.
    RgbImage still{1280, 720, 3, std::vector<uint8_t>(1280 * 720 * 3, 90)};
    WritePng(dir_ / "big.png", still);
    const fs::path t = Timeline("t.json", R"({"video": {"width": 1280, "height": 720, "frame_rate": 25,
        "clips": [{"path": "big.png", "end": 600}]}})");
    // Without this the test could pass for the wrong reason: a process stopped before it created
    // any file also leaves out/ empty.
    bool saw_temporary = false;
    const test::RunResult r = RunTavlo({"render", "t.json", "-o", "out/long.mp4"}, dir_.path(), [&](int pid) {
        // Polls for up to 200 x 25 ms = 5 s and stops as soon as the temporary file appears.
        for (int i = 0; i < 200 && !saw_temporary; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            for (const auto& e : fs::directory_iterator(dir_ / "out")) {
                // A search with rfind limited to position 0 is a test for a prefix. The rest of
                // the name varies, so only the fixed part is compared.
                saw_temporary |= e.path().filename().string().rfind(".long.mp4.tavlo-", 0) == 0;
            }
        }
        // Lets the encoder run a little longer, so that the interrupt comes in the middle of the
        // work and not just after the file was created.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(pid, SIGINT);
    });
    EXPECT_TRUE(saw_temporary);
    // 130 is 128 + SIGINT (2), the usual shell status for an interrupted program.
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("interrupted; nothing was written to out/long.mp4"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
}

// A render killed outright leaves its temporary file; the next render of
// that output removes it.
TEST_F(RenderTest, TheNextRenderRemovesWhatAKilledOneLeft) {
    WritePng(dir_ / "big.png", RgbImage{1280, 720, 3, std::vector<uint8_t>(1280 * 720 * 3, 90)});
    const fs::path t = Timeline("t.json", R"({"video": {"width": 1280, "height": 720, "frame_rate": 25,
        "clips": [{"path": "big.png", "end": 600}]}})");
    // Lists the leftovers afresh at each call; it serves as the wait condition, as the proof that
    // one was left, and as the final check.
    auto temporaries = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_ / "out")) {
            if (e.path().filename().string().rfind(".long.mkv.tavlo-", 0) == 0) names.push_back(e.path().filename());
        }
        return names;
    };
    const test::RunResult killed = RunTavlo({"render", "t.json", "-o", "out/long.mkv"}, dir_.path(), [&](int pid) {
        // Waits for the file before killing, since a process that died earlier would leave nothing
        // to clean up. SIGKILL cannot be caught, so the process gets no chance to remove it.
        for (int i = 0; i < 200 && temporaries().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ::kill(pid, SIGKILL);
    });
    ASSERT_EQ(killed.status, 128 + SIGKILL);
    ASSERT_EQ(temporaries().size(), 1u);
    // The second timeline has nothing in common with the first but the output name, which shows
    // that the cleaning goes by that name. It is also short, so the test ends quickly.
    const fs::path audio = Timeline("a.json", R"({"audio": {"clips": [{"path": "loud.wav"}]}})");
    ASSERT_EQ(Render(audio, "out/long.mkv", {"--quiet"}).status, 0);
    EXPECT_TRUE(temporaries().empty());
}

// More overlapping clips than the process may open files: the render fails
// naming the clip (each clip here plays a file of its own), or leaves the
// clips out with a warning for each.
TEST_F(RenderTest, AClipThatCannotBeOpenedWhileRenderingIsHeard) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' runtime opens pipes of its own to check memory; with
    // the descriptors used up it reports objects it cannot read as broken.
    GTEST_SKIP() << "file descriptors run out under a sanitizer's runtime too";
#endif
    // The clips all start at 0 and overlap completely, so their files are needed at the same time.
    // No edge ramp is used, so that the first sample is already at full level for the sum at the
    // end.
    json clips = json::array();
    for (int i = 0; i < 120; ++i) {
        const std::string name = "l" + std::to_string(i) + ".wav";
        // A link gives each clip a path of its own without writing the sound 120 times.
        fs::create_symlink("loud.wav", dir_ / name);
        clips.push_back({{"path", name}, {"end", 0.1}, {"volume", 1}});
    }
    WriteText(dir_ / "many.json", json{{"audio", {{"edge_ramp_ms", 0}, {"clips", clips}}}}.dump());
    // The 40 is the limit on open files, far below the 120 clips.
    const test::ChildSetup few_files{-1, -1, 40};
    const test::RunResult failed =
        test::RunTavloWith(few_files, {"render", "many.json", "-o", "out/a.wav", "-q"}, dir_.path());
    // Status 1 and not 2: the timeline itself is valid, and the failure comes only while
    // rendering.
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_NE(failed.err.find("tavlo: render failed: audio.clips["), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find(".wav) could not be opened: Too many open files"), std::string::npos) << failed.err;
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));

    const test::RunResult skipped = test::RunTavloWith(
        few_files, {"render", "many.json", "-o", "out/a.wav", "-q", "--skip-failed-clips"}, dir_.path());
    ASSERT_EQ(skipped.status, 0) << skipped.err;
    std::set<std::string> named;
    // Advancing by one after each match moves the next search past it. The key ends before the
    // closing bracket, so it holds the clip's index, and the set counts a clip once even if it is
    // warned about again.
    for (size_t at = 0; (at = skipped.err.find("tavlo: warning: audio.clips[", at)) != std::string::npos; ++at) {
        named.insert(skipped.err.substr(at, skipped.err.find(']', at) - at));
    }
    EXPECT_GT(named.size(), 0u);
    // The summary has to give the number of distinct clips, which ties it to the separate
    // warnings.
    EXPECT_NE(skipped.err.find("tavlo: warning: " + std::to_string(named.size()) + " clips were left out of out/a.wav"),
              std::string::npos)
        << skipped.err;
    // Every clip that did open is in the mix: 30000 / 100 each.
    const test::Wav wav = ParseWav(ReadFile(dir_ / "out" / "a.wav"));
    // Guards the access to the first sample below.
    ASSERT_FALSE(wav.samples.empty());
    // Each clip adds 30000 x 1 / 100 = 300. With 90 left out, for example, 30 remain and the
    // sample is 9000. Fewer than 40 can be open at once, so the sum stays below 12000 and never
    // saturates.
    EXPECT_EQ(wav.samples[0], static_cast<int16_t>(300 * (120 - static_cast<int>(named.size()))));
}

TEST_F(RenderTest, VerboseShowsTheLibrarysLog) {
    const fs::path t = Timeline("t.json", R"({"audio": {"clips": [{"path": "ramp.wav", "volume": 70}]}})");
    // Both options together: --quiet drops the summary but must not silence the log that --verbose
    // asks for. The render with --quiet alone then has to leave standard error entirely empty.
    const test::RunResult r = Render(t, "out/a.wav", {"--verbose", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("AddAudioSource[0]:file[" + (dir_ / "ramp.wav").string() + "]"), std::string::npos) << r.err;
    EXPECT_EQ(Render(t, "out/b.wav", {"--quiet"}).err, "");
}

TEST_F(RenderTest, ProbeTableAndJson) {
    const test::RunResult j = RunTavlo({"probe", "--json", "ramp.wav", "count.y4m"}, dir_.path());
    ASSERT_EQ(j.status, 0) << j.err;
    const json files = json::parse(j.out)["files"];
    ASSERT_EQ(files.size(), 2u);
    const json& a = files[0]["programs"][0]["audio"][0];
    EXPECT_EQ(a["sample_rate"], 48000);
    EXPECT_EQ(a["channels"], 2);
    EXPECT_EQ(a["codec"], "pcm_s16le");
    EXPECT_DOUBLE_EQ(a["duration"].get<double>(), 2.0);
    const json& v = files[1]["programs"][0]["video"][0];
    EXPECT_EQ(v["width"], 64);
    EXPECT_EQ(v["frames"], 50);
    EXPECT_EQ(v["frame_rate"], 25.0);
    // One missing file sets the status to 1 but does not stop the others: the table still lists
    // ramp.wav, and the error goes to standard error.
    const test::RunResult table = RunTavlo({"probe", "ramp.wav", "gone.wav"}, dir_.path());
    EXPECT_EQ(table.status, 1);
    EXPECT_NE(table.out.find("audio  track 0   pcm_s16le   48000 Hz  stereo"), std::string::npos) << table.out;
    EXPECT_NE(table.err.find("tavlo probe: gone.wav: no such file"), std::string::npos) << table.err;
}

// A video stream's pixel format, bit depth, display turn, colour and
// frame-rate mode, in the JSON and the table, on files made as the rows say.
TEST_F(RenderTest, ProbeTellsHowThePicturesAreStored) {
    const std::string h264 = test::HasEncoder("libx264") ? "libx264" : "mpeg4";
    struct Row {
        const char* file;
        test::VideoRecipe recipe;
        const char* pixel_format;
        int bit_depth;
        int rotation;
        const char* space;
        const char* range;
        const char* mode;
    };
    test::VideoRecipe rotated;
    rotated.codec = h264;
    rotated.rotation_deg = 90;
    rotated.color_space = "bt709";
    test::VideoRecipe deep;
    deep.container = "matroska";
    deep.codec = "ffv1";
    deep.pixel_format = "yuv422p10le";
    deep.full_range = true;
    deep.frames = 10;
    test::VideoRecipe irregular;
    irregular.codec = h264;
    irregular.rotation_deg = 180;
    // Steps of 55 and 25 ms, in turn.
    irregular.frame_time_s = [](int i) { return i * 0.04 + (i % 2) * 0.015; };
    const Row rows[] = {
        {"rotated.mp4", rotated, "yuv420p", 8, 90, "bt709", "limited", "constant"},
        {"deep.mkv", deep, "yuv422p10le", 10, 0, "unknown", "full", "constant"},
        {"vfr.mp4", irregular, "yuv420p", 8, 180, "unknown", "unknown", "variable"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        ASSERT_TRUE(test::EncodeVideo((dir_ / row.file).string(), row.recipe, test::FlatPicture(CountLuma)));
        const test::RunResult j = RunTavlo({"probe", "--json", row.file}, dir_.path());
        ASSERT_EQ(j.status, 0) << j.err;
        const json probed = json::parse(j.out);
        const json& v = probed["files"][0]["programs"][0]["video"][0];
        EXPECT_EQ(v["pixel_format"], row.pixel_format);
        EXPECT_EQ(v["bit_depth"], row.bit_depth);
        EXPECT_EQ(v["rotation"], row.rotation);
        EXPECT_EQ(v["color_space"], row.space);
        EXPECT_EQ(v["color_range"], row.range);
        EXPECT_EQ(v["frame_rate_mode"], row.mode);
        const test::RunResult table = RunTavlo({"probe", row.file}, dir_.path());
        const std::string line = std::string(row.pixel_format) + ", " + std::to_string(row.bit_depth) +
                                 "-bit, colour " + row.space + ", " + row.range + " range, rotation " +
                                 std::to_string(row.rotation) + ", " + row.mode + " frame rate\n";
        EXPECT_NE(table.out.find(line), std::string::npos) << table.out;
    }
}

// A name is bytes and is taken literally: one that is not UTF-8 reaches its
// own file (never the file its Latin-1 reading spells), '%' is no numbered-
// sequence pattern, and "http:" is no protocol.
TEST_F(RenderTest, ProbeReachesTheFileEachNameNames) {
    // The same visible name in two encodings: 0xE9 is the accented letter in Latin-1, and 0xC3
    // 0xA9 is that letter in UTF-8. Both files exist, so a program that converted the first name
    // would open the second file without any error.
    const std::string latin1 = "caf\xe9.wav";
    const std::string utf8 = "caf\xc3\xa9.wav";
    // Each file has its own rate and channel count, which serve as its fingerprint: opening the
    // wrong one shows in the numbers below.
    test::WriteWav(dir_ / latin1, 8000, 1, 800, [](int64_t, int) { return int16_t{0}; });
    test::WriteWav(dir_ / utf8, 22050, 2, 2205, [](int64_t, int) { return int16_t{0}; });
    test::WriteWav(dir_ / "http:a.wav", 16000, 1, 1600, [](int64_t, int) { return int16_t{0}; });
    // Taken as a pattern, this name would look for img000.png and the like, none of which exist
    // here.
    fs::copy_file(dir_ / "still.png", dir_ / "img%03d.png");
    const test::RunResult j = RunTavlo({"probe", "--json", latin1, utf8, "http:a.wav", "img%03d.png"}, dir_.path());
    ASSERT_EQ(j.status, 0) << j.err;
    const json files = json::parse(j.out)["files"];
    ASSERT_EQ(files.size(), 4u);
    // JSON is UTF-8: the stray byte shows as U+FFFD.
    EXPECT_EQ(files[0]["path"], "caf\xef\xbf\xbd.wav");
    // In the order of the names on the command line, which the JSON has to keep.
    const struct {
        int rate;
        int channels;
    } audio[] = {{8000, 1}, {22050, 2}, {16000, 1}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(files[i]["container"], "wav");
        const json& a = files[i]["programs"][0]["audio"][0];
        EXPECT_EQ(a["sample_rate"], audio[i].rate);
        EXPECT_EQ(a["channels"], audio[i].channels);
    }
    EXPECT_EQ(files[3]["container"], "image2");
    EXPECT_EQ(files[3]["programs"][0]["video"][0]["codec"], "png");
    EXPECT_EQ(files[3]["programs"][0]["video"][0]["width"], 16);
}

TEST_F(RenderTest, TheBundledExampleRenders) {
    fs::copy_file(fs::path(TAVLO_EXAMPLES_DIR) / "slideshow.json", dir_ / "slideshow.json");
    // Has to run before the render, as it makes the media folder that the example's clips are read
    // from.
    ASSERT_EQ(RunTavlo({"example-media", "-q", "media"}, dir_.path()).status, 0);
    const test::RunResult r = RunTavlo({"render", "slideshow.json", "-o", "out/slideshow.mp4"}, dir_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto streams = ReadBack(dir_ / "out" / "slideshow.mp4");
    ASSERT_EQ(streams.size(), 2u);
    // 300 pictures over 12 s are 25 frames/s. The sound may differ from 12 s by one AAC frame,
    // 1024 / 48000 = 0.021 s.
    EXPECT_EQ(streams.at("video").packets, 300);
    EXPECT_NEAR(streams.at("video").duration_s, 12.0, 0.001);
    EXPECT_NEAR(streams.at("audio").duration_s, 12.0, 1024.0 / 48000.0);
}

}  // namespace
}  // namespace tavlo::cli
