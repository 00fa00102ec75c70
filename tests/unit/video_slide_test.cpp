// The video timeline: its black picture, time stamps, switching, seeking and
// closing, driven with scripted clips that record what the timeline asks of
// them.
#include "video/video_slide.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "media/slot0.h"
#include "qorv_tavlo.h"
#include "core/memory_clip.h"
#include "core/slides.h"
#include "core/timeline.h"

namespace test = tavlo::test;

namespace {

using tavlo::test::Format;
using tavlo::test::Slide;
using ::testing::ElementsAre;
using Timeline = tavlo::test::VideoTimeline;

using tavlo::test::ClipLog;
using ScriptedClip = tavlo::test::MemoryClip;

// A host may hand a video timeline to either destroy export.
void QORV_API_CALL DestroyThroughAudioExport(VideoDecoder* timeline) {
    // The cast only gives this wrapper the signature of TLVideoDestroy, so that both exports fit
    // one table of function pointers; the export itself gets the timeline's pointer as an
    // AudioDecoder.
    TLAudioDestroy(reinterpret_cast<AudioDecoder*>(timeline));
}

// Callers often pass a temporary format, so the address given to TLVideoCreate is good only until
// the end of the calling expression.
Timeline Create(const VideoOutputFormat& format) { return Timeline(TLVideoCreate(&format)); }

// Clip A from 0 s to 5 s and clip B from 5 s to 10 s at 30 frames/s: N = 300.
class VideoSlideTwoClips : public ::testing::Test {
  protected:
    // Both ranges meet at 5.0 s, which is frame 5.0 * 30 = 150, and the tests below count on B
    // owning that frame. The clips are handed over with new and never deleted here, because the
    // timeline takes them even when it refuses them. ExtendTo sets the length: 10.0 * 30 = 300
    // frames.
    void SetUp() override {
        timeline_ = Create(Format(64, 48, 30.0));
        ASSERT_TRUE(Slide(timeline_)->InsertClip(new ScriptedClip('A', &log_, 30.0), 0.0, 5.0));
        ASSERT_TRUE(Slide(timeline_)->InsertClip(new ScriptedClip('B', &log_, 30.0), 5.0, 10.0));
        Slide(timeline_)->ExtendTo(10.0);
    }
    // Which clip and picture the timeline shows now; '-' for black.
    std::pair<char, int32_t> Shown() {
        // GetFrame starts the timeline, and no clip can be inserted after that, so Shown belongs
        // after all insertions. It does not move the index, so it can be called repeatedly on one
        // frame.
        const MediaFrame* frame = timeline_->GetFrame();
        const test::PictureTag tag = test::TagOf(frame);
        if (tag.source == 0) return {'-', -1};
        return {static_cast<char>(tag.source), tag.frame};
    }
    // Goes forward only: an index already reached or passed leaves the timeline where it is. The
    // ASSERT also ends the loop when Advance returns 0, which would otherwise spin forever at the
    // end of the timeline. It returns from this helper only; the calling test runs on.
    void StepTo(int32_t index) {
        while (timeline_->GetFrameIndex() < index) ASSERT_EQ(timeline_->Advance(1), 1);
    }

    // Members are destroyed in reverse order, so the timeline goes first, while the log that its
    // clips write their Close and deletion to still exists, and the ledger goes last. The tests
    // without the fixture declare their locals in the same order for the same reason.
    test::LedgerGuard ledger_;
    ClipLog log_;
    Timeline timeline_;
};

// ------------------------------------------------------------ black frame

TEST(VideoSlide, EmptyTimelineGivesTheBlackPictureOfTheOutputSize) {
    test::LedgerGuard ledger;
    Timeline timeline = Create(Format(640, 480, 25.0));
    ASSERT_NE(timeline, nullptr);
    const MediaFrame* frame = timeline->GetFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->FrameType, kFrameTypeVideo);
    EXPECT_EQ(frame->Video.FormatA, 1);
    EXPECT_EQ(frame->Video.FormatB, 2);
    EXPECT_EQ(frame->Video.Width, 640);
    EXPECT_EQ(frame->Video.Height, 480);
    EXPECT_EQ(frame->Video.Stride0, 640);
    EXPECT_EQ(frame->Video.Stride1, 320);
    EXPECT_EQ(frame->Video.Stride2, 320);
    // The luma plane is 640 * 480 = 307200 bytes and each chroma plane 320 * 240 = 76800. Luma 16
    // with chroma 128 is black in limited-range YUV.
    const std::vector<uint8_t> luma(frame->Video.Plane0, frame->Video.Plane0 + 307200);
    const std::vector<uint8_t> u(frame->Video.Plane1, frame->Video.Plane1 + 76800);
    const std::vector<uint8_t> v(frame->Video.Plane2, frame->Video.Plane2 + 76800);
    EXPECT_EQ(std::count(luma.begin(), luma.end(), 16), 307200);
    EXPECT_EQ(std::count(u.begin(), u.end(), 128), 76800);
    EXPECT_EQ(std::count(v.begin(), v.end(), 128), 76800);
    EXPECT_EQ(frame->TimeStamp, 0);
    EXPECT_EQ(frame->TimeStamp2, 0);
    // Times count in units of 100 ns: one frame at 25 frames/s lasts 0.04 s, which is 400000.
    EXPECT_EQ(frame->Duration, 400000);

    // N is 0: nothing to step. A seek past the end puts the index at N - 1.
    EXPECT_EQ(timeline->Advance(1), 0);
    // The seek to 2.0 s is cut back to the timeline's end, here 0.0 s. The index lands on N - 1 =
    // -1, so exactly one step is left before Advance stops at N = 0.
    EXPECT_EQ(timeline->SeekTime(2.0, 1), 0.0);
    EXPECT_EQ(timeline->GetFrameIndex(), -1);
    EXPECT_EQ(timeline->Advance(1), 1);
    EXPECT_EQ(timeline->Advance(1), 0);
    EXPECT_EQ(timeline->GetFrameIndex(), 0);
    EXPECT_TRUE(test::Platform::Get().Calls().empty());
}

TEST(VideoSlide, BlackBufferLayoutOfAnOddSize) {
    test::LedgerGuard ledger;
    // Luma takes 5 * 3 = 15 bytes. Chroma sides are halved and rounded up, so each chroma plane is
    // 3 * 2 = 6 bytes, and 512 bytes follow: 15 + 6 + 6 + 512 = 539.
    EXPECT_EQ(tavlo::BlackFrameSizeBytes(5, 3), 539);
    Timeline timeline = Create(Format(5, 3, 25.0));
    const MediaFrame* frame = timeline->GetFrame();
    ASSERT_NE(frame, nullptr);
    // In memory Plane2 comes directly after the luma and Plane1 after that, at 15 + 6 = 21. Code
    // that assumes the planes lie in the order of their numbers would swap the two chroma planes.
    EXPECT_EQ(frame->Video.Plane2 - frame->Video.Plane0, 15);
    EXPECT_EQ(frame->Video.Plane1 - frame->Video.Plane0, 21);
    EXPECT_EQ(frame->Video.Stride1, 3);
    EXPECT_EQ(frame->Video.Stride2, 3);
    // The chroma planes are 3 x 2 each, the last plane ending 512 bytes before the buffer does.
    EXPECT_EQ(frame->Video.Plane1[5], 128);
    // Index 5 is the last byte of a 3 * 2 chroma plane and index 14 the last of the 5 * 3 luma
    // plane, so these checks show that the fill reaches the end of each.
    EXPECT_EQ(frame->Video.Plane2[5], 128);
    EXPECT_EQ(frame->Video.Plane0[14], 16);
}

TEST(VideoSlide, BlackBufferSizeIsComputedIn64Bits) {
    // 70000 x 70000 overflows 32 bits many times over.
    EXPECT_EQ(tavlo::BlackFrameSizeBytes(70000, 70000), int64_t{4900000000} + 2 * int64_t{1225000000} + 512);
    // Half of INT32_MAX rounded up is 2^30, so each chroma plane is 2^60 bytes. Adding 1 before
    // halving would already overflow in 32 bits, so the widening has to come before the rounding.
    // The whole sum is about 6.9e18 and still fits in int64_t.
    EXPECT_EQ(tavlo::BlackFrameSizeBytes(INT32_MAX, INT32_MAX),
              int64_t{INT32_MAX} * INT32_MAX + 2 * (int64_t{1} << 60) + 512);
    // An empty picture is a valid size and leaves just the 512 extra bytes, while a negative side
    // gives -1, which a caller has to tell apart from a size before allocating.
    EXPECT_EQ(tavlo::BlackFrameSizeBytes(0, 0), 512);
    EXPECT_EQ(tavlo::BlackFrameSizeBytes(-2, 4), -1);
}

TEST(VideoSlide, BlackPictureThatCannotBeAllocatedLeavesTheClipsFrameOrNull) {
    test::LedgerGuard ledger;
    ClipLog log;
    // 7.35 GB, and 2^62 bytes: the timeline starts without a black frame.
    for (const int32_t side : {70000, INT32_MAX}) {
        SCOPED_TRACE(side);
        Timeline timeline = Create(Format(side, side, 30.0));
        // Creation succeeds and the missing picture shows up only here, as a null frame, so a
        // caller has to check what GetFrame returns.
        EXPECT_EQ(timeline->GetFrame(), nullptr);
        EXPECT_EQ(timeline->Advance(1), 0);
    }
    {
        Timeline timeline = Create(Format(70000, 70000, 30.0));
        // A clip's own frame does not depend on the black buffer, so it is still delivered at this
        // output size.
        ASSERT_TRUE(Slide(timeline)->InsertClip(new ScriptedClip('A', &log, 30.0), 0.0, 1.0));
        Slide(timeline)->ExtendTo(1.0);
        const MediaFrame* frame = timeline->GetFrame();
        EXPECT_EQ(test::TagOf(frame).source, 'A');
        // Past the end there is neither clip nor black to show.
        timeline->SeekTime(5.0, 1);
        EXPECT_EQ(timeline->GetFrame(), nullptr);
    }
    {
        // A negative size is refused the same way.
        Timeline timeline = Create(Format(-4, 3, 30.0));
        EXPECT_EQ(timeline->GetFrame(), nullptr);
    }
}

// ------------------------------------------------------------ rates, stamps

struct RateCase {
    double given;
    double reported;
};

// The limit itself is allowed: 200.0 stays, while 200.0001 becomes 30, not 200. The rate is
// replaced, not clamped, and GetInfo and Format have to report the same replaced value.
TEST(VideoSlide, FrameRatesAbove200CountAs30) {
    test::LedgerGuard ledger;
    for (const RateCase c : {RateCase{250.0, 30.0}, RateCase{300.0, 30.0}, RateCase{200.0, 200.0},
                             RateCase{200.0001, 30.0}, RateCase{25.0, 25.0}}) {
        SCOPED_TRACE(c.given);
        Timeline timeline = Create(Format(16, 16, c.given));
        EXPECT_EQ(timeline->GetInfo()->FrameRate, c.reported);
        EXPECT_EQ(Slide(timeline)->Format().FrameRate, c.reported);
    }
}

TEST(VideoSlide, InfoEchoesTheFormatAndStartsEmpty) {
    test::LedgerGuard ledger;
    VideoOutputFormat format = Format(320, 240, 25.0);
    // Arbitrary values, one of them negative, to show that both fields come back unchanged.
    format.Extra1 = 7;
    format.Extra2 = -9;
    Timeline timeline = Create(format);
    const VideoInfo& info = *timeline->GetInfo();
    EXPECT_EQ(info.Width, 320);
    EXPECT_EQ(info.Height, 240);
    // The length comes from ExtendTo, not from the format, so it is 0 until something extends the
    // timeline.
    EXPECT_EQ(info.TotalFrames, 0);
    EXPECT_EQ(info.Extra1, 7);
    EXPECT_EQ(info.Extra2, -9);
    EXPECT_EQ(info.CapsFlag, 0);
    EXPECT_EQ(timeline->GetFrameIndex(), 0);
}

TEST(VideoSlide, StampsAt30FramesPerSecond) {
    test::LedgerGuard ledger;
    Timeline timeline = Create(Format(8, 8, 30.0));
    // No clip is needed for a length: all 300 frames of this timeline are black, and they are
    // stamped like any others.
    Slide(timeline)->ExtendTo(10.0);
    struct Row {
        int32_t index;
        int64_t stamp;
    };
    // A stamp is worked out from the index, not by adding up durations: 150 steps of 333333 would
    // give 49999950, but frame 150 is stamped 50000000. The last row is index N = 300, which
    // stepping can reach. The rows must ascend, since the loop below only steps forward.
    for (const Row row : {Row{0, 0}, Row{1, 333333}, Row{150, 50000000}, Row{300, 100000000}}) {
        SCOPED_TRACE(row.index);
        while (timeline->GetFrameIndex() < row.index) timeline->Advance(1);
        const MediaFrame* frame = timeline->GetFrame();
        EXPECT_EQ(frame->TimeStamp, row.stamp);
        EXPECT_EQ(frame->TimeStamp2, row.stamp);
        EXPECT_EQ(frame->Duration, 333333);
    }
}

TEST(VideoSlide, UnusableRateGivesNoTimeAxisAndNoFault) {
    test::LedgerGuard ledger;
    ClipLog log;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Positive infinity is left out of this list because it is above 200 and is replaced by a
    // usable rate; it is checked after the loop.
    for (const double rate : {0.0, -5.0, nan, -inf}) {
        SCOPED_TRACE(rate);
        Timeline timeline = Create(Format(8, 8, rate));
        ASSERT_TRUE(Slide(timeline)->InsertClip(new ScriptedClip('A', &log, 30.0), 0.0, 5.0));
        Slide(timeline)->ExtendTo(5.0);
        // Without a usable rate 5 s cannot be turned into frames, so N stays 0 even though the
        // timeline was extended. That is also why Advance and SeekFrame below give 0.
        EXPECT_EQ(timeline->GetInfo()->TotalFrames, 0);
        const MediaFrame* frame = timeline->GetFrame();
        ASSERT_NE(frame, nullptr);
        // A stamp of -1 stands for no time, which keeps it distinct from the valid stamp 0 of a
        // first frame.
        EXPECT_EQ(frame->TimeStamp, -1);
        EXPECT_EQ(frame->TimeStamp2, -1);
        EXPECT_EQ(frame->Duration, 0);
        EXPECT_EQ(timeline->Advance(10), 0);
        // A finite time inside the 5 s is returned as given although the index cannot follow it
        // and stays 0. Infinity and NaN come back as 0.0, so neither can leak into a caller's
        // arithmetic.
        EXPECT_EQ(timeline->SeekTime(3.0, 1), 3.0);
        EXPECT_EQ(timeline->GetFrameIndex(), 0);
        EXPECT_EQ(timeline->SeekFrame(90, 0), 0);
        EXPECT_EQ(timeline->SeekTime(inf, 1), 0.0);
        EXPECT_EQ(timeline->SeekTime(nan, 1), 0.0);
    }
    // +inf counts as above 200.
    Timeline timeline = Create(Format(8, 8, inf));
    EXPECT_EQ(timeline->GetInfo()->FrameRate, 30.0);
}

// ------------------------------------------------------------- switching

TEST_F(VideoSlideTwoClips, SteppingCutsToBWithItsFrame0AtItsStartFrame) {
    EXPECT_EQ(timeline_->GetInfo()->TotalFrames, 300);
    // Frame index, stamp, clip and picture shown.
    struct Row {
        int32_t index;
        int64_t stamp;
        char clip;
        int32_t picture;
    };
    // Stamps are rounded to the nearest unit: frame 149 is at 49666666.67 and gives 49666667. The
    // last row is index N, where B goes on to picture 150: stepping to the end keeps the current
    // clip, unlike a seek past the end. The rows have to ascend because StepTo never goes back.
    const Row golden[] = {
        {0, 0, 'A', 0},          {1, 333333, 'A', 1},     {149, 49666667, 'A', 149}, {150, 50000000, 'B', 0},
        {151, 50333333, 'B', 1}, {152, 50666667, 'B', 2}, {299, 99666667, 'B', 149}, {300, 100000000, 'B', 150},
    };
    for (const Row& row : golden) {
        SCOPED_TRACE(row.index);
        StepTo(row.index);
        const MediaFrame* frame = timeline_->GetFrame();
        EXPECT_EQ(frame->TimeStamp, row.stamp);
        EXPECT_EQ(Shown(), std::make_pair(row.clip, row.picture));
    }
    EXPECT_EQ(timeline_->Advance(1), 0);
    EXPECT_EQ(timeline_->GetFrameIndex(), 300);
    // A was closed by the step from 149 to 150, which does not step B: B shows its frame 0 there.
    const auto& e = log_.events;
    const auto a_close = std::find(e.begin(), e.end(), "A.Close");
    ASSERT_NE(a_close, e.end());
    // A is stepped 149 times, from frame 0 to 149; the step to 150 closes it instead of advancing
    // it.
    EXPECT_EQ(std::count(e.begin(), a_close, "A.Advance(1)"), 149);
    // The event after A's close belongs to the step from 150 to 151. If B were also advanced by
    // the switch, it would show picture 1 at its start frame and stay one picture ahead.
    EXPECT_EQ(*(a_close + 1), "B.Advance(1)");
    EXPECT_TRUE(log_.Matching("SeekTime").empty()) << "a switch does not seek a clip on its first visit";
    // At most one clip was open at a time, so A was closed before B was opened.
    EXPECT_EQ(log_.max_open, 1);
}

// B and C both start at frame 150, so one step has to pass over two clips. If the switch took only
// B, or stayed waiting for a start frame already passed, C or D would never appear; D at frame 300
// shows that later switches still come.
TEST(VideoSlide, ClipsStartingOnOneFrameDoNotStopLaterSwitches) {
    test::LedgerGuard ledger;
    ClipLog log;
    Timeline timeline = Create(Format(64, 48, 30.0));
    tavlo::VideoSlide* slide = Slide(timeline);
    ASSERT_TRUE(slide->InsertClip(new ScriptedClip('A', &log, 30.0), 0.0, 5.0));
    ASSERT_TRUE(slide->InsertClip(new ScriptedClip('B', &log, 30.0), 5.0, 8.0));
    ASSERT_TRUE(slide->InsertClip(new ScriptedClip('C', &log, 30.0), 5.0, 10.0));
    ASSERT_TRUE(slide->InsertClip(new ScriptedClip('D', &log, 30.0), 10.0, 12.0));
    slide->ExtendTo(12.0);
    const auto shown = [&] { return static_cast<char>(test::TagOf(timeline->GetFrame()).source); };
    while (timeline->GetFrameIndex() < 151) ASSERT_EQ(timeline->Advance(1), 1);
    EXPECT_EQ(shown(), 'C') << "the last of the clips starting at frame 150 takes over";
    while (timeline->GetFrameIndex() < 301) ASSERT_EQ(timeline->Advance(1), 1);
    EXPECT_EQ(shown(), 'D');
    EXPECT_EQ(log.max_open, 1);
}

TEST_F(VideoSlideTwoClips, AdvanceStopsAtN) {
    timeline_->SeekTime(298.0 / 30.0, 1);
    EXPECT_EQ(timeline_->GetFrameIndex(), 298);
    // Advance returns the steps really made: from 298 only 300 - 298 = 2 of the 5 are possible.
    // Zero and negative counts move nothing, so stepping cannot go backwards.
    EXPECT_EQ(timeline_->Advance(5), 2);
    EXPECT_EQ(timeline_->GetFrameIndex(), 300);
    EXPECT_EQ(timeline_->Advance(0), 0);
    EXPECT_EQ(timeline_->Advance(-3), 0);
}

// --------------------------------------------------------------- seeking

TEST_F(VideoSlideTwoClips, SeekTimeSelectsWithHalfAFrameOfTolerance) {
    struct Row {
        double time_s;
        char clip;
        const char* clip_seek;
        int32_t index;
    };
    // The time is first rounded to a frame, and the clip is chosen by that frame: 4.99 * 30 =
    // 149.7 gives 150, which is B's, and 4.98 * 30 = 149.4 gives 149, which is A's. The clip is
    // then sought to the frame's time less the clip's start, as in 299 / 30 - 5 = 4.967 for the
    // last row.
    const Row rows[] = {
        // The clip is sought to the time of the frame it shows there, as if stepped to it.
        {5.0, 'B', "B.SeekTime(0.000, 1)", 150},   // B's start
        {4.99, 'B', "B.SeekTime(0.000, 1)", 150},  // within half a frame of B's start
        {4.98, 'A', "A.SeekTime(4.967, 1)", 149},  // more than half a frame before it
        {0.0, 'A', "A.SeekTime(0.000, 1)", 0},
        {9.98, 'B', "B.SeekTime(4.967, 1)", 299},  // more than half a frame before B's end
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.time_s);
        // The return value is the time asked for, not the time of the frame landed on: 4.99 comes
        // back as 4.99 although frame 150 is at 5.0 s.
        EXPECT_EQ(timeline_->SeekTime(row.time_s, 1), row.time_s);
        EXPECT_EQ(timeline_->GetFrameIndex(), row.index);
        EXPECT_EQ(log_.Matching("SeekTime").back(), row.clip_seek);
        EXPECT_EQ(Shown().first, row.clip);
    }
}

TEST_F(VideoSlideTwoClips, SeekTimePassesItsModeOn) {
    timeline_->SeekTime(1.0, 7);
    EXPECT_THAT(log_.Matching("SeekTime"), ElementsAre("A.SeekTime(1.000, 7)"));
}

TEST_F(VideoSlideTwoClips, SeekPastTheEndLeavesNoClipCurrent) {
    // The time is cut to the length, 10.0 s, but the index is put on 299, the last frame, not on
    // 300. SeekFrame likewise returns N = 300 while the index is 299, so its result must not be
    // taken for the index here.
    EXPECT_EQ(timeline_->SeekTime(20.0, 1), 10.0);
    EXPECT_EQ(timeline_->GetFrameIndex(), 299);
    EXPECT_EQ(Shown().first, '-');
    EXPECT_EQ(timeline_->SeekFrame(1000, 0), 300);
    EXPECT_EQ(timeline_->GetFrameIndex(), 299);
    EXPECT_TRUE(log_.Matching("SeekTime").empty());
    // Black on to the end: no clip becomes current by stepping.
    EXPECT_EQ(timeline_->Advance(3), 1);
    EXPECT_EQ(Shown().first, '-');
}

TEST_F(VideoSlideTwoClips, SeekFrameSeeksByTimeWithMode1) {
    // The mode 5 is dropped, unlike in SeekTime, which hands its mode on. Frame 200 is 200 / 30 -
    // 5 = 1.667 s into B, its picture 200 - 150 = 50.
    EXPECT_EQ(timeline_->SeekFrame(200, 5), 200);
    EXPECT_THAT(log_.Matching("SeekTime"), ElementsAre("B.SeekTime(1.667, 1)"));
    EXPECT_EQ(Shown(), std::make_pair('B', 50));
}

TEST_F(VideoSlideTwoClips, SeekBeforeTheStartShowsBlackUntilTheFirstClipTakesOver) {
    EXPECT_EQ(timeline_->SeekTime(-1.0, 1), -1.0);
    // The index is -29 and not -30, which is what adding half a frame and cutting toward zero
    // gives: -30 + 0.5 = -29.5, then -29. The time itself is not cut to 0, so 29 black steps come
    // before A's start.
    EXPECT_EQ(timeline_->GetFrameIndex(), -29);
    for (int32_t index = -29; index < 0; ++index) {
        SCOPED_TRACE(index);
        ASSERT_EQ(timeline_->GetFrameIndex(), index);
        EXPECT_EQ(Shown().first, '-');
        EXPECT_EQ(timeline_->Advance(1), 1);
    }
    EXPECT_EQ(timeline_->GetFrameIndex(), 0);
    EXPECT_EQ(Shown(), std::make_pair('A', 0));
    timeline_->Advance(1);
    EXPECT_EQ(Shown(), std::make_pair('A', 1));
}

TEST(VideoSlide, SeekIntoAGapShowsThePictureHeldThere) {
    test::LedgerGuard ledger;
    ClipLog log;
    Timeline timeline = Create(Format(8, 8, 10.0));
    // A's pictures 0 to 19 on frames 0 to 19; B from frame 30.
    ASSERT_TRUE(Slide(timeline)->InsertClip(new ScriptedClip('A', &log, 10.0, 19), 0.0, 2.0));
    ASSERT_TRUE(Slide(timeline)->InsertClip(new ScriptedClip('B', &log, 10.0), 3.0, 4.0));
    Slide(timeline)->ExtendTo(4.0);
    const auto shown = [&] {
        const test::PictureTag tag = test::TagOf(timeline->GetFrame());
        return std::make_pair(static_cast<char>(tag.source), tag.frame);
    };
    // While stepping, A's last picture repeats through the gap.
    while (timeline->GetFrameIndex() < 25) timeline->Advance(1);
    EXPECT_EQ(shown(), std::make_pair('A', 19));
    // A seek into the gap lands on the same picture, and B takes over at its start frame.
    EXPECT_EQ(timeline->SeekTime(2.5, 1), 2.5);
    EXPECT_EQ(timeline->GetFrameIndex(), 25);
    for (int32_t index = 25; index < 30; ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(shown(), std::make_pair('A', 19));
        timeline->Advance(1);
    }
    // The loop ends on frame 30 = 3.0 * 10. B shows its picture 0 there, so the seek into the gap
    // has left the coming switch in place.
    EXPECT_EQ(shown(), std::make_pair('B', 0));
    EXPECT_EQ(log.max_open, 1);
}

// A seek into clips that overlap lands where playing would be, and the
// clips after them still switch in.
TEST(VideoSlide, SeekIntoOverlappingClipsShowsWhatPlayingShows) {
    test::LedgerGuard ledger;
    ClipLog log;
    Timeline timeline = Create(Format(8, 8, 10.0));
    tavlo::VideoSlide* slide = Slide(timeline);
    ASSERT_TRUE(slide->InsertClip(new ScriptedClip('A', &log, 10.0), 0.0, 6.0));
    ASSERT_TRUE(slide->InsertClip(new ScriptedClip('B', &log, 10.0), 4.0, 10.0));
    ASSERT_TRUE(slide->InsertClip(new ScriptedClip('C', &log, 10.0), 12.0, 14.0));
    slide->ExtendTo(14.0);
    const auto shown = [&] {
        const test::PictureTag tag = test::TagOf(timeline->GetFrame());
        return std::string(1, static_cast<char>(tag.source ? tag.source : '-')) + std::to_string(tag.frame);
    };
    std::vector<std::string> played;
    // Pictures are taken before each step, and the loop ends when Advance returns 0 at N = 140, so
    // played holds one entry for each index from 0 to 140.
    do played.push_back(shown());
    while (timeline->Advance(1) == 1);
    ASSERT_EQ(played[40], "B0") << "B takes over at its start frame";
    ASSERT_EQ(played[70], "B30");

    // Frames 45 and 59 lie in both A (0 to 60) and B (40 to 100), and 70 in B alone. Choosing the
    // first clip that covers the frame would wrongly give A for the first two. Each run ends at
    // 140, so each of these seeks also goes backwards.
    for (const int32_t from : {45, 59, 70}) {
        SCOPED_TRACE(from);
        timeline->SeekFrame(from, 1);
        for (int32_t index = from; index < 140; ++index) {
            ASSERT_EQ(shown(), played[static_cast<size_t>(index)]) << "frame " << index;
            timeline->Advance(1);
        }
    }
    EXPECT_EQ(log.max_open, 1);
}

TEST(VideoSlide, SeekWhereALaterShorterClipHasEndedShowsItsHeldPicture) {
    test::LedgerGuard ledger;
    ClipLog log;
    Timeline timeline = Create(Format(8, 8, 10.0));
    tavlo::VideoSlide* slide = Slide(timeline);
    ASSERT_TRUE(slide->InsertClip(new ScriptedClip('A', &log, 10.0), 0.0, 10.0));
    // B's pictures end at 19, which falls on frame 39, the last of its range of frames 20 to 40.
    // From there to C's start at frame 60 that picture is held.
    ASSERT_TRUE(slide->InsertClip(new ScriptedClip('B', &log, 10.0, 19), 2.0, 4.0));
    ASSERT_TRUE(slide->InsertClip(new ScriptedClip('C', &log, 10.0), 6.0, 8.0));
    slide->ExtendTo(10.0);
    // Playing, B took over from A at 2 s and holds its last picture after 4 s:
    // A, which still covers 5 s, was closed by that switch.
    timeline->SeekTime(5.0, 1);
    // The seek goes to frame 50, where A is the only clip whose range covers the frame. The choice
    // follows the latest start at or before the frame, not the range, so B is current.
    EXPECT_EQ(test::TagOf(timeline->GetFrame()).source, 'B');
    EXPECT_EQ(test::TagOf(timeline->GetFrame()).frame, 19);
    // C's switch still comes.
    while (timeline->GetFrameIndex() < 60) ASSERT_EQ(timeline->Advance(1), 1);
    EXPECT_EQ(test::TagOf(timeline->GetFrame()).source, 'C');
    EXPECT_EQ(test::TagOf(timeline->GetFrame()).frame, 0);
}

// ------------------------------------ seeking back plays what is there

TEST_F(VideoSlideTwoClips, SeekingBackIntoALeftClipShowsItsPicturesThere) {
    StepTo(160);
    EXPECT_EQ(Shown(), std::make_pair('B', 10));
    // Dropping the earlier events lets the next check compare the complete list that this one seek
    // causes, including its order.
    log_.events.clear();

    EXPECT_EQ(timeline_->SeekTime(2.0, 1), 2.0);
    EXPECT_EQ(timeline_->GetFrameIndex(), 60);
    EXPECT_EQ(Shown(), std::make_pair('A', 60));
    // B, which was current, is closed; A is reopened by its seek.
    EXPECT_THAT(log_.events, ElementsAre("B.Close", "A.SeekTime(2.000, 1)"));
    EXPECT_EQ(log_.open, 1);

    // Playing on reaches B again as on its first visit: its frame 0 at its start frame.
    StepTo(149);
    EXPECT_EQ(Shown(), std::make_pair('A', 149));
    log_.events.clear();
    StepTo(150);
    // On the first visit B needed no seek, but it was left at picture 10, so a return has to
    // rewind it or it would go on from there. The close of A comes first, which keeps one clip
    // open at a time.
    EXPECT_THAT(log_.events, ElementsAre("A.Close", "B.SeekTime(0.000, 1)"));
    EXPECT_EQ(Shown(), std::make_pair('B', 0));
    EXPECT_EQ(log_.max_open, 1);
}

TEST_F(VideoSlideTwoClips, OnlyTheCurrentClipStaysOpenAcrossSeeks) {
    // Every seek that changes or drops the current clip closes the one it leaves.
    struct Row {
        double time_s;
        char current;  // '-' none
    };
    const Row rows[] = {{7.0, 'B'}, {1.0, 'A'}, {2.0, 'A'}, {30.0, '-'}, {6.0, 'B'}, {-2.0, '-'}, {4.0, 'A'}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.time_s);
        timeline_->SeekTime(row.time_s, 1);
        // With no current clip nothing may stay open, so a seek to black has to close the clip it
        // leaves as well.
        EXPECT_EQ(log_.open, row.current == '-' ? 0 : 1);
        EXPECT_EQ(Shown().first, row.current);
        // A step after each seek makes the next seek leave a clip that has been moved on, not one
        // freshly sought.
        timeline_->Advance(1);
    }
    EXPECT_EQ(log_.max_open, 1);
    // Seeking within the current clip does not close it.
    EXPECT_EQ(std::count(log_.events.begin(), log_.events.end(), "A.Close"), 2);
    EXPECT_EQ(std::count(log_.events.begin(), log_.events.end(), "B.Close"), 2);
}

// ------------------------------------------------------ close, destroy

TEST_F(VideoSlideTwoClips, CloseReleasesTheBlackFrameAndTheCurrentClip) {
    // Starts the timeline, so that there is a current clip for Close to close.
    timeline_->GetFrame();
    timeline_->Close();
    EXPECT_THAT(log_.Matching("Close"), ElementsAre("A.Close"));
    EXPECT_EQ(timeline_->GetFrame(), nullptr);
    EXPECT_EQ(timeline_->Advance(1), 0);
    timeline_->Close();
    // Still a single event: after the first Close no clip is current, so the second finds nothing
    // to close.
    EXPECT_THAT(log_.Matching("Close"), ElementsAre("A.Close"));

    // A later seek still selects and seeks a clip, which then shows its picture.
    EXPECT_EQ(timeline_->SeekTime(6.0, 1), 6.0);
    // Frame 6.0 * 30 = 180 is picture 180 - 150 = 30 of B. Close ends stepping only until a seek
    // makes a clip current again.
    EXPECT_EQ(Shown(), std::make_pair('B', 30));
    // A gap or the end has nothing to show after Close.
    timeline_->SeekTime(11.0, 1);
    // The black picture is released by Close and not made again by a seek, so a caller has to
    // expect null here.
    EXPECT_EQ(timeline_->GetFrame(), nullptr);
}

TEST_F(VideoSlideTwoClips, CloseBeforeStartDoesNotLast) {
    timeline_->Close();
    // Of a Close before the start only this lasts: no more sources are taken. The first GetFrame
    // still starts the timeline, with A current and a black picture.
    EXPECT_FALSE(Slide(timeline_)->AcceptsSources());
    const MediaFrame* frame = timeline_->GetFrame();
    EXPECT_EQ(test::TagOf(frame).source, 'A');
    EXPECT_EQ(timeline_->Advance(1), 1);
    timeline_->SeekTime(20.0, 1);
    frame = timeline_->GetFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->Video.FormatA, 1);  // the black frame, made at start
    EXPECT_FALSE(Slide(timeline_)->AcceptsSources());
}

TEST(VideoSlide, InsertAfterStartOrCloseIsRefusedAndTheClipDeleted) {
    test::LedgerGuard ledger;
    ClipLog log;
    Timeline started = Create(Format(8, 8, 30.0));
    started->GetFrameIndex();
    started->GetInfo();
    EXPECT_TRUE(Slide(started)->AcceptsSources()) << "neither GetInfo nor GetFrameIndex starts";
    started->Advance(0);
    EXPECT_TRUE(Slide(started)->AcceptsSources()) << "Advance(0) does not start";
    started->GetFrame();
    // A refused clip is deleted by InsertClip itself, so a caller must not use or delete it after
    // a false return.
    EXPECT_FALSE(Slide(started)->InsertClip(new ScriptedClip('A', &log, 30.0), 0.0, 1.0));
    Timeline closed = Create(Format(8, 8, 30.0));
    closed->Close();
    EXPECT_FALSE(Slide(closed)->InsertClip(new ScriptedClip('B', &log, 30.0), 0.0, 1.0));
    // The refused clips were never opened or made current, so they are deleted without a Close.
    EXPECT_THAT(log.events, ElementsAre("A.~", "B.~"));
    EXPECT_EQ(Slide(started)->ClipCount(), 0u);
}

TEST(VideoSlide, BothDestroyExportsCloseAndDeleteEveryClipInOrder) {
    test::LedgerGuard ledger;
    using Destroy = void(QORV_API_CALL*)(VideoDecoder*);
    const Destroy destroyers[] = {TLVideoDestroy, DestroyThroughAudioExport};
    for (const Destroy destroy : destroyers) {
        // A fresh log for each export, so the list of events below holds one destruction only.
        ClipLog log;
        const VideoOutputFormat format = Format(8, 8, 30.0);
        // A plain pointer, because the export under test does the destroying; an owning handle
        // would destroy the timeline a second time.
        VideoDecoder* timeline = TLVideoCreate(&format);
        auto* slide = static_cast<tavlo::VideoSlide*>(timeline);
        // B is inserted first but starts later. The events below therefore show that the clips are
        // kept, closed and deleted by start time, not in the order of insertion.
        ASSERT_TRUE(slide->InsertClip(new ScriptedClip('B', &log, 30.0), 1.0, 2.0));
        ASSERT_TRUE(slide->InsertClip(new ScriptedClip('A', &log, 30.0), 0.0, 1.0));
        timeline->GetFrame();
        destroy(timeline);
        // Close of the timeline closes the current clip A; then each clip in order.
        EXPECT_THAT(log.events, ElementsAre("A.Close", "A.Close", "A.~", "B.Close", "B.~"));
        EXPECT_EQ(log.open, 0);
    }
}

TEST(VideoSlide, ReservedSlotsReturn0) {
    test::LedgerGuard ledger;
    Timeline timeline = Create(Format(8, 8, 30.0));
    // The reserved calls give 0 with nonzero arguments too, and they do not start the timeline: it
    // still takes sources afterwards.
    EXPECT_EQ(timeline->ReservedOpA(1, 2, 3), 0);
    EXPECT_EQ(timeline->ReservedOpB(1, 2, 3), 0);
    EXPECT_EQ(timeline->ReservedQuery(), 0);
    EXPECT_TRUE(Slide(timeline)->AcceptsSources());
}

TEST(VideoSlide, CreateWithoutAFormatGivesNullAndLogsNothing) {
    test::LedgerGuard ledger;
    // A null format is refused before any recorded platform call is made, so the caller gets null
    // and has nothing to destroy.
    EXPECT_EQ(TLVideoCreate(nullptr), nullptr);
    EXPECT_TRUE(test::Platform::Get().Calls().empty());
}

}  // namespace
