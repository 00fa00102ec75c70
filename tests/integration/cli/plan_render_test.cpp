// `tavlo plan` against `tavlo render`: for timelines with stretches, trims,
// rate changes, overlaps and gaps, every clip's range of samples and frames
// in the render is the range the plan shows. Each clip reads a source of its
// own whose content names it: source a<i>.wav sounds the constant 256 << i
// (so a mix of clips decodes into the set of them), and frame f of v<i>.y4m
// is flat luma kLumaBase[i] + f.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "files/media.h"

namespace tavlo::cli {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::ParseWav;
using test::ParseY4m;
using test::ReadFile;
using test::RunTavlo;
using test::TempDir;
using test::WriteText;

// Audio sources a0..a5: rate, channels; each 6 s of the constant 256 << i.
constexpr int kAudioRates[] = {48000, 44100, 22050, 48000, 32000, 48000};
constexpr int kAudioChannels[] = {2, 2, 1, 1, 2, 2};
// Video sources v0..v3: rate; 50 frames each, frame f of v_i has luma kLumaBase[i] + f.
constexpr int kVideoRates[] = {25, 30, 25, 50};
constexpr int kLumaBase[] = {20, 72, 124, 176};
constexpr int kVideoFrames = 50;

// The i of a clip's "a<i>.wav" or "v<i>.y4m".
int SourceOf(const json& clip) { return clip["path"].get<std::string>()[1] - '0'; }

struct Shown {
    int source = -1;  // -1: black
    int source_frame = -1;
};

Shown Decode(const std::string& frame) {
    const int luma = static_cast<uint8_t>(frame[0]);
    for (int i = 0; i < 4; ++i) {
        if (luma >= kLumaBase[i] && luma < kLumaBase[i] + kVideoFrames) return {i, luma - kLumaBase[i]};
    }
    return {};
}

// The source frame (from the trim start) a clip that repeats or drops shows
// at its output frame o: the first source frame k whose position R(k × ratio)
// reaches o, or the one before it when that position lies beyond o.
int SourceFrameFor(int o, double ratio) {
    const auto at = [ratio](int k) { return static_cast<int>(k * ratio + 0.5); };
    int k = 0;
    while (at(k) < o) ++k;
    return at(k) > o ? k - 1 : k;
}

class PlanRenderTest : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        for (int i = 0; i < 6; ++i) {
            const auto value = static_cast<int16_t>(256 << i);
            test::WriteWav(dir_ / ("a" + std::to_string(i) + ".wav"), kAudioRates[i], kAudioChannels[i],
                           6 * kAudioRates[i], [value](int64_t, int) { return value; });
        }
        for (int i = 0; i < 4; ++i) {
            const int base = kLumaBase[i];
            test::WriteY4m(dir_ / ("v" + std::to_string(i) + ".y4m"), 64, 48, kVideoRates[i], kVideoFrames,
                           test::FlatPicture([base](int f) { return static_cast<uint8_t>(base + f); }));
        }
    }
    TempDir dir_;
};

TEST_P(PlanRenderTest, EveryClipsSamplesAndFramesAreWhereThePlanPutsThem) {
    WriteText(dir_ / "t.json", GetParam());
    const test::RunResult p = RunTavlo({"plan", "t.json", "--json"}, dir_.path());
    ASSERT_EQ(p.status, 0) << p.err;
    const json plan = json::parse(p.out);
    ASSERT_TRUE(plan["problems"].empty()) << plan["problems"].dump();

    if (plan.contains("audio")) {
        ASSERT_EQ(RunTavlo({"render", "t.json", "-o", "a.wav", "-q"}, dir_.path()).status, 0);
        const test::Wav wav = ParseWav(ReadFile(dir_ / "a.wav"));
        ASSERT_EQ(static_cast<int64_t>(wav.samples.size()), plan["audio"]["samples"].get<int64_t>());
        // Where each clip sounds: first and last sample, and how many.
        std::map<int, std::vector<int64_t>> heard;  // clip -> {first, last, count}
        for (size_t s = 0; s < wav.samples.size(); ++s) {
            const int mask = static_cast<int>(std::lround(wav.samples[s] / 256.0));
            for (int i = 0; i < 6; ++i) {
                if ((mask & (1 << i)) == 0) continue;
                std::vector<int64_t>& h = heard[i];
                if (h.empty()) h = {static_cast<int64_t>(s), 0, 0};
                h[1] = static_cast<int64_t>(s);
                ++h[2];
            }
        }
        for (const json& c : plan["audio"]["clips"]) {
            const int i = SourceOf(c);
            SCOPED_TRACE("audio clip " + c["index"].dump());
            ASSERT_TRUE(c["accepted"].get<bool>());
            const int64_t first = c["first_sample"].get<int64_t>();
            const int64_t count = c["samples"].get<int64_t>();
            ASSERT_EQ(heard.count(i), 1u) << "never heard";
            EXPECT_EQ(heard[i][0], first);
            EXPECT_EQ(heard[i][1], first + count - 1);
            EXPECT_EQ(heard[i][2], count) << "a hole in the clip";
        }
    }

    if (plan.contains("video")) {
        ASSERT_EQ(RunTavlo({"render", "t.json", "-o", "v.y4m", "-q"}, dir_.path()).status, 0);
        const test::Y4m y4m = ParseY4m(ReadFile(dir_ / "v.y4m"));
        ASSERT_EQ(static_cast<int>(y4m.frames.size()), plan["video"]["frames"].get<int>());
        std::vector<Shown> shown;
        for (const std::string& f : y4m.frames) shown.push_back(Decode(f));
        // What each frame shows by the plan: the current clip's output frame
        // f - shown_from (its last used one from held_from on), the source
        // frame that the repeat-or-drop rule gives for it.
        std::vector<Shown> expected(shown.size());
        for (const json& c : plan["video"]["clips"]) {
            const int i = SourceOf(c);
            const int from = c["shown_from"].get<int>(), to = c["shown_to"].get<int>();
            const int held_from = c["held_from"].get<int>();
            const bool resamples = c["converts_rate"].get<bool>() || c["changes_speed"].get<bool>();
            const double ratio = c["frame_ratio"].get<double>();
            const int trim_start = static_cast<int>(c["trim_from"].get<double>() * kVideoRates[i] + 0.5);
            for (int f = from; f < to; ++f) {
                const int o = std::min(f, held_from - 1) - from;
                const int source_frame = trim_start + (resamples ? SourceFrameFor(o, ratio) : o);
                expected[static_cast<size_t>(f)] = {i, std::min(source_frame, kVideoFrames - 1)};
            }
        }
        for (const json& b : plan["video"]["black_frames"]) {
            for (int f = b["from"].get<int>(); f < b["to"].get<int>(); ++f) {
                EXPECT_EQ(expected[static_cast<size_t>(f)].source, -1);
            }
        }
        for (size_t f = 0; f < shown.size(); ++f) {
            EXPECT_EQ(shown[f].source, expected[f].source) << "output frame " << f;
            EXPECT_EQ(shown[f].source_frame, expected[f].source_frame) << "output frame " << f;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Timelines, PlanRenderTest,
                         ::testing::Values(
                             // Without edge ramps: every sample is where the plan puts it.
                             // Stretched (faster and slower), trimmed, resampled, remixed; an overlap
                             // of three, and a gap of silence. Video: trims, a 30 -> 25 conversion
                             // that also shrinks, a gap that holds the clip before, an overlap.
                             R"({"audio": {"rate": 48000, "channels": 2, "edge_ramp_ms": 0, "clips": [
        {"path": "a0.wav", "start": 0, "end": 2, "trim_from": 1, "trim_to": 3},
        {"path": "a1.wav", "start": 0.5, "end": 1.5, "trim_to": 3},
        {"path": "a2.wav", "start": 1, "end": 4, "trim_from": 0.5, "trim_to": 1.5},
        {"path": "a3.wav", "start": 4.5, "end": 5.25},
        {"path": "a4.wav", "start": 5, "trim_from": 5.5}]},
      "video": {"width": 64, "height": 48, "frame_rate": 25, "clips": [
        {"path": "v0.y4m", "start": 0, "end": 1, "trim_from": 0.2, "trim_to": 1.2},
        {"path": "v1.y4m", "start": 1, "end": 1.5, "trim_from": 0.1, "trim_to": 1.1},
        {"path": "v2.y4m", "start": 2, "end": 3, "trim_from": 0.4},
        {"path": "v3.y4m", "start": 2.5, "end": 3.2, "trim_to": 0.7}]}})",
                             // Rate changes: a 44100 Hz mono timeline from 48000, 32000 and 22050 Hz
                             // sources, overlapping; a 30 frames/s timeline from 25 and 50, starting late.
                             R"({"audio": {"rate": 44100, "channels": 1, "edge_ramp_ms": 0, "clips": [
        {"path": "a5.wav", "start": 0.25, "end": 2.75, "trim_from": 0.3, "trim_to": 1.55},
        {"path": "a4.wav", "start": 1, "end": 2, "trim_from": 2},
        {"path": "a2.wav", "start": 1.5, "end": 3.1, "trim_to": 4}]},
      "video": {"width": 64, "height": 48, "frame_rate": 30, "clips": [
        {"path": "v0.y4m", "start": 0.3, "end": 1.3, "trim_to": 1.5},
        {"path": "v3.y4m", "start": 1.1, "end": 1.6, "trim_from": 0.1, "trim_to": 0.7},
        {"path": "v2.y4m", "start": 2, "end": 2.5, "trim_from": 1}]}})",
                             // Video clips that start on the same frame hand over in one step: the
                             // one added first is never current. At 25 frames/s F(1) = F(1.01) = 25.
                             R"({"video": {"width": 64, "height": 48, "frame_rate": 25, "clips": [
        {"path": "v0.y4m", "start": 0, "end": 1},
        {"path": "v2.y4m", "start": 1, "end": 1.5},
        {"path": "v1.y4m", "start": 1.01, "end": 2, "trim_from": 0.2},
        {"path": "v3.y4m", "start": 1.8, "end": 2.4}]}})"));

}  // namespace
}  // namespace tavlo::cli
