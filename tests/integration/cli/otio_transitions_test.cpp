// OpenTimelineIO transitions and layered tracks render exactly as the
// timeline file's tracks that say the same, and `tavlo convert` keeps them.
#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "files/encode.h"
#include "files/media.h"

namespace tavlo::cli {
namespace {

using json = nlohmann::json;
using test::ReadFile;
using test::RunTavlo;
using test::TempDir;
using test::WriteText;

// Builds small OpenTimelineIO edits as JSON and checks that tavlo renders them to the same bytes
// as a timeline file that says the same. The free functions nest from the inside out: times go
// into clips and transitions, those into tracks, and tracks into a whole document. The fixture
// makes the media in a temporary folder, and its Render writes a document there, runs the command
// and returns the output. Every test but the last renders a timeline file as the reference and
// then the edit; the last converts a timeline file and renders both.
constexpr int kW = 64, kH = 48;

// The value counts units of 1/rate second: RT(15, 25) is 0.6 s and RT(24000, 48000) is 0.5 s.
json RT(double value, double rate) { return {{"OTIO_SCHEMA", "RationalTime.1"}, {"value", value}, {"rate", rate}}; }
// The range picks a part of the media, not a place in the edit; the place follows from the items
// before the clip in its track.
json Clip(const std::string& url, double start, double duration, double rate, json metadata = json::object()) {
    return {{"OTIO_SCHEMA", "Clip.2"},
            {"name", url},
            {"metadata", std::move(metadata)},
            {"source_range",
             {{"OTIO_SCHEMA", "TimeRange.1"}, {"start_time", RT(start, rate)}, {"duration", RT(duration, rate)}}},
            {"media_references", {{"DEFAULT_MEDIA", {{"OTIO_SCHEMA", "ExternalReference.1"}, {"target_url", url}}}}},
            {"active_media_reference_key", "DEFAULT_MEDIA"}};
}
// in reaches back from the cut and out reaches past it. The incoming clip therefore needs media
// before its source_range, and the outgoing one media after its own, while the track keeps its
// length.
json Transition(const std::string& type, double in, double out, double rate, json metadata = json::object()) {
    return {{"OTIO_SCHEMA", "Transition.1"},   {"name", "t"},
            {"metadata", std::move(metadata)}, {"transition_type", type},
            {"in_offset", RT(in, rate)},       {"out_offset", RT(out, rate)}};
}
json Track(const std::string& kind, json children, json metadata = json::object()) {
    return {{"OTIO_SCHEMA", "Track.1"},
            {"name", kind},
            {"kind", kind},
            {"metadata", std::move(metadata)},
            {"children", std::move(children)}};
}
json Timeline(json tracks) {
    return {{"OTIO_SCHEMA", "Timeline.1"},
            {"name", "edit"},
            {"tracks", {{"OTIO_SCHEMA", "Stack.1"}, {"name", "tracks"}, {"children", std::move(tracks)}}}};
}

class OtioTransitionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::WriteY4m(dir_ / "dark.y4m", kW, kH, 25, 75, test::FlatPicture([](int) { return uint8_t{50}; }));
        // Each picture has its own luma, from 16 up to 16 + 2 × 74 = 164, so a clip read one frame
        // off changes the output, which the uniform dark.y4m could not show.
        test::WriteY4m(dir_ / "count.y4m", kW, kH, 25, 75,
                       test::FlatPicture([](int f) { return static_cast<uint8_t>(16 + 2 * f); }));
        ASSERT_TRUE(test::EncodeImage((dir_ / "title.png").string(), "png", kW, kH, [](int x, int, uint8_t p[4]) {
            p[0] = p[1] = p[2] = 255;
            p[3] = x < kW / 2 ? 255 : 0;
        }));
        // hz is captured by value, since the returned sample function outlives the call that made
        // it.
        auto sine = [](double hz) {
            return [hz](int64_t i, int) {
                return static_cast<int16_t>(std::lround(10000 * std::sin(2 * M_PI * hz * i / 48000.0)));
            };
        };
        test::WriteWav(dir_ / "low.wav", 48000, 1, 3 * 48000, sine(400));
        test::WriteWav(dir_ / "high.wav", 48000, 1, 3 * 48000, sine(700));
    }
    // File names may be reused between calls: the input is written anew each time and the result
    // is a copy of the output's bytes. A failed run is recorded with EXPECT, because ASSERT needs
    // a function that returns void.
    std::string Render(const std::string& name, const std::string& text, const std::string& out,
                       std::string* err = nullptr) {
        WriteText(dir_ / name, text);
        const test::RunResult r = RunTavlo({"render", name, "-o", out}, dir_.path());
        EXPECT_EQ(r.status, 0) << r.err;
        if (err) *err = r.err;
        return ReadFile(dir_ / out);
    }
    TempDir dir_;
};

// The video edit: dark [0, 1) then count from 0.6 s, with `transition` of 5 frames each side of the cut.
json DissolveEdit(const json& transition) {
    // Frame 15 of the media is 15 / 25 = 0.6 s, which leaves 15 frames before the second clip for
    // the transition's in side.
    return Timeline({Track("Video", {Clip("dark.y4m", 0, 25, 25), transition, Clip("count.y4m", 15, 25, 25)})});
}
// Says the same as DissolveEdit: 5 + 5 frames at 25 per second are the 0.4 s, and frames 15 to 40
// of count.y4m are the trim from 0.6 to 1.6. A change to one needs the same change in the other.
std::string JsonJoined(const std::string& kind) {
    return R"({"video": {"width": 64, "height": 48, "frame_rate": 25, "tracks": [{"clips": [
        {"path": "dark.y4m", "start": 0, "end": 1},
        {"transition": ")" +
           kind + R"(", "duration": 0.4},
        {"path": "count.y4m", "start": 1, "end": 2, "trim_from": 0.6, "trim_to": 1.6}]}]}})";
}

TEST_F(OtioTransitionsTest, VideoTransitionsRenderAsTheTimelineFilesDo) {
    struct Case {
        json transition;
        std::string kind;
    };
    // The doubled braces matter: {{"transition", "wipe-left"}} becomes an object with one key,
    // while a single pair would become an array of two strings.
    const std::vector<Case> cases = {
        {Transition("SMPTE_Dissolve", 5, 5, 25), "dissolve"},
        {Transition("Custom_Transition", 5, 5, 25, {{"tavlo", {{"transition", "wipe-left"}}}}), "wipe-left"},
        {Transition("Custom_Transition", 5, 5, 25, {{"tavlo", {{"transition", "fade-through-black"}}}}),
         "fade-through-black"},
    };
    for (const Case& c : cases) {
        const std::string expected = Render("t.json", JsonJoined(c.kind), "j.y4m");
        std::string err;
        const std::string got = Render("edit.otio", DissolveEdit(c.transition).dump(), "o.y4m", &err);
        EXPECT_EQ(err.find("rendered as a cut"), std::string::npos) << c.kind << ": " << err;
        // 25 + 25 frames: the transition draws on media outside the two ranges and adds no time.
        ASSERT_EQ(test::ParseY4m(got).frames.size(), 50u) << c.kind;
        EXPECT_TRUE(got == expected) << c.kind;
    }
}

// A still has a picture before any trim, as a timeline file's transitions
// take it: a dissolve into one from the start of its range is made.
TEST_F(OtioTransitionsTest, AStillNeedsNoMediaBeforeItsRange) {
    // The still's range starts at 0, so the 5 frames of in_offset reach back before it. With a
    // moving source such a reach ends in a cut, as the next test shows.
    const std::string expected = Render("t.json", R"({"video": {"width": 64, "height": 48, "frame_rate": 25,
        "tracks": [{"clips": [{"path": "dark.y4m", "start": 0, "end": 1}, {"transition": "dissolve", "duration": 0.4},
        {"path": "title.png", "start": 1, "end": 2}]}]}})",
                                        "j.y4m");
    std::string err;
    const std::string got =
        Render("edit.otio",
               Timeline({Track("Video", {Clip("dark.y4m", 0, 25, 25), Transition("SMPTE_Dissolve", 5, 5, 25),
                                         Clip("title.png", 0, 25, 25)})})
                   .dump(),
               "o.y4m", &err);
    EXPECT_EQ(err.find("rendered as a cut"), std::string::npos) << err;
    EXPECT_TRUE(got == expected);
}

TEST_F(OtioTransitionsTest, TransitionsThatDoNotMapAreToldAndCut) {
    struct Case {
        json transition;
        std::string told;
    };
    // The third case asks for 20 frames before a clip that starts at frame 15 of its media. The
    // last uses a name that belongs to audio tracks.
    const std::vector<Case> cases = {
        {Transition("Custom_Transition", 5, 5, 25), "tavlo has no transition for the type Custom_Transition"},
        {Transition("SMPTE_Dissolve", 0, 0, 25), "it lasts no time"},
        {Transition("SMPTE_Dissolve", 20, 5, 25), "its in_offset needs media before the source_range"},
        {Transition("SMPTE_Dissolve", 5, 5, 25, {{"tavlo", {{"transition", "crossfade"}}}}),
         "its tavlo transition \"crossfade\" is not one of a video track"},
    };
    // A plain clip list without a transition, rendered once, since all four edits must give
    // exactly these bytes.
    const std::string cut = Render("t.json", R"({"video": {"width": 64, "height": 48, "frame_rate": 25, "clips": [
        {"path": "dark.y4m", "start": 0, "end": 1},
        {"path": "count.y4m", "start": 1, "end": 2, "trim_from": 0.6, "trim_to": 1.6}]}})",
                                   "j.y4m");
    for (const Case& c : cases) {
        std::string err;
        const std::string got = Render("edit.otio", DissolveEdit(c.transition).dump(), "o.y4m", &err);
        EXPECT_NE(err.find("is rendered as a cut: " + c.told), std::string::npos) << err;
        EXPECT_TRUE(got == cut) << c.told;
    }
}

TEST_F(OtioTransitionsTest, AudioDissolveIsAnEqualPowerCrossfade) {
    const std::string expected = Render("t.json", R"({"audio": {"rate": 48000, "channels": 1, "clips": [
        {"path": "low.wav", "start": 0, "end": 1, "trim_to": 1},
        {"transition": "crossfade", "duration": 0.5},
        {"path": "high.wav", "start": 1, "end": 2, "trim_from": 0.5, "trim_to": 1.5}]}})",
                                        "j.wav");
    // In samples at 48000 a second, 12000 + 12000 are the 0.5 s of the crossfade and 24000 is the
    // trim from 0.5 s. The timeline file names no curve, so the dissolve must match the default
    // one.
    const json edit =
        Timeline({Track("Audio", {Clip("low.wav", 0, 48000, 48000), Transition("SMPTE_Dissolve", 12000, 12000, 48000),
                                  Clip("high.wav", 24000, 48000, 48000)})});
    const std::string got = Render("edit.otio", edit.dump(), "o.wav");
    ASSERT_EQ(test::ParseWav(got).samples.size(), 96000u);
    EXPECT_TRUE(got == expected);
}

// A track's opacity and a still with alpha composite the tracks; a plain
// opaque track over another still flattens (the cut-as-before render).
TEST_F(OtioTransitionsTest, PartlyTransparentTracksComposite) {
    struct Case {
        json top;
        std::string json_top;
    };
    // Three ways for the upper track to let the lower one show: the track's opacity, the clip's
    // opacity, and alpha in the picture itself.
    const std::vector<Case> cases = {
        {Track("Video", {Clip("dark.y4m", 0, 50, 25)}, {{"tavlo", {{"opacity", 40}}}}),
         R"({"opacity": 40, "clips": [{"path": "dark.y4m", "start": 0, "end": 2, "trim_to": 2}]})"},
        {Track("Video", {Clip("dark.y4m", 0, 50, 25, {{"tavlo", {{"opacity", 70}}}})}),
         R"({"clips": [{"path": "dark.y4m", "start": 0, "end": 2, "trim_to": 2, "opacity": 70}]})"},
        {Track("Video", {Clip("title.png", 0, 50, 25)}), R"({"clips": [{"path": "title.png", "start": 0, "end": 2}]})"},
    };
    for (const Case& c : cases) {
        // Both formats list the bottom track first, so count.y4m comes before the track under test
        // in each.
        const std::string expected = Render("t.json",
                                            R"({"video": {"width": 64, "height": 48, "frame_rate": 25, "tracks": [
            {"clips": [{"path": "count.y4m", "start": 0, "end": 2, "trim_to": 2}]}, )" +
                                                c.json_top + "]}}",
                                            "j.y4m");
        std::string err;
        const std::string got = Render(
            "edit.otio", Timeline({Track("Video", {Clip("count.y4m", 0, 50, 25)}), c.top}).dump(), "o.y4m", &err);
        EXPECT_EQ(err.find("not applied"), std::string::npos) << err;
        EXPECT_TRUE(got == expected) << c.json_top;
    }
}

TEST_F(OtioTransitionsTest, ConvertWritesTransitionsBack) {
    const std::string timeline = R"({"video": {"width": 64, "height": 48, "frame_rate": 25, "clips": [
        {"path": "dark.y4m", "start": 0, "end": 1},
        {"transition": "wipe-up", "duration": 0.4},
        {"path": "count.y4m", "start": 1, "end": 2, "trim_from": 0.6, "trim_to": 1.6}]},
      "audio": {"rate": 48000, "channels": 1, "clips": [
        {"path": "low.wav", "start": 0, "end": 1, "trim_to": 1},
        {"transition": "crossfade", "duration": 0.5, "curve": "linear"},
        {"path": "high.wav", "start": 1, "end": 2, "trim_from": 0.5, "trim_to": 1.5}]}})";
    const std::string y4m = Render("t.json", timeline, "j.y4m");
    const std::string wav = Render("t.json", timeline, "j.wav");
    const test::RunResult r = RunTavlo({"convert", "t.json", "-o", "back.otio", "-q"}, dir_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const json doc = json::parse(ReadFile(dir_ / "back.otio"));
    std::vector<std::string> written;
    for (const json& track : doc["tracks"]["children"]) {
        for (const json& item : track["children"]) {
            if (item["OTIO_SCHEMA"] != "Transition.1") continue;
            json tavlo = item["metadata"]["tavlo"];
            tavlo.erase("document");  // the exact lengths, which the round trip tests check
            written.push_back(tavlo.dump());
        }
    }
    // The video track is written before the audio one, and nlohmann::json keeps its keys sorted,
    // so curve comes before transition in the text.
    EXPECT_EQ(written, (std::vector<std::string>{R"({"transition":"wipe-up"})",
                                                 R"({"curve":"linear","transition":"crossfade"})"}));
    // Render writes its text argument to the file first, so the edit is handed its own content and
    // stays as convert wrote it.
    EXPECT_TRUE(Render("back.otio", ReadFile(dir_ / "back.otio"), "o.y4m") == y4m);
    EXPECT_TRUE(Render("back.otio", ReadFile(dir_ / "back.otio"), "o.wav") == wav);
}

}  // namespace
}  // namespace tavlo::cli
