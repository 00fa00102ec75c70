// VideoClip against the fake platform: what it asks the decoder manager and
// the processing library, in which order and with what; its timing; and the
// source frames it shows, stepping, seeking and after Close.
#include "video/video_clip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "media/slot0.h"
#include "core/slides.h"
#include "core/timeline.h"
#include "placement/clip_timing.h"

namespace test = tavlo::test;

namespace {

using tavlo::VideoClip;
using tavlo::test::Format;
using tavlo::test::Placement;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Key that ties a scripted source to a clip: a test registers its source under this path, and the
// clip then asks the fake decoder manager for the same path.
constexpr const wchar_t* kPath = L"clip.mp4";

// Destroys the clip through slot 0 of its VideoDecoder interface instead of with a plain delete.
// Resetting a ClipPtr therefore also tests that route, and the release tests below depend on it.
struct ClipDeleter {
    void operator()(VideoClip* clip) const { tavlo::DeleteThroughSlot0<VideoDecoder>(clip); }
};
using ClipPtr = std::unique_ptr<VideoClip, ClipDeleter>;

// The fake is one shared instance, so its call counts and log add up across the clips of a test.
// Tests that compare whole call lists clear it first, or compare against running totals.
test::Platform& Fake() { return test::Platform::Get(); }

// Building a clip queries the media information but opens no decoder. Tests can therefore inspect
// the timing and parameters first and choose the moment of opening by calling GetFrame, Advance or
// a seek.
ClipPtr MakeClip(const VideoSourceParams& params, const VideoOutputFormat& format, const wchar_t* path = kPath) {
    return ClipPtr(new VideoClip(params, path, format));
}

// Reads the source frame number the fake stamped into the picture. It goes through GetFrame, so
// calling it on a fresh clip opens the decoder chain as a side effect.
int32_t ShownFrame(VideoClip& clip) { return test::TagOf(clip.GetFrame()).frame; }

// The source frame shown at each output index 0..count-1, stepping from the start.
std::vector<int32_t> StepFromStart(VideoClip& clip, int32_t count) {
    std::vector<int32_t> shown;
    for (int32_t i = 0; i < count; ++i) {
        // Index 0 is read before the first step, so count values come from count - 1 calls to
        // Advance. The clip is expected to be fresh, since nothing here seeks back to the start.
        if (i > 0) clip.Advance(1);
        shown.push_back(ShownFrame(clip));
    }
    return shown;
}

// The guard is a fixture member, so it exists before the test body runs and is destroyed after the
// clips local to that body have gone.
class VideoClipTest : public ::testing::Test {
  protected:
    test::LedgerGuard ledger_;
};

// ------------------------------------------------------- media information

TEST_F(VideoClipTest, QueriesTheSourceOnceAndReleasesTheRecord) {
    // The last three numbers are the frame rate, the total frame count and the caps flag. All of
    // them come back in the log line checked below.
    Fake().AddSource(kPath, test::VideoSource(640, 480, 25.0, 250, 4));
    VideoSourceParams params = Placement(0, 0, 0, 0);
    params.DecMod = 9;
    ClipPtr clip = MakeClip(params, Format(640, 480, 25.0));

    ASSERT_EQ(Fake().Count("DecMgrGetMediaInfo"), 1);
    const test::Call* query = Fake().Last("DecMgrGetMediaInfo");
    EXPECT_EQ(query->text, kPath);
    EXPECT_THAT(query->ints, ElementsAre(9));
    ASSERT_EQ(Fake().Count("DecMgrReleaseMediaInfo"), 1);
    // The pointer handed back must be the very record the query returned, so that the two calls
    // pair up.
    EXPECT_EQ(Fake().Last("DecMgrReleaseMediaInfo")->ptrs[0], query->result);
    EXPECT_THAT(Fake().LogLines(),
                ElementsAre(L"VideoClip::Source Video Info: (640x480) 25.000000fps, 250total frames, CapsFlag[4]."));
    // Built, nothing opened.
    EXPECT_EQ(Fake().Count("DecMgrOpenVideo"), 0);
    EXPECT_EQ(clip->SourceInfo().TotalFrames, 250);
}

TEST_F(VideoClipTest, UnusableMediaInformationLeavesTheClipUntimed) {
    // One way for the media query to yield nothing usable. With scripted false the path is never
    // registered, so the source field is ignored.
    struct Case {
        const char* name;
        test::Source source;
        bool scripted;
    };
    test::Source no_info = test::VideoSource(64, 48, 25.0, 250);
    no_info.has_media_info = false;
    test::Source no_program = test::VideoSource(64, 48, 25.0, 250);
    // The stream data stays intact here and only the reported count is forced to 0, so the clip
    // has to respect the count and not just look at the program list.
    no_program.forced_program_count = 0;
    test::Source no_video = test::VideoSource(64, 48, 25.0, 250);
    no_video.programs[0].video.clear();
    const Case cases[] = {
        {"path unknown to the decoder manager", {}, false},
        {"null media information", no_info, true},
        {"ProgramCount 0", no_program, true},
        {"no video stream in the first program", no_video, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs per case because the path is reused: a source left from the previous case would
        // make the unregistered path known, and the counts below would no longer be 1.
        Fake().Reset();
        if (c.scripted) Fake().AddSource(kPath, c.source);
        VideoSourceParams params = Placement(-1.0, 7.0, 0.5, 0);
        params.DecMod = 3;
        {
            // The clip lives in its own block so that it is destroyed before ReleaseProblems is
            // read after it.
            ClipPtr clip = MakeClip(params, Format(64, 48, 25.0));
            EXPECT_THAT(Fake().LogLines(), ElementsAre(L"VideoClip::GetVideoInfo faild with DecMod[3]."));
            // The release call is expected in the failing cases too, with whatever pointer the
            // query returned, even when there was no record to read.
            EXPECT_EQ(Fake().Count("DecMgrReleaseMediaInfo"), 1);
            EXPECT_EQ(Fake().Last("DecMgrReleaseMediaInfo")->ptrs[0], Fake().Last("DecMgrGetMediaInfo")->result);
            const VideoInfo zero{};
            // Compares the whole structure, reserved bytes included, so a field filled in before
            // the failure was noticed would show up.
            EXPECT_EQ(std::memcmp(clip->GetInfo(), &zero, sizeof zero), 0);
            const VideoClip::TimingView t = clip->Timing();
            EXPECT_EQ(t.OutputFrames, 0);
            EXPECT_EQ(t.OutputLen, 0.0);
            EXPECT_EQ(t.FrameRatio, 1.0);
            EXPECT_FALSE(t.ConvertRate);
            EXPECT_FALSE(t.Resize);
            // The placement stays as the host gave it.
            EXPECT_EQ(clip->Params().dStart, -1.0);
            EXPECT_EQ(clip->Params().dEnd, 7.0);
        }
        EXPECT_EQ(Fake().ReleaseProblems(), "");
    }
}

TEST_F(VideoClipTest, SourceWithoutFramesIsStillOpenedButEndsAtOnce) {
    Fake().AddSource(kPath, test::VideoSource(64, 48, 25.0, 0));
    test::Source* source = Fake().FindSource(kPath);
    // The reported length stays 0 while the fake can still deliver 100 frames. This separates what
    // the clip was told from what the decoder can do.
    source->video_frames = 100;
    // The output size differs from the 64x48 source on purpose. With usable timing that would call
    // for a resize record, and the check on the create call shows that none is made here. The trim
    // start of 2.0 s at 25 fps is source frame 50.
    ClipPtr clip = MakeClip(Placement(0, 0, 2.0, 0), Format(32, 24, 25.0));
    EXPECT_THAT(Fake().LogLines(),
                ElementsAre(L"VideoClip::Source Video Info: (64x48) 25.000000fps, 0total frames, CapsFlag[0]."));
    EXPECT_EQ(clip->GetInfo()->Width, 0);
    EXPECT_EQ(clip->Params().dEnd, 0.0);

    EXPECT_EQ(ShownFrame(*clip), 50);                                 // the frame at dTrimFrom
    EXPECT_EQ(Fake().Last("DataProcCreateVideo")->ptrs[1], nullptr);  // Resize was never decided
    // With no frames reported there is no output frame to step to, so Advance reports 0 steps
    // although the decoder has 50 more frames.
    EXPECT_EQ(clip->Advance(1), 0);
}

TEST_F(VideoClipTest, StreamLookupByProgramAndTrack) {
    test::Source source = test::VideoSource(64, 48, 25.0, 250);
    test::Stream a{1, {}, {}}, b{2, {}, {}}, c{3, {}, {}};
    a.video.Width = 100;
    b.video.Width = 200;
    c.video.Width = 300;
    // The three streams get the same rate and length, so the width is what tells them apart.
    for (test::Stream* s : {&a, &b, &c}) {
        s->video.FrameRate = 25.0;
        s->video.TotalFrames = 25;
    }
    // Replaces the program that VideoSource set up: program 10 holds track 1, and program 20 holds
    // tracks 2 and 3.
    source.programs = {test::Program{10, {a}, {}}, test::Program{20, {b, c}, {}}};
    Fake().AddSource(kPath, source);

    struct Case {
        int32_t program_id;
        int32_t track;
        int32_t width;  // tells which stream was taken
    };
    // The two fallbacks work in sequence. For program 99 and track 3 the lookup settles on program
    // 10, finds no track 3 there and takes its first stream, 100 wide, although track 3 does exist
    // in program 20.
    const Case cases[] = {
        {20, 3, 300},  // the matching stream of the matching program
        {20, 9, 200},  // no such track: the program's first stream
        {99, 3, 100},  // no such program: the first program
        {10, 1, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "program " << c.program_id << " track " << c.track);
        VideoSourceParams params = Placement(0, 0, 0, 0);
        params.ProgramID = c.program_id;
        params.Track = c.track;
        ClipPtr clip = MakeClip(params, Format(64, 48, 25.0));
        EXPECT_EQ(clip->SourceInfo().Width, c.width);
    }
}

TEST_F(VideoClipTest, InfoFollowsTheOutputFormatAndTheTiming) {
    // Size, rate and caps flag all differ from the output format or from zero, so each field
    // checked below shows which side it was taken from.
    Fake().AddSource(kPath, test::VideoSource(640, 480, 25.0, 250, 6));
    VideoOutputFormat format = Format(320, 240, 29.97);
    format.Extra1 = 11;
    format.Extra2 = 22;
    ClipPtr clip = MakeClip(Placement(0, 4.0, 0, 0), format);
    const VideoInfo& info = *clip->GetInfo();
    EXPECT_EQ(info.Width, 320);
    EXPECT_EQ(info.Height, 240);
    EXPECT_EQ(info.FrameRate, 29.97);
    EXPECT_EQ(info.TotalFrames, 120);  // R(4 * 29.97)
    EXPECT_EQ(info.Extra1, 11);
    EXPECT_EQ(info.Extra2, 22);
    // Unlike the size and the rate, the caps flag is passed through from the source.
    EXPECT_EQ(info.CapsFlag, 6);
    const uint8_t zero[sizeof info.Reserved] = {};
    EXPECT_EQ(std::memcmp(info.Reserved, zero, sizeof zero), 0);
}

// ------------------------------------------------------------------ timing

// The numbers themselves are the placement rules' (clip_timing_test.cpp);
// here, that the clip takes them into its timing, parameters and info.
TEST(VideoClipTiming, TakesThePlacementRulesTiming) {
    struct Case {
        const char* what;
        VideoSourceParams params;
        double source_rate;
        int32_t caps;
        double output_rate;
    };
    // The last case uses 0.01 s of a 25 fps source, which is 0.25 of a frame. The negative case
    // checks that the corrected placement reaches Params, not just the timing view.
    const Case cases[] = {
        {"25 to 30, shrunk", Placement(0, 5, 0, 10), 25, 0, 30},
        {"no length: ten hours", Placement(3, 0, 0, 0), 30, 2, 30},
        {"negative start and trim", Placement(-1.5, 4, -2, 0), 25, 0, 25},
        {"under half a source frame", Placement(0, 2, 1, 1.01), 25, 0, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the clip, so each case has its own guard and that guard outlives the
        // clip.
        test::LedgerGuard ledger;
        Fake().AddSource(kPath, test::VideoSource(64, 48, c.source_rate, 250, c.caps));
        ClipPtr clip = MakeClip(c.params, Format(64, 48, c.output_rate));
        // The expected values come from the same function, fed with the source information the
        // clip itself stored. That is why exact equality is fair for the doubles, and why this
        // test proves the hand-over and not the arithmetic.
        const tavlo::VideoTiming want =
            tavlo::ComputeVideoTiming(tavlo::TimesOf(c.params), clip->SourceInfo(), c.output_rate);
        const VideoClip::TimingView t = clip->Timing();
        EXPECT_EQ(t.OutputLen, want.output_len_s);
        EXPECT_EQ(t.OriginalLen, want.original_len_s);
        EXPECT_EQ(t.OutputFrames, want.output_frames);
        EXPECT_EQ(t.FrameRatio, want.frame_ratio);
        EXPECT_EQ(t.ConvertRate, want.Resamples());
        EXPECT_EQ(clip->Params().dStart, want.times.start_s);
        EXPECT_EQ(clip->Params().dEnd, want.times.end_s);
        EXPECT_EQ(clip->Params().dTrimFrom, want.times.trim_from_s);
        EXPECT_EQ(clip->Params().dTrimTo, want.times.trim_to_s);
        EXPECT_EQ(clip->GetInfo()->TotalFrames, want.output_frames);
    }
}

// -------------------------------------------------------- processing chain

TEST_F(VideoClipTest, OpensLazilyWithTheChainInOrder) {
    Fake().AddSource(kPath, test::VideoSource(64, 48, 25.0, 250));
    VideoSourceParams params = Placement(0, 0, 1.0, 0);
    // Each parameter gets its own value, so two swapped arguments or calls show up in the checks
    // below.
    params.DecMod = 5;
    params.Type = 41;
    params.ProgramID = 42;
    params.Track = 43;
    params.SubTitle = 44;
    params.Brightness = -10;
    params.nContrast = 20;
    params.nSaturation = 30;
    params.uExFilterID = 0xDEADBEEFu;
    params.FlipFlag = 1;
    params.ExtraOption = 77;
    VideoOutputFormat format = Format(64, 48, 25.0);
    // OverlayA alone, with OverlayN and OverlayB left unset, adds the plain DataProcSetOverlay
    // call to the end of the chain.
    format.OverlayA = 1;
    ClipPtr clip = MakeClip(params, format);
    // Drops the query and release made by the constructor, so the complete call list can be
    // compared from here on.
    Fake().ClearCalls();

    // Neither opens the clip.
    clip->GetInfo();
    clip->GetFrameIndex();
    // A step of zero returns before the lazy opening, so it costs nothing on an unopened clip.
    EXPECT_EQ(clip->Advance(0), 0);
    EXPECT_TRUE(Fake().Calls().empty());

    ASSERT_NE(clip->GetFrame(), nullptr);
    EXPECT_THAT(Fake().CallNames(),
                ElementsAre("DecMgrOpenVideo", "DataProcCreateVideo", "DataProcSetBrightness", "DataProcSetContrast",
                            "DataProcSetSaturation", "DataProcSetFilter", "DataProcSetFlip", "DataProcSetExtraOption",
                            "DataProcSetOverlay", "VideoProcessor::SeekTime", "VideoProcessor::GetFrame"));
    const test::Call* open = Fake().Last("DecMgrOpenVideo");
    EXPECT_EQ(open->text, kPath);
    // The decoder manager gets an address inside the clip's own parameters and reads four
    // consecutive words from it. Type, ProgramID, Track and SubTitle must therefore stay adjacent
    // and in this order; moving one would change what the decoder opens.
    EXPECT_EQ(open->ptrs[0], &clip->Params().Type);
    EXPECT_THAT(open->ints, ElementsAre(0, 5, 41, 42, 43, 44));  // reserved, DecMod, then the words at the address
    const test::Call* create = Fake().Last("DataProcCreateVideo");
    EXPECT_EQ(create->ptrs[0], open->result);
    // Source and output are both 64x48 and ResizeOptionA is unset, so no resize record is passed.
    EXPECT_EQ(create->ptrs[1], nullptr);
    EXPECT_THAT(create->reals, ElementsAre(0.0));
    const void* processor = create->result;
    ASSERT_NE(processor, nullptr);
    EXPECT_EQ(clip->Processor(), processor);
    EXPECT_EQ(clip->DecoderHandle(), open->result);
    // The values are held as int64_t because the filter ID has its top bit set: in 32 signed bits
    // it would turn negative and no longer match the unsigned value.
    const std::pair<const char*, int64_t> effects[] = {
        {"DataProcSetBrightness", -10},     {"DataProcSetContrast", 20}, {"DataProcSetSaturation", 30},
        {"DataProcSetFilter", 0xDEADBEEFu}, {"DataProcSetFlip", 1},      {"DataProcSetExtraOption", 77}};
    for (const auto& [name, value] : effects) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Fake().Last(name)->ptrs[0], processor);
        EXPECT_THAT(Fake().Last(name)->ints, ElementsAre(value));
    }
    const test::Call* seek = Fake().Last("VideoProcessor::SeekTime");
    // Opening ends with a seek to dTrimFrom, so the first picture is already the trimmed one: 1.0
    // s at 25 fps is source frame 25.
    EXPECT_THAT(seek->reals, ElementsAre(1.0));
    EXPECT_THAT(seek->ints, ElementsAre(1));
    EXPECT_EQ(ShownFrame(*clip), 25);
    EXPECT_TRUE(clip->Timing().Opened);

    // Opened once only.
    clip->GetFrame();
    clip->Advance(1);
    EXPECT_EQ(Fake().Count("DecMgrOpenVideo"), 1);
}

// One size and option combination, with record telling whether the processing object must receive
// a resize record.
struct ResizeCase {
    const char* name;
    int32_t source_w, source_h, output_w, output_h;
    int32_t option_a, option_b;
    bool record;
};

class VideoClipResize : public ::testing::TestWithParam<ResizeCase> {
  protected:
    test::LedgerGuard ledger_;
};

TEST_P(VideoClipResize, RecordOnlyWhenTheSizesDifferOrOptionAIsSet) {
    const ResizeCase& c = GetParam();
    Fake().AddSource(kPath, test::VideoSource(c.source_w, c.source_h, 25.0, 250));
    VideoSourceParams params = Placement(0, 0, 0, 0);
    params.ResizeOptionA = c.option_a;
    params.ResizeOptionB = c.option_b;
    ClipPtr clip = MakeClip(params, Format(c.output_w, c.output_h, 25.0));
    // The decision is made at construction from the media information, so it can be read before
    // anything has been opened.
    EXPECT_EQ(clip->Timing().Resize, c.record);
    clip->GetFrame();
    const test::Call* create = Fake().Last("DataProcCreateVideo");
    ASSERT_NE(create, nullptr);
    if (c.record) {
        EXPECT_NE(create->ptrs[1], nullptr);
        // Option B comes before option A in the record. The cases give the two different values
        // wherever either is set, so a swap would be caught.
        EXPECT_THAT(create->ints, ElementsAre(c.output_w, c.output_h, c.option_b, c.option_a));
        EXPECT_EQ(clip->GetFrame()->Video.Width, c.output_w);
    } else {
        EXPECT_EQ(create->ptrs[1], nullptr);
    }
}

// SameSize carries option B = 5 and still expects no record: option B travels with a record but
// does not ask for one. SameSizeOptionA differs from it in option A alone.
INSTANTIATE_TEST_SUITE_P(Cases, VideoClipResize,
                         ::testing::Values(ResizeCase{"SameSize", 64, 48, 64, 48, 0, 5, false},
                                           ResizeCase{"SameSizeOptionA", 64, 48, 64, 48, 1, 5, true},
                                           ResizeCase{"OtherWidth", 64, 48, 32, 48, 0, 0, true},
                                           ResizeCase{"OtherHeight", 64, 48, 64, 24, 0, 3, true}),
                         [](const ::testing::TestParamInfo<ResizeCase>& info) { return std::string(info.param.name); });

TEST_F(VideoClipTest, CropOnlyWhenAWordIsSet) {
    Fake().AddSource(kPath, test::VideoSource(64, 48, 25.0, 250));
    // Four of the rectangles set a single word, which proves that each of the four is tested. A
    // check on the right and bottom words alone would miss {1,0,0,0} and {0,2,0,0}.
    const CropRect rects[] = {{0, 0, 0, 0}, {0, 0, 9, 0}, {1, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 0, 3}, {1, 2, 3, 4}};
    for (const CropRect& r : rects) {
        SCOPED_TRACE(testing::Message() << r.left << "," << r.top << "," << r.right << "," << r.bottom);
        // The fake carries on from one rectangle to the next, so without this the crop count would
        // include earlier clips.
        Fake().ClearCalls();
        VideoSourceParams params = Placement(0, 0, 0, 0);
        params.CropRect = r;
        ClipPtr clip = MakeClip(params, Format(64, 48, 25.0));
        clip->GetFrame();
        const bool any = r.left != 0 || r.top != 0 || r.right != 0 || r.bottom != 0;
        ASSERT_EQ(Fake().Count("DataProcSetCrop"), any ? 1 : 0);
        if (!any) continue;
        std::vector<std::string> names = Fake().CallNames("DataProc");
        EXPECT_EQ(names[1], "DataProcSetCrop");  // right after the create, before the effects
        const test::Call* crop = Fake().Last("DataProcSetCrop");
        EXPECT_EQ(crop->ptrs[0], clip->Processor());
        // The crop is passed as an address inside the clip's parameters, not as a temporary copy.
        EXPECT_EQ(crop->ptrs[1], &clip->Params().CropRect);
        EXPECT_THAT(crop->ints, ElementsAre(r.left, r.top, r.right, r.bottom));
    }
}

// One row of the overlay decision: the format fields that steer it, the call expected from them,
// and whether that call receives the rectangle.
struct OverlayCase {
    const char* name;
    int32_t a, b, n;
    int32_t rect_w, rect_h;  // the third and fourth words of OverlayRect
    const char* call;        // null: no overlay call
    bool rect_passed;
};

class VideoClipOverlay : public ::testing::TestWithParam<OverlayCase> {
  protected:
    test::LedgerGuard ledger_;
};

TEST_P(VideoClipOverlay, ExactlyTheCallOfTheTable) {
    const OverlayCase& c = GetParam();
    Fake().AddSource(kPath, test::VideoSource(64, 48, 25.0, 250));
    VideoOutputFormat format = Format(64, 48, 25.0);
    format.OverlayA = c.a;
    format.OverlayB = c.b;
    // OverlayB2 and OverlayP take no part in the choice. They are fixed at recognisable values so
    // that the argument checks can see where they end up.
    format.OverlayB2 = 66;
    format.OverlayN = c.n;
    format.OverlayP = 55;
    format.OverlayRect[0] = 1;
    format.OverlayRect[1] = 2;
    format.OverlayRect[2] = c.rect_w;
    format.OverlayRect[3] = c.rect_h;
    ClipPtr clip = MakeClip(Placement(0, 0, 0, 0), format);
    clip->GetFrame();

    const std::vector<std::string> names = Fake().CallNames("DataProc");
    // Matching on the common prefix counts all four overlay variants together, so a second call of
    // another variant would also be noticed.
    const int overlays = static_cast<int>(std::count_if(
        names.begin(), names.end(), [](const std::string& n) { return n.rfind("DataProcSetOverlay", 0) == 0; }));
    if (c.call == nullptr) {
        EXPECT_EQ(overlays, 0);
        return;
    }
    ASSERT_EQ(overlays, 1);
    // The name list is limited to the DataProc calls. Without that filter the processor's own seek
    // and frame calls, which follow the chain, would come last.
    EXPECT_EQ(names.back(), c.call);  // the last of the chain
    const test::Call* call = Fake().Last(c.call);
    const void* processor = clip->Processor();
    const void* block = clip->OutFormat().OverlayBlock;
    // The rectangle goes along only if both its third and fourth words are set. BOverANoRect has
    // 10 and 0, ANoRect has 0 and 20, and both expect null.
    const void* rect = c.rect_passed ? clip->OutFormat().OverlayRect : nullptr;
    const std::string name = c.call;
    if (name == "DataProcSetOverlayBN") {
        // With OverlayN above 0 the B call takes neither the block nor the rectangle, although
        // BWithN supplies a 10 by 20 one.
        EXPECT_THAT(call->ptrs, ElementsAre(processor));
        EXPECT_THAT(call->ints, ElementsAre(c.b, 66, c.n, 55));
    } else if (name == "DataProcSetOverlayB") {
        EXPECT_THAT(call->ptrs, ElementsAre(processor, rect));
        EXPECT_THAT(call->ints, ElementsAre(c.b, 66, 55));
    } else if (name == "DataProcSetOverlayN") {
        EXPECT_THAT(call->ptrs, ElementsAre(processor, block));
        EXPECT_THAT(call->ints, ElementsAre(c.a, c.n, 55));
    } else {
        EXPECT_THAT(call->ptrs, ElementsAre(processor, block, rect));
        EXPECT_THAT(call->ints, ElementsAre(c.a, 55));
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, VideoClipOverlay, ::testing::Values(
    OverlayCase{"NoneWithN",     0, 0, 5,  10, 20, nullptr, false},
    OverlayCase{"None",          0, 0, 0,  10, 20, nullptr, false},
    // OverlayB takes precedence over OverlayA; OverlayN above 0 switches the call.
    OverlayCase{"BWithN",        3, 7, 4,  10, 20, "DataProcSetOverlayBN", false},
    OverlayCase{"BRect",         0, 7, 0,  10, 20, "DataProcSetOverlayB", true},
    OverlayCase{"BOverANoRect",  3, 7, -1, 10, 0,  "DataProcSetOverlayB", false},
    OverlayCase{"AWithN",        3, 0, 2,  10, 20, "DataProcSetOverlayN", false},
    OverlayCase{"ARect",         3, 0, 0,  10, 20, "DataProcSetOverlay", true},
    OverlayCase{"ANoRect",       3, 0, -5, 0,  20, "DataProcSetOverlay", false}),
    [](const ::testing::TestParamInfo<OverlayCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(VideoClipTest, WithoutProcessingObjectTheChainStillRunsOnNullAndTheClipShowsNothing) {
    test::Source source = test::VideoSource(64, 48, 25.0, 250);
    // The decoder still opens; it is the creation of the processing object that returns null.
    source.process_fails = true;
    Fake().AddSource(kPath, source);
    VideoSourceParams params = Placement(0, 0, 0, 0);
    // The crop and the overlay are optional steps. Setting one word for each puts them in the
    // chain, so they too are seen receiving the null object.
    params.CropRect.top = 4;
    VideoOutputFormat format = Format(64, 48, 25.0);
    format.OverlayB = 2;
    ClipPtr clip = MakeClip(params, format);
    // This clears the log as well as the calls: the source information line written by the
    // constructor is absent from the log check below.
    Fake().ClearCalls();

    EXPECT_EQ(clip->GetFrame(), nullptr);
    for (const char* name : {"DataProcSetCrop", "DataProcSetBrightness", "DataProcSetContrast", "DataProcSetSaturation",
                             "DataProcSetFilter", "DataProcSetFlip", "DataProcSetExtraOption", "DataProcSetOverlayB"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(Fake().Count(name), 1);
        EXPECT_EQ(Fake().Last(name)->ptrs[0], nullptr);
    }
    EXPECT_THAT(Fake().LogLines(), ElementsAre(L"VideoClip::Create video decoder faild. file name[clip.mp4]"));
    // After a failed opening the seeks answer 0 without trying again. A retry needs a Close first,
    // as ClosedFailedClipRetriesOnlyOnASeek shows.
    EXPECT_EQ(clip->SeekTime(2.0, 0), 0.0);
    EXPECT_EQ(clip->SeekFrame(10, 0), 0);
    EXPECT_EQ(clip->Advance(3), 0);
    EXPECT_EQ(clip->GetFrame(), nullptr);
    // Not retried, logged once.
    EXPECT_EQ(Fake().Count("DecMgrOpenVideo"), 1);
    EXPECT_EQ(Fake().LogLines().size(), 1u);
    // The decoder that did open goes back at Close.
    clip->Close();
    EXPECT_THAT(Fake().CallNames("VideoDecoder::Close"), ElementsAre("VideoDecoder::Close"));
    EXPECT_EQ(Fake().Count("DecMgrReleaseVideo"), 1);
}

TEST_F(VideoClipTest, DecoderThatFailsToOpenLeavesNothingToRelease) {
    test::Source source = test::VideoSource(64, 48, 25.0, 250);
    source.open_fails = true;
    Fake().AddSource(kPath, source);
    ClipPtr clip = MakeClip(Placement(0, 0, 0, 0), Format(64, 48, 25.0));
    EXPECT_EQ(clip->GetFrame(), nullptr);
    // Creation of the processing object is still attempted, with a null decoder.
    EXPECT_EQ(Fake().Last("DataProcCreateVideo")->ptrs[0], nullptr);
    clip.reset();
    // Neither release may be called for an object that never came into being, so the destructor
    // has to test each handle separately.
    EXPECT_EQ(Fake().Count("DecMgrReleaseVideo"), 0);
    EXPECT_EQ(Fake().Count("DataProcReleaseVideo"), 0);
}

// ----------------------------------------------------------------- release

TEST_F(VideoClipTest, CloseReleasesProcessorThenDecoderExactlyOnce) {
    Fake().AddSource(kPath, test::VideoSource(64, 48, 25.0, 250));
    ClipPtr clip = MakeClip(Placement(0, 0, 0, 0), Format(64, 48, 25.0));
    clip->GetFrame();
    // Both handles are noted before Close, because Close sets them to null and the release
    // arguments could not be compared afterwards.
    const void* processor = clip->Processor();
    const void* decoder = clip->DecoderHandle();
    Fake().ClearCalls();

    clip->Close();
    // The processor goes first because it was created on top of the decoder and must not outlive
    // it.
    EXPECT_THAT(Fake().CallNames(), ElementsAre("VideoProcessor::Close", "DataProcReleaseVideo", "VideoDecoder::Close",
                                                "DecMgrReleaseVideo"));
    EXPECT_EQ(Fake().Last("DataProcReleaseVideo")->ptrs[0], processor);
    EXPECT_EQ(Fake().Last("DecMgrReleaseVideo")->ptrs[0], decoder);
    EXPECT_EQ(clip->Processor(), nullptr);
    EXPECT_EQ(clip->DecoderHandle(), nullptr);

    clip->Close();
    clip.reset();
    EXPECT_EQ(Fake().CallNames().size(), 4u);  // nothing more from the second Close or the destructor
    EXPECT_EQ(Fake().Live(), 0);
}

TEST_F(VideoClipTest, DestructorAloneReleasesEverything) {
    Fake().AddSource(kPath, test::VideoSource(64, 48, 25.0, 250));
    ClipPtr clip = MakeClip(Placement(0, 0, 0, 0), Format(64, 48, 25.0));
    // Advance opens an unopened clip by itself, just as GetFrame does, so there is something to
    // release without any frame having been asked for.
    clip->Advance(3);
    clip.reset();
    EXPECT_THAT(
        Fake().CallNames("Data"),
        ElementsAre("DataProcCreateVideo", "DataProcSetBrightness", "DataProcSetContrast", "DataProcSetSaturation",
                    "DataProcSetFilter", "DataProcSetFlip", "DataProcSetExtraOption", "DataProcReleaseVideo"));
    EXPECT_EQ(Fake().Live(), 0);
}

// ---------------------------------------------------------- frame patterns

TEST_F(VideoClipTest, RepeatsAndDropsToFollowTheOutputRate) {
    struct Case {
        double source_rate;
        std::vector<int32_t> shown;  // source frame at output 0, 1, 2, ...
    };
    const Case cases[] = {
        {25.0, {0, 1, 2, 2, 3, 4, 5, 6, 7, 7}},  // outputs 3 and 9 repeat
        {60.0, {0, 1, 3, 5}},                    // source 2 and 4 are decoded and dropped
        {240.0, {0, 1, 2, 3, 4, 5}},             // counts as 30: stepped one to one
        {30.0000005, {0, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source_rate);
        Fake().Reset();
        // Ten seconds of source match the ten second placement below, so the spans are equal and
        // any repeat or drop comes from the rates alone.
        Fake().AddSource(kPath, test::VideoSource(64, 48, c.source_rate, static_cast<int32_t>(c.source_rate * 10)));
        {
            ClipPtr clip = MakeClip(Placement(0, 10, 0, 10), Format(64, 48, 30.0));
            EXPECT_THAT(StepFromStart(*clip, static_cast<int32_t>(c.shown.size())), ElementsAreArray(c.shown));
            EXPECT_EQ(clip->GetFrameIndex(), static_cast<int32_t>(c.shown.size()) - 1);
            // Every source frame up to the last shown was decoded once.
            EXPECT_EQ(Fake().Count("VideoProcessor::Advance"), c.shown.back());
        }
        EXPECT_EQ(Fake().ReleaseProblems(), "");
    }
}

TEST_F(VideoClipTest, StopsAtOutputFramesOrTheSourceEnd) {
    Fake().AddSource(kPath, test::VideoSource(64, 48, 25.0, 250));
    {
        ClipPtr clip = MakeClip(Placement(0, 1.0, 0, 1.0), Format(64, 48, 25.0));  // 25 output frames
        EXPECT_EQ(clip->Advance(21), 21);
        // The return value is the number of steps really made, not the number asked for. From
        // index 21 the last index, 24, is three steps away.
        EXPECT_EQ(clip->Advance(5), 3);  // three frames before its last
        EXPECT_EQ(clip->GetFrameIndex(), 24);
        EXPECT_EQ(ShownFrame(*clip), 24);  // the last used picture stays
        EXPECT_EQ(clip->Advance(1), 0);
        EXPECT_EQ(ShownFrame(*clip), 24);
    }
    // A source shorter than its reported length ends the clip early; the last frame stays.
    Fake().FindSource(kPath)->video_frames = 10;
    {
        ClipPtr clip = MakeClip(Placement(0, 0, 0, 0), Format(64, 48, 25.0));
        // Ten frames are numbered 0 to 9, so nine steps succeed and the tenth finds no frame.
        EXPECT_EQ(clip->Advance(20), 9);
        EXPECT_EQ(ShownFrame(*clip), 9);
    }
    // dEnd before dStart: no output frames, so it never steps past its trim start.
    {
        ClipPtr clip = MakeClip(Placement(5, 3, 0, 0), Format(64, 48, 25.0));
        // Placed from 5 s to 3 s at 25 fps, the count comes out below zero. Stepping must compare
        // with "less than" here; a test for equality with the limit would never stop it.
        EXPECT_LT(clip->Timing().OutputFrames, 0);
        EXPECT_EQ(clip->Advance(20), 0);
        EXPECT_EQ(ShownFrame(*clip), 0);
    }
}

TEST_F(VideoClipTest, TimingFaultsStepWithoutHanging) {
    // A converted clip whose used span is under half a source frame repeats the frame at its trim start.
    Fake().AddSource(kPath, test::VideoSource(64, 48, 25.0, 250));
    // The used span is 0.01 s, or 0.25 of a frame at 25 fps, stretched over one second, which is
    // 30 output frames at 30 fps.
    ClipPtr clip = MakeClip(Placement(0, 1.0, 2.0, 2.01), Format(64, 48, 30.0));
    ASSERT_TRUE(clip->Timing().ConvertRate);
    EXPECT_EQ(clip->Timing().FrameRatio, 30.0);
    // Indexes run from 0 to 29, so 29 steps reach the last one. They count as steps although the
    // picture stays on source frame 50, which is 2.0 s at 25 fps.
    EXPECT_EQ(clip->Advance(29), 29);
    EXPECT_EQ(ShownFrame(*clip), 50);
    // The opening seek already landed on frame 50, so the processor is not stepped at all.
    EXPECT_EQ(Fake().Count("VideoProcessor::Advance"), 0);
    // At its last output frame it stops: nothing past the used span is decoded.
    EXPECT_EQ(clip->Advance(11), 0);
    EXPECT_EQ(ShownFrame(*clip), 50);
    EXPECT_EQ(Fake().Count("VideoProcessor::Advance"), 0);
}

// ------------------------------------------------------------------- seeks

TEST_F(VideoClipTest, SeekTimeWithoutConversion) {
    Fake().AddSource(kPath, test::VideoSource(64, 48, 25.0, 250));
    ClipPtr clip = MakeClip(Placement(0, 0, 1.0, 0), Format(64, 48, 25.0));

    // Times are given and returned relative to the clip. The processor works in source time, so it
    // gets 2.0 plus the 1.0 s trim. The second argument, 7, is not passed on: the processor
    // receives 1.
    EXPECT_NEAR(clip->SeekTime(2.0, 7), 2.0, 1e-9);
    EXPECT_THAT(Fake().Last("VideoProcessor::SeekTime")->reals, ElementsAre(3.0));
    EXPECT_THAT(Fake().Last("VideoProcessor::SeekTime")->ints, ElementsAre(1));
    // SourceIndex counts from the trim start, not from the start of the source: 2.0 s at 25 fps is
    // 50, while the picture shown is source frame 25 + 50 = 75.
    EXPECT_EQ(clip->Timing().SourceIndex, 50);
    EXPECT_EQ(clip->GetFrameIndex(), 50);
    EXPECT_EQ(ShownFrame(*clip), 75);
    clip->Advance(1);
    EXPECT_EQ(ShownFrame(*clip), 76);

    // A negative time seeks to the trim start.
    EXPECT_NEAR(clip->SeekTime(-3.0, 0), 0.0, 1e-9);
    EXPECT_THAT(Fake().Last("VideoProcessor::SeekTime")->reals, ElementsAre(1.0));
    EXPECT_EQ(clip->GetFrameIndex(), 0);
    EXPECT_EQ(ShownFrame(*clip), 25);
}

TEST_F(VideoClipTest, FailedProcessorSeekKeepsTheIndexesAndRereadsTheFrame) {
    test::Source source = test::VideoSource(64, 48, 25.0, 250);
    source.video_seek_fails = true;  // the fake's seeks return -1
    Fake().AddSource(kPath, source);
    ClipPtr clip = MakeClip(Placement(0, 0, 1.0, 0), Format(64, 48, 25.0));
    clip->Advance(4);
    Fake().ClearCalls();
    // The clip converts the processor's answer to clip time without treating -1 as special, so the
    // caller sees -2.0.
    EXPECT_NEAR(clip->SeekTime(2.0, 0), -1.0 - 1.0, 1e-9);  // a - dTrimFrom
    EXPECT_EQ(clip->GetFrameIndex(), 4);
    EXPECT_EQ(clip->Timing().SourceIndex, 4);
    // The picture is fetched again after the failed seek, so the clip does not go on holding one
    // from before it.
    EXPECT_THAT(Fake().CallNames(), ElementsAre("VideoProcessor::SeekTime", "VideoProcessor::GetFrame"));
    // Frame 4 and not 29: the opening seek to the trim start failed as well, so the fake began at
    // source frame 0 and was stepped four times.
    EXPECT_EQ(ShownFrame(*clip), 4);
}

TEST_F(VideoClipTest, SeekFrameWithoutConversion) {
    Fake().AddSource(kPath, test::VideoSource(64, 48, 25.0, 250));
    ClipPtr clip = MakeClip(Placement(0, 0, 1.0, 0), Format(64, 48, 25.0));
    EXPECT_EQ(clip->SeekFrame(10, 0), 10);
    // The trim is added in frames: 1.0 s at 25 fps is 25, so clip frame 10 is source frame 35. A
    // negative index is limited to 0 first, which gives 25 below.
    EXPECT_THAT(Fake().Last("VideoProcessor::SeekFrame")->ints, ElementsAre(35, 1));
    EXPECT_EQ(ShownFrame(*clip), 35);
    EXPECT_EQ(clip->SeekFrame(-4, 0), 0);
    EXPECT_THAT(Fake().Last("VideoProcessor::SeekFrame")->ints, ElementsAre(25, 1));
    EXPECT_EQ(clip->Timing().SourceIndex, 0);
}

// Seeking a converting clip to output index o and stepping from there shows
// what stepping from the clip's start shows at o and after.
struct ConvertCase {
    const char* name;
    double source_rate;
    double output_rate;
    // The trim always covers 6 s of source, so output_len sets the speed: 2.5 plays it faster and
    // 9.0 slower. That is how the cases with equal rates still convert.
    double trim_from;
    double output_len;
};

class VideoClipConvertSeek : public ::testing::TestWithParam<ConvertCase> {
  protected:
    test::LedgerGuard ledger_;
};

TEST_P(VideoClipConvertSeek, SeekThenStepMatchesStepFromStart) {
    const ConvertCase& c = GetParam();
    // Twenty seconds of source leave room beyond the latest trim end, 2.05 + 6.0 s, so the source
    // end never interferes.
    Fake().AddSource(kPath, test::VideoSource(64, 48, c.source_rate, static_cast<int32_t>(c.source_rate * 20)));
    const VideoSourceParams params = Placement(0, c.output_len, c.trim_from, c.trim_from + 6.0);
    const VideoOutputFormat format = Format(64, 48, c.output_rate);

    ClipPtr reference = MakeClip(params, format);
    // Without conversion the clip would take the simpler seek path and the comparison would prove
    // nothing, so such a case stops here.
    ASSERT_TRUE(reference->Timing().ConvertRate);
    const int32_t frames = reference->Timing().OutputFrames;
    // What a seek has to restore: the picture shown, and also the source index that later steps
    // count from. A wrong index could still show the right picture and drift afterwards.
    struct Step {
        int32_t shown;
        int32_t source_index;
    };
    std::vector<Step> expected;
    for (int32_t o = 0; o < frames; ++o) {
        if (o > 0) {
            ASSERT_EQ(reference->Advance(1), 1);
        }
        ASSERT_EQ(reference->GetFrameIndex(), o);
        expected.push_back({ShownFrame(*reference), reference->Timing().SourceIndex});
    }

    // One clip seeked back and forth: every seek starts from wherever the last one left it.
    ClipPtr clip = MakeClip(params, format);
    std::vector<int32_t> targets;
    // 7919 is prime and larger than any frame count used here, so the targets visit every output
    // index exactly once, out of ascending order. With 180 frames they run 0, 179, 178 and so on
    // down; with 270 they run 0, 89, 178, 267, 86.
    for (int32_t o = 0; o < frames; ++o) targets.push_back(static_cast<int32_t>((o * 7919L) % frames));
    for (const bool by_frame : {false, true}) {
        for (const int32_t o : targets) {
            SCOPED_TRACE(testing::Message() << (by_frame ? "SeekFrame " : "SeekTime ") << o);
            if (by_frame) {
                EXPECT_EQ(clip->SeekFrame(o, 0), o);
            } else {
                // The time is a quotient that is rarely exact in binary, so the clip must find
                // index o again despite rounding. The index check below would expose an error of
                // one.
                EXPECT_NEAR(clip->SeekTime(o / c.output_rate, 0), o / c.output_rate, 1e-9);
            }
            ASSERT_EQ(clip->GetFrameIndex(), o);
            EXPECT_EQ(clip->Timing().SourceIndex, expected[o].source_index);
            EXPECT_EQ(ShownFrame(*clip), expected[o].shown);
            // Three steps after each seek show that the repeat and drop pattern carries on from
            // the right place. The second condition keeps the lookup inside the recorded frames
            // near the end.
            for (int32_t i = 1; i <= 3 && o + i < frames; ++i) {
                ASSERT_EQ(clip->Advance(1), 1);
                EXPECT_EQ(ShownFrame(*clip), expected[o + i].shown) << "after " << i << " steps";
            }
        }
    }
    // Past the clip's end: its last output frame, which it holds.
    EXPECT_EQ(clip->SeekFrame(frames + 50, 0), frames - 1);
    EXPECT_EQ(ShownFrame(*clip), expected[frames - 1].shown);
    EXPECT_EQ(clip->Advance(1), 0);
    // This time lies one frame past the last. With 180 frames at 30 fps the request is 6.0 s and
    // the answer 179 / 30, about 5.967 s.
    EXPECT_NEAR(clip->SeekTime(frames / c.output_rate, 0), (frames - 1) / c.output_rate, 1e-9);
    EXPECT_EQ(ShownFrame(*clip), expected[frames - 1].shown);
}

INSTANTIATE_TEST_SUITE_P(Rates, VideoClipConvertSeek,
                         ::testing::Values(ConvertCase{"Rate25To30", 25.0, 30.0, 0.0, 6.0},
                                           ConvertCase{"Rate60To30", 60.0, 30.0, 0.0, 6.0},
                                           ConvertCase{"Rate25To30Trimmed", 25.0, 30.0, 1.3, 6.0},
                                           ConvertCase{"Rate60To30Trimmed", 60.0, 30.0, 2.05, 6.0},
                                           ConvertCase{"Rate24To2997Stretched", 24.0, 29.97, 0.5, 4.0},
                                           ConvertCase{"Rate30To25Shrunk", 30.0, 25.0, 0.0, 9.0},
                                           // Equal rates, spans apart: the speed changes by the same rule.
                                           ConvertCase{"Rate25SpedUp", 25.0, 25.0, 0.7, 2.5},
                                           ConvertCase{"Rate30SlowedDown", 30.0, 30.0, 0.0, 9.0}),
                         [](const ::testing::TestParamInfo<ConvertCase>& info) {
                             // The case name becomes part of the test name, and GoogleTest accepts
                             // only letters, digits and underscores there.
                             return std::string(info.param.name);
                         });

// ------------------------------------------------------------ Close, reopen

TEST_F(VideoClipTest, ClosedClipGivesNothingUntilASeekOpensItAgain) {
    Fake().AddSource(kPath, test::VideoSource(64, 48, 25.0, 250));
    ClipPtr clip = MakeClip(Placement(2.0, 0, 1.0, 0), Format(64, 48, 25.0));
    clip->Advance(5);
    // Each processing object has its own number in the picture tag, so the check after reopening
    // can tell a new one from the old.
    const int32_t first_processor = test::TagOf(clip->GetFrame()).processor;
    clip->Close();

    // Frames and steps stay unavailable; the placement, info and path still answer.
    EXPECT_EQ(clip->GetFrame(), nullptr);
    EXPECT_EQ(clip->Advance(1), 0);
    // Close leaves the position alone: the index still reads 5 although nothing can be shown.
    EXPECT_EQ(clip->GetFrameIndex(), 5);
    // The 1.0 s trim takes 25 of the 250 source frames, which leaves 225.
    EXPECT_EQ(clip->GetInfo()->TotalFrames, 225);
    EXPECT_EQ(clip->Params().dStart, 2.0);
    ASSERT_NE(clip->Path(), nullptr);
    EXPECT_STREQ(clip->Path(), kPath);
    EXPECT_EQ(Fake().Count("DecMgrOpenVideo"), 1);

    // A seek back opens a fresh chain and shows what is there.
    EXPECT_NEAR(clip->SeekTime(0.4, 0), 0.4, 1e-9);
    EXPECT_EQ(Fake().Count("DecMgrOpenVideo"), 2);
    EXPECT_EQ(Fake().Count("DataProcCreateVideo"), 2);
    const test::PictureTag tag = test::TagOf(clip->GetFrame());
    EXPECT_NE(tag.processor, first_processor);
    EXPECT_EQ(tag.frame, 35);
    EXPECT_EQ(clip->Advance(1), 1);
    EXPECT_EQ(ShownFrame(*clip), 36);

    // Closed again: released once more, and SeekFrame reopens too.
    clip->Close();
    EXPECT_EQ(Fake().Count("DataProcReleaseVideo"), 2);
    EXPECT_EQ(Fake().Count("DecMgrReleaseVideo"), 2);
    EXPECT_EQ(clip->SeekFrame(3, 0), 3);
    EXPECT_EQ(ShownFrame(*clip), 28);
    EXPECT_EQ(Fake().Count("DecMgrOpenVideo"), 3);
    // The second Close and the destructor find nothing left, so the totals below equal the three
    // openings.
    clip->Close();
    clip->Close();
    clip.reset();
    EXPECT_EQ(Fake().Count("DataProcReleaseVideo"), 3);
    EXPECT_EQ(Fake().Count("DecMgrReleaseVideo"), 3);
    EXPECT_EQ(Fake().Live(), 0);
}

TEST_F(VideoClipTest, CloseBeforeFirstUseDoesNotOpenOnGetFrame) {
    Fake().AddSource(kPath, test::VideoSource(64, 48, 25.0, 250));
    ClipPtr clip = MakeClip(Placement(0, 0, 0, 0), Format(64, 48, 25.0));
    // Close counts even on a clip that was never opened: it ends the lazy opening by GetFrame and
    // Advance, and a seek is needed to start the chain.
    clip->Close();
    EXPECT_EQ(clip->GetFrame(), nullptr);
    EXPECT_EQ(clip->Advance(2), 0);
    EXPECT_EQ(Fake().Count("DecMgrOpenVideo"), 0);
    EXPECT_NEAR(clip->SeekTime(1.0, 0), 1.0, 1e-9);
    EXPECT_EQ(ShownFrame(*clip), 25);
}

TEST_F(VideoClipTest, ClosedFailedClipRetriesOnlyOnASeek) {
    test::Source source = test::VideoSource(64, 48, 25.0, 250);
    source.process_fails = true;
    Fake().AddSource(kPath, source);
    ClipPtr clip = MakeClip(Placement(0, 0, 0, 0), Format(64, 48, 25.0));
    EXPECT_EQ(clip->GetFrame(), nullptr);
    clip->Close();
    EXPECT_EQ(clip->GetFrame(), nullptr);
    EXPECT_EQ(Fake().Count("DecMgrOpenVideo"), 1);
    // Repairs the registered source in place. The clip has already failed once, so the next
    // opening is what picks up the change.
    Fake().FindSource(kPath)->process_fails = false;
    // Close cleared the failed state, so this seek builds the chain anew. Without the Close it
    // would have returned 0 and opened nothing.
    clip->SeekTime(0.0, 0);
    EXPECT_EQ(ShownFrame(*clip), 0);
    EXPECT_EQ(Fake().Count("DecMgrOpenVideo"), 2);
}

}  // namespace
