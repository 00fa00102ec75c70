// The mixer's gains on the fake platform, sample by sample: a track's
// volume, a clip's fades, a crossfade's two curves, the ramp at an edge that
// starts or stops mid-signal, and lanes adding with saturation. Sources hold
// constant levels (or a rise), so every expected sample is a known one;
// the timeline runs at 8000 frames a second.
#include "compose/audio_mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine_documents.h"

namespace tavlo::compose::engine_test {
namespace {

constexpr int32_t kRate = 8000;

class AudioMixerTest : public ::testing::Test {
  protected:
    // A source of four seconds at a constant `level` (channel 1 at its
    // negative), at `path`.
    void AddLevel(const std::string& path, int16_t level, int32_t channels = 1) {
        media_.Add(path, Sound(kRate, channels, 4.0,
                               [level](int64_t, int32_t c) { return static_cast<int16_t>(c == 0 ? level : -level); }));
    }
    std::vector<int16_t> Render(AudioDocument& d) { return MixAudio(d.file, media_.Query()); }

    test::LedgerGuard ledger_;  // clears the platform before the test scripts it
    Media media_;
};

TEST_F(AudioMixerTest, TrackVolumeAndFadesGainBothChannels) {
    AddLevel("/media/level.wav", 8100, 2);
    AudioDocument d(kRate, 2);
    // Half volume; in over 80 frames, out over the last 160.
    d.Track(50).Clip("/media/level.wav", 0, 1).Fades(0.01, 0.02);
    // Full volume over frames 4000-4799.
    d.Track().Clip("/media/level.wav", 0.5, 0.6);
    const std::vector<int16_t> s = Render(d);
    ASSERT_EQ(s.size(), 2u * kRate);
    struct Row {
        size_t frame;
        int16_t left;  // the right channel is its negative
    };
    const Row rows[] = {
        {0, 25},       {1, 76},       {79, 4025},                // fade in, at the middle of each frame
        {80, 4050},    {3999, 4050},                             // the track's half
        {4000, 12150}, {4799, 12150},                            // the second track added
        {4800, 4050},  {7839, 4050},  {7840, 4037}, {7999, 13},  // fade out
    };
    for (const Row& r : rows) {
        EXPECT_EQ(s[2 * r.frame], r.left) << "frame " << r.frame;
        EXPECT_EQ(s[2 * r.frame + 1], -r.left) << "frame " << r.frame;
    }
}

TEST_F(AudioMixerTest, CrossfadeEqualPowerAndLinear) {
    AddLevel("/media/before.wav", 8000);
    AddLevel("/media/after.wav", 4000);
    struct Case {
        bool linear;
        std::vector<int16_t> expected;  // at frames 7919, 7920, 7921, 7999, 8000, 8079, 8080
    };
    const Case cases[] = {
        // cos and sin of the position: the sum bulges above both levels.
        {false, {8000, 8020, 8058, 8500, 8471, 4039, 4000}},
        {true, {8000, 7988, 7963, 6013, 5988, 4013, 4000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.linear ? "linear" : "equal power");
        AudioDocument d(kRate, 1);
        // Overlap: frames 7920-8079 around the cut at 8000.
        d.Clip("/media/before.wav", 0, 1)
            .Transition(TransitionKind::kCrossfade, 0.01, 0.01, c.linear)
            .Clip("/media/after.wav", 1, 2, 1);
        const std::vector<int16_t> s = Render(d);
        ASSERT_EQ(s.size(), 2u * kRate);
        std::vector<int16_t> got;
        for (size_t f : {7919, 7920, 7921, 7999, 8000, 8079, 8080}) got.push_back(s[f]);
        EXPECT_EQ(got, c.expected);
        // Outside the overlap each clip plays as it is.
        EXPECT_TRUE(std::all_of(s.begin(), s.begin() + 7920, [](int16_t x) { return x == 8000; }));
        EXPECT_TRUE(std::all_of(s.begin() + 8080, s.end(), [](int16_t x) { return x == 4000; }));
    }
}

TEST_F(AudioMixerTest, EdgeRampsOnlyWhereAnEdgeIsMidSignal) {
    AddLevel("/media/loud.wav", 8100);
    AddLevel("/media/silence.wav", kEdgeSilence);
    AddLevel("/media/just_over.wav", kEdgeSilence + 1);
    media_.Add("/media/rise.wav", Sound(kRate, 1, 4.0, [](int64_t frame, int32_t) {
                   return static_cast<int16_t>(std::min<int64_t>(frame * 50, 8100));
               }));
    // 1000 Hz from a zero crossing: 0, 5657, 8000, 5657, 0, -5657, ...
    media_.Add("/media/sine.wav", Sound(kRate, 1, 4.0, [](int64_t frame, int32_t) {
                   return static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * static_cast<double>(frame) / 8)));
               }));
    struct Case {
        const char* name;
        const char* path;
        double fade_in_s;
        std::vector<int16_t> first;  // the clip's frames 0, 1, 2 and 39, 40
        std::vector<int16_t> last;   // its last frame and the one 40 frames before it
    };
    const Case cases[] = {
        // 5 ms: 40 frames of linear gain at each end.
        {"loud", "/media/loud.wav", 0, {101, 304, 506, 7999, 8100}, {101, 8100}},
        // A start at a zero crossing is judged by the first 2 ms, not its
        // first sample: the signal rises within them, so it ramps too.
        {"rise", "/media/rise.wav", 0, {0, 2, 6, 1926, 2000}, {101, 8100}},
        {"sine", "/media/sine.wav", 0, {0, 212, 500, -5586, 0}, {-71, -5657}},
        // A fade takes the ramp's place.
        {"faded", "/media/loud.wav", 0.01, {51, 152, 253, 3999, 4101}, {101, 8100}},
        {"silence", "/media/silence.wav", 0, {32, 32, 32, 32, 32}, {32, 32}},  // -60 dBFS is silence
        {"just over", "/media/just_over.wav", 0, {0, 1, 2, 33, 33}, {0, 33}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioDocument d(kRate, 1, 5);
        d.Clip(c.path, 0.5, 1).Fades(c.fade_in_s, 0);
        const std::vector<int16_t> s = Render(d);
        ASSERT_EQ(s.size(), 1u * kRate);
        EXPECT_EQ(std::vector<int16_t>({s[4000], s[4001], s[4002], s[4039], s[4040]}), c.first);
        EXPECT_EQ(std::vector<int16_t>({s[7999], s[7959]}), c.last);
    }
}

TEST_F(AudioMixerTest, LanesAddWithSaturationAfterTheirGains) {
    AddLevel("/media/high.wav", 30000);
    AddLevel("/media/low.wav", -30000);
    struct Case {
        int32_t volume_a;
        const char* a;
        int32_t volume_b;
        const char* b;
        int16_t expected;
    };
    const Case cases[] = {
        {100, "/media/high.wav", 100, "/media/high.wav", 32767},
        {50, "/media/high.wav", 100, "/media/high.wav", 32767},  // 15000 + 30000
        {150, "/media/high.wav", 100, "/media/low.wav", 2767},   // the gained lane clamps first
        {100, "/media/high.wav", 150, "/media/low.wav", -2767},  // also the lane added second
        {150, "/media/low.wav", 100, "/media/low.wav", -32768},  // -32767, then the sum's limit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.volume_a) + "% " + c.a + " + " + std::to_string(c.volume_b) + "% " + c.b);
        AudioDocument d(kRate, 1);
        d.Track(c.volume_a).Clip(c.a, 0, 1);
        d.Track(c.volume_b).Clip(c.b, 0, 1);
        const std::vector<int16_t> s = Render(d);
        ASSERT_EQ(s.size(), 1u * kRate);
        EXPECT_TRUE(std::all_of(s.begin(), s.end(), [&](int16_t x) { return x == c.expected; })) << s[0];
    }
}

}  // namespace
}  // namespace tavlo::compose::engine_test
