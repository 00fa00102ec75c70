// A source with a variable frame rate, as phones record: 45 pictures 1/30 s
// apart, then 15 pictures 1/10 s apart. The decoder manager reports it at
// its nominal rate (the stream's average, here 60 pictures in 2.8 s) with the
// frame count at it, and presents it by time stamp: each frame slot shows
// the picture whose time covers it, when stepping and when seeking alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/timeline.h"
#include "files/encode.h"
#include "files/media.h"
#include "platform/handles.h"

namespace test = tavlo::test;

namespace {

constexpr int kPictures = 60;
constexpr double kNominalRate = 60 / 2.8;  // the MP4 gives its last picture no time of its own

double PictureTime(int i) { return i < 45 ? i / 30.0 : 1.5 + (i - 45) / 10.0; }

// An MP4 of `frames` pictures at the given times, each carrying its frame code.
bool EncodeCoded(const std::string& path, int frames, int gop, std::function<double(int)> frame_time_s) {
    test::VideoRecipe recipe;
    recipe.fps = 30;
    recipe.frames = frames;
    recipe.gop = gop;
    recipe.frame_time_s = std::move(frame_time_s);
    return test::EncodeVideo(path, recipe, [](int f, test::Yuv& pic) {
        std::fill(pic.y.begin(), pic.y.end(), static_cast<uint8_t>(40));
        std::fill(pic.u.begin(), pic.u.end(), uint8_t(128));
        std::fill(pic.v.begin(), pic.v.end(), uint8_t(128));
        test::DrawFrameCode(f, pic);
    });
}

const std::string& VfrMp4() {
    static const std::string path = [] {
        const std::string p = test::TempPath("vfr.mp4");
        return EncodeCoded(p, kPictures, 250, PictureTime) ? p : std::string();
    }();
    return path;
}

int Code(VideoDecoder& d) {
    const MediaFrame* f = d.GetFrame();
    return f == nullptr ? -2 : test::ReadFrameCode(f->Video.Plane0, f->Video.Stride0, f->Video.Width, f->Video.Height);
}

// The picture whose time covers slot k: the last one whose time rounds to k or earlier.
int CoveringPicture(int k) {
    int shown = 0;
    for (int i = 0; i < kPictures; ++i) {
        if (std::floor(PictureTime(i) * kNominalRate + 0.5) <= k) shown = i;
    }
    return shown;
}

TEST(PlatformVideoVfr, ReportedAndPresentedAtItsNominalRateByTimeStamp) {
    ASSERT_FALSE(VfrMp4().empty());
    const test::InfoHandle info = test::Probe(test::Wide(VfrMp4()));
    ASSERT_TRUE(info && info->ProgramCount > 0 && info->Programs[0].VideoStreamCount > 0);
    const VideoInfo& v = info->Programs[0].VideoStreams[0].Video;
    EXPECT_NEAR(v.FrameRate, kNominalRate, 1e-9);
    const int slots = kPictures;  // 2.8 s at the nominal rate
    EXPECT_EQ(v.TotalFrames, slots);

    test::VideoHandle d = test::OpenVideo(test::Wide(VfrMp4()));
    ASSERT_NE(d, nullptr);
    // Stepping: the picture of each slot, and how far its time lies from the slot's.
    double drift_before = 0, drift_after = 0;
    std::vector<int> stepped;
    for (int k = 0; k < slots; ++k) {
        SCOPED_TRACE(k);
        ASSERT_EQ(d->GetFrameIndex(), k);
        const int code = Code(*d);
        stepped.push_back(code);
        EXPECT_EQ(code, CoveringPicture(k));
        drift_after = std::max(drift_after, std::fabs(PictureTime(code) - k / kNominalRate));
        // Counting pictures showed picture k at slot k.
        drift_before = std::max(drift_before, std::fabs(PictureTime(std::min(k, kPictures - 1)) - k / kNominalRate));
        if (k + 1 < slots) {
            ASSERT_EQ(d->Advance(1), 1);
        }
    }
    // A slot shows no picture more than a gap between pictures away from its time.
    EXPECT_LE(drift_after, 0.1 + 1e-9);
    std::printf(
        "variable frame rate: %d pictures in %d slots at %.0f/s; largest drift of a shown picture from "
        "its slot: %.3f s counting pictures, %.3f s by time stamp\n",
        kPictures, slots, kNominalRate, drift_before, drift_after);

    // Seeking by frame and by time lands on the same pictures, and stepping on from there too.
    for (const int k : {0, 12, 44, 45, 46, 47, 50, 53, 59, 30, 1}) {
        SCOPED_TRACE(k);
        ASSERT_EQ(d->SeekFrame(k, 1), k);
        EXPECT_EQ(Code(*d), stepped[static_cast<size_t>(k)]);
        // The time it returns is the picture's own when that rounds to the slot.
        EXPECT_EQ(std::floor(d->SeekTime(k / kNominalRate, 1) * kNominalRate + 0.5), k);
        EXPECT_EQ(d->GetFrameIndex(), k);
        EXPECT_EQ(Code(*d), stepped[static_cast<size_t>(k)]);
        for (int g = k + 1; g < std::min(slots, k + 4); ++g) {
            ASSERT_EQ(d->Advance(1), 1);
            EXPECT_EQ(Code(*d), stepped[static_cast<size_t>(g)]) << "slot " << g;
        }
    }
}

// On a timeline the clip keeps step with its sound: 0.5 s in, the picture
// from 0.5 s shows, also at 2.5 s in the sparse part, whether played or sought.
TEST(PlatformVideoVfr, AClipOfItOnATimelineShowsThePictureOfEachTime) {
    ASSERT_FALSE(VfrMp4().empty());
    const VideoOutputFormat format = test::Format(192, 112, 30.0);
    test::VideoTimeline t(TLVideoCreate(&format));
    const VideoSourceParams whole = test::Placement(0, 2.8, 0, 2.8);
    ASSERT_EQ(TLAddVideoSource(t.get(), test::Wide(VfrMp4()).c_str(), &whole), 1);
    std::vector<int> played;
    for (int f = 0; f < 84; ++f) {
        played.push_back(Code(*t));
        t->Advance(1);
    }
    for (int f = 0; f < 84; ++f) {
        SCOPED_TRACE(f);
        // Slots of 1/21.4 s on a 30 frames/s timeline: within a slot and a gap of the frame's time.
        EXPECT_LE(std::fabs(PictureTime(played[static_cast<size_t>(f)]) - f / 30.0), 0.1 + 1.0 / kNominalRate + 1e-9);
        t->SeekFrame(f, 1);
        EXPECT_EQ(Code(*t), played[static_cast<size_t>(f)]);
    }
}

// A phone's recording: pictures about 1/30 s apart with a few milliseconds
// of jitter and a picture left out now and then. On a 30 frames/s timeline
// every frame shows the picture FFmpeg's fps filter (`-vf fps=30`) shows,
// picked by its time rather than through slots of the average rate; played
// and sought alike.
TEST(PlatformVideoVfr, OnATimelineOfAnotherRateEveryFrameIsFfmpegsFpsFilters) {
    if (std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg tool";
    constexpr int kPhonePictures = 130;
    const auto phone_time = [](int i) {
        double t = 0;
        for (int k = 1; k <= i; ++k) t += (k % 17 == 0 ? 2.0 / 30 : 1.0 / 30) + ((k * 7) % 5 - 2) * 0.0017;
        return t;
    };
    const std::string path = test::TempPath("phone.mp4");
    ASSERT_TRUE(EncodeCoded(path, kPhonePictures, 30, phone_time));
    const test::VideoRecipe recipe;  // the size it was made at
    const test::InfoHandle info = test::Probe(test::Wide(path));
    ASSERT_TRUE(info && info->ProgramCount > 0 && info->Programs[0].VideoStreamCount > 0);
    EXPECT_NE(info->Programs[0].VideoStreams[0].Video.CapsFlag & 4, 0) << "flagged as irregular";

    // FFmpeg's pictures at 30 frames/s, as raw 4:2:0.
    const std::string raw = test::TempPath("phone30.yuv");
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -nostdin -y -i " + path +
                           " -vf fps=30 -f rawvideo -pix_fmt yuv420p " + raw)
                              .c_str()),
              0);
    const std::vector<uint8_t> bytes = test::ReadBytes(raw);
    const size_t picture_bytes = size_t(recipe.width) * recipe.height * 3 / 2;
    std::vector<int> theirs;
    for (size_t at = 0; at + picture_bytes <= bytes.size(); at += picture_bytes)
        theirs.push_back(test::ReadFrameCode(bytes.data() + at, recipe.width, recipe.width, recipe.height));
    constexpr int kFrames = 120;
    ASSERT_GE(theirs.size(), size_t(kFrames));

    const VideoOutputFormat format = test::Format(recipe.width, recipe.height, 30.0);
    test::VideoTimeline t(TLVideoCreate(&format));
    const VideoSourceParams whole = test::Placement(0, kFrames / 30.0, 0, kFrames / 30.0);
    ASSERT_EQ(TLAddVideoSource(t.get(), test::Wide(path).c_str(), &whole), 1);
    std::vector<int> played;
    int matching = 0;
    for (int f = 0; f < kFrames; ++f) {
        played.push_back(Code(*t));
        matching += played.back() == theirs[size_t(f)];
        EXPECT_EQ(played.back(), theirs[size_t(f)]) << "frame " << f;
        t->Advance(1);
    }
    std::printf("variable frame rate on 30 frames/s: %d of %d frames as FFmpeg's fps filter shows them\n", matching,
                kFrames);
    for (const int f : {60, 7, 119, 16, 17, 0, 33, 34, 90}) {
        SCOPED_TRACE(f);
        t->SeekFrame(f, 1);
        EXPECT_EQ(Code(*t), played[size_t(f)]);
        t->SeekTime(f / 30.0, 1);
        EXPECT_EQ(Code(*t), played[size_t(f)]);
        for (int g = f + 1; g < std::min(kFrames, f + 3); ++g) {
            t->Advance(1);
            EXPECT_EQ(Code(*t), played[size_t(g)]) << "stepped on to " << g;
        }
    }
}

}  // namespace
