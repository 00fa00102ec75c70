// `tavlo convert`: timelines written as OpenTimelineIO and read back by
// tavlo's own reader to the same placement of every clip (the plan), and
// the same pictures and samples to the byte; an edit changed by another
// tool read as OpenTimelineIO; what the conversion refuses.
#include "compose/otio_writer.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "files/encode.h"
#include "files/media.h"

namespace tavlo::cli {

using namespace tavlo::compose;
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::TempDir;

// Runs the tavlo command on small timelines and checks what convert writes: the JSON of the edit,
// the plan read back from it, and renders compared to the byte. This fixture makes media in a
// temporary folder and wraps the plan and convert commands; ExpectSamePlacement compares two such
// plans. ExpectRoundTrip, which the second fixture's tests use, goes further: it converts, renders
// both sides, counts what is equal and converts again. Later steps read the files that earlier
// ones left in the folder, so the order within a test matters.
class Convert : public ::testing::Test {
  protected:
    // Both videos last 2 s (50 / 25 and 60 / 30 pictures), so equal times cover different frame
    // counts. The sounds differ in rate, channels and length: 3 s of mono at 48000 and 2 s of
    // stereo at 44100.
    void SetUp() override {
        test::WriteWav(dir_ / "a.wav", 48000, 1, 3 * 48000,
                       [](int64_t i, int) { return static_cast<int16_t>(i % 1000); });
        // The second channel is zero or negative and repeats at another period than the first, so
        // the two can be told apart: i = 600 gives 100 in the first and -600 in the second.
        test::WriteWav(dir_ / "b.wav", 44100, 2, 2 * 44100,
                       [](int64_t i, int ch) { return static_cast<int16_t>(ch ? -i % 700 : i % 500); });
        // Draws each picture's number into it. ReadFrameCode gets the number back from a rendered
        // frame, which is how a test knows which source picture was shown.
        const test::PictureFn code = [](int f, test::Yuv& p) { test::DrawFrameCode(f, p); };
        test::WriteY4m(dir_ / "v25.y4m", 192, 64, 25, 50, code);
        test::WriteY4m(dir_ / "v30.y4m", 192, 64, 30, 60, code);
        // A binary PPM in one grey, three bytes for each of its 192 × 64 pixels. The stream closes
        // when SetUp returns, so the file is complete before a test body runs a command.
        std::ofstream still(dir_ / "still.ppm", std::ios::binary);
        still << "P6\n192 64\n255\n" << std::string(192 * 64 * 3, '\x80');
    }

    // Reports a bad exit status with EXPECT, since ASSERT needs a function that returns void. If
    // the output is then not JSON, json::parse throws and the test ends there.
    json Plan(const std::string& file) {
        const test::RunResult r = test::RunTavlo({"plan", "--json", file}, dir_.path());
        EXPECT_EQ(r.status, 0) << file << ": " << r.err;
        return json::parse(r.out);
    }
    // Runs without -q, so that the notes about settings kept in metadata reach the result's err,
    // where tests look for them.
    test::RunResult ConvertTo(const std::string& from, const std::string& to) {
        return test::RunTavlo({"convert", from, "-o", to}, dir_.path());
    }

    TempDir dir_;
};

// The clips' placement in two plans: audio clips as a set (they move between
// tracks), video clips in timeline order, black the reader fills gaps with
// left out. A clip the next one cuts keeps what it shows, not its end.
void ExpectSamePlacement(const json& a, const json& b) {
    // The plans must have the same kinds before either is looked into. An ASSERT in this helper
    // leaves only the helper; the calling test goes on.
    ASSERT_EQ(a.contains("audio"), b.contains("audio"));
    if (a.contains("audio")) {
        // Sorting by start and then trim_from pairs up the clips of two plans that list them in
        // different orders. The sort is stable, so clips equal in both keys stay in their plan's
        // order.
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
            // Times in seconds can pick up rounding from being written as a value and a rate, so
            // they get a tolerance. The fields compared below must be exactly equal.
            for (const char* k : {"start", "end", "trim_from", "trim_to"}) EXPECT_NEAR(ca[i][k], cb[i][k], 1e-9) << k;
            // Only the file names are compared, since an edit in another folder, such as
            // out/u.otio, refers to the same media by another path.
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
    // order holds indices into clips. A clip whose shown_from equals its shown_to is never on
    // screen and is dropped, so it needs no counterpart in the other plan.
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
        // True where the next clip starts before this one ends. A clip from 0 to 2 followed by one
        // at 1 is cut: the edit's clip stops at 1, so its end, trim_to, frames and held_from
        // cannot be expected to match.
        const bool cut = i + 1 < va.size() && va[i]["end"].get<double>() > va[i + 1]["start"].get<double>();
        for (const char* k : {"start", "trim_from"}) EXPECT_NEAR(va[i][k], vb[i][k], 1e-9) << k;
        if (!cut) {
            for (const char* k : {"end", "trim_to"}) EXPECT_NEAR(va[i][k], vb[i][k], 1e-9) << k;
        }
        // These have to match for a cut clip too: a shorter end changes neither the first frame
        // shown nor the way the rate is converted.
        for (const char* k : {"path", "shown_from", "converts_rate", "changes_speed"})
            EXPECT_EQ(va[i][k], vb[i][k]) << k;
        if (!cut) {
            EXPECT_EQ(va[i]["frames"], vb[i]["frames"]);
            EXPECT_EQ(va[i]["held_from"], vb[i]["held_from"]);
        }
        // Through a gap the video timeline holds the clip (the edit shows black there).
        if (i + 1 < va.size() && va[i + 1]["start"].get<double>() <= va[i]["end"].get<double>() + 1e-9) {
            // Reached only if the next clip starts at or before this one's end; the 1e-9 keeps
            // rounding from turning adjoining clips into a gap. The last clip has no next one, so
            // its shown_to is not compared.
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
    // Numbers are handled before types are compared, so an integer 2 and a float 2.0 agree. The
    // tolerance grows with values above 1 and is fixed below that: 48000 allows 4.8e-8, while 0.2
    // allows 1e-12.
    if (a.is_number() && b.is_number()) {
        return std::fabs(a.get<double>() - b.get<double>()) <= 1e-12 * std::max(1.0, std::fabs(a.get<double>()));
    }
    // Once the sizes are equal, finding each key of a in b also proves that b has no further keys,
    // so one pass over a is enough.
    if (a.type() != b.type() || a.size() != b.size()) return false;
    if (a.is_object()) {
        for (auto it = a.begin(); it != a.end(); ++it) {
            // contains has to come first, because operator[] on a const object requires the key to
            // exist.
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
    // Strings, booleans and nulls are left here, and they must be identical.
    return a == b;
}

TEST_F(Convert, ReadsBackToTheSamePlan) {
    // In the first case the last clip plays 0.5 s of media over 1 s, which is the stretch, and the
    // gap before it runs from 2 s to 2.5 s. In the third, one second is 29.97 frames, so clip
    // edges at whole seconds fall between frames, and the clip at 1 s cuts the one that would last
    // until 2 s.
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
        // Names the case in each failure below, those raised inside ExpectSamePlacement included.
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
        // Only the document's own name is left out of the comparison; the names of items nested
        // inside still have to agree.
        again.erase("name");
        first.erase("name");
        EXPECT_TRUE(NearlyEqual(again, first)) << again.dump(1);
    }
}

// Read as OpenTimelineIO alone (by a tool that keeps no record of tavlo's),
// the edit shows the same source frame at every frame, except where the
// video timeline holds a picture through a gap (black in the edit), and
// where the edit shows the picture each frame's time lands in while the
// timeline steps frames: the 30 frames/s clip (frame k of it shows picture
// 15 + k × 1.2, rounded down) and the clip at half speed (picture k ÷ 2,
// rounded down, where the timeline counts 12.5 pictures as 13).
TEST_F(Convert, ShowsTheSamePicturesWithoutItsRecord) {
    test::WriteText(dir_ / "t.json", R"({"video": {"width": 192, "height": 64, "frame_rate": 25, "clips": [
        {"path": "v25.y4m", "start": 0, "end": 1, "trim_from": 0.2},
        {"path": "v30.y4m", "start": 0.8, "end": 1.6, "trim_from": 0.5},
        {"path": "v25.y4m", "start": 2, "end": 3, "trim_from": 0, "trim_to": 0.5}]}})");
    ASSERT_EQ(ConvertTo("t.json", "edit.otio").status, 0);
    json edit = json::parse(test::ReadFile(dir_ / "edit.otio"));
    // Takes out the record at the top of the edit, so that the placement has to be read from the
    // tracks, clips and gaps themselves. What the clips carry in their own metadata stays.
    edit["metadata"]["tavlo"].erase("document");
    test::WriteText(dir_ / "edit.otio", edit.dump(2));
    std::vector<std::vector<int>> codes;
    std::vector<bool> black;  // of the edit's render
    for (const char* in : {"t.json", "edit.otio"}) {
        const test::RunResult r = test::RunTavlo({"render", in, "-o", "out.y4m", "-q"}, dir_.path());
        ASSERT_EQ(r.status, 0) << r.err;
        codes.emplace_back();
        for (const std::string& f : test::ParseY4m(test::ReadFile(dir_ / "out.y4m")).frames) {
            codes.back().push_back(test::ReadFrameCode(reinterpret_cast<const uint8_t*>(f.data()), 192, 192, 64));
            // The first 192 × 64 bytes of a frame are its luma, and a frame whose brightest luma
            // is at most 20 counts as black. The bytes are compared as unsigned because char may
            // be signed, which would make bright values negative. Both renders add to this list,
            // t.json first, so frame i of the edit is found at n + i.
            black.push_back(*std::max_element(f.begin(), f.begin() + 192 * 64, [](char a, char b) {
                return static_cast<uint8_t>(a) < static_cast<uint8_t>(b);
            }) <= 20);
        }
    }
    // Frames are paired by index below, so the lengths must agree first: 3 s at 25 frames per
    // second make 75.
    ASSERT_EQ(codes[0].size(), codes[1].size());
    const size_t n = codes[0].size();
    int held = 0;
    for (size_t i = 0; i < n; ++i) {
        // Frames 20 to 39 are 0.8 s to 1.6 s. The clip starts at picture 0.5 × 30 = 15 and moves
        // on by 30 / 25 = 1.2 pictures a frame, so frame 29 shows 15 + floor(10.8) = 25. The 1e-9
        // keeps a product that should be whole, such as 5 × 1.2, from being rounded down to the
        // number below.
        if (i >= 20 && i < 40) {
            EXPECT_EQ(codes[1][i], 15 + static_cast<int>(std::floor((i - 20) * 1.2 + 1e-9))) << "frame " << i;
            continue;
        }
        // Frames 50 to 74 are 2 s to 3 s, which play 0.5 s of media. The integer division rounds
        // down: frames 50 and 51 both show picture 0, and frame 74 shows picture 12.
        if (i >= 50 && i < 75) {
            EXPECT_EQ(codes[1][i], static_cast<int>(i - 50) / 2) << "frame " << i;
            continue;
        }
        if (codes[0][i] == codes[1][i]) continue;
        // Only where the timeline holds the picture before it (1.6 s to 2 s).
        EXPECT_TRUE(i > 0 && codes[0][i] == codes[0][i - 1] && black[n + i]) << "frame " << i;
        ++held;
    }
    // The gap from 1.6 s to 2 s is frames 40 to 49. A lower count would mean that the edit showed
    // the held picture there too, a higher one that it was black somewhere else as well.
    EXPECT_EQ(held, 10);
}

TEST_F(Convert, WritesPortableReferencesAndTellsWhatItKeepsAside) {
    // The edit is written one folder below the media of t.json, so its references lead out of its
    // own folder, while those of u.json stay inside it.
    fs::create_directories(dir_ / "out");
    test::WriteText(dir_ / "t.json", R"({"audio": {"rate": 32000, "channels": 1, "clips": [
        {"path": "a.wav", "end": 1, "volume": 40}]}, "video": {"width": 192, "height": 64, "frame_rate": 25, "clips": [
        {"path": "v25.y4m", "end": 1, "contrast": 20}]}})");
    // The space and the percent sign are characters a URL has to escape, so this name tells an
    // escaped reference from a plain one.
    fs::copy_file(dir_ / "a.wav", dir_ / "out/a b%.wav");
    test::WriteText(dir_ / "u.json", R"({"audio": {"clips": [{"path": "out/a b%.wav", "end": 1}]}})");
    const test::RunResult r = ConvertTo("t.json", "out/edit.otio");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("the contrast of video.clips[0] is kept in its metadata under \"tavlo\""), std::string::npos)
        << r.err;
    const json doc = json::parse(test::ReadFile(dir_ / "out/edit.otio"));
    // Video tracks are written before audio ones, although t.json lists audio first. Index 0 is
    // therefore the video track, and index 1 is the audio track that is edited further down.
    const json& video = doc["tracks"]["children"][0];
    EXPECT_EQ(video["kind"], "Video");
    const json& clip = video["children"][0];
    EXPECT_EQ(clip["OTIO_SCHEMA"], "Clip.2");
    EXPECT_EQ(clip["metadata"]["tavlo"]["contrast"], 20);
    const json& ref = clip["media_references"]["DEFAULT_MEDIA"];
    // Outside the output's folder: an absolute file URL; the media's whole length as its available range.
    EXPECT_EQ(ref["target_url"], FileUrl(fs::absolute(dir_ / "v25.y4m")));
    // Counted in the media's frames: the file has 50 pictures, although the clip uses only the
    // first second of it.
    EXPECT_EQ(ref["available_range"]["duration"]["value"], 50);
    // The percent sign is itself escaped, to %25; left as it is, it would read as the beginning of
    // an escape.
    EXPECT_EQ(FileUrl("/m/a b%.wav"), "file:///m/a%20b%25.wav");

    // Below it: relative, as a bundle folder needs.
    ASSERT_EQ(ConvertTo("u.json", "out/u.otio").status, 0);
    const json u = json::parse(test::ReadFile(dir_ / "out/u.otio"));
    // The relative form is the plain name without escapes. It counts from the edit's folder and
    // not from the one the command runs in, which the plan of out/u.otio then confirms.
    EXPECT_EQ(u["tracks"]["children"][0]["children"][0]["media_references"]["DEFAULT_MEDIA"]["target_url"], "a b%.wav");
    ExpectSamePlacement(Plan("u.json"), Plan("out/u.otio"));
    // The output format and the settings come back.
    const json plan = Plan("out/edit.otio");
    // a.wav has 48000 samples a second, so a rate of 32000 can only have come from the timeline's
    // own setting.
    EXPECT_EQ(plan["audio"]["rate"], 32000);
    EXPECT_EQ(plan["audio"]["channels"], 1);
    EXPECT_EQ(plan["audio"]["clips"][0]["volume"], 40);
    // A setting out of range, or unknown, is told and not applied.
    json edited = doc;
    // Replaces the whole tavlo object, so the volume of 40 goes with it. Once 5000 is turned down
    // nothing is left to apply, which is why the plan below shows 100 and not 40.
    edited["tracks"]["children"][1]["children"][0]["metadata"]["tavlo"] = {{"volume", 5000}, {"speed", 2}};
    test::WriteText(dir_ / "out/edited.otio", edited.dump());
    const test::RunResult bad = test::RunTavlo({"plan", "--json", "out/edited.otio"}, dir_.path());
    // An unusable setting leads to a note, not to a failure: the status stays 0 and the rest of
    // the edit is read.
    ASSERT_EQ(bad.status, 0) << bad.err;
    EXPECT_EQ(json::parse(bad.out)["audio"]["clips"][0]["volume"], 100);
    EXPECT_NE(bad.err.find("its tavlo setting \"volume\": expected a whole number from 0 to 1000; it is not applied"),
              std::string::npos)
        << bad.err;
    EXPECT_NE(bad.err.find("\"speed\": not a setting of audio clips"), std::string::npos) << bad.err;
}

// What one timeline's round trip compared: the converted edit's tracks,
// clips and transitions, and the pictures and samples of the two renders.
struct RoundTrip {
    // The frames and samples of a kind the timeline lacks stay at 0, so its part of the row reads
    // 0/0.
    size_t tracks = 0, clips = 0, transitions = 0;
    size_t frames = 0, equal_frames = 0;
    size_t samples = 0, equal_samples = 0;
    // Puts the equal count before the total, so a row with "frames 48/50 equal" has two frames
    // that differ.
    std::string Row() const {
        return std::to_string(tracks) + " tracks, " + std::to_string(clips) + " clips, " + std::to_string(transitions) +
               " transitions; frames " + std::to_string(equal_frames) + "/" + std::to_string(frames) +
               " equal; samples " + std::to_string(equal_samples) + "/" + std::to_string(samples) + " equal";
    }
};

// Converts `timeline` (in `dir`) to edit.otio, renders both as Y4M and as WAV
// (what each has) and expects the renders byte for byte alike; converting
// the edit again writes it again.
RoundTrip ExpectRoundTrip(const fs::path& dir, const std::string& timeline) {
    RoundTrip out;
    const test::RunResult c = test::RunTavlo({"convert", timeline, "-o", "edit.otio", "-q"}, dir);
    EXPECT_EQ(c.status, 0) << c.err;
    // Without a new edit there is nothing to compare. Returning here also keeps an edit.otio left
    // by an earlier case in the same folder from being taken for this one's.
    if (c.status != 0) return out;
    const json edit = json::parse(test::ReadFile(dir / "edit.otio"));
    for (const json& track : edit["tracks"]["children"]) {
        ++out.tracks;
        for (const json& item : track["children"]) {
            // Adds a bool, so each item counts as 0 or 1, and a clip that is not enabled is left
            // out. The schema is tested first because operator[] on a const object must not be
            // asked for a key that is absent, and this way enabled is looked up on clips alone.
            out.clips += item["OTIO_SCHEMA"] == "Clip.2" && item["enabled"] == true;
            out.transitions += item["OTIO_SCHEMA"] == "Transition.1";
        }
    }
    // The timeline's plan decides which renders are made, so a timeline with sound only is never
    // asked for pictures.
    const json plan = json::parse(test::RunTavlo({"plan", "--json", timeline}, dir).out);
    // Runs inside dir for the timeline and for the edit alike. The callers pass a different output
    // name for each side, so neither render overwrites the other.
    auto render = [&](const std::string& in, const std::string& to) {
        const test::RunResult r = test::RunTavlo({"render", in, "-o", to, "-q"}, dir);
        EXPECT_EQ(r.status, 0) << in << ": " << r.err;
        return test::ReadFile(dir / to);
    };
    // Counts the frames or samples of `b` that equal those of `a`.
    auto compare = [](const auto& a, const auto& b, size_t* compared, size_t* equal) {
        // Generic, because it serves frames, which are strings, as well as samples, which are
        // numbers. The loop stops at the shorter of the two, so renders of unequal length are
        // reported and still counted without reading past an end.
        EXPECT_EQ(a.size(), b.size());
        *compared = a.size();
        for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) *equal += a[i] == b[i];
    };
    if (plan.contains("video")) {
        const std::string a = render(timeline, "from-timeline.y4m"), b = render("edit.otio", "from-edit.y4m");
        // The comparison of whole files covers the header as well as the pictures; the count that
        // follows tells how much of a failing render was still right. EXPECT_TRUE on the result
        // keeps the raw bytes out of the failure message.
        EXPECT_TRUE(a == b) << "the pictures differ";
        compare(test::ParseY4m(a).frames, test::ParseY4m(b).frames, &out.frames, &out.equal_frames);
    }
    if (plan.contains("audio")) {
        const std::string a = render(timeline, "from-timeline.wav"), b = render("edit.otio", "from-edit.wav");
        EXPECT_TRUE(a == b) << "the samples differ";
        compare(test::ParseWav(a).samples, test::ParseWav(b).samples, &out.samples, &out.equal_samples);
    }
    EXPECT_EQ(test::RunTavlo({"convert", "edit.otio", "-o", "again.otio", "-q"}, dir).status, 0);
    json again = json::parse(test::ReadFile(dir / "again.otio")), first = edit;
    again.erase("name");
    first.erase("name");
    // Compared exactly, without the tolerance of NearlyEqual: each number has to come through the
    // second conversion unchanged.
    EXPECT_TRUE(again == first) << "converted again, the edit differs";
    return out;
}

// Holds only the folder; each test fills it with the media it needs before it converts anything.
class RoundTripTest : public ::testing::Test {
  protected:
    TempDir dir_;
};

// Every timeline shape the tests render, as `convert` then `render`: the
// same bytes as the render of the timeline itself. Each row's counts go to
// the test's record (--gtest_output), which bench/convert_round_trip.sh reads.
TEST_F(RoundTripTest, TheEditRendersLikeItsTimeline) {
    constexpr double kPi = 3.14159265358979323846;
    const fs::path& d = dir_.path();
    const test::PictureFn code = [](int f, test::Yuv& p) { test::DrawFrameCode(f, p); };
    test::WriteY4m(d / "v25.y4m", 192, 64, 25, 50, code);
    test::WriteY4m(d / "v30.y4m", 192, 64, 30, 60, code);
    // Two flat pictures with luma far apart, 50 and 200, so that any mix of them or any edge
    // between them shows in the output.
    test::WriteY4m(d / "dark.y4m", 64, 48, 25, 75, test::FlatPicture([](int) { return uint8_t{50}; }));
    test::WriteY4m(d / "bright.y4m", 64, 48, 25, 75, test::FlatPicture([](int) { return uint8_t{200}; }));
    // Each picture has its own luma, so a neighbouring one cannot pass for it. The values stay
    // within a byte: 16 + 4 × 49 = 212 here, and 194 and 149 at the end of the files with 30 and
    // 50 frames per second.
    test::WriteY4m(d / "count.y4m", 64, 48, 25, 50, test::FlatPicture([](int f) { return uint8_t(16 + 4 * f); }));
    test::WriteY4m(d / "count30.y4m", 64, 48, 30, 90, test::FlatPicture([](int f) { return uint8_t(16 + 2 * f); }));
    test::WriteY4m(d / "fifty.y4m", 64, 48, 50, 50, test::FlatPicture([](int f) { return uint8_t(100 + f); }));
    // A look that swaps red and blue and darkens green.
    test::WriteText(d / "swap.cube",
                    "TITLE \"swap\"\nLUT_3D_SIZE 2\n0 0 0\n0 0 1\n0 0.8 0\n0 0.8 1\n"
                    "1 0 0\n1 0 1\n1 0.8 0\n1 0.8 1\n");
    // Opaque in the left half and fully transparent in the right, so the track below shows through
    // on one side only.
    ASSERT_TRUE(test::EncodeImage((d / "title.png").string(), "png", 64, 48, [](int x, int, uint8_t p[4]) {
        p[0] = p[1] = p[2] = 255;
        p[3] = x < 32 ? 255 : 0;
    }));
    // At 80 × 60 it does not fit a 64 × 48 output unscaled. The colour rises to 3 × 79 = 237
    // across and 4 × 59 = 236 down, both within a byte, so a flip in either direction changes the
    // picture.
    ASSERT_TRUE(test::EncodeImage((d / "photo.png").string(), "png", 80, 60, [](int x, int y, uint8_t p[4]) {
        p[0] = static_cast<uint8_t>(3 * x);
        p[1] = static_cast<uint8_t>(4 * y);
        p[2] = 90;
        p[3] = 255;
    }));
    // Works in two steps: the tone and the rate are fixed first, and the function returned is then
    // called for each sample. A second channel gets 6000 instead of 10000, so the channels differ
    // and a remix can be seen.
    auto sine = [kPi](double hz, int rate) {
        return [hz, rate, kPi](int64_t i, int ch) {
            return static_cast<int16_t>(std::lround((ch ? 6000 : 10000) * std::sin(2 * kPi * hz * i / rate)));
        };
    };
    test::WriteWav(d / "a.wav", 48000, 1, 3 * 48000, [](int64_t i, int) { return static_cast<int16_t>(i % 1000); });
    test::WriteWav(d / "b.wav", 44100, 2, 2 * 44100,
                   [](int64_t i, int ch) { return static_cast<int16_t>(ch ? -i % 700 : i % 500); });
    // At 25 frames per second none of the cue times falls on a frame: 0.1 s is frame 2.5, 0.634 s
    // is 15.85, 0.9 s is 22.5 and 1.7 s is 42.5. A time rounded on its way through the edit could
    // therefore move a cue by a frame.
    test::WriteText(d / "cues.srt", "1\n00:00:00,100 --> 00:00:00,634\nA <i>cue</i>\n\n"
                                    "2\n00:00:00,900 --> 00:00:01,700\nשלום\n");
    test::WriteWav(d / "low.wav", 48000, 1, 3 * 48000, sine(400, 48000));
    test::WriteWav(d / "high.wav", 48000, 1, 3 * 48000, sine(700, 48000));
    test::WriteWav(d / "khz.wav", 48000, 1, 48000, sine(1000, 48000));
    // A constant level, so ramps, fades and volumes can be read straight from the samples: at half
    // the gain 8000 becomes 4000.
    test::WriteWav(d / "dc.wav", 48000, 1, 48000, [](int64_t, int) { return int16_t{8000}; });
    test::WriteWav(d / "tone44.wav", 44100, 2, 2 * 44100, sine(441, 44100));
    test::WriteWav(d / "voice22.wav", 22050, 1, 3 * 22050, sine(220, 22050));

    // OpenTimelineIO of another tool's, read by tavlo's rules: flattened with black in its holes, and composited.
    auto otio = [](const std::string& tracks) {
        // tracks is the text of one or more Track objects joined by commas; the brackets of the
        // array are added here.
        return R"({"OTIO_SCHEMA": "Timeline.1", "tracks": {"OTIO_SCHEMA": "Stack.1", "children": [)" + tracks + "]}}";
    };
    // std::to_string writes six decimals, as in 25.000000, which JSON accepts as a number.
    auto range = [](double start, double duration, double rate) {
        const std::string r = std::to_string(rate);
        return R"("source_range": {"OTIO_SCHEMA": "TimeRange.1", "start_time": {"OTIO_SCHEMA": "RationalTime.1",
            "value": )" +
               std::to_string(start) + R"(, "rate": )" + r + R"(}, "duration": {"OTIO_SCHEMA":
            "RationalTime.1", "value": )" +
               std::to_string(duration) + R"(, "rate": )" + r + "}}";
    };
    // start and duration count at the edit's rate and not at the media's. By default that is 25,
    // so 15 units of count30.y4m are 0.6 s, or 18 of its pictures.
    auto clip = [&](const std::string& url, double start, double duration, double rate = 25) {
        return R"({"OTIO_SCHEMA": "Clip.2", )" + range(start, duration, rate) +
               R"(, "media_references": {"DEFAULT_MEDIA": {"OTIO_SCHEMA": "ExternalReference.1", "target_url": ")" +
               url + R"("}}})";
    };
    // Takes up time in its track and shows nothing, so only the duration matters and the range
    // starts at 0.
    auto gap = [&](double duration, double rate = 25) {
        return R"({"OTIO_SCHEMA": "Gap.1", )" + range(0, duration, rate) + "}";
    };
    // Five frames of track time whose clip has no media behind it, which leaves a hole just as a
    // gap does.
    const std::string missing = R"({"OTIO_SCHEMA": "Clip.2", )" + range(0, 5, 25) +
                                R"(, "media_references": {"DEFAULT_MEDIA": {"OTIO_SCHEMA": "MissingReference.1"}}})";
    const std::string dissolve = R"({"OTIO_SCHEMA": "Transition.1", "transition_type": "SMPTE_Dissolve",
        "in_offset": {"OTIO_SCHEMA": "RationalTime.1", "value": 5, "rate": 25},
        "out_offset": {"OTIO_SCHEMA": "RationalTime.1", "value": 5, "rate": 25}})";
    // The lower track shows count.y4m for frames 0 to 19, a gap to 29 and count30.y4m to 44. Above
    // it the photo covers frames 15 to 24, and the clip without media takes 25 to 29. Neither
    // track has a picture in those last five, 1 s to 1.2 s, so they are the hole. The sound starts
    // after 12000 / 48000 = 0.25 s.
    const std::string flat =
        otio(R"({"OTIO_SCHEMA": "Track.1", "kind": "Video", "children": [)" + clip("count.y4m", 5, 20) + "," + gap(10) +
             "," + clip("count30.y4m", 3, 15) + "]}, " +
             R"({"OTIO_SCHEMA": "Track.1", "kind": "Video", "children": [)" + gap(15) + "," + clip("photo.png", 0, 10) +
             "," + missing + "]}, " + R"({"OTIO_SCHEMA": "Track.1", "kind": "Audio", "children": [)" +
             gap(12000, 48000) + "," + clip("a.wav", 100, 48000, 48000) + "]}");
    // The dissolve spans frames 20 to 29, and the title lies over frames 5 to 34, so the
    // transition runs beneath a partly transparent picture. bright.y4m starts at its frame 10,
    // which leaves enough media for the 5 frames of in_offset.
    const std::string composited = otio(R"({"OTIO_SCHEMA": "Track.1", "kind": "Video", "children": [)" +
                                        clip("dark.y4m", 0, 25) + "," + dissolve + "," + clip("bright.y4m", 10, 25) +
                                        "]}, " + R"({"OTIO_SCHEMA": "Track.1", "kind": "Video", "children": [)" +
                                        gap(5) + "," + clip("title.png", 0, 30) + "]}");
    // file has a default, so only the two edits name their own. A case can use just the media made
    // above. In the crossfade off centre, in 0.3 and out 0.1 around the cut at 1 s span 0.7 s to
    // 1.1 s; high.wav is trimmed from 0.5 s and so has the 0.3 s it needs before its range.
    const struct {
        const char* what;
        std::string timeline;
        const char* file = "t.json";
    } cases[] = {
        {"OpenTimelineIO flattened: holes, missing media, audio", flat, "other.otio"},
        {"OpenTimelineIO composited: a dissolve, a title with alpha", composited, "other.otio"},
        {"audio: overlaps, trims, a stretch, a gap, a volume", R"({"audio": {"rate": 48000, "channels": 2, "clips": [
            {"path": "a.wav", "start": 0, "end": 2}, {"path": "b.wav", "start": 1, "trim_from": 0.5, "trim_to": 1.5},
            {"path": "a.wav", "start": 1.2, "end": 1.8, "trim_from": 2, "volume": 50},
            {"path": "a.wav", "start": 2.5, "end": 3.5, "trim_from": 1, "trim_to": 1.5}]}})"},
        {"audio without ramps, resampled and remixed to 44.1 kHz mono", R"({"audio": {"rate": 44100, "channels": 1,
            "edge_ramp_ms": 0, "clips": [{"path": "tone44.wav", "start": 0.25, "end": 2.75, "trim_from": 0.3,
            "trim_to": 1.55}, {"path": "voice22.wav", "start": 1, "end": 2, "trim_from": 2},
            {"path": "a.wav", "start": 1.5, "end": 3.1, "trim_to": 3}]}})"},
        {"audio from its first source's format, at speeds", R"({"audio": {"clips": [
            {"path": "voice22.wav", "start": 0.1, "end": 1, "speed": 2}, {"path": "b.wav", "start": 0.7013, "speed": 0.75},
            {"path": "a.wav", "start": 2, "trim_to": 1, "speed": 1.5, "volume": 300}]}})"},
        {"video: trims, a rate change, a still, a stretch, gaps", R"({"video": {"width": 192, "height": 64,
            "frame_rate": 25, "clips": [{"path": "v25.y4m", "start": 0.4, "end": 1, "trim_from": 0.2},
            {"path": "v30.y4m", "start": 1.5, "trim_from": 0.1, "trim_to": 1.1},
            {"path": "photo.png", "start": 2.6, "end": 3.2},
            {"path": "v25.y4m", "start": 3.2, "end": 4.2, "trim_from": 0, "trim_to": 0.5}]}})"},
        {"both at 29.97, the later video clip taking over", R"({"audio": {"clips": [{"path": "b.wav", "start": 0.5},
            {"path": "a.wav", "start": 0, "end": 1}]}, "video": {"width": 192, "height": 64,
            "frame_rate": "30000/1001", "clips": [{"path": "v25.y4m", "start": 0, "end": 2, "trim_from": 0.1},
            {"path": "v30.y4m", "start": 1, "end": 2.5}, {"path": "v25.y4m", "start": 2.5, "end": 3, "trim_from": 1}]}})"},
        {"a picture held through a gap; a clip that is never current", R"({"video": {"width": 64, "height": 48,
            "frame_rate": 25, "clips": [{"path": "count.y4m", "start": 0, "end": 1}, {"path": "dark.y4m", "start": 1,
            "end": 1.5}, {"path": "fifty.y4m", "start": 1.01, "end": 1.6, "trim_from": 0.2},
            {"path": "count30.y4m", "start": 2, "end": 2.4}]}})"},
        {"video from its first source's rate and the settings of every clip", R"({"video": {"width": 96, "height": 64,
            "clips": [{"path": "count30.y4m", "end": 0.5, "crop": {"left": 4, "top": 2, "right": 60, "bottom": 40},
            "brightness": 20, "contrast": -10, "saturation": 30, "filter": "sepia", "decoder_threads": 2},
            {"path": "photo.png", "start": 0.5, "end": 1, "fit": "fit", "flip": "both", "quality": "lanczos"},
            {"path": "photo.png", "start": 1, "end": 1.5, "fit": "fill", "filter": "grey", "program": 7, "track": 9},
            {"path": "fifty.y4m", "start": 1.5, "end": 2, "deinterlace": true, "quality": "nearest", "flip": "horizontal"},
            {"path": "count.y4m", "start": 2, "end": 3, "trim_from": 0.2, "trim_to": 1.2, "filter": "negative"}]}})"},
        {"an overlay by its corner over a plain list", R"({"video": {"width": 64, "height": 48, "frame_rate": 25,
            "overlay": {"image": "title.png", "corner": "bottom-right", "opacity": 60}, "clips": [
            {"path": "count.y4m", "end": 1}, {"path": "photo.png", "start": 1, "end": 2}]}})"},
        {"an overlay in a rectangle; the whole rest of a source at a speed", R"({"video": {"width": 64, "height": 48,
            "frame_rate": 25, "overlay": {"image": "photo.png", "x": 8, "y": 6, "width": 20, "height": 16},
            "clips": [{"path": "count.y4m", "speed": 2.5}, {"path": "dark.y4m", "start": 1, "end": 2, "speed": 0.5}]}})"},
        {"cuts, gaps, an overlap, a still, 30 at 25, audio sped up", R"({"audio": {"rate": 48000, "channels": 2,
            "clips": [{"path": "b.wav", "trim_from": 0.5, "trim_to": 1.5},
            {"path": "tone44.wav", "start": 1.2, "end": 2.0, "trim_to": 1.0}, {"path": "a.wav", "start": 2.5,
            "trim_to": 0.7}]}, "video": {"width": 64, "height": 48, "frame_rate": 25, "clips": [
            {"path": "count.y4m", "start": 0.3, "end": 1.1, "trim_from": 0.2, "trim_to": 1.0},
            {"path": "count30.y4m", "start": 1.1, "end": 1.9, "trim_from": 0.5, "trim_to": 2.1},
            {"path": "count.y4m", "start": 1.5, "end": 1.7, "trim_to": 0.1}, {"path": "photo.png", "start": 2.3,
            "end": 2.6}, {"path": "count.y4m", "start": 2.4, "end": 3.4, "trim_from": 1.2, "trim_to": 1.7}]}})"},
        {"every video transition", R"({"video": {"width": 64, "height": 48, "frame_rate": 25, "tracks": [{"clips": [
            {"path": "dark.y4m", "start": 0, "end": 1}, {"transition": "dissolve", "duration": 0.4},
            {"path": "bright.y4m", "start": 1, "end": 1.6, "trim_from": 0.5}, {"transition": "wipe-left", "duration": 0.2},
            {"path": "count.y4m", "start": 1.6, "end": 2.2, "trim_from": 0.2}, {"transition": "wipe-right", "in": 0.1,
            "out": 0.06}, {"path": "photo.png", "start": 2.2, "end": 2.8}, {"transition": "wipe-up", "duration": 0.2},
            {"path": "title.png", "start": 2.8, "end": 3.4}, {"transition": "wipe-down", "duration": 0.3},
            {"path": "dark.y4m", "start": 3.4, "end": 4, "trim_from": 1}, {"transition": "fade-through-black",
            "duration": 0.4}, {"path": "bright.y4m", "start": 4, "end": 4.6, "trim_from": 1}]}]}})"},
        {"picture in picture at an opacity over a moving picture", R"({"video": {"width": 64, "height": 48,
            "frame_rate": 25, "tracks": [{"clips": [{"path": "count.y4m", "start": 0, "end": 2}]},
            {"opacity": 50, "clips": [{"path": "bright.y4m", "start": 0.4, "end": 1.6, "trim_from": 0.2,
            "rect": {"x": 17, "y": 8, "width": 32, "height": 24}, "opacity": 70}]}]}})"},
        {"a title with alpha and fades over a faded picture", R"({"video": {"width": 64, "height": 48,
            "frame_rate": 25, "tracks": [{"clips": [{"path": "count.y4m", "start": 0, "end": 2, "fade_in": 0.4}]},
            {"clips": [{"path": "title.png", "start": 0, "end": 2, "fade_out": 0.4}]}]}})"},
        {"text titles: right to left, a rect, an outline and a shadow, fades", R"({"video": {"width": 160,
            "height": 90, "frame_rate": 25, "tracks": [{"clips": [{"path": "count.y4m", "start": 0, "end": 2}]},
            {"opacity": 80, "clips": [{"title": {"text": "Tavlo {1}\nשלום", "font": "DejaVu Sans", "size": 20,
            "color": "#ffcc00", "outline": 2, "shadow": 3, "shadow_color": "#202040", "align": "bottom-left"},
            "start": 0.2, "end": 1.4, "fade_in": 0.3, "rect": {"x": 10, "y": 20, "width": 120, "height": 60}},
            {"title": {"text": "مرحبا"}, "start": 1.4, "end": 2, "fade_out": 0.2, "opacity": 60}]}]}})"},
        {"subtitles from an .srt file in a style, over a picture", R"({"video": {"width": 160, "height": 90,
            "frame_rate": 25, "tracks": [{"clips": [{"path": "count.y4m", "start": 0, "end": 2}]},
            {"opacity": 90, "subtitles": "cues.srt", "style": {"size": 18, "outline": 0, "shadow": 1,
            "align": "top", "margin": 6}}]}})"},
        {"clips overlapping in one track", R"({"video": {"width": 64, "height": 48, "frame_rate": 25, "tracks": [
            {"clips": [{"path": "count.y4m", "start": 0, "end": 1.5}, {"path": "photo.png", "start": 1, "end": 2,
            "rect": {"x": 0, "y": 0, "width": 32, "height": 24}}, {"path": "dark.y4m", "start": 0.5, "end": 0.9}]}]}})"},
        {"tracks of both kinds: transitions, fades, opacity, rect, volume", R"({"video": {"width": 64, "height": 48,
            "frame_rate": 25, "tracks": [{"clips": [{"path": "count.y4m", "start": 0, "end": 1},
            {"transition": "dissolve", "duration": 0.4}, {"path": "dark.y4m", "start": 1, "end": 1.8, "trim_from": 0.3},
            {"transition": "wipe-up", "duration": 0.2}, {"path": "bright.y4m", "start": 1.8, "end": 2.6,
            "trim_from": 0.5, "fade_out": 0.3}]}, {"opacity": 70, "clips": [{"path": "title.png", "start": 0.3,
            "end": 2.2, "fade_in": 0.2, "rect": {"x": 8, "y": 6, "width": 40, "height": 30}}]}]},
            "audio": {"rate": 48000, "channels": 1, "tracks": [{"clips": [{"path": "low.wav", "start": 0, "end": 1.2,
            "trim_to": 1.2}, {"transition": "crossfade", "duration": 0.5}, {"path": "high.wav", "start": 1.2,
            "end": 2.6, "trim_from": 0.5, "trim_to": 1.9}]}, {"volume": 60, "clips": [{"path": "khz.wav",
            "start": 0.7013, "trim_from": 0.1, "trim_to": 0.9, "fade_out": 0.1}]}]}})"},
        {"a linear crossfade off centre, fades and a track volume", R"({"audio": {"rate": 48000, "channels": 2,
            "tracks": [{"volume": 50, "clips": [{"path": "low.wav", "start": 0, "end": 1, "trim_to": 1,
            "fade_in": 0.1}, {"transition": "crossfade", "in": 0.3, "out": 0.1, "curve": "linear"},
            {"path": "high.wav", "start": 1, "end": 2, "trim_from": 0.5, "trim_to": 1.5, "fade_out": 0.2}]},
            {"volume": 250, "clips": [{"path": "dc.wav", "start": 0.5, "end": 0.6, "trim_to": 0.1},
            {"path": "dc.wav", "start": 0.55, "end": 0.95, "trim_to": 0.4, "volume": 20}]}]}})"},
        {"edge ramps: a clip starting mid-signal and one at a zero crossing", R"({"audio": {"rate": 48000,
            "channels": 1, "edge_ramp_ms": 3, "clips": [{"path": "khz.wav", "start": 0.5, "trim_from": 0.00025,
            "trim_to": 0.5}, {"path": "khz.wav", "start": 1.1, "trim_to": 0.3}]}})"},
        {"a timeline-file speed on both kinds, and spans that differ", R"({"audio": {"rate": 48000, "channels": 2,
            "clips": [{"path": "low.wav", "end": 1, "speed": 2}, {"path": "high.wav", "start": 1, "trim_to": 0.6,
            "speed": 0.8}]}, "video": {"width": 64, "height": 48, "frame_rate": 25, "clips": [{"path": "count.y4m",
            "end": 0.6, "speed": 2}, {"path": "count30.y4m", "start": 0.6, "end": 1.6, "trim_from": 0.3,
            "trim_to": 1.5}]}})"},
        {"looks: a LUT and a colour balance on clips of a plain list", R"({"video": {"width": 80, "height": 60,
            "frame_rate": 25, "clips": [{"path": "photo.png", "end": 0.4, "lut": "swap.cube", "lift": 0.05},
            {"path": "count.y4m", "start": 0.4, "end": 1, "gamma": [1.2, 1, 0.8], "gain": 1.1}]}})"},
        {"looks of tracks over the clips' own", R"({"video": {"width": 64, "height": 48, "frame_rate": 25, "tracks": [
            {"lut": "swap.cube", "clips": [{"path": "count.y4m", "end": 1, "lift": 0.1}]},
            {"gain": [1, 0.5, 1], "clips": [{"path": "photo.png", "start": 0.2, "end": 0.8, "lut": "swap.cube",
            "rect": {"x": 8, "y": 6, "width": 32, "height": 24}}]}]}})"},
        {"loudness targets of the mix and of clips, a true-peak ceiling", R"({"audio": {"rate": 48000, "channels": 2,
            "loudness": -16.5, "true_peak": -2.25, "clips": [{"path": "low.wav", "end": 1.5, "loudness": -30},
            {"path": "tone44.wav", "start": 1, "loudness": -20.125, "volume": 70}, {"path": "khz.wav",
            "start": 0.5, "end": 0.9}]}})"},
    };
    // The cases share one folder and one set of output names, each writing over the files of the
    // one before, so they depend on running one after another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::WriteText(d / c.file, c.timeline);
        const RoundTrip r = ExpectRoundTrip(d, c.file);
        // The description is the key of the record, so no two cases may share one: a second value
        // under the same key replaces the first.
        RecordProperty(c.what, r.Row());
    }
}

// The bundled examples, as scripts/example renders them.
TEST_F(RoundTripTest, TheExamplesRenderLikeTheirEdits) {
    // The examples use this media, so it has to be made before the first of them is converted.
    ASSERT_EQ(test::RunTavlo({"example-media", "-q", "media"}, dir_.path()).status, 0);
    size_t examples = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(TAVLO_EXAMPLES_DIR)) {
        if (e.path().extension() != ".json") continue;
        SCOPED_TRACE(e.path().filename().string());
        ++examples;
        // Copied into the temporary folder beside the media, so the edits and renders are written
        // there and not among the examples.
        fs::copy_file(e.path(), dir_ / e.path().filename(), fs::copy_options::overwrite_existing);
        const RoundTrip r = ExpectRoundTrip(dir_.path(), e.path().filename().string());
        RecordProperty("examples/" + e.path().filename().string(), r.Row());
    }
    // Without this, a folder that holds no examples would let the loop end, and the test pass,
    // with nothing compared.
    EXPECT_GE(examples, 2u);
}

// Layered video as a Stack of tracks in painter order, transitions between
// the clips they join, a speed as a time warp, and what OpenTimelineIO has
// no place for in metadata.tavlo, each kind named in a note.
constexpr const char* kLayered = R"({
  "audio": {"rate": 48000, "channels": 1, "tracks": [
    {"clips": [{"path": "a.wav", "start": 0, "end": 1, "trim_to": 1, "fade_in": 0.2},
               {"transition": "crossfade", "duration": 0.4, "curve": "linear"},
               {"path": "a.wav", "start": 1, "end": 2, "trim_from": 1.2, "trim_to": 2.2}]},
    {"volume": 50, "clips": [{"path": "dc.wav", "start": 0.5, "end": 1.5, "trim_to": 1}]}]},
  "video": {"width": 192, "height": 64, "frame_rate": 25, "tracks": [
    {"clips": [{"path": "v25.y4m", "start": 0, "end": 1, "trim_to": 1},
               {"transition": "dissolve", "duration": 0.4},
               {"path": "v30.y4m", "start": 1, "end": 2, "trim_from": 0.5, "trim_to": 1.5},
               {"transition": "wipe-left", "duration": 0.2},
               {"path": "v25.y4m", "start": 2, "end": 2.5, "trim_from": 0.5, "speed": 2}]},
    {"opacity": 80, "clips": [{"path": "still.ppm", "start": 0.5, "end": 1.5, "opacity": 60, "fade_out": 0.2,
                               "rect": {"x": 8, "y": 4, "width": 48, "height": 16}}]}]}})";

TEST_F(Convert, WritesTracksAsAStackInPainterOrder) {
    // kLayered names dc.wav, which the fixture does not make, so it has to be written before the
    // conversion.
    test::WriteWav(dir_ / "dc.wav", 48000, 1, 48000, [](int64_t, int) { return int16_t{8000}; });
    test::WriteText(dir_ / "t.json", kLayered);
    const test::RunResult r = ConvertTo("t.json", "edit.otio");
    ASSERT_EQ(r.status, 0) << r.err;
    const json doc = json::parse(test::ReadFile(dir_ / "edit.otio"));
    const json& tracks = doc["tracks"]["children"];
    ASSERT_EQ(tracks.size(), 4u);
    // Turns a track into a list of schema names, with the type added for a transition, so that one
    // comparison checks the number, the order and the kind of its items.
    auto schemas = [](const json& track) {
        std::vector<std::string> out;
        for (const json& item : track["children"]) {
            out.push_back(item["OTIO_SCHEMA"].get<std::string>() +
                          (item.contains("transition_type") ? " " + item["transition_type"].get<std::string>() : ""));
        }
        return out;
    };
    using Items = std::vector<std::string>;
    EXPECT_EQ(tracks[0]["kind"], "Video");  // the bottom one
    EXPECT_EQ(schemas(tracks[0]),
              (Items{"Clip.2", "Transition.1 SMPTE_Dissolve", "Clip.2", "Transition.1 Custom_Transition", "Clip.2"}));
    // The type Custom_Transition does not say which wipe is meant, so the name has to be in the
    // metadata for the edit to read back.
    EXPECT_EQ(tracks[0]["children"][3]["metadata"]["tavlo"]["transition"], "wipe-left");
    EXPECT_EQ(tracks[0]["children"][4]["effects"][0]["OTIO_SCHEMA"], "LinearTimeWarp.1");
    EXPECT_EQ(tracks[0]["children"][4]["effects"][0]["time_scalar"], 2);
    EXPECT_EQ(tracks[1]["kind"], "Video");
    EXPECT_EQ(schemas(tracks[1]), (Items{"Gap.1", "Clip.2"}));
    // The clip starts at 0.5 s, and 0.5 × 25 = 12.5 frames. The gap keeps the half frame; rounding
    // it would move the clip by 0.02 s.
    EXPECT_EQ(tracks[1]["children"][0]["source_range"]["duration"]["value"], 12.5);
    EXPECT_EQ(tracks[1]["metadata"]["tavlo"]["opacity"], 80);
    const json& badge = tracks[1]["children"][1]["metadata"]["tavlo"];
    EXPECT_EQ(badge["rect"], json::parse(R"({"x": 8, "y": 4, "width": 48, "height": 16})"));
    EXPECT_EQ(badge["opacity"], 60);
    EXPECT_EQ(badge["fade_out"], 0.2);
    EXPECT_EQ(schemas(tracks[2]), (Items{"Clip.2", "Transition.1 Custom_Transition", "Clip.2"}));
    // A linear crossfade is written as a custom type that carries its curve, because
    // SMPTE_Dissolve reads back as the default crossfade.
    EXPECT_EQ(tracks[2]["children"][1]["metadata"]["tavlo"]["curve"], "linear");
    EXPECT_EQ(tracks[2]["children"][0]["metadata"]["tavlo"]["fade_in"], 0.2);
    EXPECT_EQ(tracks[3]["metadata"]["tavlo"]["volume"], 50);
    // kLayered sets no edge_ramp_ms, so the 5 ms named in the last note are the length used when a
    // timeline gives none.
    for (const char* told :
         {"the opacity of video.tracks[1] (80) is kept in its track's metadata",
          "the volume of audio.tracks[1] (50) is kept in its track's metadata",
          "the rect (picture in picture) of video.tracks[1].clips[0] is kept in its metadata",
          "the opacity of video.tracks[1].clips[0] is kept", "the fade_out of video.tracks[1].clips[0]",
          "the fade_in of audio.tracks[0].clips[0]", "the 5 ms ramps at clip edges (audio.edge_ramp_ms) are kept"}) {
        EXPECT_NE(r.err.find(told), std::string::npos) << told << "\n" << r.err;
    }
}

// An edit whose placement another tool changed is read as any
// OpenTimelineIO file, with the settings of its metadata; one whose record
// is damaged too. Either is told.
TEST_F(Convert, ReadsAnEditChangedElsewhereAsOpenTimelineIO) {
    test::WriteWav(dir_ / "dc.wav", 48000, 1, 48000, [](int64_t, int) { return int16_t{8000}; });
    test::WriteText(dir_ / "t.json", kLayered);
    ASSERT_EQ(ConvertTo("t.json", "edit.otio").status, 0);
    const json written = json::parse(test::ReadFile(dir_ / "edit.otio"));
    ASSERT_EQ(test::RunTavlo({"render", "t.json", "-o", "t.wav", "-q"}, dir_.path()).status, 0);
    const test::Wav timeline_wav = test::ParseWav(test::ReadFile(dir_ / "t.wav"));
    // The timeline's sound ends at 2 s while its video runs to 2.5 s; the edit's longer render is
    // checked against this below.
    ASSERT_EQ(timeline_wav.samples.size(), 2u * 48000);
    // The gap before the badge sets where it starts: a duration of 15 gives 15 / 25 = 0.6 s. The
    // second change touches no placement, so the badge stays at 12.5 / 25 = 0.5 s.
    const struct {
        const char* what;
        std::function<void(json&)> edit;
        const char* told;
        double badge_start;
    } cases[] = {
        {"the badge moved later",
         [](json& d) { d["tracks"]["children"][1]["children"][0]["source_range"]["duration"]["value"] = 15; },
         "the edit's placement was changed since tavlo wrote it", 0.6},
        {"a clip's record lost",
         [](json& d) { d["tracks"]["children"][0]["children"][0]["metadata"]["tavlo"].erase("document"); },
         "the document tavlo kept in the edit's metadata is incomplete", 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case changes its own copy, so the first change is not carried into the second.
        json doc = written;
        c.edit(doc);
        test::WriteText(dir_ / "edited.otio", doc.dump(2));
        const test::RunResult r = test::RunTavlo({"plan", "--json", "edited.otio"}, dir_.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.told), std::string::npos) << r.err;
        // Keys tavlo writes for itself, such as document, must not be told as unknown settings
        // when the metadata is read without relying on the record.
        EXPECT_EQ(r.err.find("not a setting"), std::string::npos) << r.err;
        const json plan = json::parse(r.out);
        ASSERT_TRUE(plan["video"]["composited"].get<bool>());
        const json& top = plan["video"]["tracks"][1];
        EXPECT_EQ(top["opacity"], 80);
        ASSERT_EQ(top["clips"].size(), 1u);
        const json& badge = top["clips"][0];
        // index leads from a track's clip to its entry in the plan's list of all clips, which is
        // where start is found.
        EXPECT_EQ(plan["video"]["clips"][badge["index"].get<size_t>()]["start"], c.badge_start);
        EXPECT_EQ(badge["width"], 48);
        EXPECT_EQ(badge["x"], 8);
        EXPECT_EQ(badge["opacity"], 48);  // its own 60% of its track's 80%
        EXPECT_EQ(badge["fade_out"], 0.2);
        // The dissolve and the wipe of the bottom track are still transitions and have not become
        // cuts.
        EXPECT_EQ(plan["video"]["tracks"][0]["transitions"].size(), 2u);
        // The audio, untouched by either edit, with its fades, crossfade and track
        // volume; then silence, since an edit lasts as long as its longest track.
        ASSERT_EQ(test::RunTavlo({"render", "edited.otio", "-o", "edited.wav", "-q"}, dir_.path()).status, 0);
        const test::Wav wav = test::ParseWav(test::ReadFile(dir_ / "edited.wav"));
        // 2.5 s and not 2 s. This has to be certain before the comparison below, since std::equal
        // reads 96000 samples from wav without knowing where it ends.
        ASSERT_EQ(wav.samples.size(), 2.5 * 48000);
        EXPECT_TRUE(std::equal(timeline_wav.samples.begin(), timeline_wav.samples.end(), wav.samples.begin()));
        EXPECT_TRUE(std::all_of(wav.samples.begin() + 2 * 48000, wav.samples.end(), [](int16_t x) { return x == 0; }));
    }
}

TEST_F(Convert, RefusesOutputsItMustNotWrite) {
    test::WriteText(dir_ / "t.json", R"({"audio": {"clips": [{"path": "a.wav"}]}})");
    // Makes the edit that the first case tries to overwrite. Its bytes are kept below to show that
    // no refusal changed it.
    ASSERT_EQ(ConvertTo("t.json", "edit.otio").status, 0);
    // ./edit.otio and edit.otio are two spellings of one file, so comparing the arguments as text
    // would not catch the first case. No edit.otioz is ever made here, so the bundle is told by
    // its name and not by its content.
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
        // A refusal ends with status 2, unlike a setting that is not applied, which is told in a
        // note and leaves 0.
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(test::ReadFile(dir_ / "edit.otio"), before);
    // x.otio is the output of two cases and edit.json of one; a refusal must not leave even an
    // empty file behind.
    EXPECT_FALSE(fs::exists(dir_ / "x.otio"));
    EXPECT_FALSE(fs::exists(dir_ / "edit.json"));
}

}  // namespace
}  // namespace tavlo::cli
