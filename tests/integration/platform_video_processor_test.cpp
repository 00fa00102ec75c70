// Qorv_DataProcess's video processing object: every setting changes the
// pixels as the table of passed-on words (docs/words.md) says. The source is the lossless quadrant
// pattern (64 x 48; Y 50 | 100 over 150 | 200; Cb 90 | 160; Cr 100 over 170).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

#include "files/standard_files.h"
#include "platform/handles.h"

namespace test = tavlo::test;

namespace {

using test::Wide;

// One picture position in 8-bit samples: y from Plane0, u (Cb) from Plane1, v (Cr) from Plane2.
// They are held as int so that expected values and differences need no casts.
struct Px {
    int y, u, v;
};

// Reads through the strides, because a row may be padded past the picture width. Chroma planes
// have half the size in both directions, so four luma positions share one Cb/Cr pair: (61, 45)
// reads chroma column 30 of row 22. There is no bounds check; x and y must lie inside the picture.
Px At(const MediaFrame& f, int x, int y) {
    const MediaFrameVideo& v = f.Video;
    return Px{v.Plane0[y * v.Stride0 + x], v.Plane1[(y / 2) * v.Stride1 + x / 2],
              v.Plane2[(y / 2) * v.Stride2 + x / 2]};
}

// A processing object on a fresh decoder of the quadrant pattern.
class Chain {
  public:
    // The processor gets a plain pointer to the decoder, which this object keeps owning. A null
    // resize leaves the output at the source's 64 x 48.
    explicit Chain(const int32_t* resize = nullptr) : decoder_(test::OpenVideo(Wide(test::QuadY4m()))) {
        processor_.reset(DataProcCreateVideo(decoder_.get(), resize, 0.0));
    }
    VideoDecoder* p() { return processor_.get(); }
    // The tests apply their settings before this call and keep the Chain alive while they read the
    // returned reference, since the planes belong to the objects inside it.
    const MediaFrame& Frame() {
        const MediaFrame* f = processor_->GetFrame();
        EXPECT_NE(f, nullptr);
        return *f;
    }

  private:
    // Declaration order matters: members are built top down, so the decoder exists when the
    // constructor body makes the processor, and destroyed bottom up, so the processor goes while
    // its source is still there.
    test::VideoHandle decoder_;  // released after the processor, as the clip does
    test::VideoProcHandle processor_;
};

TEST(PlatformVideoProcessor, WithNothingToDoPassesTheSourcePictureOn) {
    test::VideoHandle decoder = test::OpenVideo(Wide(test::QuadY4m()));
    // Taken before the processor exists, to compare addresses later: equal pointers show that the
    // source's own plane is handed through, where comparing pixels would also accept a copy.
    const uint8_t* source_plane = decoder->GetFrame()->Video.Plane0;
    test::VideoProcHandle p(DataProcCreateVideo(decoder.get(), nullptr, 0.0));
    ASSERT_NE(p, nullptr);
    // The calls the clip makes with neutral values change nothing.
    DataProcSetBrightness(p.get(), 0);
    DataProcSetContrast(p.get(), 0);
    DataProcSetSaturation(p.get(), 0);
    DataProcSetFilter(p.get(), 0);
    DataProcSetFlip(p.get(), 0);
    DataProcSetExtraOption(p.get(), 0);
    const MediaFrame* f = p->GetFrame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Video.Plane0, source_plane);
    EXPECT_EQ(f->Video.FormatA, 1);
    EXPECT_EQ(f->Video.FormatB, 2);
    EXPECT_EQ(p->GetInfo()->Width, 64);
    // Stepping and seeking go to the source.
    EXPECT_EQ(p->Advance(2), 2);
    EXPECT_EQ(p->GetFrameIndex(), 2);
    // The top-left luma is 50 plus the frame index, so it tells which source picture arrived: 52
    // after two steps, and 60 after seeking to 0.4 s, which is frame 10 at 25 fps. Frame 5 is
    // checked by its time stamp instead, 5 * 400000.
    EXPECT_EQ(At(*p->GetFrame(), 0, 0).y, 52);
    EXPECT_NEAR(p->SeekTime(0.4, 1), 0.4, 1e-9);
    EXPECT_EQ(At(*p->GetFrame(), 0, 0).y, 60);
    EXPECT_EQ(p->SeekFrame(5, 1), 5);
    EXPECT_EQ(p->GetFrame()->TimeStamp, 2000000);
}

TEST(PlatformVideoProcessor, ResizeRecordSetsTheOutputSize) {
    // The four words are width, height, fit mode and scaling quality. Here both sides are halved,
    // so the quadrant borders move to column 16 and row 12.
    const int32_t resize[4] = {32, 24, 0, 0};
    Chain c(resize);
    ASSERT_NE(c.p(), nullptr);
    EXPECT_EQ(c.p()->GetInfo()->Width, 32);
    EXPECT_EQ(c.p()->GetInfo()->Height, 24);
    const MediaFrame& f = c.Frame();
    ASSERT_EQ(f.Video.Width, 32);
    ASSERT_EQ(f.Video.Height, 24);
    // A stride may exceed the row width, so only a lower bound holds: 32 bytes for luma, 16 for
    // the halved chroma.
    EXPECT_GE(f.Video.Stride0, 32);
    EXPECT_GE(f.Video.Stride1, 16);
    EXPECT_GE(f.Video.Stride2, 16);
    // The probes stay several pixels away from the quadrant borders, where scaling mixes
    // neighbours. Output (28, 20) stands for about (56, 40) in the source, well inside the
    // bottom-right quadrant.
    EXPECT_NEAR(At(f, 4, 4).y, 50, 1);
    EXPECT_NEAR(At(f, 28, 4).y, 100, 1);
    EXPECT_NEAR(At(f, 4, 20).y, 150, 1);
    EXPECT_NEAR(At(f, 28, 20).y, 200, 1);
    EXPECT_NEAR(At(f, 28, 20).u, 160, 1);
    EXPECT_NEAR(At(f, 28, 20).v, 170, 1);
}

TEST(PlatformVideoProcessor, FitModes) {
    {  // 1: fit inside, black bars left and right.
        // The height already fits, so the scale stays 1 and the 64 columns sit in the middle of
        // 128: (128 - 64) / 2 = 32 columns of bar on either side. Output (36, 4) is therefore
        // source (4, 4), and (92, 44) is source (60, 44). Bars are limited-range black, Y 16 with
        // neutral chroma 128.
        const int32_t resize[4] = {128, 48, 1, 0};
        Chain c(resize);
        const MediaFrame& f = c.Frame();
        ASSERT_EQ(f.Video.Width, 128);
        const Px bar = At(f, 10, 20);
        EXPECT_EQ(bar.y, 16);
        EXPECT_EQ(bar.u, 128);
        EXPECT_EQ(bar.v, 128);
        EXPECT_EQ(At(f, 122, 40).y, 16);
        EXPECT_NEAR(At(f, 36, 4).y, 50, 1);
        EXPECT_NEAR(At(f, 92, 44).y, 200, 1);
    }
    {  // 2: fill, the excess height cut evenly: rows 12..35 of the source.
        // The width fits at scale 1, which leaves 48 - 24 = 24 rows too many, 12 cut at the top
        // and 12 at the bottom. Output row 2 is source row 14, above the border at row 24, and
        // output row 21 is source row 33, below it.
        const int32_t resize[4] = {64, 24, 2, 0};
        Chain c(resize);
        const MediaFrame& f = c.Frame();
        EXPECT_NEAR(At(f, 4, 2).y, 50, 1);
        EXPECT_NEAR(At(f, 4, 21).y, 150, 1);
        EXPECT_NEAR(At(f, 60, 21).y, 200, 1);
    }
    {  // 0: stretch to any shape.
        const int32_t resize[4] = {64, 24, 0, 4};
        Chain c(resize);
        const MediaFrame& f = c.Frame();
        EXPECT_EQ(At(f, 4, 0).y, 50);
        EXPECT_EQ(At(f, 60, 23).y, 200);
    }
}

TEST(PlatformVideoProcessor, CropTakesAnEdgeRectangleAndFillsTheOutput) {
    // rect holds the edges left, top, right, bottom, not a position and a size. A right or bottom
    // of 0 means the picture's own edge, so {0, 24, 32, 0} is columns 0..31 of rows 24..47. The
    // expected colours are those at the output's two opposite corners.
    struct Row {
        int32_t rect[4];
        Px top_left, bottom_right;
    };
    const Row rows[] = {
        {{32, 0, 64, 24}, {100, 160, 100}, {100, 160, 100}},  // the top-right quadrant alone
        {{0, 0, 0, 24}, {50, 90, 100}, {100, 160, 100}},      // only bottom set: the top half
        {{0, 24, 32, 0}, {150, 90, 170}, {150, 90, 170}},     // right 0: to the edge
        {{0, 0, 0, 0}, {50, 90, 100}, {200, 160, 170}},       // four zeros: no crop
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.rect[0] * 1000 + r.rect[1] * 100 + r.rect[2] * 10 + r.rect[3]);
        Chain c;
        DataProcSetCrop(c.p(), r.rect);
        const MediaFrame& f = c.Frame();
        // Cropping does not shrink the output: the chosen rectangle is scaled up to 64 x 48. That
        // is why the corners are compared with a tolerance of 1.
        ASSERT_EQ(f.Video.Width, 64);
        ASSERT_EQ(f.Video.Height, 48);
        const Px a = At(f, 0, 0), b = At(f, 63, 47);
        EXPECT_NEAR(a.y, r.top_left.y, 1);
        EXPECT_NEAR(a.u, r.top_left.u, 1);
        EXPECT_NEAR(a.v, r.top_left.v, 1);
        EXPECT_NEAR(b.y, r.bottom_right.y, 1);
        EXPECT_NEAR(b.u, r.bottom_right.u, 1);
        EXPECT_NEAR(b.v, r.bottom_right.v, 1);
    }
}

// One setting and what it makes of two opposite quadrants. Their values lie on both sides of 128
// in each plane, so a change that pivots there shows in both directions.
struct EffectRow {
    const char* name;
    std::function<void(VideoDecoder*)> apply;
    Px top_left;      // from Y 50, Cb 90, Cr 100
    Px bottom_right;  // from Y 200, Cb 160, Cr 170
};

// Brightness adds 219 at +100, so +50 gives 50 + 109 = 159, while 200 + 109 clamps to 255.
// Contrast scales luma around 128 by 1 + value / 100: at -50, 128 - 78 / 2 = 89 and 128 + 72 / 2 =
// 164. Saturation does the same to chroma: at +50, 128 - 38 * 1.5 = 71. The negative is 255 minus
// the sample, in the three planes. Sepia keeps luma and sets one fixed chroma pair.
const EffectRow kEffects[] = {
    {"brightness_plus_50", [](VideoDecoder* p) { DataProcSetBrightness(p, 50); }, {159, 90, 100}, {255, 160, 170}},
    {"brightness_minus_100", [](VideoDecoder* p) { DataProcSetBrightness(p, -100); }, {0, 90, 100}, {0, 160, 170}},
    {"contrast_plus_100", [](VideoDecoder* p) { DataProcSetContrast(p, 100); }, {0, 90, 100}, {255, 160, 170}},
    {"contrast_minus_50", [](VideoDecoder* p) { DataProcSetContrast(p, -50); }, {89, 90, 100}, {164, 160, 170}},
    {"contrast_minus_100", [](VideoDecoder* p) { DataProcSetContrast(p, -100); }, {128, 90, 100}, {128, 160, 170}},
    {"saturation_minus_100", [](VideoDecoder* p) { DataProcSetSaturation(p, -100); }, {50, 128, 128}, {200, 128, 128}},
    {"saturation_plus_50", [](VideoDecoder* p) { DataProcSetSaturation(p, 50); }, {50, 71, 86}, {200, 176, 191}},
    {"saturation_clamped_to_100",
     [](VideoDecoder* p) { DataProcSetSaturation(p, 400); },
     {50, 52, 72},
     {200, 192, 212}},
    {"filter_grey", [](VideoDecoder* p) { DataProcSetFilter(p, 1); }, {50, 128, 128}, {200, 128, 128}},
    {"filter_sepia", [](VideoDecoder* p) { DataProcSetFilter(p, 2); }, {50, 108, 148}, {200, 108, 148}},
    {"filter_negative", [](VideoDecoder* p) { DataProcSetFilter(p, 3); }, {205, 165, 155}, {55, 95, 85}},
    {"filter_unknown_is_none", [](VideoDecoder* p) { DataProcSetFilter(p, 99); }, {50, 90, 100}, {200, 160, 170}},
    {"flip_horizontal", [](VideoDecoder* p) { DataProcSetFlip(p, 1); }, {100, 160, 100}, {150, 90, 170}},
    {"flip_vertical", [](VideoDecoder* p) { DataProcSetFlip(p, 2); }, {150, 90, 170}, {100, 160, 100}},
    {"flip_both", [](VideoDecoder* p) { DataProcSetFlip(p, 3); }, {200, 160, 170}, {50, 90, 100}},
    // Negative first, then contrast: 205 -> 128 + 77 * 2 clamps to 255.
    {"filter_then_contrast",
     [](VideoDecoder* p) {
         // Contrast touches luma only, so the chroma stays that of the negative: 255 - 90 = 165
         // and 255 - 100 = 155. In the other corner the luma goes 200 -> 55 -> 128 - 73 * 2 = -18,
         // clamped to 0.
         DataProcSetFilter(p, 3);
         DataProcSetContrast(p, 100);
     },
     {255, 165, 155},
     {0, 95, 85}},
};

class PlatformEffects : public testing::TestWithParam<EffectRow> {};

TEST_P(PlatformEffects, ChangePixelsAsDocumented) {
    const EffectRow& r = GetParam();
    Chain c;
    r.apply(c.p());
    const MediaFrame& f = c.Frame();
    // Both probes are two pixels in from opposite corners, far from the quadrant borders, and the
    // picture keeps its size. No neighbour is mixed in, so the values can be compared exactly.
    const Px a = At(f, 2, 2), b = At(f, 61, 45);
    EXPECT_EQ(a.y, r.top_left.y);
    EXPECT_EQ(a.u, r.top_left.u);
    EXPECT_EQ(a.v, r.top_left.v);
    EXPECT_EQ(b.y, r.bottom_right.y);
    EXPECT_EQ(b.u, r.bottom_right.u);
    EXPECT_EQ(b.v, r.bottom_right.v);
}

// The row names become part of the test names, so a new row needs a unique name made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, PlatformEffects, testing::ValuesIn(kEffects),
                         [](const testing::TestParamInfo<EffectRow>& i) { return std::string(i.param.name); });

TEST(PlatformVideoProcessor, BlurAndSharpenWorkAtEdgesAndKeepFlatAreas) {
    Chain blur;
    DataProcSetFilter(blur.p(), 4);
    const MediaFrame& b = blur.Frame();
    EXPECT_EQ(At(b, 10, 10).y, 50);                          // flat stays flat
    // The blur is a rounded 3 x 3 mean. At column 31 two of the three columns are still 50 and the
    // third is 100: (300 + 300 + 4) / 9 = 67. Row 10 is far from the border at row 24, so only the
    // left-right step counts.
    EXPECT_EQ(At(b, 31, 10).y, (50 * 6 + 100 * 3 + 4) / 9);  // next to the edge
    Chain sharp;
    DataProcSetFilter(sharp.p(), 5);
    const MediaFrame& s = sharp.Frame();
    EXPECT_EQ(At(s, 10, 10).y, 50);
    // Sharpening takes five times the centre minus its four direct neighbours. Columns 31 and 32
    // are the two sides of the step from 50 to 100, so the contrast between them grows to 0
    // against 150.
    EXPECT_EQ(At(s, 31, 10).y, 0);    // 5*50 - 3*50 - 100 = 0
    EXPECT_EQ(At(s, 32, 10).y, 150);  // 5*100 - 3*100 - 50
}

TEST(PlatformVideoProcessor, ExtraOptionOneBlendsTheFields) {
    Chain c;
    DataProcSetExtraOption(c.p(), 1);
    const MediaFrame& f = c.Frame();
    // Rows are weighted 1-2-1 vertically, with 2 added for rounding. The luma step lies between
    // rows 23 and 24, so these two rows become 302 / 4 = 75 and 502 / 4 = 125, while row 2 has
    // equal neighbours and keeps 50.
    EXPECT_EQ(At(f, 2, 23).y, (50 + 2 * 50 + 150 + 2) / 4);
    EXPECT_EQ(At(f, 2, 24).y, (50 + 2 * 150 + 150 + 2) / 4);
    EXPECT_EQ(At(f, 2, 2).y, 50);
}

TEST(PlatformVideoProcessor, WatermarkFromABlockOrAFile) {
    // Overlay kind 2 takes the pixels themselves, 16 * 16 * 4 = 1024 bytes; kind 1 takes a path to
    // an image.
    uint8_t block[1024];
    for (int i = 0; i < 256; ++i) {  // 16 x 16 RGBA: white, opaque
        block[i * 4 + 0] = block[i * 4 + 1] = block[i * 4 + 2] = 255;
        block[i * 4 + 3] = 255;
    }
    {
        Chain c;
        // Unlike the crop rectangle this is x, y, width, height: the mark covers columns and rows
        // 8..23, so (24, 24) already shows the source again. White becomes limited-range Y 235
        // with chroma 128.
        const int32_t rect[4] = {8, 8, 16, 16};
        DataProcSetOverlay(c.p(), 2, block, rect, 100);
        const MediaFrame& f = c.Frame();
        EXPECT_EQ(At(f, 12, 12).y, 235);
        EXPECT_EQ(At(f, 12, 12).u, 128);
        EXPECT_EQ(At(f, 4, 4).y, 50);     // outside
        EXPECT_EQ(At(f, 24, 24).y, 150);  // just past it
    }
    {
        Chain c;
        DataProcSetOverlay(c.p(), 2, block, nullptr, 50);  // own size at the top-left, half opacity
        const MediaFrame& f = c.Frame();
        // Half opacity averages the mark with the picture: (50 + 235) / 2 = 142. Without a
        // rectangle the block keeps its 16 x 16 size, so column 16 is the first one left alone.
        EXPECT_NEAR(At(f, 3, 3).y, (50 + 235) / 2, 1);
        EXPECT_EQ(At(f, 16, 3).y, 50);
    }
    {
        Chain c;
        char name[1024] = {};
        // Copying at most one byte less than the zeroed buffer keeps the path terminated.
        std::strncpy(name, test::Watermark().c_str(), sizeof(name) - 1);
        DataProcSetOverlayN(c.p(), 1, name, 4, 0);  // corner 4: bottom-right; opacity 0 counts as 100
        const MediaFrame& f = c.Frame();
        EXPECT_EQ(At(f, 60, 44).y, 235);
        EXPECT_EQ(At(f, 52, 44).y, 200);
        EXPECT_EQ(At(f, 2, 2).y, 50);
    }
    {
        test::LogCapture log;
        Chain c;
        char missing[1024] = "/no/such/watermark.png";
        // An overlay that cannot be used is logged and left out, and the picture still comes
        // through unchanged. The log is read after the frame has been fetched, so a message may
        // come from the setting or from the processing.
        DataProcSetOverlay(c.p(), 1, missing, nullptr, 100);
        DataProcSetOverlayB(c.p(), 1, 2, nullptr, 3);
        DataProcSetOverlayBN(c.p(), 1, 2, 3, 4);
        EXPECT_EQ(At(c.Frame(), 2, 2).y, 50);
        EXPECT_TRUE(log.Contains(L"cannot read the image [/no/such/watermark.png]"));
        EXPECT_TRUE(log.Contains(L"overlay mode [50] is not supported"));
        EXPECT_TRUE(log.Contains(L"overlay mode [52] is not supported"));
    }
}

// Places anywhere in 32 bits: x + width past INT32_MAX, the whole range as
// a size. What lies outside the picture is clipped; nothing else changes.
TEST(PlatformVideoProcessor, WatermarkAtExtremePlacesIsClippedToThePicture) {
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
    struct Place {
        int32_t rect[4];
        int covered;  // side of the top-left square the (white) mark covers, 0 for none
    };
    // Edges must be computed in more than 32 bits: 2147483600 + 4096 is past INT32_MAX. From kMin
    // with size kMax the right edge is -1, one short of the picture, so nothing is covered. At -8
    // with size 16, columns 0..7 remain, a square of 8; at -4090 with size 4096, 6 remain.
    const Place places[] = {
        {{kMin, kMin, kMax, kMax}, 0}, {{2147483600, 2147483600, 4096, 4096}, 0}, {{kMax, kMax, 16, 16}, 0},
        {{kMin, kMin, 4096, 4096}, 0}, {{-2147483600, 0, 4096, 48}, 0},           {{kMax - 8, 0, 4096, 4096}, 0},
        {{-8, -8, 16, 16}, 8},         {{-4096 + 6, -4096 + 6, 4096, 4096}, 6},
    };
    char name[1024] = {};
    std::strncpy(name, test::Watermark().c_str(), sizeof(name) - 1);
    // The reference has its own decoder and processor, which outlive the loop, so its picture
    // stays readable while a fresh Chain is made for each place.
    Chain plain;
    const MediaFrame& reference = plain.Frame();
    for (const Place& place : places) {
        SCOPED_TRACE(testing::Message() << place.rect[0] << " " << place.rect[1] << " " << place.rect[2] << " "
                                        << place.rect[3]);
        Chain c;
        DataProcSetOverlay(c.p(), 1, name, place.rect, 100);
        const MediaFrame& f = c.Frame();
        // Pixels outside the mark are counted, not checked one by one, so a misplaced mark gives
        // one failure with a number instead of up to 3072.
        int changed = 0;
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 64; ++x) {
                const bool under = x < place.covered && y < place.covered;
                if (under) {
                    EXPECT_EQ(At(f, x, y).y, 235);
                } else if (At(f, x, y).y != At(reference, x, y).y) {
                    ++changed;
                }
            }
        }
        EXPECT_EQ(changed, 0);
    }
}

TEST(PlatformVideoProcessor, NullObjectsAndReleaseRules) {
    // Without a source there is no object, and the null result can be passed on: the setters and
    // the release below accept null and do nothing.
    EXPECT_EQ(DataProcCreateVideo(nullptr, nullptr, 0.0), nullptr);
    const int32_t rect[4] = {1, 2, 3, 4};
    uint8_t block[1024] = {};
    DataProcSetCrop(nullptr, rect);
    DataProcSetBrightness(nullptr, 10);
    DataProcSetContrast(nullptr, 10);
    DataProcSetSaturation(nullptr, 10);
    DataProcSetFilter(nullptr, 1);
    DataProcSetFlip(nullptr, 1);
    DataProcSetExtraOption(nullptr, 1);
    DataProcSetOverlay(nullptr, 2, block, rect, 1);
    DataProcSetOverlayB(nullptr, 1, 1, rect, 1);
    DataProcSetOverlayN(nullptr, 2, block, 1, 1);
    DataProcSetOverlayBN(nullptr, 1, 1, 1, 1);
    DataProcReleaseVideo(nullptr);
    // The decoder manager's release takes a processing object in a decoder's place.
    test::VideoHandle decoder = test::OpenVideo(Wide(test::QuadY4m()));
    // Held as a plain pointer because this test releases it by hand at the end; an owning handle
    // would release it a second time. Close only stops delivery, so the object still has to be
    // released afterwards.
    VideoDecoder* p = DataProcCreateVideo(decoder.get(), nullptr, 0.0);
    ASSERT_NE(p, nullptr);
    p->Close();
    EXPECT_EQ(p->GetFrame(), nullptr);
    EXPECT_EQ(p->Advance(1), 0);
    DecMgrReleaseVideo(p);
}

TEST(PlatformVideoProcessor, UnusableWordsAreLoggedAndReplaced) {
    // Capturing starts before the Chain is built, because the resize words are already passed in
    // its constructor.
    test::LogCapture log;
    // Size, fit mode and scaling quality are unusable here, yet the object is created: each bad
    // word is logged and replaced on its own, and the unknown filter does not stop the brightness
    // from being applied.
    const int32_t resize[4] = {-5, 0, 9, 77};
    Chain c(resize);
    DataProcSetFilter(c.p(), 12345);
    DataProcSetBrightness(c.p(), 300);
    const MediaFrame& f = c.Frame();
    EXPECT_EQ(f.Video.Width, 64);   // the source size
    EXPECT_EQ(At(f, 2, 2).y, 255);  // clamped to +100: 50 + 219, then to 255
    EXPECT_TRUE(log.Contains(L"size [-5x0] is not usable"));
    EXPECT_TRUE(log.Contains(L"fit mode [9] is unknown"));
    EXPECT_TRUE(log.Contains(L"scaling quality [77] is unknown"));
    EXPECT_TRUE(log.Contains(L"filter [12345] is unknown"));
    EXPECT_TRUE(log.Contains(L"[300] is outside -100..100"));
}

}  // namespace
