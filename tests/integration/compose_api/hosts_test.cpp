// A C host and a C++ host of the composition interface on the bundled
// tracks example: inside its first dissolve they get the pictures and the
// samples `tavlo render --from --to` writes of that range, byte for byte,
// and so do renders made through the interface.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "c_host.h"
#include "cli/cli.h"
#include "files/media.h"
#include "qorv_tavlo_compose.hpp"

namespace tavlo {
namespace {

namespace fs = std::filesystem;
using test::ParseWav;
using test::ParseY4m;
using test::ReadFile;
using test::RunTavlo;

// Frames 78 and 79 at 25 frames/s, in the dissolve from slide 1 to slide 2
// (1 s about the cut at 3 s), with the chime over the music.
constexpr double kFrom = 3.12, kTo = 3.2;
constexpr int64_t kFirstFrame = 78;

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

class HostsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::copy_file(fs::path(TAVLO_EXAMPLES_DIR) / "tracks.json", dir_ / "tracks.json");
        ASSERT_EQ(RunTavlo({"example-media", "-q", "media"}, dir_.path()).status, 0);
    }
    // What `tavlo render tracks.json --from kFrom --to kTo -o NAME` writes.
    std::string Rendered(const std::string& name) {
        const test::RunResult r = RunTavlo(
            {"render", "tracks.json", "--from", std::to_string(kFrom), "--to", std::to_string(kTo), "-o", name, "-q"},
            dir_.path());
        EXPECT_EQ(r.status, 0) << r.err;
        return ReadFile(dir_ / name);
    }
    std::string Timeline() const { return (dir_ / "tracks.json").string(); }

    test::TempDir dir_;
};

TEST_F(HostsTest, CHostTakesWhatTheRenderWrites) {
    const test::Y4m y4m = ParseY4m(Rendered("range.y4m"));
    const test::Wav wav = ParseWav(Rendered("range.wav"));
    ASSERT_EQ(y4m.frames.size(), 2u);

    c_host_range range;
    ASSERT_EQ(c_host_take_range(Timeline().c_str(), kFrom, kTo, &range), 0) << range.error;
    EXPECT_EQ(range.width, y4m.width);
    EXPECT_EQ(range.height, y4m.height);
    EXPECT_EQ(range.sample_rate, wav.rate);
    EXPECT_EQ(range.channels, wav.channels);
    ASSERT_EQ(range.picture_count, y4m.frames.size());
    for (size_t i = 0; i < range.picture_count; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(range.picture_bytes, y4m.frames[i].size());
        EXPECT_EQ(std::memcmp(range.pictures + i * range.picture_bytes, y4m.frames[i].data(), range.picture_bytes), 0);
    }
    EXPECT_EQ(std::vector<int16_t>(range.samples, range.samples + range.sample_count), wav.samples);
    c_host_free_range(&range);
}

TEST_F(HostsTest, CppHostTakesWhatTheRenderWrites) {
    const test::Y4m y4m = ParseY4m(Rendered("range.y4m"));
    const test::Wav wav = ParseWav(Rendered("range.wav"));
    ASSERT_EQ(y4m.frames.size(), 2u);
    const std::vector<uint8_t> first = Bytes(y4m.frames[0]), second = Bytes(y4m.frames[1]);

    Composition c(Timeline());
    EXPECT_DOUBLE_EQ(c.Duration(), 12.0);
    EXPECT_EQ(c.VideoFormat().frame_count, 300);
    EXPECT_EQ(c.AudioFormat().sample_rate, 48000);
    EXPECT_TRUE(c.Notes().empty());
    // Stepping from frame 0 reaches the pictures the render writes.
    std::vector<uint8_t> picture;
    for (int64_t i = 0; i <= kFirstFrame; ++i) ASSERT_TRUE(c.NextPicture(picture, PixelFormat::kYuv420p));
    EXPECT_EQ(picture, first);
    ASSERT_TRUE(c.NextPicture(picture, PixelFormat::kYuv420p));
    EXPECT_EQ(picture, second);

    // And so do seeks, by time and by frame.
    EXPECT_EQ(c.PictureAt(kFrom, PixelFormat::kYuv420p), first);
    EXPECT_EQ(c.Picture(kFirstFrame + 1, PixelFormat::kYuv420p), second);
    EXPECT_EQ(c.Samples(kFrom, kTo), wav.samples);
    // Inside the dissolve: neither slide alone.
    EXPECT_NE(c.PictureAt(2.4, PixelFormat::kYuv420p), first);
    EXPECT_NE(c.PictureAt(3.6, PixelFormat::kYuv420p), first);
    EXPECT_EQ(c.PictureAt(kFrom).size(), 640u * 360u * 3u);

    // A host that moves the decoders itself does not mislead the answers after.
    ::VideoDecoder* video = c.VideoDecoder();
    video->Advance(5);
    EXPECT_EQ(c.Picture(kFirstFrame, PixelFormat::kYuv420p), first);
    ::AudioDecoder* audio = c.AudioDecoder();
    for (int i = 0; i < 3; ++i) ASSERT_GT(audio->ReadFrame()->Audio.DataLength, 0);
    EXPECT_EQ(c.Samples(kFrom, kTo), wav.samples);

    // Seek equals play on the composed picture itself: after a seek into the
    // dissolve and one back to the start, stepping reaches the render's pictures.
    video->SeekTime(3.12, 1);
    ASSERT_NE(video->GetFrame(), nullptr);
    video->SeekTime(0, 1);
    video->Advance(static_cast<int32_t>(kFirstFrame));
    const MediaFrameVideo& v = video->GetFrame()->Video;
    std::vector<uint8_t> stepped;
    auto plane = [&](const uint8_t* p, int32_t stride, int32_t w, int32_t h) {
        for (int32_t y = 0; y < h; ++y) stepped.insert(stepped.end(), p + y * stride, p + y * stride + w);
    };
    plane(v.Plane0, v.Stride0, v.Width, v.Height);
    plane(v.Plane1, v.Stride1, (v.Width + 1) / 2, (v.Height + 1) / 2);
    plane(v.Plane2, v.Stride2, (v.Width + 1) / 2, (v.Height + 1) / 2);
    EXPECT_EQ(stepped, first);
}

// A loudness target given on opening reaches the samples, the render and the
// measurement alike: what `tavlo render --loudness` writes.
TEST_F(HostsTest, ALoudnessTargetReachesSamplesAndRenders) {
    const test::RunResult r = RunTavlo({"render", "tracks.json", "--loudness", "-20", "--true-peak", "-2", "--from",
                                        std::to_string(kFrom), "--to", std::to_string(kTo), "-o", "cli.wav", "-q"},
                                       dir_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    Composition c(Timeline(), {{"loudness", "-20"}, {"true_peak", "-2"}});
    EXPECT_EQ(c.Samples(kFrom, kTo), ParseWav(ReadFile(dir_ / "cli.wav")).samples);
    const tavlo_loudness_info l = c.Loudness();
    EXPECT_EQ(l.has_target, 1);
    EXPECT_DOUBLE_EQ(l.target_lufs, -20);
    EXPECT_DOUBLE_EQ(l.true_peak_ceiling_dbtp, -2);
    EXPECT_DOUBLE_EQ(l.gain_db, l.limited ? -2 - l.true_peak_dbtp : -20 - l.integrated_lufs);
    EXPECT_LT(l.integrated_lufs, -10);
    EXPECT_GT(l.range_lu, 0);

    const tavlo_loudness_info plain = Composition(Timeline()).Loudness();
    EXPECT_EQ(plain.has_target, 0);
    EXPECT_DOUBLE_EQ(plain.integrated_lufs, l.integrated_lufs);
    try {
        Composition bad(Timeline(), {{"loudness", "-90"}});
        ADD_FAILURE() << "a target out of range opened";
    } catch (const Error& e) {
        EXPECT_EQ(e.Status(), TAVLO_ERROR_OPTION_VALUE) << e.what();
    }
}

// A document with a look: the C++ host's pictures, by seek, are the ones the
// render writes, and a LUT file that is no 3D LUT does not open.
TEST_F(HostsTest, ALookReachesThePictures) {
    std::string cube = "LUT_3D_SIZE 2\n";
    for (const char* row : {"0 0 0.2", "0.9 0 0.2", "0 1 0.2", "0.9 1 0.2", "0 0 1", "0.9 0 1", "0 1 1", "0.9 1 1"})
        cube += std::string(row) + "\n";
    test::WriteText(dir_ / "look.cube", cube);
    test::WriteText(dir_ / "look.json", R"({"video": {"width": 320, "height": 180, "frame_rate": 25, "clips": [
        {"path": "media/pattern.mp4", "end": 1, "lut": "look.cube", "lift": [0.05, 0, 0]}]}})");
    const test::RunResult r =
        RunTavlo({"render", "look.json", "--from", "0.4", "--to", "0.48", "-o", "look.y4m", "-q"}, dir_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const test::Y4m y4m = ParseY4m(ReadFile(dir_ / "look.y4m"));
    ASSERT_EQ(y4m.frames.size(), 2u);
    Composition c((dir_ / "look.json").string());
    EXPECT_EQ(c.Picture(11, PixelFormat::kYuv420p), Bytes(y4m.frames[1]));
    EXPECT_EQ(c.PictureAt(0.4, PixelFormat::kYuv420p), Bytes(y4m.frames[0]));

    test::WriteText(dir_ / "look.cube", "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n");
    try {
        Composition bad((dir_ / "look.json").string());
        ADD_FAILURE() << "a 1D LUT opened";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("line 1: a 1D LUT"), std::string::npos) << e.what();
    }
}

TEST_F(HostsTest, RendersWithProgressAndCancels) {
    const std::string wav = Rendered("cli.wav");
    Composition c(Timeline());
    double last_done_s = -1, total_s = 0;
    c.Render((dir_ / "api.wav").string(), {{"from", std::to_string(kFrom)}, {"to", std::to_string(kTo)}},
             [&](double done_s, double total) {
                 EXPECT_GE(done_s, last_done_s);
                 last_done_s = done_s;
                 total_s = total;
                 return true;
             });
    EXPECT_EQ(ReadFile(dir_ / "api.wav"), wav);
    EXPECT_NEAR(total_s, kTo - kFrom, 1e-9);
    EXPECT_DOUBLE_EQ(last_done_s, total_s);

    try {
        c.Render((dir_ / "cancelled.mp4").string(), {}, [](double done_s, double) { return done_s < 1; });
        FAIL() << "the render was not cancelled";
    } catch (const Error& e) {
        EXPECT_EQ(e.Status(), TAVLO_ERROR_CANCELLED) << e.what();
    }
    EXPECT_FALSE(fs::exists(dir_ / "cancelled.mp4"));
    // Options of opening are not a render's.
    try {
        c.Render((dir_ / "x.wav").string(), {{"media_root", "/"}});
        FAIL() << "a render took media_root";
    } catch (const Error& e) {
        EXPECT_EQ(e.Status(), TAVLO_ERROR_UNKNOWN_OPTION);
        EXPECT_NE(std::string(e.what()).find("media_root"), std::string::npos) << e.what();
    }
}

// A document that does not open throws every problem as a record; an
// edit's missing media is found by the relinking options.
TEST(CompositionErrors, ProblemsAreRecordsAndRelinkingFindsMedia) {
    test::TempDir dir;
    test::WriteText(dir / "bad.json", R"({"video": {"width": 64, "height": 48, "frame_rate": 25, "clips": [
        {"path": "gone.y4m", "start": 0, "end": 1},
        {"path": "gone.y4m", "strat": 1}]}})");
    try {
        Composition c((dir / "bad.json").string());
        FAIL() << "an invalid document opened";
    } catch (const Error& e) {
        EXPECT_EQ(e.Status(), TAVLO_ERROR_INVALID_TIMELINE);
        ASSERT_GE(e.Problems().size(), 2u) << e.what();
        for (const Problem& p : e.Problems()) {
            EXPECT_EQ(p.file, (dir / "bad.json").string());
            EXPECT_GT(p.line, 0);
            EXPECT_FALSE(p.field.empty());
            EXPECT_FALSE(p.message.empty());
        }
        EXPECT_EQ(e.Problems()[0].field, "video.clips[0].path");
        EXPECT_EQ(e.Problems().back().field, "video.clips[1].strat");
    }

    // An edit made elsewhere: its media lies under disk/shots here.
    fs::create_directories(dir / "disk" / "shots");
    test::WriteY4m(dir / "disk" / "shots" / "a.y4m", 64, 48, 25, 25, test::FlatPicture([](int) { return 90; }));
    test::WriteText(dir / "edit.otio", R"({"OTIO_SCHEMA": "Timeline.1", "name": "edit", "tracks": {
      "OTIO_SCHEMA": "Stack.1", "name": "tracks", "children": [{
        "OTIO_SCHEMA": "Track.1", "name": "V1", "kind": "Video", "children": [{
          "OTIO_SCHEMA": "Clip.2", "name": "a",
          "source_range": {"OTIO_SCHEMA": "TimeRange.1",
            "start_time": {"OTIO_SCHEMA": "RationalTime.1", "value": 0, "rate": 25},
            "duration": {"OTIO_SCHEMA": "RationalTime.1", "value": 25, "rate": 25}},
          "media_references": {"DEFAULT_MEDIA": {"OTIO_SCHEMA": "ExternalReference.1",
            "target_url": "/Volumes/edit/shots/a.y4m"}},
          "active_media_reference_key": "DEFAULT_MEDIA"}]}]}})");
    const std::string edit = (dir / "edit.otio").string();
    try {
        Composition c(edit);
        FAIL() << "an edit with missing media opened";
    } catch (const Error& e) {
        ASSERT_EQ(e.Problems().size(), 1u) << e.what();
        EXPECT_EQ(e.Problems()[0].hint, "a media root or a media map can find it elsewhere");
        EXPECT_EQ(e.Problems()[0].field, "tracks.children[0].children[0].media_references.DEFAULT_MEDIA.target_url");
    }
    for (const Options& relink :
         {Options{{"media_root", (dir / "elsewhere").string()}, {"media_root", (dir / "disk").string()}},
          Options{{"media_map", "/Volumes/edit=" + (dir / "disk").string()}}}) {
        Composition c(edit, relink);
        EXPECT_EQ(c.PictureAt(0.5, PixelFormat::kYuv420p)[0], 90);
        EXPECT_FALSE(c.HasAudio());
    }
}

}  // namespace
}  // namespace tavlo
