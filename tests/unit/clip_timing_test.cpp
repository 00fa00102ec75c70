// The placement rules on their own: the timing an audio or a video clip
// fixes from its four times and its source, the converter's rates, and the
// video switch schedule. One table per kind of clip; the clips, the
// timelines and `tavlo plan` all compute their timing through these.
#include "placement/clip_timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "media/caps_flag.h"
#include "placement/switch_schedule.h"

namespace tavlo {
namespace {

struct AudioCase {
    const char* what;
    ClipTimes given;
    double source_duration;
    int32_t caps;
    int32_t out_rate;
    // expected
    double output_len, original_len;
    ClipTimes times;
    int64_t original_total, output_total;
    bool plays;
    int64_t stretch;  // 4096: none
};

TEST(AudioTiming, FollowsTheTrimTheEndAndTheSource) {
    // The source: 44100 Hz stereo; the timeline: stereo at out_rate.
    const AudioCase cases[] = {
        {"only a start, 44100 to 48000",
         {1, 0, 0, 0},
         10,
         0,
         48000,
         10,
         10,
         {1, 11, 0, 10},
         882000,
         960000,
         true,
         4096},
        {"trim from 2", {0, 0, 2, 0}, 10, 0, 44100, 8, 8, {0, 8, 2, 10}, 705600, 705600, true, 4096},
        {"5 s on the timeline from 10 s of source: twice the speed",
         {1, 6, 0, 10},
         10,
         0,
         44100,
         5,
         10,
         {1, 6, 0, 10},
         882000,
         441000,
         true,
         8192},
        {"no usable length, nothing given: ten hours",
         {0, 0, 0, 0},
         10,
         kCapsNoLength,
         44100,
         kUnboundedLength_s,
         kUnboundedLength_s,
         {0, 36000, 0, 36000},
         3175200000LL,
         3175200000LL,
         true,
         4096},
        {"no usable length, end given",
         {1, 5, 0, 0},
         10,
         kCapsNoLength,
         44100,
         4,
         4,
         {1, 5, 0, 4},
         352800,
         352800,
         true,
         4096},
        {"negative start and trim count as 0",
         {-3, 0, -1, 0},
         10,
         0,
         44100,
         10,
         10,
         {0, 10, 0, 10},
         882000,
         882000,
         true,
         4096},
        {"NaN start and trim count as 0",
         {NAN, 0, NAN, 0},
         10,
         0,
         44100,
         10,
         10,
         {0, 10, 0, 10},
         882000,
         882000,
         true,
         4096},
        // 64 bits: 10000 s in 2 ms is a factor of 5,000,000 (2^31 / 4096 is about 524288).
        {"a huge stretch keeps its factor",
         {0, 0.002, 0, 10000},
         20000,
         0,
         44100,
         0.002,
         10000,
         {0, 0.002, 0, 10000},
         882000000,
         176,
         true,
         20480000000LL},
        {"reversed trim with an end given",
         {0, 4, 5, 3},
         10,
         0,
         44100,
         4,
         -2,
         {0, 4, 5, 3},
         -176398,
         352800,
         false,
         4096},
        {"trim starting after the source",
         {0, 4, 12, 0},
         10,
         0,
         44100,
         4,
         -2,
         {0, 4, 12, 10},
         -176398,
         352800,
         false,
         4096},
        {"end before start", {5, 2, 0, 0}, 10, 0, 44100, -3, 10, {5, 2, 0, 10}, 882000, -264598, false, 4096},
        {"endless end",
         {0, INFINITY, 0, 0},
         10,
         0,
         44100,
         INFINITY,
         10,
         {0, INFINITY, 0, 10},
         882000,
         INT64_MAX,
         false,
         4096},
    };
    for (const AudioCase& c : cases) {
        SCOPED_TRACE(c.what);
        AudioInfo source{};
        source.SampleRate = 44100;
        source.Channels = 2;
        source.Duration = c.source_duration;
        source.CapsFlag = c.caps;
        ASSERT_TRUE(IsTimedAudioSource(source, c.given));
        const AudioTiming t = ComputeAudioTiming(c.given, source, c.out_rate, 2);
        EXPECT_DOUBLE_EQ(t.output_len_s, c.output_len);
        EXPECT_DOUBLE_EQ(t.original_len_s, c.original_len);
        EXPECT_DOUBLE_EQ(t.times.start_s, c.times.start_s);
        EXPECT_DOUBLE_EQ(t.times.end_s, c.times.end_s);
        EXPECT_DOUBLE_EQ(t.times.trim_from_s, c.times.trim_from_s);
        EXPECT_DOUBLE_EQ(t.times.trim_to_s, c.times.trim_to_s);
        EXPECT_EQ(t.original_total, c.original_total);
        EXPECT_EQ(t.output_total, c.output_total);
        EXPECT_EQ(t.plays, c.plays);
        EXPECT_EQ(t.unbounded, c.output_len == kUnboundedLength_s);
        if (!c.plays) continue;
        const AudioRates r = ComputeAudioRates(t.output_len_s, t.original_len_s, 44100, c.out_rate);
        EXPECT_TRUE(r.usable);
        EXPECT_EQ(r.stretch_factor, c.stretch);
        EXPECT_EQ(r.stretched, c.stretch != kStretchUnity);
        // The converter's ratio is the stretch times the rate ratio.
        EXPECT_DOUBLE_EQ(static_cast<double>(r.in_rate) / static_cast<double>(r.out_rate),
                         44100.0 / c.out_rate * static_cast<double>(c.stretch) / kStretchUnity);
        EXPECT_EQ(NeedsConverter(r, 2, 2), c.out_rate != 44100 || c.stretch != kStretchUnity);
    }
}

TEST(AudioTiming, SourcesAndRatesThatCannotPlay) {
    AudioInfo short_source{};
    short_source.Duration = 0.0009;
    EXPECT_FALSE(IsTimedAudioSource(short_source, ClipTimes{0, 2, 0, 0}));
    AudioInfo nan_source{};
    nan_source.Duration = NAN;
    EXPECT_FALSE(IsTimedAudioSource(nan_source, ClipTimes{}));
    // A source without a length of its own (an empty file, a live stream) is
    // timed by the clip's end or trim end; without either it has none.
    AudioInfo endless{};
    endless.SampleRate = 44100;
    endless.Channels = 1;
    endless.CapsFlag = kCapsNoLength;
    const struct {
        ClipTimes given;
        int32_t rate;
        bool timed;
    } rows[] = {{{0, 0, 0, 0}, 44100, false},
                {{0.5, 1.5, 0, 0}, 44100, true},
                {{0, 0, 0, 2}, 44100, true},
                {{0, 1.5, 0, 0}, 0, false}};
    for (const auto& row : rows) {
        endless.SampleRate = row.rate;
        EXPECT_EQ(IsTimedAudioSource(endless, row.given), row.timed) << row.given.end_s << " " << row.given.trim_to_s;
    }
    // A factor that rounds to 0, or whose scaled rate leaves 64 bits.
    EXPECT_FALSE(ComputeAudioRates(INFINITY, 10, 44100, 48000).usable);
    EXPECT_FALSE(ComputeAudioRates(1e-9, 1e12, 44100, 48000).usable);
    EXPECT_FALSE(ComputeAudioRates(1, 2, 0, 48000).usable) << "no source rate to scale";
    // Spans within a microsecond of each other are not stretched.
    const AudioRates same = ComputeAudioRates(10, 10.0000005, 44100, 44100);
    EXPECT_FALSE(same.stretched);
    EXPECT_FALSE(NeedsConverter(same, 2, 2));
    EXPECT_TRUE(NeedsConverter(same, 1, 2));
}

struct VideoCase {
    const char* name;
    ClipTimes given;
    double source_rate;
    int32_t total_frames;
    int32_t caps;
    double output_rate;
    // expected
    double output_len, original_len;
    int32_t output_frames;
    double frame_ratio;
    bool convert;
    ClipTimes times;
};

class VideoTimingTest : public ::testing::TestWithParam<VideoCase> {};

// The four times, in parentheses that the test macros leave whole.
ClipTimes T(double start_s, double end_s, double trim_from_s, double trim_to_s) {
    return ClipTimes{start_s, end_s, trim_from_s, trim_to_s};
}

TEST_P(VideoTimingTest, FixesLengthsCountsAndPlacement) {
    const VideoCase& c = GetParam();
    VideoInfo source{};
    source.FrameRate = c.source_rate;
    source.TotalFrames = c.total_frames;
    source.CapsFlag = c.caps;
    const VideoTiming t = ComputeVideoTiming(c.given, source, c.output_rate);
    EXPECT_NEAR(t.output_len_s, c.output_len, 1e-9);
    EXPECT_NEAR(t.original_len_s, c.original_len, 1e-9);
    EXPECT_EQ(t.output_frames, c.output_frames);
    EXPECT_TRUE(std::isfinite(t.frame_ratio));
    EXPECT_NEAR(t.frame_ratio, c.frame_ratio, 1e-12);
    EXPECT_EQ(t.converts_rate, c.convert);
    EXPECT_EQ(t.unbounded, c.output_len == kUnboundedLength_s);
    EXPECT_NEAR(t.times.start_s, c.times.start_s, 1e-9);
    EXPECT_NEAR(t.times.end_s, c.times.end_s, 1e-9);
    EXPECT_NEAR(t.times.trim_from_s, c.times.trim_from_s, 1e-9);
    EXPECT_NEAR(t.times.trim_to_s, c.times.trim_to_s, 1e-9);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, VideoTimingTest, ::testing::Values(
    // given {start, end, trim from, trim to} | source rate, total frames, CapsFlag | output rate ->
    // output length, used length, output frames, frame ratio, converts | normalised times
    VideoCase{"Rate25To30",         T(0, 10, 0, 10),  25, 250, 0, 30,   10, 10, 300, 1.2, true,   T(0, 10, 0, 10)},
    VideoCase{"Rate60To30",         T(0, 10, 0, 10),  60, 600, 0, 30,   10, 10, 300, 0.5, true,   T(0, 10, 0, 10)},
    // 5 s on the timeline from 10 s of a 25 frames/s source.
    VideoCase{"Rate25To30Shrunk",   T(0, 5, 0, 10),   25, 250, 0, 30,   5, 10, 150, 0.6, true,    T(0, 5, 0, 10)},
    // Above 200 frames/s counts as 30, on both sides; a difference below 1e-6 is none.
    VideoCase{"Rate240CountsAs30",  T(0, 10, 0, 10),  240, 2400, 0, 30, 10, 10, 300, 1.0, false,  T(0, 10, 0, 10)},
    VideoCase{"Output240CountsAs30", T(0, 10, 0, 10), 30, 300, 0, 240,  10, 10, 300, 1.0, false,  T(0, 10, 0, 10)},
    VideoCase{"RateWithinEpsilon",  T(0, 10, 0, 10),  30.0000005, 300, 0, 30, 10, 10, 300, 1.0, false, T(0, 10, 0, 10)},
    // CapsFlag kCapsNoLength: the source's own length is not used.
    VideoCase{"NoLengthTenHours",   T(3, 0, 0, 0),    30, 100, 2, 30,   36000, 36000, 1080000, 1.0, false, T(3, 36003, 0, 36000)},
    VideoCase{"NoLengthTakesEnd",   T(1, 6, 0, 0),    30, 100, 2, 30,   5, 5, 150, 1.0, false,    T(1, 6, 0, 5)},
    VideoCase{"TrimFromFrameCount", T(0, 0, 2, 0),    25, 250, 0, 25,   8, 8, 200, 1.0, false,    T(0, 8, 2, 10)},
    // Spans apart at equal rates change the speed by the same rule: 10 s in 4 s, 2 s in 4 s.
    VideoCase{"NegativeStartTrim",  T(-1.5, 4, -2, 0), 25, 250, 0, 25,  4, 10, 100, 0.4, false,   T(0, 4, 0, 10)},
    VideoCase{"SameRateSlowed",     T(1, 5, 0, 2),    30, 300, 0, 30,   4, 2, 120, 2.0, false,    T(1, 5, 0, 2)},
    // Within a microsecond the spans count as equal: a plain copy.
    VideoCase{"SpansWithinEpsilon", T(0, 2, 0, 2.0000005), 25, 250, 0, 25, 2, 2.0000005, 50, 1.0, false, T(0, 2, 0, 2.0000005)},
    // R(-60) is -59: the rounding is not to the nearest for negatives. A
    // reversed span changes no speed.
    VideoCase{"EndBeforeStart",     T(5, 3, 0, 0),    30, 300, 0, 30,   -2, 10, -59, 1.0, false,  T(5, 3, 0, 10)},
    // A zero source rate gives no length of its own instead of infinity.
    VideoCase{"ZeroSourceRate",     T(0, 0, 0, 0),    0, 100, 0, 30,    36000, 36000, 1080000, 1.0, false, T(0, 36000, 0, 36000)},
    VideoCase{"ZeroSourceRateEnd",  T(0, 4, 0, 0),    0, 100, 0, 30,    4, 4, 120, 1.0, false,    T(0, 4, 0, 4)},
    // A used span rounding to no source frame counts as one frame.
    VideoCase{"SpanUnderHalfFrame", T(0, 2, 1, 1.01), 25, 250, 0, 30,   2, 0.01, 60, 60.0, true,  T(0, 2, 1, 1.01)},
    VideoCase{"ReversedTrim",       T(0, 2, 3, 1),    25, 250, 0, 30,   2, -2, 60, 60.0, true,    T(0, 2, 3, 1)},
    // No output rate (yet): no frames, nothing to convert to.
    VideoCase{"ZeroOutputRate",     T(0, 2, 0, 0),    25, 250, 0, 0,    2, 10, 0, 1.0, false,     T(0, 2, 0, 10)}),
    [](const ::testing::TestParamInfo<VideoCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST(VideoTiming, TheTimelineLengthFollowsTheHostsTimes) {
    // An end given counts as given; without one, the trimmed span from the
    // start; a whole file (neither end nor trim end) lasts to its own end.
    EXPECT_DOUBLE_EQ(VideoLengthEnd({1, 5, 0, 0}, 9), 5);
    EXPECT_DOUBLE_EQ(VideoLengthEnd({1, 0, 2, 4}, 9), 3);
    EXPECT_DOUBLE_EQ(VideoLengthEnd({1, 0, 1, 0}, 4), 4);
    EXPECT_DOUBLE_EQ(VideoLengthEnd({1, 0, 1, 0}, -1), 0);
}

TEST(FrameRates, CountedMissingAndConverted) {
    EXPECT_EQ(CountedFrameRate(200.0), 200.0);
    EXPECT_EQ(CountedFrameRate(200.5), 30.0);
    EXPECT_EQ(CountedFrameRate(90000.0), 30.0);
    EXPECT_EQ(CountedFrameRate(0.0), 0.0);
    EXPECT_TRUE(IsMissingFrameRate(0.0009));
    EXPECT_TRUE(IsMissingFrameRate(-0.0009));
    EXPECT_FALSE(IsMissingFrameRate(0.001));
    EXPECT_FALSE(ConvertsFrameRate(25, 25.0000009));
    EXPECT_TRUE(ConvertsFrameRate(25, 25.00001));
    EXPECT_FALSE(ConvertsFrameRate(0, 25)) << "no rate to convert from";
    EXPECT_FALSE(ConvertsFrameRate(25, NAN));
}

// ------------------------------------------------------------ switch schedule

struct ShownRun {
    int32_t position, from, to, held_from;
    bool operator==(const ShownRun& o) const {
        return position == o.position && from == o.from && to == o.to && held_from == o.held_from;
    }
};

std::vector<ShownRun> Schedule(const std::vector<ScheduledClip>& clips, double rate, int32_t frames) {
    std::vector<ShownRun> runs;
    for (const CurrentRun& r : SwitchSchedule(clips, rate, frames)) {
        runs.push_back({r.position, r.from_frame, r.to_frame, r.held_from});
    }
    return runs;
}

TEST(SwitchSchedule, WhichClipIsCurrentAtEachFrameWhileStepping) {
    struct Case {
        const char* what;
        std::vector<ScheduledClip> clips;  // {start, output frames}
        int32_t frames;
        std::vector<ShownRun> runs;  // {position, from, to, held from}
    };
    // At 25 frames/s: F(0.4) = 10, F(2) = 50, F(3) = 75, F(5) = 125.
    const Case cases[] = {
        {"a cut: the next clip shows its frame 0 at F(start)",
         {{0, 75}, {3, 75}},
         150,
         {{0, 0, 75, 75}, {1, 75, 150, 150}}},
        {"within half a frame of 0 counts as 0", {{0.019, 10}}, 10, {{0, 0, 10, 10}}},
        {"black before the first clip's start frame",
         {{0.4, 50}, {5, 25}},
         150,
         {{-1, 0, 10, 10}, {0, 10, 125, 60}, {1, 125, 150, 150}}},
        {"a gap holds the clip before it from its last used picture on",
         {{0, 25}, {2, 25}},
         75,
         {{0, 0, 50, 25}, {1, 50, 75, 75}}},
        {"equal start frames switch at once, the last taking it",
         {{0, 75}, {3, 25}, {3.01, 25}, {4, 25}},
         125,
         {{0, 0, 75, 75}, {2, 75, 100, 100}, {3, 100, 125, 125}}},
        {"clips starting on frame 0 switch in before the first picture", {{0, 5}, {0.01, 50}}, 50, {{1, 0, 50, 50}}},
        {"a clip without output frames holds its first picture", {{0, 0}}, 5, {{0, 0, 5, 1}}},
        {"a clip starting after the end is never current", {{0, 100}, {9, 25}}, 100, {{0, 0, 100, 100}}},
        {"no clips: black", {}, 5, {{-1, 0, 5, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Schedule(c.clips, 25, c.frames), c.runs);
    }
    EXPECT_TRUE(Schedule({{0, 10}}, 0, 100).empty()) << "no rate: the timeline never steps";
    EXPECT_TRUE(Schedule({{0, 10}}, 25, 0).empty());
    EXPECT_EQ(SwitchFrame(1e12, 25), int64_t{INT32_MAX}) << "a saturated start frame";
    EXPECT_TRUE(StartedBy(0.019, 25, 0));
    EXPECT_FALSE(StartedBy(0.021, 25, 0));
}

}  // namespace
}  // namespace tavlo
