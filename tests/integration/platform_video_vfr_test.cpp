// A source with a variable frame rate, as phones record: 45 pictures 1/30 s
// apart, then 15 pictures 1/10 s apart. The decoder manager reports it at
// its nominal rate (the stream's average, here 60 pictures in 2.8 s) with the
// frame count at it, and presents it by time stamp: each frame slot shows
// the picture whose time covers it, when stepping and when seeking alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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

const std::string& VfrMp4() {
    static const std::string path = [] {
        const std::string p = test::TempPath("vfr.mp4");
        test::VideoRecipe recipe;
        recipe.fps = 30;
        recipe.frames = kPictures;
        recipe.gop = 250;
        recipe.frame_time_s = PictureTime;
        const bool ok = test::EncodeVideo(p, recipe, [](int f, test::Yuv& pic) {
            std::fill(pic.y.begin(), pic.y.end(), static_cast<uint8_t>(40));
            std::fill(pic.u.begin(), pic.u.end(), uint8_t(128));
            std::fill(pic.v.begin(), pic.v.end(), uint8_t(128));
            test::DrawFrameCode(f, pic);
        });
        return ok ? p : std::string();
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

}  // namespace
