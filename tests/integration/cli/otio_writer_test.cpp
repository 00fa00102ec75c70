// `tavlo convert`: timelines written as OpenTimelineIO and read back by
// tavlo's own reader to the same placement of every clip (the plan), and
// the same pictures; what the conversion refuses.
#include "compose/otio_writer.h"

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "files/media.h"

namespace tavlo::cli {

using namespace tavlo::compose;
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::TempDir;

class Convert : public ::testing::Test {
  protected:
    void SetUp() override {
        test::WriteWav(dir_ / "a.wav", 48000, 1, 3 * 48000,
                       [](int64_t i, int) { return static_cast<int16_t>(i % 1000); });
        test::WriteWav(dir_ / "b.wav", 44100, 2, 2 * 44100,
                       [](int64_t i, int ch) { return static_cast<int16_t>(ch ? -i % 700 : i % 500); });
        const test::PictureFn code = [](int f, test::Yuv& p) { test::DrawFrameCode(f, p); };
        test::WriteY4m(dir_ / "v25.y4m", 192, 64, 25, 50, code);
        test::WriteY4m(dir_ / "v30.y4m", 192, 64, 30, 60, code);
        std::ofstream still(dir_ / "still.ppm", std::ios::binary);
        still << "P6\n192 64\n255\n" << std::string(192 * 64 * 3, '\x80');
    }

    json Plan(const std::string& file) {
        const test::RunResult r = test::RunTavlo({"plan", "--json", file}, dir_.path());
        EXPECT_EQ(r.status, 0) << file << ": " << r.err;
        return json::parse(r.out);
    }
    test::RunResult ConvertTo(const std::string& from, const std::string& to) {
        return test::RunTavlo({"convert", from, "-o", to}, dir_.path());
    }

    TempDir dir_;
};

// The clips' placement in two plans: audio clips as a set (they move between
// tracks), video clips in timeline order, black the reader fills gaps with
// left out. A clip the next one cuts keeps what it shows, not its end.
void ExpectSamePlacement(const json& a, const json& b) {
    ASSERT_EQ(a.contains("audio"), b.contains("audio"));
    if (a.contains("audio")) {
        auto clips = [](const json& plan) {
            std::vector<json> out(plan["audio"]["clips"].begin(), plan["audio"]["clips"].end());
            std::stable_sort(out.begin(), out.end(), [](const json& x, const json& y) {
                return std::make_pair(x["start"].get<double>(), x["trim_from"].get<double>()) <
                       std::make_pair(y["start"].get<double>(), y["trim_from"].get<double>());
            });
            return out;
        };
        const std::vector<json> ca = clips(a), cb = clips(b);
        ASSERT_EQ(ca.size(), cb.size());
        for (size_t i = 0; i < ca.size(); ++i) {
            SCOPED_TRACE("audio clip " + ca[i]["path"].get<std::string>() + " at " + ca[i]["start"].dump());
            for (const char* k : {"start", "end", "trim_from", "trim_to"}) EXPECT_NEAR(ca[i][k], cb[i][k], 1e-9) << k;
            EXPECT_EQ(fs::path(ca[i]["path"].get<std::string>()).filename(),
                      fs::path(cb[i]["path"].get<std::string>()).filename());
            for (const char* k : {"first_sample", "samples", "source_samples", "stretch", "volume"}) {
                EXPECT_EQ(ca[i][k], cb[i][k]) << k;
            }
        }
        EXPECT_EQ(a["audio"]["rate"], b["audio"]["rate"]);
    }
    ASSERT_EQ(a.contains("video"), b.contains("video"));
    if (!a.contains("video")) return;
    auto shown = [](const json& plan) {
        std::vector<json> out;
        for (const json& i : plan["video"]["order"]) {
            const json& c = plan["video"]["clips"][i.get<size_t>()];
            if (c["path"] != "(black)" && c["shown_from"] != c["shown_to"]) out.push_back(c);
        }
        return out;
    };
    const std::vector<json> va = shown(a), vb = shown(b);
    ASSERT_EQ(va.size(), vb.size());
    for (size_t i = 0; i < va.size(); ++i) {
        SCOPED_TRACE("video clip " + va[i]["path"].get<std::string>() + " at " + va[i]["start"].dump());
        const bool cut = i + 1 < va.size() && va[i]["end"].get<double>() > va[i + 1]["start"].get<double>();
        for (const char* k : {"start", "trim_from"}) EXPECT_NEAR(va[i][k], vb[i][k], 1e-9) << k;
        if (!cut) {
            for (const char* k : {"end", "trim_to"}) EXPECT_NEAR(va[i][k], vb[i][k], 1e-9) << k;
        }
        for (const char* k : {"path", "shown_from", "converts_rate", "changes_speed"})
            EXPECT_EQ(va[i][k], vb[i][k]) << k;
        if (!cut) {
            EXPECT_EQ(va[i]["frames"], vb[i]["frames"]);
            EXPECT_EQ(va[i]["held_from"], vb[i]["held_from"]);
        }
        // Through a gap the video timeline holds the clip (the edit shows black there).
        if (i + 1 < va.size() && va[i + 1]["start"].get<double>() <= va[i]["end"].get<double>() + 1e-9) {
            EXPECT_EQ(va[i]["shown_to"], vb[i]["shown_to"]);
        }
        EXPECT_NEAR(va[i]["frame_ratio"], vb[i]["frame_ratio"], 1e-9);
    }
    EXPECT_EQ(a["video"]["frame_rate"], b["video"]["frame_rate"]);
    EXPECT_EQ(a["video"]["width"], b["video"]["width"]);
}

// Equal, numbers to a few units in the last place (a time warp's ratio
// is computed again from the span it gave).
bool NearlyEqual(const json& a, const json& b) {
    if (a.is_number() && b.is_number()) {
        return std::fabs(a.get<double>() - b.get<double>()) <= 1e-12 * std::max(1.0, std::fabs(a.get<double>()));
    }
    if (a.type() != b.type() || a.size() != b.size()) return false;
    if (a.is_object()) {
        for (auto it = a.begin(); it != a.end(); ++it) {
            if (!b.contains(it.key()) || !NearlyEqual(*it, b[it.key()])) return false;
        }
        return true;
    }
    if (a.is_array()) {
        for (size_t i = 0; i < a.size(); ++i) {
            if (!NearlyEqual(a[i], b[i])) return false;
        }
        return true;
    }
    return a == b;
}

TEST_F(Convert, ReadsBackToTheSamePlan) {
    const struct {
        const char* what;
        const char* timeline;
    } cases[] = {
        {"audio: overlaps, trims, a stretch, a gap",
         R"({"audio": {"rate": 48000, "channels": 2, "clips": [
              {"path": "a.wav", "start": 0, "end": 2},
              {"path": "b.wav", "start": 1, "trim_from": 0.5, "trim_to": 1.5},
              {"path": "a.wav", "start": 1.2, "end": 1.8, "trim_from": 2, "volume": 50},
              {"path": "a.wav", "start": 2.5, "end": 3.5, "trim_from": 1, "trim_to": 1.5}]}})"},
        {"video: trims, a rate change, a still, a stretch, gaps",
         R"({"video": {"width": 192, "height": 64, "frame_rate": 25, "clips": [
              {"path": "v25.y4m", "start": 0.4, "end": 1, "trim_from": 0.2},
              {"path": "v30.y4m", "start": 1.5, "trim_from": 0.1, "trim_to": 1.1},
              {"path": "still.ppm", "start": 2.6, "end": 3.2},
              {"path": "v25.y4m", "start": 3.2, "end": 4.2, "trim_from": 0, "trim_to": 0.5}]}})"},
        {"both at 29.97, overlapping video",
         R"({"audio": {"clips": [{"path": "b.wav", "start": 0.5}, {"path": "a.wav", "start": 0, "end": 1}]},
             "video": {"width": 192, "height": 64, "frame_rate": "30000/1001", "clips": [
              {"path": "v25.y4m", "start": 0, "end": 2, "trim_from": 0.1},
              {"path": "v30.y4m", "start": 1, "end": 2.5},
              {"path": "v25.y4m", "start": 2.5, "end": 3, "trim_from": 1}]}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::WriteText(dir_ / "t.json", c.timeline);
        const test::RunResult r = ConvertTo("t.json", "edit.otio");
        ASSERT_EQ(r.status, 0) << r.err;
        const json converted = Plan("edit.otio");
        ExpectSamePlacement(Plan("t.json"), converted);
        // A re-read .otio converts to itself.
        ASSERT_EQ(ConvertTo("edit.otio", "again.otio").status, 0);
        json again = json::parse(test::ReadFile(dir_ / "again.otio")),
             first = json::parse(test::ReadFile(dir_ / "edit.otio"));
        again.erase("name");
        first.erase("name");
        EXPECT_TRUE(NearlyEqual(again, first)) << again.dump(1);
    }
}

// The pictures too: every frame shows the same source frame, except where
// the video timeline holds a picture through a gap (black in the edit).
TEST_F(Convert, RendersTheSamePictures) {
    test::WriteText(dir_ / "t.json", R"({"video": {"width": 192, "height": 64, "frame_rate": 25, "clips": [
        {"path": "v25.y4m", "start": 0, "end": 1, "trim_from": 0.2},
        {"path": "v30.y4m", "start": 0.8, "end": 1.6, "trim_from": 0.5},
        {"path": "v25.y4m", "start": 2, "end": 3, "trim_from": 0, "trim_to": 0.5}]}})");
    ASSERT_EQ(ConvertTo("t.json", "edit.otio").status, 0);
    std::vector<std::vector<int>> codes;
    std::vector<bool> black;  // of the edit's render
    for (const char* in : {"t.json", "edit.otio"}) {
        const test::RunResult r = test::RunTavlo({"render", in, "-o", "out.y4m", "-q"}, dir_.path());
        ASSERT_EQ(r.status, 0) << r.err;
        codes.emplace_back();
        for (const std::string& f : test::ParseY4m(test::ReadFile(dir_ / "out.y4m")).frames) {
            codes.back().push_back(test::ReadFrameCode(reinterpret_cast<const uint8_t*>(f.data()), 192, 192, 64));
            black.push_back(*std::max_element(f.begin(), f.begin() + 192 * 64, [](char a, char b) {
                return static_cast<uint8_t>(a) < static_cast<uint8_t>(b);
            }) <= 20);
        }
    }
    ASSERT_EQ(codes[0].size(), codes[1].size());
    const size_t n = codes[0].size();
    int held = 0;
    for (size_t i = 0; i < n; ++i) {
        if (codes[0][i] == codes[1][i]) continue;
        // Only where the timeline holds the picture before it (1.6 s to 2 s).
        EXPECT_TRUE(i > 0 && codes[0][i] == codes[0][i - 1] && black[n + i]) << "frame " << i;
        ++held;
    }
    EXPECT_EQ(held, 10);
}

TEST_F(Convert, WritesPortableReferencesAndTellsWhatItKeepsAside) {
    fs::create_directories(dir_ / "out");
    test::WriteText(dir_ / "t.json", R"({"audio": {"rate": 32000, "channels": 1, "clips": [
        {"path": "a.wav", "end": 1, "volume": 40}]}, "video": {"width": 192, "height": 64, "frame_rate": 25, "clips": [
        {"path": "v25.y4m", "end": 1, "contrast": 20}]}})");
    fs::copy_file(dir_ / "a.wav", dir_ / "out/a b%.wav");
    test::WriteText(dir_ / "u.json", R"({"audio": {"clips": [{"path": "out/a b%.wav", "end": 1}]}})");
    const test::RunResult r = ConvertTo("t.json", "out/edit.otio");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("video.clips[0] (contrast) are kept in its metadata under \"tavlo\""), std::string::npos)
        << r.err;
    const json doc = json::parse(test::ReadFile(dir_ / "out/edit.otio"));
    const json& video = doc["tracks"]["children"][0];
    EXPECT_EQ(video["kind"], "Video");
    const json& clip = video["children"][0];
    EXPECT_EQ(clip["OTIO_SCHEMA"], "Clip.2");
    EXPECT_EQ(clip["metadata"]["tavlo"]["contrast"], 20);
    const json& ref = clip["media_references"]["DEFAULT_MEDIA"];
    // Outside the output's folder: an absolute file URL; the media's whole length as its available range.
    EXPECT_EQ(ref["target_url"], FileUrl(fs::absolute(dir_ / "v25.y4m")));
    EXPECT_EQ(ref["available_range"]["duration"]["value"], 50);
    EXPECT_EQ(FileUrl("/m/a b%.wav"), "file:///m/a%20b%25.wav");

    // Below it: relative, as a bundle folder needs.
    ASSERT_EQ(ConvertTo("u.json", "out/u.otio").status, 0);
    const json u = json::parse(test::ReadFile(dir_ / "out/u.otio"));
    EXPECT_EQ(u["tracks"]["children"][0]["children"][0]["media_references"]["DEFAULT_MEDIA"]["target_url"], "a b%.wav");
    ExpectSamePlacement(Plan("u.json"), Plan("out/u.otio"));
    // The output format and the settings come back.
    const json plan = Plan("out/edit.otio");
    EXPECT_EQ(plan["audio"]["rate"], 32000);
    EXPECT_EQ(plan["audio"]["channels"], 1);
    EXPECT_EQ(plan["audio"]["clips"][0]["volume"], 40);
    // A setting out of range, or unknown, is told and not applied.
    json edited = doc;
    edited["tracks"]["children"][1]["children"][0]["metadata"]["tavlo"] = {{"volume", 5000}, {"speed", 2}};
    test::WriteText(dir_ / "out/edited.otio", edited.dump());
    const test::RunResult bad = test::RunTavlo({"plan", "--json", "out/edited.otio"}, dir_.path());
    ASSERT_EQ(bad.status, 0) << bad.err;
    EXPECT_EQ(json::parse(bad.out)["audio"]["clips"][0]["volume"], 100);
    EXPECT_NE(bad.err.find("its tavlo setting \"volume\": expected a whole number from 0 to 1000; it is not applied"),
              std::string::npos)
        << bad.err;
    EXPECT_NE(bad.err.find("\"speed\": not a setting of audio clips"), std::string::npos) << bad.err;
}

TEST_F(Convert, RefusesOutputsItMustNotWrite) {
    test::WriteText(dir_ / "t.json", R"({"audio": {"clips": [{"path": "a.wav"}]}})");
    ASSERT_EQ(ConvertTo("t.json", "edit.otio").status, 0);
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"itself", {"convert", "edit.otio", "-o", "./edit.otio"}, "is the same file as the timeline file"},
        {"not .otio", {"convert", "t.json", "-o", "edit.json"}, "its name ends in .otio"},
        {"a bundle", {"convert", "edit.otioz", "-o", "x.otio"}, "unzip it and convert its content.otio"},
        {"bad timeline", {"convert", "missing.json", "-o", "x.otio"}, "no such file"},
    };
    const std::string before = test::ReadFile(dir_ / "edit.otio");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const test::RunResult r = test::RunTavlo(c.args, dir_.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(test::ReadFile(dir_ / "edit.otio"), before);
    EXPECT_FALSE(fs::exists(dir_ / "x.otio"));
    EXPECT_FALSE(fs::exists(dir_ / "edit.json"));
}

}  // namespace
}  // namespace tavlo::cli
