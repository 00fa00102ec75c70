// The timeline library on the real platform: a video timeline of an H.264
// MP4 and a PNG at a new size and frame rate plays what the sources hold.
#include <gtest/gtest.h>

#include <cstring>

#include "core/timeline.h"
#include "files/standard_files.h"
#include "platform/handles.h"

namespace test = tavlo::test;

namespace {

using test::Wide;

using Timeline = test::VideoTimeline;

constexpr int kWidth = 384, kHeight = 224;  // twice the MP4's size
constexpr double kRate = 50.0;              // twice its rate

// MP4 frames 25..74 (1 s to 3 s of the source) over 0..2 s, then the PNG
// over 2..3 s: 150 output frames at 50 fps, 384 x 224.
Timeline MakeTimeline() {
    const VideoOutputFormat format = test::Format(kWidth, kHeight, kRate);
    Timeline t(TLVideoCreate(&format));
    if (!t) return t;
    const VideoSourceParams mp4 = test::Placement(0.0, 2.0, 1.0, 3.0);
    const VideoSourceParams png = test::Placement(2.0, 3.0, 0.0, 0.0);
    EXPECT_EQ(TLAddVideoSource(t.get(), Wide(test::Gop250Mp4()).c_str(), &mp4), 1);
    EXPECT_EQ(TLAddVideoSource(t.get(), Wide(test::StillPng()).c_str(), &png), 1);
    return t;
}

// What output frame i shows: ("mp4", source frame) or ("png", -1).
int ShownCode(const MediaFrame& f) {
    return test::ReadFrameCode(f.Video.Plane0, f.Video.Stride0, f.Video.Width, f.Video.Height, 2.0);
}

bool IsRedBlue(const MediaFrame& f) {
    const MediaFrameVideo& v = f.Video;
    const uint8_t left = v.Plane0[(kHeight / 2) * v.Stride0 + 20];
    const uint8_t right = v.Plane0[(kHeight / 2) * v.Stride0 + kWidth - 20];
    const uint8_t cr_left = v.Plane2[(kHeight / 4) * v.Stride2 + 10];
    const uint8_t cb_right = v.Plane1[(kHeight / 4) * v.Stride1 + kWidth / 2 - 10];
    return std::abs(left - 81) < 8 && std::abs(right - 41) < 8 && cr_left > 225 && cb_right > 225;
}

TEST(PlatformVideoTimeline, PlaysTheMp4ThenThePngAtTheOutputSizeAndRate) {
    test::LogCapture log;
    Timeline t = MakeTimeline();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetInfo()->TotalFrames, 150);
    EXPECT_DOUBLE_EQ(t->GetInfo()->FrameRate, kRate);
    // The PNG has no usable length; the timeline carries its flags.
    EXPECT_EQ(t->GetInfo()->CapsFlag & 2, 2);
    int index = 0;
    int mp4_frames = 0, png_frames = 0;
    do {
        const MediaFrame* f = t->GetFrame();
        ASSERT_NE(f, nullptr) << index;
        ASSERT_EQ(f->Video.Width, kWidth);
        ASSERT_EQ(f->Video.Height, kHeight);
        EXPECT_EQ(f->TimeStamp, int64_t{index} * 200000) << index;
        if (index < 100) {
            // Each source frame shows twice: 25 fps on a 50 fps timeline.
            EXPECT_EQ(ShownCode(*f), 25 + index / 2) << index;
            ++mp4_frames;
        } else {
            EXPECT_TRUE(IsRedBlue(*f)) << index;
            ++png_frames;
        }
        ++index;
    } while (t->Advance(1) == 1 && index < 150);
    EXPECT_EQ(index, 150);
    EXPECT_EQ(mp4_frames, 100);
    EXPECT_EQ(png_frames, 50);  // from its start frame, 100, on
}

TEST(PlatformVideoTimeline, SeekingShowsWhatPlayingShows) {
    Timeline t = MakeTimeline();
    ASSERT_NE(t, nullptr);
    const int targets[] = {60, 10, 99, 100, 149, 0, 73};
    for (int k : targets) {
        SCOPED_TRACE(k);
        t->SeekTime(k / kRate, 1);
        EXPECT_EQ(t->GetFrameIndex(), k);
        const MediaFrame* f = t->GetFrame();
        ASSERT_NE(f, nullptr);
        if (k < 100) {
            EXPECT_EQ(ShownCode(*f), 25 + k / 2);
        } else {
            EXPECT_TRUE(IsRedBlue(*f));
        }
    }
}

}  // namespace
