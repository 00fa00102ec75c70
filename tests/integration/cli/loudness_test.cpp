// Loudness targets end to end: renders brought to a target as FFmpeg's own
// ebur128 filter measures them, slices of such a render against the whole,
// clips brought to targets before the mix, the measurements of probe and
// plan, and the targets refused.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "commands/example_media.h"
#include "files/media.h"

namespace tavlo::cli {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::ParseWav;
using test::ReadFile;
using test::RunTavlo;
using test::TempDir;
using test::WriteText;

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 48000;

// FFmpeg's measurement of a file's sound (or of [from_s, to_s) of it).
struct Measured {
    double integrated_lufs = 0;
    double true_peak_dbtp = 0;
};

std::optional<Measured> FfmpegLoudness(const fs::path& file, double from_s = 0, double to_s = 0) {
    std::string trim;
    if (to_s > 0) trim = "atrim=start=" + std::to_string(from_s) + ":end=" + std::to_string(to_s) + ",";
    const std::string command = "ffmpeg -hide_banner -nostats -nostdin -i '" + file.string() + "' -af " + trim +
                                "ebur128=peak=true:framelog=verbose -f null - 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    if (pclose(pipe) != 0) return std::nullopt;
    // The summary comes last: "I: -23.0 LUFS" and, under "True peak:", "Peak: -1.2 dBFS".
    std::smatch i, peak;
    const size_t summary = out.rfind("Summary:");
    if (summary == std::string::npos) return std::nullopt;
    const std::string tail = out.substr(summary);
    if (!std::regex_search(tail, i, std::regex(R"(I:\s+(-?[0-9.]+|-inf) LUFS)")) ||
        !std::regex_search(tail, peak, std::regex(R"(Peak:\s+(-?[0-9.]+|-inf) dBFS)"))) {
        return std::nullopt;
    }
    return Measured{std::stod(i[1]), std::stod(peak[1])};
}

// Syllables of a voiced sound (a 140 Hz voice with its formants) and pauses.
int16_t Speech(int64_t i, int, double level) {
    const double t = static_cast<double>(i) / kRate;
    const double syllable = std::fmod(t, 0.37);
    const double envelope = syllable < 0.22 ? std::sin(kPi * syllable / 0.22) : 0.0;
    double v = 0;
    for (int h = 1; h <= 20; ++h) {
        const double f = 140.0 * h * (1.0 + 0.05 * std::sin(2 * kPi * 0.7 * t));
        const double formant = std::exp(-std::pow((f - 700) / 300, 2)) + 0.6 * std::exp(-std::pow((f - 1800) / 400, 2));
        v += formant * std::sin(2 * kPi * f * t) / h;
    }
    return static_cast<int16_t>(std::lround(level * 32767 * envelope * v / 1.5));
}

// A chord, each side its own, swelling slowly.
int16_t Music(int64_t i, int ch, double level) {
    const double t = static_cast<double>(i) / kRate;
    const double swell = 0.6 + 0.4 * std::sin(2 * kPi * 0.25 * t);
    double v = 0;
    for (double f : {220.0, 277.18, 329.63, ch ? 440.0 : 659.25}) v += std::sin(2 * kPi * f * t);
    return static_cast<int16_t>(std::lround(level * 32767 * swell * v / 4));
}

class LoudnessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg tool";
        const fs::path& d = dir_.path();
        test::WriteWav(d / "speech.wav", kRate, 1, 6 * kRate, [](int64_t i, int c) { return Speech(i, c, 0.5); });
        test::WriteWav(d / "music.wav", kRate, 2, 6 * kRate, [](int64_t i, int c) { return Music(i, c, 0.4); });
        test::WriteWav(d / "quiet.wav", kRate, 2, 6 * kRate, [](int64_t i, int c) { return Music(i, c, 0.004); });
        // Drum hits at full scale twice a second: loud, and far more peak than loudness.
        test::WriteWav(d / "loud.wav", kRate, 2, 6 * kRate, [](int64_t i, int) {
            const double t = static_cast<double>(i % (kRate / 2)) / kRate;
            return static_cast<int16_t>(std::lround(32000 * std::exp(-t * 30) * std::sin(2 * kPi * 90 * t)));
        });
        test::WriteWav(d / "silence.wav", kRate, 2, kRate, [](int64_t, int) { return int16_t{0}; });
    }
    fs::path Timeline(const std::string& name, const std::string& text) {
        WriteText(dir_.path() / name, text);
        return dir_.path() / name;
    }
    test::RunResult Tavlo(const std::vector<std::string>& args) { return RunTavlo(args, dir_.path()); }
    TempDir dir_;
};

// The mix of each source brought to each target: FFmpeg measures the target
// within 0.1 LU, or where the true-peak ceiling holds the gain, the loudness
// the render reports, with the peak under the ceiling.
TEST_F(LoudnessTest, TheMixReachesItsTargetAsFfmpegMeasuresIt) {
    const struct {
        const char* source;
        double target_lufs;
        double ceiling_dbtp;  // 0: the default, -1
        bool limited;
    } cases[] = {
        {"speech.wav", -23, 0, false},  // EBU R128's broadcast level
        {"music.wav", -16, -1, false},  // a streaming level under -1 dBTP
        {"music.wav", -30, 0, false},   // brought down
        {"quiet.wav", -23, 0, false},   // needs more than 30 dB of gain
        {"loud.wav", -5, -1, true},     // loud peaks: the ceiling holds the gain short of the target
        {"loud.wav", -30, 0, false},    // brought down
        {"speech.wav", -14, -3, true},  // a ceiling of its own, which holds the gain
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " to " + std::to_string(c.target_lufs));
        Timeline("t.json", R"({"audio": {"clips": [{"path": ")" + std::string(c.source) + R"("}]}})");
        std::vector<std::string> args = {"render",  "t.json",     "-o",
                                         "out.wav", "--loudness", std::to_string(c.target_lufs)};
        if (c.ceiling_dbtp != 0) args.insert(args.end(), {"--true-peak", std::to_string(c.ceiling_dbtp)});
        const test::RunResult r = Tavlo(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::optional<Measured> m = FfmpegLoudness(dir_.path() / "out.wav");
        ASSERT_TRUE(m);
        const double ceiling = c.ceiling_dbtp != 0 ? c.ceiling_dbtp : -1.0;
        // Each row goes to the test's record (--gtest_output) for the figures of the feature.
        char row[160];
        std::snprintf(row, sizeof row,
                      "target %.1f LUFS, ceiling %.1f dBTP: ffmpeg ebur128 I %.1f LUFS, peak %.1f dBTP", c.target_lufs,
                      ceiling, m->integrated_lufs, m->true_peak_dbtp);
        RecordProperty(std::string(c.source) + " " + std::to_string(c.target_lufs), row);
        EXPECT_LE(m->true_peak_dbtp, ceiling + 0.1);
        if (!c.limited) {
            EXPECT_NEAR(m->integrated_lufs, c.target_lufs, 0.1);
            EXPECT_NE(r.err.find("loudness"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("not the"), std::string::npos) << r.err;
            continue;
        }
        // "loudness -7.3 LUFS, not the -5.0 LUFS asked: ... true-peak ceiling of -1.0 dBTP"
        std::smatch reached;
        ASSERT_TRUE(std::regex_search(r.err, reached, std::regex(R"(loudness (-[0-9.]+) LUFS, not the)"))) << r.err;
        RecordProperty(std::string(c.source) + " " + std::to_string(c.target_lufs) + " reached",
                       "tavlo reports " + reached[1].str() + " LUFS reached under the ceiling");
        EXPECT_LT(std::stod(reached[1]), c.target_lufs);
        EXPECT_NEAR(m->integrated_lufs, std::stod(reached[1]), 0.1);
        EXPECT_NEAR(m->true_peak_dbtp, ceiling, 0.2);
    }
}

// The gain comes from the whole mix, whatever the range: a slice, and the
// pieces of --jobs, are the whole render's samples.
TEST_F(LoudnessTest, SlicesAndPiecesAreTheWholeRender) {
    Timeline("t.json", R"({"audio": {"loudness": -20, "rate": 48000, "channels": 2, "clips": [
        {"path": "speech.wav", "end": 4}, {"path": "music.wav", "start": 3, "trim_from": 1, "loudness": -26},
        {"path": "quiet.wav", "start": 6.5, "end": 8}]}})");
    ASSERT_EQ(Tavlo({"render", "t.json", "-o", "whole.wav", "-q"}).status, 0);
    const test::Wav whole = ParseWav(ReadFile(dir_.path() / "whole.wav"));
    const struct { double from_s, to_s; } ranges[] = {{0, 1.3}, {1.3, 3.7}, {3.5, 8}, {6.9, 7.0}};
    for (const auto& range : ranges) {
        SCOPED_TRACE(std::to_string(range.from_s) + " to " + std::to_string(range.to_s));
        const test::RunResult r = Tavlo({"render", "t.json", "-o", "slice.wav", "-q", "--from",
                                         std::to_string(range.from_s), "--to", std::to_string(range.to_s)});
        ASSERT_EQ(r.status, 0) << r.err;
        const test::Wav slice = ParseWav(ReadFile(dir_.path() / "slice.wav"));
        const size_t first = static_cast<size_t>(std::lround(range.from_s * kRate)) * 2;
        ASSERT_LE(first + slice.samples.size(), whole.samples.size());
        EXPECT_TRUE(std::equal(slice.samples.begin(), slice.samples.end(), whole.samples.begin() + first));
    }
    ASSERT_EQ(Tavlo({"render", "t.json", "-o", "jobs.wav", "-q", "--jobs", "3"}).status, 0);
    EXPECT_TRUE(ReadFile(dir_.path() / "jobs.wav") == ReadFile(dir_.path() / "whole.wav"));
    const std::optional<Measured> m = FfmpegLoudness(dir_.path() / "whole.wav");
    ASSERT_TRUE(m);
    EXPECT_NEAR(m->integrated_lufs, -20, 0.1);
}

// Each clip reaches its own target before the mix, measured over what it
// plays; its volume acts after; a clip without a target keeps its level.
TEST_F(LoudnessTest, ClipsReachTheirOwnTargets) {
    Timeline("t.json", R"({"audio": {"edge_ramp_ms": 0, "clips": [
        {"path": "quiet.wav", "start": 0, "end": 3, "loudness": -24},
        {"path": "music.wav", "start": 3, "end": 6, "trim_from": 2, "loudness": -24},
        {"path": "speech.wav", "start": 6, "end": 9, "loudness": -30, "volume": 50},
        {"path": "music.wav", "start": 9, "end": 12}]}})");
    ASSERT_EQ(Tavlo({"render", "t.json", "-o", "out.wav", "-q"}).status, 0);
    Timeline("plain.json", R"({"audio": {"edge_ramp_ms": 0, "clips": [{"path": "music.wav", "end": 3}]}})");
    ASSERT_EQ(Tavlo({"render", "plain.json", "-o", "plain.wav", "-q"}).status, 0);
    const std::optional<Measured> plain = FfmpegLoudness(dir_.path() / "plain.wav");
    ASSERT_TRUE(plain);
    const struct {
        double from_s, to_s, expected_lufs;
    } spans[] = {{0, 3, -24}, {3, 6, -24}, {6, 9, -30 - 6.02}, {9, 12, plain->integrated_lufs}};
    for (const auto& s : spans) {
        SCOPED_TRACE(std::to_string(s.from_s));
        const std::optional<Measured> m = FfmpegLoudness(dir_.path() / "out.wav", s.from_s, s.to_s);
        ASSERT_TRUE(m);
        EXPECT_NEAR(m->integrated_lufs, s.expected_lufs, 0.1);
    }
}

// probe and plan measure what FFmpeg measures; plan gives the gain a target takes.
TEST_F(LoudnessTest, ProbeAndPlanReportTheMeasurement) {
    const std::optional<Measured> music = FfmpegLoudness(dir_.path() / "music.wav");
    ASSERT_TRUE(music);
    const test::RunResult probe = Tavlo({"probe", "--loudness", "--json", "music.wav"});
    ASSERT_EQ(probe.status, 0) << probe.err;
    const json stream = json::parse(probe.out)["files"][0]["programs"][0]["audio"][0]["loudness"];
    EXPECT_NEAR(stream["integrated"].get<double>(), music->integrated_lufs, 0.1);
    EXPECT_NEAR(stream["true_peak"].get<double>(), music->true_peak_dbtp, 0.2);
    EXPECT_GT(stream["range"].get<double>(), 0.5);  // the swell
    const test::RunResult table = Tavlo({"probe", "--loudness", "music.wav"});
    EXPECT_NE(table.out.find("loudness: integrated"), std::string::npos) << table.out;

    Timeline("t.json", R"({"audio": {"loudness": -18, "true_peak": -2, "clips": [{"path": "music.wav"}]}})");
    const test::RunResult plan = Tavlo({"plan", "--loudness", "--json", "t.json"});
    ASSERT_EQ(plan.status, 0) << plan.err;
    const json p = json::parse(plan.out);
    EXPECT_EQ(p["audio"]["loudness"], -18);
    EXPECT_EQ(p["audio"]["true_peak"], -2);
    const json& l = p["loudness"];
    EXPECT_NEAR(l["integrated"].get<double>(), music->integrated_lufs, 0.1);
    EXPECT_DOUBLE_EQ(l["gain"]["gain_db"].get<double>(), -18 - l["integrated"].get<double>());
    EXPECT_EQ(l["gain"]["limited"], false);
    const test::RunResult text = Tavlo({"plan", "--loudness", "t.json"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("brought to -18.0 LUFS, true peak at most -2.0 dBTP"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Loudness of the mix: integrated"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("target -18.0 LUFS: a gain of"), std::string::npos) << text.out;
}

TEST_F(LoudnessTest, TargetsThatCannotBeMetAreRefused) {
    Timeline("plain.json", R"({"audio": {"clips": [{"path": "music.wav"}]}})");
    Timeline("video.json", R"({"video": {"width": 64, "height": 48, "frame_rate": 25, "clips": [
        {"path": "still.png", "end": 1}]}})");
    WritePng(dir_.path() / "still.png", RgbImage{8, 8, 3, std::vector<uint8_t>(8 * 8 * 3, 9)});
    Timeline("high.json", R"({"audio": {"loudness": 3, "clips": [{"path": "music.wav"}]}})");
    Timeline("clip.json", R"({"audio": {"clips": [{"path": "music.wav", "loudness": -71}]}})");
    Timeline("ceiling.json", R"({"audio": {"loudness": -23, "true_peak": 1, "clips": [{"path": "music.wav"}]}})");
    Timeline("silent.json", R"({"audio": {"loudness": -23, "clips": [{"path": "silence.wav"}]}})");
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"render", "plain.json", "-o", "o.wav", "--loudness", "-80"}, "--loudness"},
        {{"render", "plain.json", "-o", "o.wav", "--loudness", "-20", "--true-peak", "2"}, "--true-peak"},
        {{"render", "high.json", "-o", "o.wav"}, "audio.loudness: must be between -70 and 0, got 3"},
        {{"render", "clip.json", "-o", "o.wav"}, "audio.clips[0].loudness: must be between -70 and 0, got -71"},
        {{"render", "ceiling.json", "-o", "o.wav"}, "audio.true_peak: must be between -30 and 0, got 1"},
        {{"render", "video.json", "-o", "o.y4m", "--loudness", "-23"}, "a loudness target needs sound"},
        {{"render", "silent.json", "-o", "o.wav"}, "the mix is silent"},
        {{"plan", "--loudness", "video.json"}, "--loudness measures the sound"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.message);
        const test::RunResult r = Tavlo(c.args);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir_.path() / "o.wav"));
    }
}

}  // namespace
}  // namespace tavlo::cli
