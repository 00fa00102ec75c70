// Qorv_DecMgr's video decoder: exact pictures of a lossless source, frame-
// accurate seeks on a file whose key frames are 250 apart, stills, and the
// record it hands out.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "files/encode.h"
#include "files/standard_files.h"
#include "platform/handles.h"

namespace test = tavlo::test;

namespace {

using test::Wide;

// Plane bytes of a frame, row by row without stride padding.
std::vector<uint8_t> Pixels(const MediaFrame& f) {
    std::vector<uint8_t> out;
    const MediaFrameVideo& v = f.Video;
    const int cw = (v.Width + 1) / 2, ch = (v.Height + 1) / 2;
    for (int y = 0; y < v.Height; ++y)
        out.insert(out.end(), v.Plane0 + y * v.Stride0, v.Plane0 + y * v.Stride0 + v.Width);
    for (int y = 0; y < ch; ++y) out.insert(out.end(), v.Plane1 + y * v.Stride1, v.Plane1 + y * v.Stride1 + cw);
    for (int y = 0; y < ch; ++y) out.insert(out.end(), v.Plane2 + y * v.Stride2, v.Plane2 + y * v.Stride2 + cw);
    return out;
}

int Code(const MediaFrame& f) {
    return test::ReadFrameCode(f.Video.Plane0, f.Video.Stride0, f.Video.Width, f.Video.Height);
}

TEST(PlatformVideoDecoder, LosslessSourceDecodesToItsExactPictures) {
    test::VideoHandle v = test::OpenVideo(Wide(test::QuadY4m()));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->GetInfo()->TotalFrames, test::kQuadFrames);
    for (int f = 0; f < test::kQuadFrames; ++f) {
        SCOPED_TRACE(f);
        const MediaFrame* frame = v->GetFrame();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->FrameType, kFrameTypeVideo);
        EXPECT_EQ(frame->Video.FormatA, 1);
        EXPECT_EQ(frame->Video.FormatB, 2);
        EXPECT_EQ(frame->Video.Width, test::kQuadWidth);
        EXPECT_EQ(frame->Video.Height, test::kQuadHeight);
        EXPECT_EQ(frame->TimeStamp, int64_t{f} * 400000);  // 25 fps: 40 ms in 100-ns ticks
        EXPECT_EQ(frame->TimeStamp2, frame->TimeStamp);
        EXPECT_EQ(frame->Duration, 400000);
        EXPECT_EQ(v->GetFrameIndex(), f);
        test::Yuv expected(test::kQuadWidth, test::kQuadHeight);
        test::DrawQuadrants(f, expected);
        std::vector<uint8_t> want = expected.y;
        want.insert(want.end(), expected.u.begin(), expected.u.end());
        want.insert(want.end(), expected.v.begin(), expected.v.end());
        ASSERT_EQ(Pixels(*frame), want);
        EXPECT_EQ(v->Advance(1), f + 1 < test::kQuadFrames ? 1 : 0);
    }
    EXPECT_EQ(v->Advance(3), 0);
    // GetFrame never advances: the last picture stays.
    ASSERT_NE(v->GetFrame(), nullptr);
    EXPECT_EQ(v->GetFrame()->Video.Plane0[0], 50 + test::kQuadFrames - 1);
}

// Stepping from the start to every frame, against seeking there directly.
class PlatformGopSeek : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        test::VideoHandle v = test::OpenVideo(Wide(test::Gop250Mp4()));
        ASSERT_NE(v, nullptr);
        stepped_ = new std::vector<std::vector<uint8_t>>();
        do {
            const MediaFrame* f = v->GetFrame();
            ASSERT_NE(f, nullptr);
            stepped_->push_back(Pixels(*f));
        } while (v->Advance(1) == 1);
    }
    static void TearDownTestSuite() {
        delete stepped_;
        stepped_ = nullptr;
    }
    static std::vector<std::vector<uint8_t>>* stepped_;
};
std::vector<std::vector<uint8_t>>* PlatformGopSeek::stepped_ = nullptr;

TEST_F(PlatformGopSeek, SteppingVisitsEveryFrameInOrder) {
    ASSERT_EQ(stepped_->size(), size_t{test::kGopFrames});
    test::VideoHandle v = test::OpenVideo(Wide(test::Gop250Mp4()));
    for (int k = 0; k < test::kGopFrames; k += 37) {
        ASSERT_EQ(v->SeekFrame(k, 1), k);
        EXPECT_EQ(Code(*v->GetFrame()), k) << "the picture of frame " << k << " carries its code";
    }
}

TEST_F(PlatformGopSeek, SeekToFrameGivesTheSteppedPicture) {
    test::VideoHandle v = test::OpenVideo(Wide(test::Gop250Mp4()));
    ASSERT_NE(v, nullptr);
    // Far from key frames, right before and after the second one (250),
    // backwards and forwards, the last frame.
    const int targets[] = {249, 3, 250, 251, 0, 124, 299, 248, 1, 200, 260};
    for (int k : targets) {
        SCOPED_TRACE(k);
        ASSERT_EQ(v->SeekFrame(k, 1), k);
        EXPECT_EQ(v->GetFrameIndex(), k);
        const MediaFrame* f = v->GetFrame();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->TimeStamp, int64_t{k} * 400000);
        EXPECT_TRUE(Pixels(*f) == (*stepped_)[k]);
        // Stepping on from a seek continues exactly.
        if (k + 1 < test::kGopFrames) {
            ASSERT_EQ(v->Advance(1), 1);
            EXPECT_TRUE(Pixels(*v->GetFrame()) == (*stepped_)[k + 1]);
        }
    }
}

TEST_F(PlatformGopSeek, SeekTimeLandsOnTheNearestFrameAndReturnsItsTime) {
    test::VideoHandle v = test::OpenVideo(Wide(test::Gop250Mp4()));
    struct Row {
        double t;
        int frame;
        double reached;
    };
    const Row rows[] = {
        {0.0, 0, 0.0},       {4.0, 100, 4.0},      {9.99, 250, 10.0},
        {10.013, 250, 10.0}, {10.021, 251, 10.04}, {-3.0, 0, 0.0},  // negative: the start
        {100.0, 299, 11.96},                                        // past the end: the last frame
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.t);
        EXPECT_NEAR(v->SeekTime(r.t, 1), r.reached, 1e-6);
        EXPECT_EQ(v->GetFrameIndex(), r.frame);
        EXPECT_TRUE(Pixels(*v->GetFrame()) == (*stepped_)[r.frame]);
    }
    // Mode 0 stops at the key frame before the target.
    EXPECT_NEAR(v->SeekTime(9.0, 0), 0.0, 1e-6);
    EXPECT_EQ(Code(*v->GetFrame()), 0);
    EXPECT_NEAR(v->SeekTime(11.0, 0), 10.0, 1e-6);
    EXPECT_EQ(Code(*v->GetFrame()), 250);
}

TEST_F(PlatformGopSeek, RandomSeeksMatchStepping) {
    test::VideoHandle v = test::OpenVideo(Wide(test::Gop250Mp4()));
    std::mt19937 rng(7);
    for (int i = 0; i < 12; ++i) {
        const int k = static_cast<int>(rng() % test::kGopFrames);
        SCOPED_TRACE(k);
        ASSERT_EQ(v->SeekFrame(k, 1), k);
        EXPECT_TRUE(Pixels(*v->GetFrame()) == (*stepped_)[k]);
    }
}

TEST_F(PlatformGopSeek, DecModThreadsDecodeTheSamePictures) {
    // DecMod 4: four frame threads, which hold pictures back; seeks must
    // flush them all.
    VideoDecoder* raw = DecMgrOpenVideo(Wide(test::Gop250Mp4()).c_str(), nullptr, 0, 4);
    test::VideoHandle v(raw);
    ASSERT_NE(v, nullptr);
    for (int k = 0; k < 40; ++k) {
        ASSERT_TRUE(Pixels(*v->GetFrame()) == (*stepped_)[size_t(k)]) << k;
        ASSERT_EQ(v->Advance(1), 1);
    }
    for (int k : {260, 12, 299, 249}) {
        ASSERT_EQ(v->SeekFrame(k, 1), k);
        EXPECT_TRUE(Pixels(*v->GetFrame()) == (*stepped_)[size_t(k)]) << k;
    }
}

TEST(PlatformVideoDecoder, StillImagesRepeatTheirPictureForEver) {
    for (const std::string* path : {&test::StillPng(), &test::StillJpeg(), &test::StillBmp()}) {
        SCOPED_TRACE(*path);
        test::VideoHandle v = test::OpenVideo(Wide(*path));
        ASSERT_NE(v, nullptr);
        const MediaFrame* f = v->GetFrame();
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->Video.Width, 40);
        const std::vector<uint8_t> first = Pixels(*f);
        // Red on the left, blue on the right (BT.601 limited: red Y~81 Cr~240, blue Y~41 Cb~240).
        EXPECT_NEAR(f->Video.Plane0[5], 81, 6);
        EXPECT_NEAR(f->Video.Plane0[35], 41, 6);
        EXPECT_NEAR(f->Video.Plane2[2], 240, 8);
        EXPECT_NEAR(f->Video.Plane1[18], 240, 8);
        EXPECT_EQ(v->Advance(1000), 1000);
        EXPECT_EQ(v->GetFrameIndex(), 1000);
        EXPECT_EQ(v->GetFrame()->TimeStamp, 1000 * 400000);
        EXPECT_TRUE(Pixels(*v->GetFrame()) == first);
        EXPECT_NEAR(v->SeekTime(3600.0, 1), 3600.0, 1e-9);
        EXPECT_EQ(v->SeekFrame(7, 1), 7);
        EXPECT_TRUE(Pixels(*v->GetFrame()) == first);
    }
}

TEST(PlatformVideoDecoder, AfterCloseNothingIsDelivered) {
    test::VideoHandle v = test::OpenVideo(Wide(test::QuadY4m()));
    ASSERT_NE(v, nullptr);
    v->Close();
    v->Close();
    EXPECT_EQ(v->GetFrame(), nullptr);
    EXPECT_EQ(v->Advance(1), 0);
    EXPECT_LT(v->SeekTime(0.2, 1), 0.0);
    EXPECT_LT(v->SeekFrame(2, 1), 0);
    EXPECT_EQ(v->GetInfo()->Width, test::kQuadWidth);  // the info still answers
    EXPECT_EQ(v->ReservedOpA(1, 2, 3), 0);
    EXPECT_EQ(v->ReservedOpB(1, 2, 3), 0);
    EXPECT_EQ(v->ReservedQuery(), 0);
}

}  // namespace

namespace {

// Seek-then-look against step-then-look on other containers and codecs:
// Y4M (no index), MKV with MPEG-4 part 2 and B-frames.
class PlatformSeekEqualsStepping : public testing::TestWithParam<const std::string& (*)()> {};

TEST_P(PlatformSeekEqualsStepping, EveryFrame) {
    const std::wstring path = test::Wide(GetParam()());
    std::vector<std::vector<uint8_t>> stepped;
    {
        test::VideoHandle v = test::OpenVideo(path);
        ASSERT_NE(v, nullptr);
        do {
            stepped.push_back(Pixels(*v->GetFrame()));
        } while (v->Advance(1) == 1);
    }
    ASSERT_EQ(stepped.size(), size_t(test::Probe(path)->Programs[0].VideoStreams[0].Video.TotalFrames));
    test::VideoHandle v = test::OpenVideo(path);
    for (int k = int(stepped.size()) - 1; k >= 0; k -= 3) {
        SCOPED_TRACE(k);
        ASSERT_EQ(v->SeekFrame(k, 1), k);
        EXPECT_TRUE(Pixels(*v->GetFrame()) == stepped[size_t(k)]);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PlatformSeekEqualsStepping, testing::Values(&test::QuadY4m, &test::AvMkv));

}  // namespace

namespace {

// A raw H.264 stream: no container index, no length. It reports no usable
// length, and still steps and seeks to exact frames.
TEST(PlatformVideoDecoder, RawElementaryStreamHasNoLengthButSeeksExactly) {
    test::VideoRecipe recipe;
    recipe.container = "h264";
    recipe.frames = 60;
    recipe.gop = 25;
    const std::string path = test::TempPath("raw.h264");
    ASSERT_TRUE(test::EncodeVideo(path, recipe, [](int f, test::Yuv& pic) {
        std::fill(pic.y.begin(), pic.y.end(), uint8_t(90));
        std::fill(pic.u.begin(), pic.u.end(), uint8_t(128));
        std::fill(pic.v.begin(), pic.v.end(), uint8_t(128));
        test::DrawFrameCode(f, pic);
    }));
    test::InfoHandle info = test::Probe(test::Wide(path));
    ASSERT_NE(info, nullptr);
    const VideoInfo& vi = info->Programs[0].VideoStreams[0].Video;
    EXPECT_EQ(vi.CapsFlag, 2);
    EXPECT_EQ(vi.TotalFrames, 1);
    test::VideoHandle v = test::OpenVideo(test::Wide(path));
    ASSERT_NE(v, nullptr);
    int n = 0;
    do {
        ASSERT_EQ(Code(*v->GetFrame()), n);
        ++n;
    } while (v->Advance(1) == 1);
    EXPECT_EQ(n, 60);
    for (int k : {40, 10, 59, 0, 33}) {
        ASSERT_EQ(v->SeekFrame(k, 1), k);
        EXPECT_EQ(Code(*v->GetFrame()), k);
    }
}

}  // namespace

namespace {

// Far seeks saturate instead of overflowing: a still's index stops at the
// largest one, and time stamps stay in range.
TEST(PlatformVideoDecoder, FarSeeksSaturate) {
    test::VideoHandle still = test::OpenVideo(test::Wide(test::StillPng()));
    ASSERT_NE(still, nullptr);
    still->SeekFrame(INT32_MAX, 1);
    EXPECT_EQ(still->Advance(1), 0);
    EXPECT_EQ(still->GetFrameIndex(), INT32_MAX);
    EXPECT_GT(still->SeekTime(1e12, 1), 0.0);
    EXPECT_NE(still->GetFrame(), nullptr);
    test::VideoHandle v = test::OpenVideo(test::Wide(test::QuadY4m()));
    EXPECT_NEAR(v->SeekTime(1e12, 1), (test::kQuadFrames - 1) / 25.0, 1e-9);
    EXPECT_EQ(v->SeekFrame(INT32_MAX, 1), test::kQuadFrames - 1);
    EXPECT_EQ(v->Advance(1), 0);
    if (!test::ToneMp3().empty()) {  // MP3's time base is 1/14112000 s
        test::AudioHandle a = test::OpenAudio(test::Wide(test::ToneMp3()));
        ASSERT_NE(a, nullptr);
        EXPECT_NEAR(a->Seek(1e12), 1.0, 0.06);
        EXPECT_NEAR(a->Seek(0.0), 0.0, 1e-9);
    }
}

}  // namespace

namespace {

// An open decodes a few pictures ahead: streams about as short as that
// look-ahead end inside it, and stepping, the end and seeks back still give
// every picture once, in order.
TEST(PlatformVideoDecoder, StreamsEndingWithinTheLookAheadStepAndSeekExactly) {
    for (int frames : {1, 2, 3, 4, 6}) {
        SCOPED_TRACE(frames);
        test::VideoRecipe recipe;
        recipe.frames = frames;
        const std::string path = test::TempPath("short" + std::to_string(frames) + ".mp4");
        ASSERT_TRUE(test::EncodeVideo(path, recipe, [](int f, test::Yuv& pic) {
            std::fill(pic.y.begin(), pic.y.end(), uint8_t(90));
            std::fill(pic.u.begin(), pic.u.end(), uint8_t(128));
            std::fill(pic.v.begin(), pic.v.end(), uint8_t(128));
            test::DrawFrameCode(f, pic);
        }));
        test::VideoHandle v = test::OpenVideo(test::Wide(path));
        ASSERT_NE(v, nullptr);
        for (int f = 0; f < frames; ++f) {
            ASSERT_EQ(Code(*v->GetFrame()), f);
            EXPECT_EQ(v->Advance(1), f + 1 < frames ? 1 : 0);
        }
        EXPECT_EQ(Code(*v->GetFrame()), frames - 1) << "the end keeps the last picture";
        for (int k = frames - 1; k >= 0; --k) {
            ASSERT_EQ(v->SeekFrame(k, 1), k);
            for (int f = k; f < frames; ++f) {
                ASSERT_EQ(Code(*v->GetFrame()), f) << "after a seek to " << k;
                EXPECT_EQ(v->Advance(1), f + 1 < frames ? 1 : 0);
            }
        }
    }
}

}  // namespace

namespace {

// A file opened again and again (a timeline of many short clips from a few
// files) takes over the demuxer its last decoder left, wherever that
// decoder stopped and whichever stream it read: every open still reads the
// stream from its first packet, and a file written anew is read anew.
TEST(PlatformVideoDecoder, OpeningAFileAgainReadsItFromTheStart) {
    test::VideoRecipe recipe;
    recipe.frames = 60;
    recipe.gop = 25;
    recipe.audio_codec = "aac";
    const std::string path = test::TempPath("opened_again.mp4");
    const auto write = [&](int shade) {
        return test::EncodeVideo(path, recipe, [shade](int f, test::Yuv& pic) {
            std::fill(pic.y.begin(), pic.y.end(), uint8_t(shade));
            std::fill(pic.u.begin(), pic.u.end(), uint8_t(128));
            std::fill(pic.v.begin(), pic.v.end(), uint8_t(128));
            test::DrawFrameCode(f, pic);
        });
    };
    ASSERT_TRUE(write(60));
    const auto all_pictures = [&](bool seek_at_end) {
        std::vector<std::vector<uint8_t>> pictures;
        test::VideoHandle v = test::OpenVideo(test::Wide(path));
        if (v == nullptr) return pictures;
        do {
            pictures.push_back(Pixels(*v->GetFrame()));
        } while (v->Advance(1) == 1);
        if (seek_at_end) v->SeekFrame(37, 1);  // left in the middle of a GOP
        return pictures;
    };
    const auto all_samples = [&]() {
        test::AudioHandle a = test::OpenAudio(test::Wide(path));
        return a == nullptr ? std::vector<int16_t>{} : test::ReadAllSamples(*a, 1000, [](const MediaFrame&) {});
    };
    const std::vector<std::vector<uint8_t>> first = all_pictures(true);
    ASSERT_EQ(first.size(), 60u);
    for (int f = 0; f < 60; f += 17) EXPECT_EQ(test::ReadFrameCode(first[f].data(), 192, 192, 112), f);
    const std::vector<int16_t> sound = all_samples();  // after a video decoder of the file closed
    ASSERT_GT(sound.size(), 44100u);
    EXPECT_EQ(all_pictures(false), first);  // after an audio decoder, which left the video stream unread
    EXPECT_EQ(all_samples(), sound);
    EXPECT_EQ(all_pictures(true), first);

    ASSERT_TRUE(write(160));
    const std::vector<std::vector<uint8_t>> rewritten = all_pictures(false);
    ASSERT_EQ(rewritten.size(), 60u);
    EXPECT_NE(rewritten[0], first[0]);
    EXPECT_EQ(test::ReadFrameCode(rewritten[59].data(), 192, 192, 112), 59);
}

}  // namespace
