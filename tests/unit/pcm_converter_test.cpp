#include "audio/pcm_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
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

// --- output count --------------------------------------------------------------

struct CountCase {
    const char* name;
    int32_t channels;
    int64_t in_rate, out_rate;
    int32_t count;
    int32_t expected_out;
};

class PcmConverterCount : public ::testing::TestWithParam<CountCase> {};

// A push makes every output frame J whose position J x in / out is at most
// the last frame pushed: floor((F - 1) x out / in) + 1 of them for F frames.
TEST_P(PcmConverterCount, FirstPushMakesTheFramesItCompletes) {
    const CountCase& c = GetParam();
    PcmConverter converter(c.channels, c.channels, c.in_rate, c.out_rate);
    const Samples input(static_cast<size_t>(c.count), 1000);
    EXPECT_EQ(converter.Push(input.data(), c.count), c.expected_out);
    EXPECT_EQ(converter.NextOutputFrame(), c.expected_out / c.channels);
    EXPECT_EQ(converter.InputFrames(), c.count / c.channels);
}

INSTANTIATE_TEST_SUITE_P(Rates, PcmConverterCount,
                         ::testing::Values(
                             // 999 x 48000 / 44100 = 1087.3.
                             CountCase{"mono_44100_to_48000", 1, 44100, 48000, 1000, 1088},
                             CountCase{"stereo_44100_to_48000", 2, 44100, 48000, 2000, 2176},
                             // Rates scaled by 4096 with a stretch factor of 8192: double speed.
                             CountCase{"mono_double_speed", 1, 44100LL * 8192, 44100LL * 4096, 1000, 500},
                             // Stretched rates past 32 bits: 48000 x 4096 x 12 does not fit in int32.
                             CountCase{"stereo_twelvefold_speed", 2, 48000LL * 4096 * 12, 48000LL * 4096, 24000, 2000},
                             // Downsampling: 999 x 44100 / 48000 = 917.8.
                             CountCase{"mono_48000_to_44100", 1, 48000, 44100, 1000, 918}),
                         [](const ::testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

TEST(PcmConverter, FloorMulDivIsExactFarPast64BitProducts) {
    struct Case {
        int64_t a, b, c, quotient, remainder;
    };
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    const Case cases[] = {
        {0, 5, 7, 0, 0},
        {96000, 147, 160, 88200, 0},
        {96001, 147, 160, 88200, 147},
        // 2^62 x 6 / 4 = 1.5 x 2^62: the product needs 65 bits.
        {int64_t{1} << 62, 6, 4, int64_t{3} << 61, 0},
        // (2^63 - 1)^2 / (2^63 - 1), and a quotient one past the range.
        {kMax, kMax, kMax, kMax, 0},
        {kMax, 2, 1, kMax, 0},
        // 10^18 x 999999937 / 1000000007: 10^18 x (1 - 7 x 10^-8) and a bit.
        {1000000000000000000, 999999937, 1000000007, 999999930000000489, 999996577},
    };
    for (const Case& c : cases) {
        int64_t r = -1;
        EXPECT_EQ(FloorMulDiv(c.a, c.b, c.c, &r), c.quotient) << c.a << " x " << c.b << " / " << c.c;
        EXPECT_EQ(r, c.remainder) << c.a << " x " << c.b << " / " << c.c;
    }
}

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
    EXPECT_EQ(converter.InputFrames(), 1000);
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

TEST(PcmConverter, OutputFramesSitAtTheirOwnPositionAndFinishHoldsTheLast) {
    // Doubling the rate of (100, 200): positions 0, 0.5 and 1 complete; 1.5
    // waits for a frame that never comes and takes the last one.
    PcmConverter converter(1, 1, 24000, 48000);
    const Samples input = {100, 200};
    ASSERT_EQ(converter.Push(input.data(), 2), 3);
    ASSERT_EQ(converter.Finish(), 4);
    Samples out(4);
    converter.Pull(out.data(), 4);
    EXPECT_EQ(out, (Samples{100, 150, 200, 200}));
    EXPECT_EQ(converter.Finish(), 0) << "nothing more waits";
    // Stereo does the same per channel.
    const Samples stereo = Convert(2, 2, 24000, 48000, {100, -100, 200, -200});
    EXPECT_EQ(stereo, (Samples{100, -100, 150, -150, 200, -200}));
}

TEST(PcmConverter, BlockJoinInterpolatesFromThePreviousBlock) {
    PcmConverter converter(1, 1, 24000, 48000);
    const Samples a = {1000, 2000};
    const Samples b = {3000, 4000};
    converter.Push(a.data(), 2);
    Samples drop(3);
    converter.Pull(drop.data(), 3);
    ASSERT_EQ(converter.Push(b.data(), 2), 4);
    Samples out(4);
    converter.Pull(out.data(), 4);
    // 2500 lies between the last sample of block a and the first of block b.
    EXPECT_EQ(out, (Samples{2500, 3000, 3500, 4000}));
}

// Every output frame is a function of its index alone: pushed in blocks of any
// sizes, or restarted at any output frame and pushed from the input frame it
// names, the converter gives exactly what one block of everything gives.
struct SeamCase {
    const char* name;
    int32_t in_channels, out_channels;
    int64_t in_rate, out_rate;
};

class PcmConverterSeam : public ::testing::TestWithParam<SeamCase> {};

TEST_P(PcmConverterSeam, BlocksAndRestartsMatchOneLargeBlockExactly) {
    const SeamCase& c = GetParam();
    constexpr int32_t kFrames = 30000;
    const Samples input = Signal(c.in_channels, kFrames, [](int32_t i, int32_t ch) {
        const double sign = ch % 2 == 0 ? 1.0 : -1.0;
        return static_cast<int16_t>(sign * 12000.0 * (1.0 - 0.1 * ch) * std::sin(0.0523 * i) + (i % 7) * 50);
    });
    const auto run = [&](PcmConverter& converter, int32_t from_frame, const std::vector<int32_t>& schedule) {
        const Samples rest(input.begin() + static_cast<std::ptrdiff_t>(from_frame) * c.in_channels, input.end());
        Samples out = ConvertInBlocks(converter, rest, c.in_channels, schedule);
        const int32_t waiting = converter.Finish();
        const size_t old = out.size();
        out.resize(old + static_cast<size_t>(waiting));
        converter.Pull(out.data() + old, waiting);
        return out;
    };
    PcmConverter whole_converter(c.in_channels, c.out_channels, c.in_rate, c.out_rate);
    const Samples whole = run(whole_converter, 0, {kFrames});
    const int64_t whole_frames = static_cast<int64_t>(whole.size()) / c.out_channels;
    ASSERT_NEAR(static_cast<double>(whole_frames),
                kFrames * static_cast<double>(c.out_rate) / static_cast<double>(c.in_rate), 1.0);

    const std::vector<std::vector<int32_t>> schedules = {{1},   {3},    {64},
                                                         {441}, {4096}, {1, 5, 1152, 2, 333, 17, 2304, 9}};
    for (const int64_t restart : {int64_t{0}, int64_t{1}, int64_t{7}, whole_frames / 3, whole_frames - 1}) {
        for (const auto& schedule : schedules) {
            SCOPED_TRACE(testing::Message()
                         << "restart at output frame " << restart << ", first block of " << schedule[0] << " frames");
            PcmConverter converter(c.in_channels, c.out_channels, c.in_rate, c.out_rate);
            Samples warmup(4000, 321);  // whatever came before the restart leaves nothing behind
            converter.Push(warmup.data(), static_cast<int32_t>(warmup.size() / c.in_channels) * c.in_channels);
            converter.Restart(restart);
            ASSERT_EQ(converter.OutCount(), 0);
            const int64_t from = converter.InputFrameOf(restart);
            ASSERT_EQ(converter.InputFrames(), from);
            const Samples part = run(converter, static_cast<int32_t>(from), schedule);
            const Samples expected(whole.begin() + static_cast<std::ptrdiff_t>(restart) * c.out_channels, whole.end());
            ASSERT_EQ(part.size(), expected.size());
            for (size_t i = 0; i < part.size(); ++i) ASSERT_EQ(part[i], expected[i]) << "at output sample " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ratios, PcmConverterSeam,
    ::testing::Values(SeamCase{"mono_up", 1, 1, 44100, 48000}, SeamCase{"stereo_up", 2, 2, 44100, 48000},
                      SeamCase{"stereo_22050_up", 2, 2, 22050, 48000}, SeamCase{"mono_down", 1, 1, 48000, 44100},
                      SeamCase{"stereo_down", 2, 2, 96000, 44100},
                      // Slowed to 0.8x and sped to 1.5x on 44.1 -> 48 kHz.
                      SeamCase{"stereo_slowed", 2, 2, 44100LL * 3277, 48000LL * 4096},
                      SeamCase{"stereo_sped", 2, 2, 44100LL * 6144, 48000LL * 4096},
                      SeamCase{"mono_to_stereo_up", 1, 2, 32000, 48000}, SeamCase{"six_channel_up", 6, 6, 44100, 48000},
                      SeamCase{"six_to_two_up", 6, 2, 44100, 48000}),
    [](const ::testing::TestParamInfo<SeamCase>& info) { return std::string(info.param.name); });

TEST(PcmConverter, UpsampledRampLandsOnTheRatioAtEveryBlockJoin) {
    // On a ramp (value = input frame index) the weight of the next frame
    // truncates away, so output frame J is floor(J x 44100 / 48000) exactly.
    constexpr int32_t kFrames = 20000;
    const Samples input = Signal(2, kFrames, [](int32_t i, int32_t) { return static_cast<int16_t>(i); });
    PcmConverter converter(2, 2, 44100, 48000);
    const Samples out = ConvertInBlocks(converter, input, 2, {1152, 7, 441, 1});
    ASSERT_EQ(out.size() / 2, static_cast<size_t>((kFrames - 1) * 48000LL / 44100 + 1));
    for (size_t j = 0; j < out.size() / 2; ++j) {
        ASSERT_EQ(out[2 * j], static_cast<int16_t>(static_cast<int64_t>(j) * 44100 / 48000)) << "output frame " << j;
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

// Ten hours of irregular pushes: the total output is exactly the frames the
// rate ratio places inside the input, however many blocks it took. The rates are the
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
    const int64_t input_frames = input_total / c.channels;
    EXPECT_EQ(delivered, ((input_frames - 1) * c.out_rate / c.in_rate + 1) * c.channels);
    EXPECT_EQ(converter.InputFrames(), input_frames);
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
    for (size_t j = 0; j < out.size() / 6; ++j) {
        const int16_t* frame = out.data() + 6 * j;
        ASSERT_EQ(frame[0], static_cast<int64_t>(j) * 44100 / 48000 + 1) << "frame " << j;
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
        converter.Push(input.data(), kCount);
        const int32_t waiting = converter.Finish();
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
    // The first block as converted before the growth: (1 + 2) / 2 truncates to 1.
    EXPECT_EQ(Samples(out.begin(), out.begin() + first), (Samples{1, 1, 2, 2, 3, 3, 4}));
    EXPECT_EQ(out.back(), 9);
}

// --- reset and unusable rates ------------------------------------------------

TEST(PcmConverter, ResetDropsWaitingSamplesAndPositions) {
    const Samples warmup = Signal(2, 777, [](int32_t i, int32_t c) { return static_cast<int16_t>(30 * i - c); });
    const Samples block = Signal(2, 1000, [](int32_t i, int32_t c) { return static_cast<int16_t>(-5 * i + c); });
    PcmConverter used(2, 2, 44100, 48000);
    used.Push(warmup.data(), static_cast<int32_t>(warmup.size()));
    ASSERT_GT(used.OutCount(), 0);
    used.Reset();
    EXPECT_EQ(used.OutCount(), 0);
    EXPECT_EQ(used.InputFrames(), 0);
    EXPECT_EQ(used.NextOutputFrame(), 0);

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
    EXPECT_EQ(converter.InputFrames(), 0);
}

}  // namespace
}  // namespace tavlo
