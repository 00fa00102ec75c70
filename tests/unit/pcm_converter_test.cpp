#include "audio/pcm_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace tavlo {
namespace {

using Samples = std::vector<int16_t>;

// Pushes `input` in blocks of whole frames whose sizes cycle through
// `block_frames`, pulling everything after each push.
Samples ConvertInBlocks(PcmConverter& converter, const Samples& input, int32_t in_channels,
                        const std::vector<int32_t>& block_frames) {
    Samples out;
    size_t pos = 0;
    for (size_t b = 0; pos < input.size(); ++b) {
        const size_t want = static_cast<size_t>(block_frames[b % block_frames.size()] * in_channels);
        const int32_t count = static_cast<int32_t>(std::min(want, input.size() - pos));
        const int32_t waiting = converter.Push(input.data() + pos, count);
        pos += static_cast<size_t>(count);
        const size_t old = out.size();
        out.resize(old + static_cast<size_t>(waiting));
        EXPECT_EQ(converter.Pull(out.data() + old, waiting), waiting);
    }
    return out;
}

Samples Convert(int32_t in_ch, int32_t out_ch, int64_t in_rate, int64_t out_rate, const Samples& input) {
    PcmConverter converter(in_ch, out_ch, in_rate, out_rate);
    return ConvertInBlocks(converter, input, in_ch, {static_cast<int32_t>(input.size() / in_ch)});
}

// One channel of `frames` frames, value = f(frame index), copied to every channel.
template <typename Fn>
Samples Signal(int32_t channels, int32_t frames, Fn f) {
    Samples s(static_cast<size_t>(channels) * frames);
    for (int32_t i = 0; i < frames; ++i) {
        for (int32_t c = 0; c < channels; ++c) s[static_cast<size_t>(i) * channels + c] = f(i, c);
    }
    return s;
}

// --- output count and Carry -------------------------------------------------

struct CountCase {
    const char* name;
    int32_t channels;
    int64_t in_rate, out_rate;
    int32_t count;
    int32_t expected_out;
    double expected_carry;  // input samples
};

class PcmConverterCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(PcmConverterCount, FirstPushGivesRoundedCountAndRemainder) {
    const CountCase& c = GetParam();
    PcmConverter converter(c.channels, c.channels, c.in_rate, c.out_rate);
    const Samples input(static_cast<size_t>(c.count), 1000);
    EXPECT_EQ(converter.Push(input.data(), c.count), c.expected_out);
    EXPECT_NEAR(converter.Carry(), c.expected_carry, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, PcmConverterCount,
    ::testing::Values(
        // 1000 / 0.91875 + 0.5 = 1088.9; Carry = 1000 - 1088 x 0.91875.
        CountCase{"mono_44100_to_48000", 1, 44100, 48000, 1000, 1088, 0.4},
        // 2177 is odd and loses one sample; Carry = 2000 - 2176 x 0.91875.
        CountCase{"stereo_44100_to_48000", 2, 44100, 48000, 2000, 2176, 0.8},
        // Rates scaled by 4096 with a stretch factor of 8192: double speed.
        CountCase{"mono_double_speed", 1, 44100LL * 8192, 44100LL * 4096, 1000, 500, 0.0},
        // Stretched rates past 32 bits: 48000 x 4096 x 12 does not fit in int32.
        CountCase{"stereo_twelvefold_speed", 2, 48000LL * 4096 * 12, 48000LL * 4096, 24000, 2000, 0.0},
        // Downsampling: 1000 / (48000 / 44100) + 0.5 = 919.25.
        CountCase{"mono_48000_to_44100", 1, 48000, 44100, 1000, 919, 1000 - 919 * (48000.0 / 44100.0)}),
    [](const ::testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

// --- remix rules ---------------------------------------------------------------

struct RemixCase {
    const char* name;
    int32_t in_channels, out_channels;
    Samples input;     // whole input frames
    Samples expected;  // equal rates, so the remixed block itself
};

class PcmConverterRemix : public ::testing::TestWithParam<RemixCase> {};

TEST_P(PcmConverterRemix, EqualRatesDeliverTheRemixedBlock) {
    const RemixCase& c = GetParam();
    EXPECT_EQ(Convert(c.in_channels, c.out_channels, 48000, 48000, c.input), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, PcmConverterRemix,
    ::testing::Values(RemixCase{"copy_at_equal_counts", 2, 2, {1, -2, 32767, -32768}, {1, -2, 32767, -32768}},
                      RemixCase{"1_to_2_duplicates", 1, 2, {1234, -32768}, {1234, 1234, -32768, -32768}},
                      RemixCase{"1_to_6_fronts_only", 1, 6, {-5, 9}, {-5, -5, 0, 0, 0, 0, 9, 9, 0, 0, 0, 0}},
                      // Each half truncates toward zero: 50 + 100, and -1 + -1.
                      RemixCase{"2_to_1_halves", 2, 1, {100, 201, -3, -3, -32768, -32768}, {150, -2, -32768}},
                      RemixCase{"2_to_6_fronts_only", 2, 6, {7, -9}, {7, -9, 0, 0, 0, 0}},
                      // The sixth channel (LFE) is left out; sums clamp to +-32767.
                      RemixCase{"6_to_1_sums_five",
                                6,
                                1,
                                {1, 2, 3, 4, 5, 100, 30000, 30000, 1, 1, 1, 999, -30000, -30000, 0, 0, 0, 0},
                                {15, 32767, -32767}},
                      RemixCase{"6_to_2_left_right_centre",
                                6,
                                2,
                                {30000, 0, 30000, 0, 0, 0, 1, 2, 3, 4, 5, 6, -20000, -20000, -20000, -20000, -20000, 7},
                                {32767, 0, 9, 11, -32767, -32767}},
                      RemixCase{"7_to_1_sevenths",
                                7,
                                1,
                                {7, 7, 7, 7, 7, 7, 6, -32768, -32768, -32768, -32768, -32768, -32768, -32768},
                                {6, -32767}},
                      // L R Ls Rs C LFE Cs: sides whole, both centres at -3 dB to both, LFE out.
                      RemixCase{"7_to_2_sides_and_centres",
                                7,
                                2,
                                {1000, 0, 0, 0, 0,     30000, 0,     0,     0,      0,     2000,   0, 0, 0,
                                 0,    0, 0, 0, 10000, 0,     10000, 30000, -30000, 30000, -30000, 0, 0, 0},
                                {1000, 0, 0, 2000, 14142, 14142, 32767, -32767}},
                      RemixCase{"8_to_1_eighths", 8, 1, {8, 8, 8, 8, 8, 8, 8, 8, 7, 7, 7, 7, 7, 7, 7, -7}, {8, 0}},
                      // L R Lb Rb C LFE Ls Rs: each side keeps its three, the centre at -3 dB.
                      RemixCase{"8_to_2_sides_and_centre",
                                8,
                                2,
                                {1,      2, 10, 20, 0,     9999, 100,   200, 0, 0, 0, 0,
                                 -10000, 0, 0,  0,  30000, 0,    30000, 0,   0, 0, 0, 0},
                                {111, 222, -7071, -7071, 32767, 0}},
                      // Pairs without a rule: silence of F frames of the output width.
                      RemixCase{"4_to_2_silence", 4, 2, {1, 2, 3, 4, 5, 6, 7, 8}, {0, 0, 0, 0}},
                      RemixCase{"3_to_5_silence", 3, 5, {1, 2, 3}, {0, 0, 0, 0, 0}},
                      // Counts of 16 or more have no rule, whatever pair they might look like
                      // (5 to 18 is no 6 to 2).
                      RemixCase{"5_to_18_silence", 5, 18, {1, 2, 3, 4, 5}, std::vector<int16_t>(18, 0)},
                      // A partial trailing frame is not a frame.
                      RemixCase{"2_to_1_drops_partial_frame", 2, 1, {10, 20, 30}, {15}}),
    [](const ::testing::TestParamInfo<RemixCase>& info) { return std::string(info.param.name); });

TEST(PcmConverter, RuleWithoutPairGivesSilenceOfTheResampledLength) {
    PcmConverter converter(4, 2, 44100, 48000);
    const Samples input(4000, 12345);  // 1000 frames -> 2000 remixed samples
    const int32_t waiting = converter.Push(input.data(), 4000);
    EXPECT_EQ(waiting, 2176);
    Samples out(static_cast<size_t>(waiting), 1);
    converter.Pull(out.data(), waiting);
    EXPECT_EQ(out, Samples(static_cast<size_t>(waiting), 0));
}

// --- Push and Pull bookkeeping -------------------------------------------------

TEST(PcmConverter, PushOfNothingChangesNothing) {
    PcmConverter converter(1, 1, 44100, 48000);
    const Samples input(1000, 7);
    ASSERT_EQ(converter.Push(input.data(), 1000), 1088);
    EXPECT_EQ(converter.Push(input.data(), 0), 1088);
    EXPECT_EQ(converter.Push(nullptr, 0), 1088);
    EXPECT_EQ(converter.OutCount(), 1088);
    EXPECT_NEAR(converter.Carry(), 0.4, 1e-9);
}

TEST(PcmConverter, PullDeliversAtMostWhatWaitsAndMovesTheRestDown) {
    PcmConverter converter(1, 2, 48000, 48000);
    const Samples input = {1, 2, 3, 4, 5};
    ASSERT_EQ(converter.Push(input.data(), 5), 10);

    Samples first(3);
    EXPECT_EQ(converter.Pull(first.data(), 3), 3);
    EXPECT_EQ(first, (Samples{1, 1, 2}));
    EXPECT_EQ(converter.OutCount(), 7);

    Samples rest(100, -1);
    EXPECT_EQ(converter.Pull(rest.data(), 100), 7);
    rest.resize(7);
    EXPECT_EQ(rest, (Samples{2, 3, 3, 4, 4, 5, 5}));
    EXPECT_EQ(converter.Pull(rest.data(), 100), 0);
    EXPECT_EQ(converter.Pull(rest.data(), 0), 0);
}

// --- interpolation -----------------------------------------------------------

TEST(PcmConverter, FirstBlockInterpolatesFromZeroHistoryAndEndsOnItsLastSample) {
    // Doubling the rate of (100, 200): outputs at positions -0.5, 0, 0.5, 1.
    const Samples out = Convert(1, 1, 24000, 48000, {100, 200});
    EXPECT_EQ(out, (Samples{50, 100, 150, 200}));
    // Stereo does the same per channel.
    const Samples stereo = Convert(2, 2, 24000, 48000, {100, -100, 200, -200});
    EXPECT_EQ(stereo, (Samples{50, -50, 100, -100, 150, -150, 200, -200}));
}

TEST(PcmConverter, BlockJoinInterpolatesFromThePreviousBlock) {
    // The first block's output pulled, or dropped at once: the join is the same.
    for (const bool pull : {true, false}) {
        PcmConverter converter(1, 1, 24000, 48000);
        const Samples a = {1000, 2000};
        const Samples b = {3000, 4000};
        converter.Push(a.data(), 2);
        Samples drop(4);
        if (pull) {
            converter.Pull(drop.data(), 4);
        } else {
            converter.DropWaiting();
        }
        ASSERT_EQ(converter.Push(b.data(), 2), 4);
        Samples out(4);
        converter.Pull(out.data(), 4);
        // 2500 lies between the last sample of block a and the first of block b.
        EXPECT_EQ(out, (Samples{2500, 3000, 3500, 4000})) << pull;
    }
}

// Chunked against whole: a block grid sits at most about 1.5 input frames
// from the grid of one large block (the Carry bound), so a signal whose slope
// is at most s per input frame differs by at most about 1.5 s, plus the
// truncation of each value. A dropped or misplaced history, or a lost Carry,
// shows as a jump of a whole signal step or as a drifting count.
struct SeamCase {
    const char* name;
    int32_t channels;
    int64_t in_rate, out_rate;
    bool sine;
};

class PcmConverterSeam : public ::testing::TestWithParam<SeamCase> {};

TEST_P(PcmConverterSeam, BlocksOfManySizesMatchOneLargeBlock) {
    const SeamCase& c = GetParam();
    constexpr int32_t kFrames = 30000;
    constexpr double kAmplitude = 12000.0;
    constexpr double kOmega = 2.0 * 3.14159265358979 / 120.0;  // radians per input frame
    const Samples input = Signal(c.channels, kFrames, [&](int32_t i, int32_t ch) {
        // Both start at 0, like the converter's history, and differ per channel.
        const double sign = ch % 2 == 0 ? 1.0 : -1.0;
        const double v = c.sine ? sign * kAmplitude * (1.0 - 0.1 * ch) * std::sin(kOmega * i) : sign * i;
        return static_cast<int16_t>(v);
    });
    const double slope = c.sine ? kAmplitude * kOmega : 1.0;
    const double ratio = static_cast<double>(c.in_rate) / static_cast<double>(c.out_rate);
    const double tolerance = slope * (1.5 * std::max(ratio, 1.0) + 0.5) + 2.0;

    PcmConverter whole_converter(c.channels, c.channels, c.in_rate, c.out_rate);
    const Samples whole = ConvertInBlocks(whole_converter, input, c.channels, {kFrames});

    const std::vector<std::vector<int32_t>> schedules = {
        {1}, {2}, {3}, {7}, {64}, {441}, {1000}, {4096}, {1, 5, 1152, 2, 333, 17, 2304, 9}};
    for (const auto& schedule : schedules) {
        SCOPED_TRACE("first block of " + std::to_string(schedule[0]) + " frames");
        PcmConverter converter(c.channels, c.channels, c.in_rate, c.out_rate);
        const Samples chunked = ConvertInBlocks(converter, input, c.channels, schedule);
        // Counts follow the same ratio; the ends may differ by the rounding of one frame.
        ASSERT_NEAR(static_cast<double>(chunked.size()), static_cast<double>(whole.size()), 2.0 * c.channels);
        const size_t common = std::min(chunked.size(), whole.size());
        double worst = 0.0;
        size_t worst_at = 0;
        for (size_t i = 0; i < common; ++i) {
            const double d = std::fabs(static_cast<double>(chunked[i]) - whole[i]);
            if (d > worst) {
                worst = d;
                worst_at = i;
            }
        }
        EXPECT_LE(worst, tolerance) << "at output sample " << worst_at;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, PcmConverterSeam,
                         ::testing::Values(SeamCase{"mono_ramp_up", 1, 44100, 48000, false},
                                           SeamCase{"mono_sine_up", 1, 44100, 48000, true},
                                           SeamCase{"stereo_ramp_up", 2, 44100, 48000, false},
                                           SeamCase{"stereo_sine_up", 2, 44100, 48000, true},
                                           SeamCase{"mono_ramp_down", 1, 48000, 44100, false},
                                           SeamCase{"stereo_sine_down", 2, 48000, 44100, true},
                                           SeamCase{"stereo_ramp_slowed", 2, 44100LL * 3277, 48000LL * 4096, false},
                                           SeamCase{"six_channel_sine_up", 6, 44100, 48000, true}),
                         [](const ::testing::TestParamInfo<SeamCase>& info) { return std::string(info.param.name); });

TEST(PcmConverter, UpsampledRampFollowsTheRateAtEveryBlockJoin) {
    // Against the ideal: output frame J of a ramp (value = input frame index)
    // lies near input position (J + 1) x ratio - 1, within the Carry bound.
    constexpr int32_t kFrames = 20000;
    const Samples input = Signal(2, kFrames, [](int32_t i, int32_t) { return static_cast<int16_t>(i); });
    PcmConverter converter(2, 2, 44100, 48000);
    const Samples out = ConvertInBlocks(converter, input, 2, {1152, 7, 441, 1});
    const double ratio = 44100.0 / 48000.0;
    for (size_t j = 0; j < out.size() / 2; ++j) {
        const double ideal = (static_cast<double>(j) + 1.0) * ratio - 1.0;
        ASSERT_NEAR(out[2 * j], ideal, 1.5 * ratio + 1.0) << "output frame " << j;
        ASSERT_EQ(out[2 * j], out[2 * j + 1]) << "output frame " << j;
    }
}

// --- long run ----------------------------------------------------------------

struct LongRunCase {
    const char* name;
    int32_t channels;
    int64_t source_rate;        // input frames per second of source, a hundredth of the real rate
    int64_t in_rate, out_rate;  // the converter's rates; only their ratio matters
};

class PcmConverterLongRun : public ::testing::TestWithParam<LongRunCase> {};

// Ten hours of irregular pushes: the total output follows the rate ratio
// within one output frame, however many blocks it took. The rates are the
// real ratio at a hundredth of the rate, so that the ten hours keep the
// number of pushes of real use (about 1.5 million) at a hundredth of the work.
TEST_P(PcmConverterLongRun, TenHourTotalHasNoDrift) {
    const LongRunCase& c = GetParam();
    constexpr int64_t kSeconds = 36000;
    PcmConverter converter(c.channels, c.channels, c.in_rate, c.out_rate);
    const int64_t input_total = kSeconds * c.source_rate * c.channels;  // samples, whole frames
    const Samples block(64 * static_cast<size_t>(c.channels), 100);
    Samples sink(4096);
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int32_t> frames(1, 21);
    int64_t pushed = 0;
    int64_t delivered = 0;
    while (pushed < input_total) {
        const int32_t count = static_cast<int32_t>(std::min<int64_t>(frames(rng) * c.channels, input_total - pushed));
        const int32_t waiting = converter.Push(block.data(), count);
        pushed += count;
        delivered += converter.Pull(sink.data(), waiting);
    }
    const double expected =
        static_cast<double>(input_total) * static_cast<double>(c.out_rate) / static_cast<double>(c.in_rate);
    EXPECT_NEAR(static_cast<double>(delivered), expected, c.channels);
    EXPECT_LT(std::fabs(converter.Carry()), 1.5 * c.channels * (static_cast<double>(c.in_rate) / c.out_rate));
}

INSTANTIATE_TEST_SUITE_P(Ratios, PcmConverterLongRun,
                         ::testing::Values(LongRunCase{"mono_44100_to_48000", 1, 441, 441, 480},
                                           LongRunCase{"stereo_44100_to_48000", 2, 441, 441, 480},
                                           LongRunCase{"stereo_48000_to_44100", 2, 480, 480, 441},
                                           // A stretch factor of 4915/4096 (1.2x speed) on 44.1 -> 48 kHz.
                                           LongRunCase{"stereo_stretched", 2, 441, 441LL * 4915, 480LL * 4096},
                                           LongRunCase{"six_channel_22050_to_48000", 6, 220, 22050, 48000}),
                         [](const ::testing::TestParamInfo<LongRunCase>& info) {
                             return std::string(info.param.name);
                         });

// --- more than two output channels ---------------------------------------------

TEST(PcmConverter, SixChannelResamplingKeepsEveryChannelInPlace) {
    // Mono upmixed to six channels: only the two front channels carry sound,
    // block after block, and they follow the ramp.
    constexpr int32_t kFrames = 12000;
    const Samples input = Signal(1, kFrames, [](int32_t i, int32_t) { return static_cast<int16_t>(i + 1); });
    PcmConverter converter(1, 6, 44100, 48000);
    const Samples out = ConvertInBlocks(converter, input, 1, {1000, 7, 1152, 1, 333});
    ASSERT_EQ(out.size() % 6, 0u);
    ASSERT_NEAR(static_cast<double>(out.size()) / 6, kFrames * 48000.0 / 44100.0, 2.0);
    const double ratio = 44100.0 / 48000.0;
    for (size_t j = 0; j < out.size() / 6; ++j) {
        const int16_t* frame = out.data() + 6 * j;
        ASSERT_NEAR(frame[0], (static_cast<double>(j) + 1.0) * ratio, 1.5 * ratio + 1.0) << "frame " << j;
        ASSERT_EQ(frame[1], frame[0]) << "frame " << j;
        for (int c = 2; c < 6; ++c) ASSERT_EQ(frame[c], 0) << "frame " << j << " channel " << c;
    }
}

// --- room in the arrays --------------------------------------------------------

TEST(PcmConverter, ArraysGrowToHoldALargeBlockRemixedToSixChannels) {
    // A clip's scratch block, 131072 mono samples, is 786432 samples remixed:
    // three times the initial arrays.
    constexpr int32_t kCount = 131072;
    const Samples input = Signal(1, kCount, [](int32_t i, int32_t) { return static_cast<int16_t>(i % 20000); });
    for (const int64_t out_rate : {44100LL, 48000LL}) {
        SCOPED_TRACE("output rate " + std::to_string(out_rate));
        PcmConverter converter(1, 6, 44100, out_rate);
        const int32_t waiting = converter.Push(input.data(), kCount);
        ASSERT_GE(converter.Capacity(), waiting);
        const double expected = 6.0 * kCount * static_cast<double>(out_rate) / 44100.0;
        ASSERT_NEAR(waiting, expected, 6.0);
        Samples out(static_cast<size_t>(waiting));
        ASSERT_EQ(converter.Pull(out.data(), waiting), waiting);
        for (size_t j = 0; j < out.size(); j += 6) {
            ASSERT_EQ(out[j + 2] | out[j + 3] | out[j + 4] | out[j + 5], 0) << "frame " << j / 6;
            if (out_rate == 44100) {
                ASSERT_EQ(out[j], input[j / 6]) << "frame " << j / 6;
            }
        }
        EXPECT_EQ(out[out.size() - 6], input.back());  // the last frame lands on the last input
    }
}

TEST(PcmConverter, WaitingSamplesSurviveGrowth) {
    PcmConverter converter(1, 1, 44100, 88200);
    const Samples small = {1, 2, 3, 4};
    const int32_t first = converter.Push(small.data(), 4);
    const Samples big(200000, 9);  // needs 2 x 200000 x 2 + ... : grows
    const int32_t before = converter.Capacity();
    const int32_t waiting = converter.Push(big.data(), 200000);
    EXPECT_GT(converter.Capacity(), before);
    ASSERT_EQ(waiting, first + 400000);
    Samples out(static_cast<size_t>(waiting));
    converter.Pull(out.data(), waiting);
    // The first block as converted before the growth: (0 + 1) / 2 truncates to 0.
    EXPECT_EQ(Samples(out.begin(), out.begin() + first), (Samples{0, 1, 1, 2, 2, 3, 3, 4}));
    EXPECT_EQ(out.back(), 9);
}

// --- reset and unusable rates ------------------------------------------------

TEST(PcmConverter, ResetDropsWaitingSamplesCarryAndHistory) {
    const Samples warmup = Signal(2, 777, [](int32_t i, int32_t c) { return static_cast<int16_t>(30 * i - c); });
    const Samples block = Signal(2, 1000, [](int32_t i, int32_t c) { return static_cast<int16_t>(-5 * i + c); });
    PcmConverter used(2, 2, 44100, 48000);
    used.Push(warmup.data(), static_cast<int32_t>(warmup.size()));
    ASSERT_GT(used.OutCount(), 0);
    used.Reset();
    EXPECT_EQ(used.OutCount(), 0);
    EXPECT_EQ(used.Carry(), 0.0);

    PcmConverter fresh(2, 2, 44100, 48000);
    const int32_t n = used.Push(block.data(), 2000);
    ASSERT_EQ(fresh.Push(block.data(), 2000), n);
    Samples a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
    used.Pull(a.data(), n);
    fresh.Pull(b.data(), n);
    EXPECT_EQ(a, b);
}

TEST(PcmConverter, UnusableRateOnlyRemixes) {
    for (const int64_t bad : {0LL, -44100LL}) {
        SCOPED_TRACE("rate " + std::to_string(bad));
        EXPECT_EQ(Convert(1, 2, bad, 48000, {5, 6}), (Samples{5, 5, 6, 6}));
        EXPECT_EQ(Convert(2, 1, 44100, bad, {5, 7, 9, 11}), (Samples{5, 9}));  // 9 / 2 + 11 / 2 truncate to 4 + 5
    }
}

TEST(PcmConverter, BlockTooLargeForAnyArrayIsDroppedWithoutGrowing) {
    // 1000 samples at a ratio of 2^40 would make more than 2^31 outputs.
    PcmConverter converter(1, 1, 1, int64_t{1} << 40);
    const Samples input(1000, 5);
    EXPECT_EQ(converter.Push(input.data(), 1000), 0);
    EXPECT_EQ(converter.Capacity(), PcmConverter::kInitialCapacitySamples);
    EXPECT_EQ(converter.Carry(), 0.0);
}

}  // namespace
}  // namespace tavlo
