// Adding sources to the video timeline, and the timeline playing real clips
// end to end against the fake platform and its ledger.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "qorv_tavlo.h"
#include "video/video_clip.h"
#include "video/video_slide.h"
#include "core/slides.h"
#include "core/timeline.h"

namespace test = tavlo::test;

namespace {

using tavlo::test::Format;
using tavlo::test::Placement;
using tavlo::test::Slide;
using test::Kind;
using test::Platform;
using Timeline = tavlo::test::VideoTimeline;

// A rate of 0.0 here makes a timeline that takes its rate from the first source added. The 32 by
// 24 default is the size of the video sources the tests register.
Timeline Create(double rate, int32_t width = 32, int32_t height = 24) {
    const VideoOutputFormat format = Format(width, height, rate);
    return Timeline(TLVideoCreate(&format));
}

// The cast is unchecked; it holds because the tests put nothing but video sources on these
// timelines. Position counts in the list's order by start time, not in the order of adding.
const tavlo::VideoClip& ClipAt(const Timeline& t, size_t position) {
    return *static_cast<const tavlo::VideoClip*>(Slide(t)->ClipAt(position).clip);
}

// ------------------------------------------------------------ the log line

TEST(AddVideoSource, LogsEveryParameterAsTheHostGaveIt) {
    // Locals are destroyed in reverse order, so the guard has to be declared before the timeline
    // for its check to come after the timeline has released what it holds.
    test::LedgerGuard ledger;
    Platform::Get().AddSource(L"clip.mp4", test::VideoSource(32, 24, 25.0, 250));
    Timeline timeline = Create(25.0);
    // The values in this block all differ, so two parameters swapped on their way to the log
    // change the text. The negative start has to appear as given, not clamped to 0.
    VideoSourceParams p = Placement(-1.5, 4.25, 0.125, 2.875);
    p.CropRect = CropRect{1, 2, 3, 4};  // left, top, right, bottom
    p.Brightness = 5;
    p.nContrast = -6;
    p.nSaturation = 7;
    p.uExFilterID = 8;
    p.FlipFlag = 9;
    p.SubTitle = 10;
    p.Track = 11;
    p.Type = 12;
    p.DecMod = 13;
    ASSERT_EQ(TLAddVideoSource(timeline.get(), L"clip.mp4", &p), 1);
    ASSERT_EQ(TLAddVideoSource(timeline.get(), L"clip.mp4", &p), 1);

    const std::vector<const test::Call*> lines = Platform::Get().All("LogPrintf");
    ASSERT_GE(lines.size(), 2u);
    // The format is compared as well as the text: it fixes the precision and the order of the
    // fields, which the text alone would show for these values only.
    EXPECT_EQ(lines[0]->format,
              L"AddVideoSource[%d]:file[%s];\r\n\tdStart[%0.3f], dEnd[%0.3f], dTrimFrom[%0.3f], dTrimTo[%0.3f];\r\n"
              L"\tCropRect[top: %d, bottom: %d, left: %d, right: %d];\r\n\tEffect[Brightness: %d, nContrast: %d, "
              L"nSaturation: %d, uExFilterID: %d, FlipFlag: %d];\r\n\tSubTitle[%d], Track[%d], Type[%d], "
              L"DecMod[%d].\r\n");
    // The crop is given as left, top, right, bottom but logged as top, bottom, left, right, so {1,
    // 2, 3, 4} reads 2, 4, 1, 3. The number in the first brackets is the count of clips before
    // this add, here 0.
    EXPECT_EQ(
        lines[0]->text,
        L"AddVideoSource[0]:file[clip.mp4];\r\n\tdStart[-1.500], dEnd[4.250], dTrimFrom[0.125], dTrimTo[2.875];\r\n"
        L"\tCropRect[top: 2, bottom: 4, left: 1, right: 3];\r\n\tEffect[Brightness: 5, nContrast: -6, "
        L"nSaturation: 7, uExFilterID: 8, FlipFlag: 9];\r\n\tSubTitle[10], Track[11], Type[12], DecMod[13].\r\n");
    // The clip logs after the timeline; the second add counts the first clip.
    const std::vector<std::wstring> all = Platform::Get().LogLines();
    // The search starts at the second line because the first is the first add's own. rfind with
    // position 0 compares the start of the line only, so it is a prefix test.
    const auto second = std::find_if(all.begin() + 1, all.end(),
                                     [](const std::wstring& l) { return l.rfind(L"AddVideoSource[", 0) == 0; });
    ASSERT_NE(second, all.end());
    EXPECT_EQ(second->rfind(L"AddVideoSource[1]:file[clip.mp4];", 0), 0u);
    // A distance of 1 would put the two timeline lines next to each other, with nothing logged
    // while the first clip was built.
    EXPECT_GT(second - all.begin(), 1) << "the first clip's own lines come between";
}

// ------------------------------------------------------- the frame rate

TEST(AddVideoSource, MissingRateComesFromTheFirstSource) {
    test::LedgerGuard ledger;
    Platform& platform = Platform::Get();
    // A source at 240 frames/s gives the timeline 30, not 240; the tests below take 25, 30 and 50
    // over unchanged.
    platform.AddSource(L"fast.mp4", test::VideoSource(32, 24, 240.0, 480));
    platform.AddSource(L"pal.mp4", test::VideoSource(32, 24, 25.0, 250));
    Timeline timeline = Create(0.0);
    VideoSourceParams p = Placement(0.0, 2.0);
    // A value other than 0, so that the query's recorded argument further down proves DecMod is
    // what gets passed on.
    p.DecMod = 4;
    p.ProgramID = 9;  // neither names a stream: the first program's first
    p.Track = 9;
    ASSERT_EQ(TLAddVideoSource(timeline.get(), L"fast.mp4", &p), 1);
    EXPECT_EQ(timeline->GetInfo()->FrameRate, 30.0);
    EXPECT_EQ(Slide(timeline)->Format().FrameRate, 30.0);
    EXPECT_EQ(ClipAt(timeline, 0).OutFormat().FrameRate, 30.0) << "the clip is built with the completed rate";
    const std::vector<const test::Call*> queries = platform.All("DecMgrGetMediaInfo");
    ASSERT_EQ(queries.size(), 2u);  // the timeline's, then the clip's own
    EXPECT_EQ(queries[0]->text, L"fast.mp4");
    EXPECT_EQ(queries[0]->ints, std::vector<int64_t>{4});

    // Drops the first add's records, so that the count below belongs to the second add alone.
    platform.ClearCalls();
    ASSERT_EQ(TLAddVideoSource(timeline.get(), L"pal.mp4", &p), 1);
    // The rate was completed by the first add, so the 25 frames/s of this source no longer matter.
    EXPECT_EQ(timeline->GetInfo()->FrameRate, 30.0);
    EXPECT_EQ(platform.Count("DecMgrGetMediaInfo"), 1) << "only the clip's own query";
    // Both clips end at 2 s, and 2 * 30 = 60; at the second source's rate it would be 50.
    EXPECT_EQ(timeline->GetInfo()->TotalFrames, 60);
}

TEST(AddVideoSource, AMissingRateComesFromTheStreamTheClipPlays) {
    test::LedgerGuard ledger;
    // Program 0: a 25 frames/s stream (ID 0) and a 30 frames/s one (ID 1); program 7: 50 frames/s.
    test::Source source = test::VideoSource(32, 24, 25.0, 250);
    // A copy, not a reference: it is changed and then pushed into the same vector, whose growth
    // would leave a reference dangling.
    test::Stream second = source.programs[0].video[0];
    second.id = 1;
    second.video.FrameRate = 30.0;
    source.programs[0].video.push_back(second);
    test::Stream third = second;
    third.id = 2;
    third.video.FrameRate = 50.0;
    // This program stands second in the list but has ID 7, so the 50 expected for it below shows
    // that programs are found by ID and not by position.
    source.programs.push_back(test::Program{7, {third}, {}});
    Platform::Get().AddSource(L"two.mkv", source);
    // Track 9 names no stream of program 0, so that program's first stream decides: 25. Program 7
    // holds just the stream with ID 2, so track 0 falls back to it: 50. The fallback stays inside
    // the chosen program.
    const struct {
        int32_t program, track;
        double rate;
    } cases[] = {{0, 1, 30.0}, {0, 0, 25.0}, {0, 9, 25.0}, {7, 0, 50.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "program " << c.program << " track " << c.track);
        Timeline timeline = Create(0.0);
        VideoSourceParams p = Placement(0.0, 1.0);
        p.ProgramID = c.program;
        p.Track = c.track;
        ASSERT_EQ(TLAddVideoSource(timeline.get(), L"two.mkv", &p), 1);
        EXPECT_EQ(timeline->GetInfo()->FrameRate, c.rate);
    }
}

TEST(AddVideoSource, OnlyARateWithinAThousandthOfZeroIsCompleted) {
    test::LedgerGuard ledger;
    Platform::Get().AddSource(L"pal.mp4", test::VideoSource(32, 24, 25.0, 250));
    struct Row {
        double given;
        double after;
    };
    // The limit itself is outside the range: 0.0005 and -0.0009 are replaced by the source's 25,
    // while 0.001 and -0.001 stay as the host gave them, the negative one too.
    for (const Row row : {Row{0.0, 25.0}, Row{0.0005, 25.0}, Row{-0.0009, 25.0}, Row{0.001, 0.001}, Row{-0.001, -0.001},
                          Row{12.0, 12.0}}) {
        SCOPED_TRACE(row.given);
        Timeline timeline = Create(row.given);
        const VideoSourceParams p = Placement(0.0, 1.0);
        ASSERT_EQ(TLAddVideoSource(timeline.get(), L"pal.mp4", &p), 1);
        EXPECT_EQ(timeline->GetInfo()->FrameRate, row.after);
    }
}

TEST(AddVideoSource, MediaInformationIsReleasedOnEveryPath) {
    test::LedgerGuard ledger;
    Platform& platform = Platform::Get();
    test::Source no_programs;  // media information with ProgramCount 0
    test::Source audio_only = test::AudioSource(48000, 2, 1.0);
    test::Source null_programs;
    null_programs.forced_program_count = 1;  // ProgramCount 1 but no Programs array
    platform.AddSource(L"no_programs.mp4", no_programs);
    platform.AddSource(L"audio_only.wav", audio_only);
    platform.AddSource(L"null_programs.mp4", null_programs);
    platform.AddSource(L"good.mp4", test::VideoSource(32, 24, 50.0, 100));
    struct Row {
        const wchar_t* path;
        int32_t result;
    };
    // The first file is never registered, and the next three are, but offer no video stream to
    // take a rate from. The last one is the successful path, where the clip's own query has to be
    // matched by a release as well.
    for (const Row row : {Row{L"missing.mp4", 0}, Row{L"no_programs.mp4", 0}, Row{L"audio_only.wav", 0},
                          Row{L"null_programs.mp4", 0}, Row{L"good.mp4", 1}}) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(row.path)));
        // Cleared for each row, so that index 0 in the lists below is this row's first call.
        platform.ClearCalls();
        Timeline timeline = Create(0.0);
        const VideoSourceParams p = Placement(0.0, 1.0);
        EXPECT_EQ(TLAddVideoSource(timeline.get(), row.path, &p), row.result);
        EXPECT_EQ(platform.Count("DecMgrReleaseMediaInfo"), platform.Count("DecMgrGetMediaInfo"));
        // Equal counts could still hide a release of the wrong pointer, so the first release is
        // matched to the first query's result. This holds for the unregistered file too: the
        // release is called whatever the query returned.
        EXPECT_EQ(platform.All("DecMgrReleaseMediaInfo")[0]->ptrs[0], platform.All("DecMgrGetMediaInfo")[0]->result);
        if (row.result == 0) {
            EXPECT_EQ(platform.LogLines().back(),
                      L"VideoSlide::Get video info failure[" + std::wstring(row.path) + L"].");
            EXPECT_EQ(platform.Count("DecMgrGetMediaInfo"), 1) << "no clip is built";
            // A refused add leaves the timeline as it was created: no clip, no rate and no length.
            EXPECT_EQ(Slide(timeline)->ClipCount(), 0u);
            EXPECT_EQ(timeline->GetInfo()->FrameRate, 0.0);
            EXPECT_EQ(timeline->GetInfo()->TotalFrames, 0);
        } else {
            EXPECT_EQ(timeline->GetInfo()->FrameRate, 50.0);
        }
    }
}

// ------------------------------------------------- list, length, flags

TEST(AddVideoSource, EqualStartsKeepTheOrderOfAdding) {
    test::LedgerGuard ledger;
    Platform& platform = Platform::Get();
    for (const wchar_t* path : {L"late1.mp4", L"early.mp4", L"late2.mp4"}) {
        platform.AddSource(path, test::VideoSource(32, 24, 25.0, 250));
    }
    Timeline timeline = Create(25.0);
    // Both late clips share one placement, so their starts are exactly equal and the order of
    // adding alone can decide between them.
    const VideoSourceParams at5 = Placement(5.0, 6.0), at0 = Placement(0.0, 1.0);
    ASSERT_EQ(TLAddVideoSource(timeline.get(), L"late1.mp4", &at5), 1);
    ASSERT_EQ(TLAddVideoSource(timeline.get(), L"early.mp4", &at0), 1);
    ASSERT_EQ(TLAddVideoSource(timeline.get(), L"late2.mp4", &at5), 1);
    ASSERT_EQ(Slide(timeline)->ClipCount(), 3u);
    // Added second but starting first, it goes to the front; the third add then goes behind the
    // clip that already starts at 5 s, not before it.
    EXPECT_EQ(std::wstring(ClipAt(timeline, 0).Path()), L"early.mp4");
    EXPECT_EQ(std::wstring(ClipAt(timeline, 1).Path()), L"late1.mp4");
    EXPECT_EQ(std::wstring(ClipAt(timeline, 2).Path()), L"late2.mp4");
    EXPECT_EQ(Slide(timeline)->ClipAt(1).start_s, 5.0);
    EXPECT_EQ(Slide(timeline)->ClipAt(1).end_s, 6.0);
}

TEST(AddVideoSource, LengthFollowsTheHostsTimes) {
    test::LedgerGuard ledger;
    Platform::Get().AddSource(L"pal.mp4", test::VideoSource(32, 24, 25.0, 250));
    struct Row {
        VideoSourceParams params;
        int32_t frames;     // N after adding to an empty 25 frames/s timeline
        double clip_end_s;  // the clip's own normalised end
    };
    // Frames are the end in seconds times 25. Start 2 with trim 1 to 4 ends at 4 - 1 + 2 = 5 s, so
    // 125. An end of 0.00005 counts as none, which leaves start 1 and 25 frames. In the last row
    // the 10 s source stands in for the trim end: 10 - 2 + 3 = 11 s, so 275.
    const Row rows[] = {
        {Placement(2.0, 0.0, 1.0, 4.0), 125, 5.0},  // end = trim span + start
        {Placement(0.0, 3.0), 75, 3.0},
        {Placement(1.0, 0.00005), 25, 0.00005},  // below 0.0001 the length ignores the end; the clip does not
        {Placement(-2.0, 1.0), 25, 1.0},
        // Neither end nor trim end: the clip lasts as long as its source, and so does N.
        {Placement(0.0, 0.0), 250, 10.0},
        {Placement(3.0, 0.0, 2.0), 275, 11.0},
    };
    for (const Row& row : rows) {
        // The row's index in the table; this works because row is a reference into the array and
        // not a copy.
        SCOPED_TRACE(&row - rows);
        // A new timeline for each row, since the length never shrinks and an earlier, longer row
        // would hide a shorter one.
        Timeline timeline = Create(25.0);
        ASSERT_EQ(TLAddVideoSource(timeline.get(), L"pal.mp4", &row.params), 1);
        EXPECT_EQ(timeline->GetInfo()->TotalFrames, row.frames);
        EXPECT_NEAR(Slide(timeline)->ClipAt(0).end_s, row.clip_end_s, 1e-9);
    }
    // Without information the clip keeps the host's times, and N the start less the trim start.
    Platform::Get().AddSource(L"unknown.mp4", test::Source{});
    {
        // The rate has to be given here: on a timeline without one, a source with no programs is
        // refused, as the release test above shows. The length is 3 - 1 = 2 s, so 50 frames.
        Timeline timeline = Create(25.0);
        const VideoSourceParams p = Placement(3.0, 0.0, 1.0);
        ASSERT_EQ(TLAddVideoSource(timeline.get(), L"unknown.mp4", &p), 1);
        EXPECT_EQ(timeline->GetInfo()->TotalFrames, 50);
    }
    // N only grows.
    Timeline timeline = Create(25.0);
    // The second clip ends at 2 + (4 - 1) = 5 s, or 125 frames, which is less than the 250 the
    // first one sets.
    const VideoSourceParams long_clip = Placement(0.0, 10.0), short_clip = Placement(2.0, 0.0, 1.0, 4.0);
    ASSERT_EQ(TLAddVideoSource(timeline.get(), L"pal.mp4", &long_clip), 1);
    ASSERT_EQ(TLAddVideoSource(timeline.get(), L"pal.mp4", &short_clip), 1);
    EXPECT_EQ(timeline->GetInfo()->TotalFrames, 250);
}

TEST(AddVideoSource, CapabilityFlagsAreOred) {
    test::LedgerGuard ledger;
    Platform::Get().AddSource(L"live.ts", test::VideoSource(32, 24, 25.0, 250, 2));
    Platform::Get().AddSource(L"other.mp4", test::VideoSource(32, 24, 25.0, 250, 8));
    Timeline timeline = Create(25.0);
    const VideoSourceParams p = Placement(0.0, 1.0);
    ASSERT_EQ(TLAddVideoSource(timeline.get(), L"live.ts", &p), 1);
    ASSERT_EQ(TLAddVideoSource(timeline.get(), L"other.mp4", &p), 1);
    // 2 | 8 = 10; if the second add replaced the flags instead of joining them, 8 would be left.
    EXPECT_EQ(timeline->GetInfo()->CapsFlag, 10);
}

// ------------------------------------------------------------ refusals

TEST(AddVideoSource, RefusedSilentlyWhenLateOrIncomplete) {
    test::LedgerGuard ledger;
    Platform& platform = Platform::Get();
    platform.AddSource(L"pal.mp4", test::VideoSource(32, 24, 25.0, 250));
    const VideoSourceParams p = Placement(0.0, 1.0);

    // Asking for one frame is enough to end the time for adding, even though the index has not
    // moved. Closing and stepping, below, do the same, each on a timeline of its own.
    Timeline started = Create(25.0);
    started->GetFrame();
    Timeline closed = Create(25.0);
    closed->Close();
    Timeline stepped = Create(25.0);
    stepped->Advance(1);
    Timeline fresh = Create(25.0);
    // The set-up above makes calls of its own; they are cleared so that the empty list checked
    // below speaks for the refusals alone.
    platform.ClearCalls();

    EXPECT_EQ(TLAddVideoSource(started.get(), L"pal.mp4", &p), 0);
    EXPECT_EQ(TLAddVideoSource(closed.get(), L"pal.mp4", &p), 0);
    EXPECT_EQ(TLAddVideoSource(stepped.get(), L"pal.mp4", &p), 0);
    EXPECT_EQ(TLAddVideoSource(fresh.get(), nullptr, &p), 0);
    EXPECT_EQ(TLAddVideoSource(fresh.get(), L"pal.mp4", nullptr), 0);
    EXPECT_EQ(TLAddVideoSource(nullptr, L"pal.mp4", &p), 0);
    // Silent means no platform call whatsoever: no log line and no media information query, so the
    // arguments and the state are checked before anything else.
    EXPECT_TRUE(platform.Calls().empty());
    EXPECT_EQ(Slide(started)->ClipCount() + Slide(closed)->ClipCount() + Slide(fresh)->ClipCount(), 0u);
}

// -------------------------------------------------------- end to end

// Picture shown: the source's serial and frame; 0 / -1 for black.
struct Shown {
    int32_t source;
    int32_t frame;
    bool operator==(const Shown& o) const { return source == o.source && frame == o.frame; }
};
// GoogleTest finds this operator through the type's namespace, so it has to stay beside Shown;
// without it a failed comparison prints raw bytes.
std::ostream& operator<<(std::ostream& out, const Shown& s) {
    return out << "{source " << s.source << ", frame " << s.frame << "}";
}
// Black is given frame -1 whatever its tag holds, so that all black pictures compare equal. This
// calls GetFrame, after which the timeline takes no more sources, so add them first.
Shown ShownBy(VideoDecoder* timeline) {
    const test::PictureTag tag = test::TagOf(timeline->GetFrame());
    return tag.source == 0 ? Shown{0, -1} : Shown{tag.source, tag.frame};
}

// Clip A from 0 s to 5 s and clip B from 5 s to 10 s at 30 frames/s, each
// using the first 5 s of a 10 s source of its own.
class AddVideoSourceTwoClips : public ::testing::Test {
  protected:
    void SetUp() override {
        // The serial returned here is what the picture tags carry, which is how a test tells A's
        // frames from B's.
        a_ = Platform::Get().AddSource(L"a.mp4", test::VideoSource(32, 24, 30.0, 300));
        b_ = Platform::Get().AddSource(L"b.mp4", test::VideoSource(32, 24, 30.0, 300));
        timeline_ = Create(30.0);
        // Each trim span is 5 s, or 150 frames at 30 frames/s, so A covers indexes 0 to 149 and B
        // starts at 150.
        const VideoSourceParams first = Placement(0.0, 5.0, 0.0, 5.0), second = Placement(5.0, 10.0, 0.0, 5.0);
        ASSERT_EQ(TLAddVideoSource(timeline_.get(), L"a.mp4", &first), 1);
        ASSERT_EQ(TLAddVideoSource(timeline_.get(), L"b.mp4", &second), 1);
        ASSERT_EQ(timeline_->GetInfo()->TotalFrames, 300);
    }
    // Goes forward only: when the timeline is already at or past the index, nothing happens. Use
    // SeekTime to go back.
    void StepTo(int32_t index) {
        while (timeline_->GetFrameIndex() < index) {
            // Also what ends the loop when Advance refuses, as it does at the end of the timeline,
            // where the index would otherwise stay below the target for ever.
            ASSERT_EQ(timeline_->Advance(1), 1);
            // Checked after each step and not just at the target, so a switch that opens B before
            // it has closed A is caught on the very frame.
            ExpectAtMostOneDecoder();
        }
    }
    void ExpectAtMostOneDecoder() {
        ASSERT_LE(Platform::Get().Live(Kind::VideoDecoder), 1);
        ASSERT_LE(Platform::Get().Live(Kind::VideoProcessor), 1);
    }

    // Has to stay above timeline_, since members are destroyed in reverse order.
    test::LedgerGuard ledger_;  // checks, after the timeline is gone, that every opening was released once
    int32_t a_ = 0, b_ = 0;
    Timeline timeline_;
};

TEST_F(AddVideoSourceTwoClips, PlaysAThenBWithTheirTimes) {
    struct Row {
        int32_t index;
        // In units of 100 ns, rounded to the nearest: index * 10000000 / 30. Index 1 gives
        // 333333.3, so 333333; index 149 gives 49666666.7, so 49666667.
        int64_t stamp;
        Shown shown;
    };
    // B takes over at its start frame with its frame 0; at N its last used picture holds.
    const Row golden[] = {
        {0, 0, {a_, 0}},          {1, 333333, {a_, 1}},       {149, 49666667, {a_, 149}},  {150, 50000000, {b_, 0}},
        {151, 50333333, {b_, 1}}, {299, 99666667, {b_, 149}}, {300, 100000000, {b_, 149}},
    };
    // The rows must be in rising order, because StepTo cannot go back.
    for (const Row& row : golden) {
        SCOPED_TRACE(row.index);
        StepTo(row.index);
        EXPECT_EQ(timeline_->GetFrame()->TimeStamp, row.stamp);
        EXPECT_EQ(ShownBy(timeline_.get()), row.shown);
    }
    // The timeline stands at index 300, its length, which can be shown but not passed.
    EXPECT_EQ(timeline_->Advance(1), 0);
    // One opening per clip over the whole run: stepping does not reopen a decoder.
    EXPECT_EQ(Platform::Get().Created(Kind::VideoDecoder), 2);
}

TEST_F(AddVideoSourceTwoClips, SeekingBackPlaysWhatIsThere) {
    // B starts at index 150, so index 160 is its frame 10.
    StepTo(160);
    EXPECT_EQ(ShownBy(timeline_.get()), (Shown{b_, 10}));

    // Back into A, which the switch closed: it opens again and shows its picture at 2 s.
    EXPECT_EQ(timeline_->SeekTime(2.0, 1), 2.0);
    ExpectAtMostOneDecoder();
    // The check above would also pass with no decoder; this one makes sure that A's has really
    // been opened again.
    EXPECT_EQ(Platform::Get().Live(Kind::VideoDecoder), 1);
    EXPECT_EQ(ShownBy(timeline_.get()), (Shown{a_, 60}));
    StepTo(100);
    EXPECT_EQ(ShownBy(timeline_.get()), (Shown{a_, 100}));

    // On into B again, which shows what it showed the first time.
    StepTo(150);
    EXPECT_EQ(ShownBy(timeline_.get()), (Shown{b_, 0}));
    StepTo(151);
    EXPECT_EQ(ShownBy(timeline_.get()), (Shown{b_, 1}));

    // Back and forth by seeks, including past the end and before the start.
    struct Row {
        double time_s;
        Shown shown;
        int live;  // decoders held
    };
    // A time inside B counts from its start: 7 s is (7 - 5) * 30 = frame 60. Outside 0 to 10 s a
    // seek shows black and holds no decoder, unlike stepping to the end, which keeps B's last
    // picture. Each row leaves the clip or the gap of the row before.
    const Row rows[] = {
        {7.0, {b_, 60}, 1}, {1.0, {a_, 30}, 1},  {12.0, {0, -1}, 0}, {4.0, {a_, 120}, 1},
        {-1.0, {0, -1}, 0}, {9.0, {b_, 120}, 1}, {0.0, {a_, 0}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.time_s);
        timeline_->SeekTime(row.time_s, 1);
        EXPECT_EQ(Platform::Get().Live(Kind::VideoDecoder), row.live);
        EXPECT_EQ(ShownBy(timeline_.get()), row.shown);
    }
}

TEST_F(AddVideoSourceTwoClips, CloseReleasesAndALaterSeekReopens) {
    StepTo(10);
    timeline_->Close();
    // Without a kind this counts live objects of all kinds, not just decoders.
    EXPECT_EQ(Platform::Get().Live(), 0);
    EXPECT_EQ(timeline_->GetFrame(), nullptr);
    // Close ends adding for good, as the refusal test shows, but not seeking. 6 s is one second
    // into B, so its frame 30.
    timeline_->SeekTime(6.0, 1);
    EXPECT_EQ(ShownBy(timeline_.get()), (Shown{b_, 30}));
    EXPECT_EQ(Platform::Get().Live(Kind::VideoDecoder), 1);
    // The destructor releases what the seek opened; the ledger checks it.
}

TEST(AddVideoSource, SourceThatCannotBeOpenedIsAddedAndShowsBlack) {
    test::LedgerGuard ledger;
    Platform& platform = Platform::Get();
    const int32_t good = platform.AddSource(L"good.mp4", test::VideoSource(32, 24, 10.0, 100));
    test::Source broken = test::VideoSource(32, 24, 10.0, 100);
    broken.open_fails = true;
    platform.AddSource(L"broken.mp4", broken);
    test::Source unreadable;
    unreadable.has_media_info = false;  // neither information nor a decoder
    platform.AddSource(L"unreadable.mp4", unreadable);

    // The rate is given so that adding does not depend on media information; with a rate of 0 the
    // unreadable source would be refused.
    Timeline timeline = Create(10.0);
    const VideoSourceParams first = Placement(0.0, 2.0), second = Placement(2.0, 4.0), third = Placement(4.0, 6.0);
    EXPECT_EQ(TLAddVideoSource(timeline.get(), L"good.mp4", &first), 1);
    EXPECT_EQ(TLAddVideoSource(timeline.get(), L"broken.mp4", &second), 1);
    EXPECT_EQ(TLAddVideoSource(timeline.get(), L"unreadable.mp4", &third), 1);
    // The length comes from the host's times alone: 6 s at 10 frames/s, although two of the three
    // clips cannot play.
    EXPECT_EQ(timeline->GetInfo()->TotalFrames, 60);

    // Golden: the good clip up to the next clip's start frame, black through the other two spans.
    for (int32_t index = 0; index <= 60; ++index) {
        SCOPED_TRACE(index);
        const MediaFrame* frame = timeline->GetFrame();
        ASSERT_NE(frame, nullptr);
        // The second clip starts at 2 s, which is index 20 at 10 frames/s.
        if (index < 20) {
            EXPECT_EQ(test::TagOf(frame).source, good);
        } else {
            EXPECT_EQ(test::TagOf(frame).source, 0);
            EXPECT_EQ(frame->Video.FormatA, 1);  // the black frame
            EXPECT_EQ(frame->Video.Stride0, 32);
        }
        // One frame at 10 frames/s lasts 1000000 units of 100 ns; black frames carry the time of
        // their index like any other.
        EXPECT_EQ(frame->TimeStamp, index * 1000000);
        // The result is not checked because the last round, at index 60, is already at the end,
        // where there is nothing to advance to.
        timeline->Advance(1);
    }
    const std::vector<std::wstring> lines = platform.LogLines();
    // The broken clip covers 20 indexes, 20 to 39, yet the failure is logged once and not for each
    // of its frames.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), L"VideoClip::Create video decoder faild. file name[broken.mp4]"),
              1);
}

}  // namespace
