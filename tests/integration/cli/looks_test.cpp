// Looks end to end: a clip's `.cube` LUT against FFmpeg's lut3d filter on the
// same picture through the same colour conversion, an identity LUT and an
// inverting one (against FFmpeg's negate), lift/gamma/gain on flat pictures
// against the formula, the problems a LUT file or a balance value can have,
// and slices of a render with looks against the whole.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "files/media.h"

namespace tavlo::cli {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr int kW = 64, kH = 48;  // SD: the BT.601 matrix

// A .cube of size n whose entry at (r, g, b) is f(r, g, b), red fastest.
std::string Cube(int n, const std::function<std::array<double, 3>(double, double, double)>& f,
                 const std::string& head = "") {
    std::ostringstream out;
    out << "# made by the test\nTITLE \"test look\"\n" << head << "LUT_3D_SIZE " << n << "\n";
    out.precision(9);
    for (int b = 0; b < n; ++b) {
        for (int g = 0; g < n; ++g) {
            for (int r = 0; r < n; ++r) {
                const std::array<double, 3> o = f(r / (n - 1.0), g / (n - 1.0), b / (n - 1.0));
                out << o[0] << " " << o[1] << " " << o[2] << "\n";
            }
        }
    }
    return out.str();
}

// Smooth in all three planes, so that how chroma is resampled matters little,
// and within the R'G'B' gamut's inner part.
void Gradient(int frame, test::Yuv& p) {
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) p.Y(x, y) = static_cast<uint8_t>(50 + x * 3 / 2 + y + frame);
    for (int y = 0; y < (p.height + 1) / 2; ++y) {
        for (int x = 0; x < (p.width + 1) / 2; ++x) {
            p.U(x, y) = static_cast<uint8_t>(120 + x / 4 + y / 3);
            p.V(x, y) = static_cast<uint8_t>(136 - x / 4 - y / 3);
        }
    }
}

struct Difference {
    int max = 0;
    double psnr = 99;
};
Difference Compare(const std::string& a, const std::string& b) {
    Difference d;
    double sum = 0;
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int e = std::abs(static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i]));
        d.max = std::max(d.max, e);
        sum += e * e;
    }
    if (sum > 0) d.psnr = 10 * std::log10(255.0 * 255.0 * n / sum);
    return d;
}

class LooksTest : public ::testing::Test {
  protected:
    void SetUp() override { test::WriteY4m(dir_ / "grad.y4m", kW, kH, 25, 25, Gradient); }

    test::RunResult Run(std::vector<std::string> args) { return test::RunTavlo(args, dir_.path()); }
    // Renders `timeline` to `out` in the test's folder; fails the test on an error.
    std::string Render(const std::string& timeline, const std::string& out, std::vector<std::string> extra = {}) {
        test::WriteText(dir_ / "t.json", timeline);
        std::vector<std::string> args = {"render", "t.json", "-o", out, "-q"};
        args.insert(args.end(), extra.begin(), extra.end());
        const test::RunResult r = Run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return test::ReadFile(dir_ / out);
    }
    // The first picture of grad.y4m with the clip fields `fields`.
    std::string Looked(const std::string& fields) {
        const test::Y4m y4m = test::ParseY4m(Render(R"({"video": {"width": 64, "height": 48, "frame_rate": 25,
            "clips": [{"path": "grad.y4m", "end": 0.04, )" +
                                                        fields + "}]}}",
                                                    "looked.y4m"));
        return y4m.frames.empty() ? std::string() : y4m.frames[0];
    }
    // The first picture of grad.y4m through FFmpeg's filters `filters`.
    std::string Reference(const std::string& filters) {
        const std::string command = "cd '" + dir_.path().string() +
                                    "' && ffmpeg -v error -y -i grad.y4m -frames:v 1 -vf '" + filters +
                                    "' -pix_fmt yuv420p -sws_flags bicubic+accurate_rnd ref.y4m";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        const test::Y4m y4m = test::ParseY4m(test::ReadFile(dir_ / "ref.y4m"));
        return y4m.frames.empty() ? std::string() : y4m.frames[0];
    }

    TempDir dir_;
};

// A LUT that bends every channel and mixes them, against lut3d at its
// default (tetrahedral) between the same BT.601 conversions; an identity
// LUT leaves the picture as it was, and an inverting one matches negate.
TEST_F(LooksTest, LutsMatchFfmpeg) {
    test::WriteText(
        dir_ / "look.cube", Cube(17, [](double r, double g, double b) {
            return std::array<double, 3>{std::pow(r, 0.7), 0.8 * g + 0.2 * b * b, 1 - 0.6 * (1 - b) - 0.2 * r};
        }));
    const std::string ours = Looked(R"("lut": "look.cube")");
    const std::string theirs = Reference(
        "scale=in_color_matrix=bt601:in_range=tv:out_range=pc,format=rgb24,lut3d=file=look.cube,"
        "scale=out_color_matrix=bt601:in_range=pc:out_range=tv");
    const Difference lut = Compare(ours, theirs);
    RecordProperty("lut_against_lut3d", "max " + std::to_string(lut.max) + ", PSNR " + std::to_string(lut.psnr));
    EXPECT_GE(lut.psnr, 40) << lut.max;
    EXPECT_LE(lut.max, 4);

    const std::string plain = Looked(R"("opacity": 100)");
    test::WriteText(dir_ / "identity.cube", Cube(33, [](double r, double g, double b) {
                        return std::array<double, 3>{r, g, b};
                    }));
    const Difference identity = Compare(plain, Looked(R"("lut": "identity.cube")"));
    RecordProperty("identity", "max " + std::to_string(identity.max) + ", PSNR " + std::to_string(identity.psnr));
    EXPECT_LE(identity.max, 1);

    // negate takes each code from 255 and an inverting LUT each R'G'B' value
    // from 1; in limited range that is 251 - Y' and 256 - C, so every luma
    // lies 4 below negate's and every chroma sample 1 above.
    test::WriteText(dir_ / "invert.cube", Cube(2, [](double r, double g, double b) {
                        return std::array<double, 3>{1 - r, 1 - g, 1 - b};
                    }));
    const std::string inverted = Looked(R"("lut": "invert.cube")"), negated = Reference("negate");
    ASSERT_EQ(inverted.size(), negated.size());
    ASSERT_EQ(inverted.size(), size_t{kW * kH * 3 / 2});
    int off_by[2] = {0, 0};  // samples away from the offset, luma and chroma
    for (size_t i = 0; i < inverted.size(); ++i) {
        const bool luma = i < size_t{kW * kH};
        const int want = static_cast<uint8_t>(negated[i]) + (luma ? -4 : 1);
        off_by[luma ? 0 : 1] += static_cast<uint8_t>(inverted[i]) != want;
    }
    RecordProperty("invert_against_negate", "luma samples off the offset " + std::to_string(off_by[0]) + ", chroma " +
                                                std::to_string(off_by[1]));
    EXPECT_EQ(off_by[0], 0);
    EXPECT_EQ(off_by[1], 0);
}

// Lift, gamma and gain on flat pictures: each output sample as the formula
// out = gain * (in + lift * (1 - in)) ^ (1 / gamma), clamped, gives it in
// full-range R'G'B' from the BT.601 Y'CbCr of the picture.
TEST_F(LooksTest, BalanceFollowsTheFormula) {
    struct Row {
        const char* fields;
        std::array<double, 3> lift, gamma, gain;
    };
    const std::vector<Row> rows = {
        {R"("lift": 0.1)", {0.1, 0.1, 0.1}, {1, 1, 1}, {1, 1, 1}},
        {R"("gamma": 2.2)", {0, 0, 0}, {2.2, 2.2, 2.2}, {1, 1, 1}},
        {R"("gain": 1.5)", {0, 0, 0}, {1, 1, 1}, {1.5, 1.5, 1.5}},
        {R"("lift": -0.2, "gamma": 0.8, "gain": 1.1)", {-0.2, -0.2, -0.2}, {0.8, 0.8, 0.8}, {1.1, 1.1, 1.1}},
        {R"("lift": [0.05, 0, -0.05], "gamma": [1, 1.3, 0.9], "gain": [1.2, 1, 0.8])",
         {0.05, 0, -0.05},
         {1, 1.3, 0.9},
         {1.2, 1, 0.8}},
    };
    const double kr = 0.299, kb = 0.114, kg = 1 - kr - kb;
    for (int luma : {16, 60, 126, 200, 235}) {
        test::WriteY4m(dir_ / "flat.y4m", kW, kH, 25, 1, test::FlatPicture([luma](int) { return luma; }));
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.fields) + " on luma " + std::to_string(luma));
            const test::Y4m y4m = test::ParseY4m(Render(R"({"video": {"width": 64, "height": 48, "frame_rate": 25,
                "clips": [{"path": "flat.y4m", )" + std::string(row.fields) +
                                                            "}]}}",
                                                        "flat-out.y4m"));
            ASSERT_EQ(y4m.frames.size(), 1u);
            const double in = (luma - 16) / 219.0;
            std::array<double, 3> rgb{};
            for (int c = 0; c < 3; ++c) {
                const double lifted = in + row.lift[c] * (1 - in);
                rgb[c] = std::clamp(lifted <= 0 ? 0 : row.gain[c] * std::pow(lifted, 1 / row.gamma[c]), 0.0, 1.0);
            }
            const double y = kr * rgb[0] + kg * rgb[1] + kb * rgb[2];
            const double want[3] = {16 + 219 * y, 128 + 224 * (rgb[2] - y) / (2 * (1 - kb)),
                                    128 + 224 * (rgb[0] - y) / (2 * (1 - kr))};
            const std::string& f = y4m.frames[0];
            const size_t offsets[3] = {0, kW * kH, kW * kH + kW * kH / 4};
            for (int plane = 0; plane < 3; ++plane) {
                EXPECT_NEAR(static_cast<uint8_t>(f[offsets[plane] + 5]), want[plane], 0.51) << "plane " << plane;
            }
        }
    }
}

// What a LUT file or a balance value can get wrong, each reported with the
// clip's field and, for the file, the line.
TEST_F(LooksTest, ProblemsAreReported) {
    const std::string entries = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    struct Case {
        std::string cube;    // empty: the clip's fields alone
        std::string fields;  // of the clip
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"LUT_1D_SIZE 2\n0 0 0\n1 1 1\n", "", "line 1: a 1D LUT (LUT_1D_SIZE); only 3D LUTs"},
        {"LUT_3D_SIZE 1\n0 0 0\n", "", "line 1: LUT_3D_SIZE must be a whole number from 2 to 256"},
        {"LUT_3D_SIZE 300\n", "", "line 1: LUT_3D_SIZE must be a whole number from 2 to 256"},
        {"LUT_3D_SIZE 2 2\n", "", "line 1: expected one number, got 2"},
        {"0 0 0\nLUT_3D_SIZE 2\n", "", "line 1: a table entry before LUT_3D_SIZE"},
        {"# c\nLUT_3D_SIZE 2\n0 0\n", "", "line 3: expected 3 numbers, got 2"},
        {"LUT_3D_SIZE 2\n0 0 zero\n", "", "line 2: expected a number, got \"zero\""},
        {"LUT_3D_SIZE 2\nCOLOR_SPACE x\n", "", "line 2: unknown keyword \"COLOR_SPACE\""},
        {"LUT_3D_SIZE 2\n0 0 0\n1 0 0\n", "", "line 3: the table ends after 2 of its 8 entries"},
        {"LUT_3D_SIZE 2\n" + entries + "1 1 1\n", "", "line 10: more than the 8 entries LUT_3D_SIZE 2 gives"},
        {"LUT_3D_SIZE 2\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 0 1\n" + entries, "", "DOMAIN_MAX must be above DOMAIN_MIN"},
        {"TITLE \"only a title\"\n", "", "no LUT_3D_SIZE: not a 3D LUT"},
        {"", R"("lut": "missing.cube")", "missing.cube: cannot be read"},
        {"", R"("lut": "")", "video.clips[0].lut: must not be empty"},
        {"", R"("gamma": 0)", "video.clips[0].gamma: expected a number from 0.1 to 10"},
        {"", R"("lift": [0, 2, 0])", "video.clips[0].lift: expected a number from -1 to 1"},
        {"", R"("gain": [1, 1])", "video.clips[0].gain: expected a number from 0 to 10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        if (!c.cube.empty()) test::WriteText(dir_ / "bad.cube", c.cube);
        const std::string fields = c.cube.empty() ? c.fields : R"("lut": "bad.cube")";
        test::WriteText(dir_ / "t.json", R"({"video": {"width": 64, "height": 48, "frame_rate": 25,
            "clips": [{"path": "grad.y4m", )" +
                                             fields + "}]}}");
        const test::RunResult r = Run({"plan", "t.json"});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    }
    // A DOMAIN, comments and blank lines are read; the plan names the look.
    test::WriteText(dir_ / "good.cube",
                    "# a comment\n\nTITLE \"x\"\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n"
                    "LUT_3D_SIZE 2\n" +
                        entries);
    test::WriteText(dir_ / "t.json", R"({"video": {"width": 64, "height": 48, "frame_rate": 25,
        "clips": [{"path": "grad.y4m", "lut": "good.cube", "lift": 0.1}]}})");
    const test::RunResult plan = Run({"plan", "t.json"});
    ASSERT_EQ(plan.status, 0) << plan.err;
    EXPECT_NE(plan.out.find("lift 0.1, LUT \"good.cube\" (2^3, tetrahedral)"), std::string::npos) << plan.out;
}

// A track's look applies to each of its clips after the clip's own: a track
// LUT over a clip's balance paints what the two on the clip paint (the LUT
// after the balance), and the plan names it on the track.
TEST_F(LooksTest, ATrackLookFollowsTheClipsOwn) {
    test::WriteText(dir_ / "warm.cube", Cube(9, [](double r, double g, double b) {
                        return std::array<double, 3>{std::min(1.0, r * 1.1), g, b * 0.85};
                    }));
    const std::string on_clip = Render(R"({"video": {"width": 64, "height": 48, "frame_rate": 25, "clips": [
        {"path": "grad.y4m", "end": 0.2, "gain": 1.2, "lut": "warm.cube"}]}})",
                                       "clip.y4m");
    const std::string on_track = Render(R"({"video": {"width": 64, "height": 48, "frame_rate": 25, "tracks": [
        {"lut": "warm.cube", "clips": [{"path": "grad.y4m", "end": 0.2, "gain": 1.2}]}]}})",
                                        "track.y4m");
    // The track's pass starts from the clip's result in 8-bit Y'CbCr, so
    // the two differ by that rounding only.
    const Difference d = Compare(on_clip, on_track);
    EXPECT_FALSE(on_clip.empty());
    EXPECT_EQ(on_clip.size(), on_track.size());
    EXPECT_LE(d.max, 2);
    EXPECT_GE(d.psnr, 45);
    const Difference without = Compare(on_track, Render(R"({"video": {"width": 64, "height": 48, "frame_rate": 25,
        "clips": [{"path": "grad.y4m", "end": 0.2, "gain": 1.2}]}})",
                                                        "balance.y4m"));
    EXPECT_GE(without.max, 10) << "the track's LUT changed nothing";
    test::WriteText(dir_ / "t.json", R"({"video": {"width": 64, "height": 48, "frame_rate": 25, "tracks": [
        {"lut": "warm.cube", "clips": [{"path": "grad.y4m", "end": 0.2, "gain": 1.2}]}]}})");
    const test::RunResult plan = Run({"plan", "t.json"});
    ASSERT_EQ(plan.status, 0) << plan.err;
    EXPECT_NE(plan.out.find("look of every clip, after the clip's own: LUT \"warm.cube\" (9^3, tetrahedral)"),
              std::string::npos)
        << plan.out;
    test::WriteText(dir_ / "t.json", R"({"video": {"width": 64, "height": 48, "frame_rate": 25, "tracks": [
        {"lut": "nowhere.cube", "clips": [{"path": "grad.y4m", "end": 0.2}]}]}})");
    const test::RunResult bad = Run({"plan", "t.json"});
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.err.find("video.tracks[0].lut: "), std::string::npos) << bad.err;
}

// Looks on clips and tracks, through a dissolve and a fade: any slice is
// that slice of the whole render.
TEST_F(LooksTest, SlicesEqualTheWholeRender) {
    test::WriteText(dir_ / "warm.cube", Cube(9, [](double r, double g, double b) {
                        return std::array<double, 3>{std::min(1.0, r * 1.1), g, b * 0.85};
                    }));
    const std::string timeline = R"({"video": {"width": 64, "height": 48, "frame_rate": 25, "tracks": [
        {"clips": [{"path": "grad.y4m", "start": 0, "end": 0.4, "lut": "warm.cube"},
                   {"transition": "dissolve", "duration": 0.12},
                   {"path": "grad.y4m", "start": 0.4, "end": 0.8, "trim_from": 0.2, "gamma": [1.2, 1, 0.9], "fade_out": 0.2}]},
        {"lift": [0, 0.05, 0.1], "clips": [{"path": "grad.y4m", "start": 0.2, "end": 0.6, "gain": 1.3, "lut": "warm.cube",
                    "rect": {"x": 8, "y": 6, "width": 32, "height": 24}}]}]}})";
    const test::Y4m whole = test::ParseY4m(Render(timeline, "whole.y4m"));
    ASSERT_EQ(whole.frames.size(), 20u);
    for (const auto& [from, to] : std::vector<std::pair<double, double>>{{0.12, 0.44}, {0.36, 0.8}, {0.56, 0.64}}) {
        const test::Y4m part =
            test::ParseY4m(Render(timeline, "part.y4m", {"--from", std::to_string(from), "--to", std::to_string(to)}));
        const size_t first = static_cast<size_t>(std::lround(from * 25));
        ASSERT_EQ(part.frames.size(), static_cast<size_t>(std::lround(to * 25)) - first);
        for (size_t i = 0; i < part.frames.size(); ++i)
            ASSERT_TRUE(part.frames[i] == whole.frames[first + i]) << "frame " << first + i;
    }
}

}  // namespace
}  // namespace tavlo::cli
