// What OpenTimelineIO means by what editors write, rendered end to end:
// generator clips, items directly in a stack, null and empty media
// references, the bare words for infinite numbers, URLs relinked, image
// sequences by their step and missing-frame policy, transitions whose handle
// runs out of media, and audio tracks without media.
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "files/media.h"
#include "otio_docs.h"

namespace tavlo::cli {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace test::otio;
using test::TempDir;
using test::WriteText;

// Pictures whose frame f is flat at luma 16 + f, with the chroma `chroma`.
void WriteCounted(const fs::path& file, int width, int height, int frames, uint8_t chroma) {
    test::WriteY4m(file, width, height, 24, frames, [chroma](int f, test::Yuv& p) {
        std::fill(p.y.begin(), p.y.end(), static_cast<uint8_t>(16 + f));
        std::fill(p.u.begin(), p.u.end(), chroma);
        std::fill(p.v.begin(), p.v.end(), chroma);
    });
}

struct Rendered {
    test::RunResult run;
    test::Y4m video;
};

Rendered RenderY4m(const fs::path& dir, const json& doc, std::vector<std::string> options = {}) {
    WriteText(dir / "edit.otio", doc.dump(2));
    std::vector<std::string> args = {"render", "edit.otio", "-o", "out.y4m"};
    args.insert(args.end(), options.begin(), options.end());
    Rendered r{test::RunTavlo(args, dir), {}};
    if (r.run.status == 0) r.video = test::ParseY4m(test::ReadFile(dir / "out.y4m"));
    return r;
}

// Y, U and V at the middle of a frame.
std::array<int, 3> Middle(const test::Y4m& y, size_t frame) {
    const std::string& f = y.frames.at(frame);
    const size_t luma = static_cast<size_t>(y.width) * y.height, chroma = luma / 4;
    const size_t at = static_cast<size_t>(y.height / 2) * y.width + y.width / 2;
    const size_t c = static_cast<size_t>(y.height / 4) * (y.width / 2) + y.width / 4;
    return {static_cast<uint8_t>(f[at]), static_cast<uint8_t>(f[luma + c]), static_cast<uint8_t>(f[luma + chroma + c])};
}

bool Near(const std::array<int, 3>& a, const std::array<int, 3>& b, int tolerance) {
    for (int i = 0; i < 3; ++i) {
        if (std::abs(a[i] - b[i]) > tolerance) return false;
    }
    return true;
}

json Generator(const std::string& name, const std::string& kind, double duration, json parameters = json::object()) {
    return WithReference(
        Clip(name, "", 0, duration, 24),
        {{"OTIO_SCHEMA", "GeneratorReference.1"}, {"generator_kind", kind}, {"parameters", std::move(parameters)}});
}

constexpr std::array<int, 3> kBlack = {16, 128, 128};

// A generator on an upper track is opaque: it shows its picture over what
// lies below, never the track below it. Bars are FFmpeg's smptebars.
TEST(OtioGenerators, ShowTheirPictureOverTheTrackBelow) {
    TempDir dir;
    WriteCounted(dir / "under.y4m", 140, 120, 24, 64);
    ASSERT_EQ(std::system(("cd '" + dir.path().string() +
                           "' && ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i smptebars=s=140x120:r=24 "
                           "-frames:v 1 -pix_fmt yuv420p bars.y4m")
                              .c_str()),
              0);
    const test::Y4m bars = test::ParseY4m(test::ReadFile(dir / "bars.y4m"));
    ASSERT_EQ(bars.frames.size(), 1u);
    struct Row {
        const char* kind;
        json parameters;
        std::array<int, 3> yuv;  // {-1}: the bars
        const char* note;        // a part of what is told; empty: nothing
    } rows[] = {
        {"SolidColor", {{"color", {1.0, 0.0, 0.0}}}, {81, 90, 240}, ""},
        {"SolidColor", {{"color", "#0000FF"}}, {41, 240, 110}, ""},
        {"SolidColor", json::object(), kBlack, ""},
        {"SolidColor", {{"color", "sunset"}}, kBlack, "its color \"sunset\" is not a colour name"},
        {"Slug", json::object(), kBlack, ""},
        {"black", json::object(), kBlack, ""},
        {"Sparkles", json::object(), kBlack, "the generator kind \"Sparkles\" has no picture here: black"},
        {"SMPTEBars", json::object(), {-1, 0, 0}, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.kind) + " " + r.parameters.dump());
        const json doc = TimelineOf({TrackOf("Video", "V1", {Clip("under", "under.y4m", 0, 24, 24)}),
                                     TrackOf("Video", "V2", {Gap(6, 24), Generator("gen", r.kind, 12, r.parameters)})});
        const Rendered out = RenderY4m(dir.path(), doc);
        ASSERT_EQ(out.run.status, 0) << out.run.err;
        ASSERT_EQ(out.video.frames.size(), 24u);
        EXPECT_EQ(*r.note == '\0', out.run.err.find("generator") == std::string::npos) << out.run.err;
        if (*r.note) {
            EXPECT_NE(out.run.err.find(r.note), std::string::npos) << out.run.err;
        }
        for (size_t f = 0; f < 24; ++f) {
            const bool generated = f >= 6 && f < 18;
            if (!generated) {
                EXPECT_EQ(Middle(out.video, f)[0], 16 + static_cast<int>(f)) << "frame " << f;
            } else if (r.yuv[0] >= 0) {
                EXPECT_TRUE(Near(Middle(out.video, f), r.yuv, 2))
                    << "frame " << f << ": " << ::testing::PrintToString(Middle(out.video, f));
            } else {
                // The bars through an RGB still: a level or two off, and the pluge's bar below
                // black at black (an RGB picture has nothing darker).
                const std::string& got = out.video.frames[f];
                const std::string& want = bars.frames[0];
                ASSERT_EQ(got.size(), want.size());
                size_t off = 0;
                for (size_t i = 0; i < static_cast<size_t>(140 * 120); ++i) {
                    const int w = std::max(16, int{static_cast<uint8_t>(want[i])});
                    if (std::abs(static_cast<uint8_t>(got[i]) - w) > 3) ++off;
                }
                EXPECT_EQ(off, 0u) << "frame " << f << ": luma pixels more than 3 off the bars";
            }
        }
    }
}

TEST(OtioGenerators, ATimelineOfGeneratorsOnlyRenders) {
    TempDir dir;
    const json doc = TimelineOf({TrackOf(
        "Video", "V1",
        {Generator("bars", "SMPTEBars", 12), Generator("blue", "SolidColor", 12, {{"color", {0.0, 0.0, 1.0}}})})});
    const Rendered out = RenderY4m(dir.path(), doc, {"--size", "64x48"});
    ASSERT_EQ(out.run.status, 0) << out.run.err;
    ASSERT_EQ(out.video.frames.size(), 24u);
    EXPECT_EQ(out.video.rate, "24:1");
    EXPECT_TRUE(Near(Middle(out.video, 18), {41, 240, 110}, 2)) << ::testing::PrintToString(Middle(out.video, 18));
    // The top left bar is 75% white.
    EXPECT_NEAR(static_cast<uint8_t>(out.video.frames[3][0]), 180, 3);
}

// A generator has a picture for any handle: a dissolve into one blends.
TEST(OtioGenerators, BlendInATransition) {
    TempDir dir;
    WriteCounted(dir / "a.y4m", 64, 48, 48, 64);
    const json dissolve = {{"OTIO_SCHEMA", "Transition.1"},
                           {"transition_type", "SMPTE_Dissolve"},
                           {"in_offset", RT(4, 24)},
                           {"out_offset", RT(4, 24)}};
    const Rendered out =
        RenderY4m(dir.path(), TimelineOf({TrackOf("Video", "V1",
                                                  {Clip("a", "a.y4m", 20, 12, 24), dissolve,
                                                   Generator("red", "SolidColor", 12, {{"color", "red"}})})}));
    ASSERT_EQ(out.run.status, 0) << out.run.err;
    EXPECT_EQ(out.run.err.find("cut"), std::string::npos) << out.run.err;
    ASSERT_EQ(out.video.frames.size(), 24u);
    int last_v = 0;
    for (size_t f = 0; f < 24; ++f) {
        const std::array<int, 3> got = Middle(out.video, f);
        if (f < 8) {
            EXPECT_EQ(got, (std::array<int, 3>{16 + 20 + static_cast<int>(f), 64, 64})) << "frame " << f;
        } else if (f < 16) {
            EXPECT_GT(got[2], last_v) << "frame " << f << ": more red each frame";
            EXPECT_LT(got[2], 240) << "frame " << f;
        } else {
            EXPECT_TRUE(Near(got, {81, 90, 240}, 2)) << "frame " << f << ": " << ::testing::PrintToString(got);
        }
        last_v = got[2];
    }
}

// OpenTimelineIO allows any item in a stack: a clip there is a track of one
// clip. A null media_reference is a MissingReference: opaque black.
TEST(OtioNesting, ClipInAStackAndNullReference) {
    TempDir dir;
    WriteCounted(dir / "a.y4m", 64, 48, 24, 64);
    WriteCounted(dir / "b.y4m", 64, 48, 48, 192);
    json lost = Clip("lost", "", 0, 3, 24);
    lost.erase("media_references");
    lost["OTIO_SCHEMA"] = "Clip.1";
    lost["media_reference"] = nullptr;
    const json stack = {{"OTIO_SCHEMA", "Stack.1"},
                        {"name", "nest"},
                        {"children", {Clip("b", "b.y4m", 30, 6, 24), TrackOf("Video", "over", {Gap(3, 24), lost})}}};
    const Rendered out =
        RenderY4m(dir.path(), TimelineOf({TrackOf("Video", "V1", {Clip("a", "a.y4m", 0, 12, 24), stack, Gap(2, 24)})}));
    ASSERT_EQ(out.run.status, 0) << out.run.err;
    EXPECT_NE(out.run.err.find("clip \"lost\": its media is missing"), std::string::npos) << out.run.err;
    ASSERT_EQ(out.video.frames.size(), 20u);
    for (size_t f = 0; f < 20; ++f) {
        std::array<int, 3> want = kBlack;
        if (f < 12) want = {16 + static_cast<int>(f), 64, 64};
        if (f >= 12 && f < 15) want = {16 + 30 + static_cast<int>(f) - 12, 192, 192};
        EXPECT_EQ(Middle(out.video, f), want) << "frame " << f;
    }

    // Directly in the timeline's stack a clip has no kind: told, not rendered.
    json top = TimelineOf({TrackOf("Video", "V1", {Clip("a", "a.y4m", 0, 12, 24)})});
    top["tracks"]["children"].push_back(Clip("loose", "b.y4m", 0, 6, 24));
    WriteText(dir / "top.otio", top.dump(2));
    const test::RunResult plan = test::RunTavlo({"plan", "top.otio"}, dir.path());
    ASSERT_EQ(plan.status, 0) << plan.err;
    EXPECT_NE(plan.err.find("clip \"loose\" lies directly in the timeline's stack"), std::string::npos) << plan.err;
}

// Inf, -Inf and NaN as OpenTimelineIO writes them: text in metadata; in a
// time, refused at their line.
TEST(OtioLiterals, InfinityAndNaNAreReadAsOpenTimelineIOWritesThem) {
    TempDir dir;
    WriteCounted(dir / "a.y4m", 64, 48, 24, 64);
    json clip = Clip("a", "a.y4m", 0, 12, 24);
    clip["metadata"] = {{"peak", "@Infinity@"},
                        {"floor", "@-Infinity@"},
                        {"gain", "@NaN@"},
                        {"short", {"@Inf@", "@-Inf@"}},
                        {"words", "Inf, -Inf and NaN in text stay text"}};
    auto bare = [](std::string text) {
        for (const char* word : {"-Infinity", "Infinity", "-Inf", "Inf", "NaN"}) {
            const std::string quoted = std::string("\"@") + word + "@\"";
            for (size_t at; (at = text.find(quoted)) != std::string::npos;) text.replace(at, quoted.size(), word);
        }
        return text;
    };
    const std::string text = bare(TimelineOf({TrackOf("Video", "V1", {clip})}).dump(2));
    ASSERT_NE(text.find("\"peak\": Infinity"), std::string::npos);
    WriteText(dir / "edit.otio", text);
    const test::RunResult fine = test::RunTavlo({"render", "edit.otio", "-o", "out.y4m", "-q"}, dir.path());
    ASSERT_EQ(fine.status, 0) << fine.err;
    EXPECT_EQ(test::ParseY4m(test::ReadFile(dir / "out.y4m")).frames.size(), 12u);

    clip["source_range"]["duration"]["value"] = "@Infinity@";
    const std::string bad = bare(TimelineOf({TrackOf("Video", "V1", {clip})}).dump(2));
    WriteText(dir / "edit.otio", bad);
    const test::RunResult refused = test::RunTavlo({"plan", "edit.otio", "--json"}, dir.path());
    EXPECT_EQ(refused.status, 2);
    const json why = json::parse(refused.out);
    ASSERT_EQ(why["problems"].size(), 1u) << refused.out;
    EXPECT_EQ(why["problems"][0]["message"], "expected a finite number, got Inf");
    EXPECT_EQ(why["problems"][0]["field"], "tracks.children[0].children[0].source_range.duration.value");
    // Its line: the one that holds the word.
    const std::string before = bad.substr(0, bad.find("\"value\": Infinity"));
    EXPECT_EQ(why["problems"][0]["line"], 1 + std::count(before.begin(), before.end(), '\n'));
}

// A media map applies to a URL's text as to a path, a root finds it by its
// path's trailing parts; file URLs of every form are paths.
TEST(OtioUrls, RelinkAndFileForms) {
    TempDir dir;
    fs::create_directories(dir / "disk/shots");
    WriteCounted(dir / "disk/shots/a b.y4m", 64, 48, 24, 64);
    WriteCounted(dir / "beside.y4m", 64, 48, 24, 64);
    const std::string disk = (dir / "disk").string();
    struct Row {
        std::string url;
        std::vector<std::string> options;
        std::string read_from;  // empty: refused
    } rows[] = {
        {"http://host/media/shots/a%20b.y4m#t=2",
         {"--media-map", "http://host/media=" + disk},
         disk + "/shots/a b.y4m"},
        {"bal:///project/shots/a b.y4m", {"--media-map", "bal:///project=" + disk}, disk + "/shots/a b.y4m"},
        {"https://cdn.example/x/shots/a%20b.y4m?v=2", {"--media-root", disk}, disk + "/shots/a b.y4m"},
        {"file://beside.y4m", {}, ""},  // no host: a name beside the edit, as written
        {"file:beside.y4m", {}, ""},
        {"file://localhost" + (dir / "beside.y4m").string(), {}, ""},
        {"file://" + (dir / "beside.y4m").string(), {}, ""},
        {"http://host/media/shots/a%20b.y4m", {}, "refused"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.url);
        WriteText(dir / "edit.otio", TimelineOf({TrackOf("Video", "V1", {Clip("a", r.url, 0, 12, 24)})}).dump(2));
        std::vector<std::string> args = {"plan", "edit.otio"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const test::RunResult plan = test::RunTavlo(args, dir.path());
        if (r.read_from == "refused") {
            EXPECT_EQ(plan.status, 2);
            EXPECT_NE(plan.err.find("the media is at a URL, which tavlo does not fetch (relink it with --media-map"),
                      std::string::npos)
                << plan.err;
            continue;
        }
        ASSERT_EQ(plan.status, 0) << plan.err;
        if (!r.read_from.empty()) {
            EXPECT_NE(plan.err.find("is read from " + r.read_from), std::string::npos) << plan.err;
        } else {
            EXPECT_EQ(plan.err.find("relinked"), std::string::npos) << plan.err;
        }
    }
}

// An image sequence as OpenTimelineIO numbers it: picture k lasts
// frame_step / rate and is file start_frame + k x frame_step; a missing file
// is refused, held or black by missing_frame_policy.
TEST(OtioImageSequence, StepAndMissingFramePolicy) {
    TempDir dir;
    fs::create_directories(dir / "seq");
    auto grey = [](int n) { return 16 + (20 + 10 * n) * 219 / 255; };  // picture n's luma
    auto write_pictures = [&] {
        for (int n = 1; n < 12; n += 2) {
            char name[32];
            std::snprintf(name, sizeof name, "p.%04d.ppm", n);
            std::ofstream(dir / "seq" / name, std::ios::binary)
                << "P6\n64 48\n255\n"
                << std::string(64 * 48 * 3, static_cast<char>(20 + 10 * n));
        }
    };
    struct Row {
        const char* policy;
        bool remove_5;
        std::vector<int> pictures;  // per output frame; 0: black; empty: refused
    } rows[] = {
        {"error", false, {1, 1, 3, 3, 5, 5, 7, 7, 9, 9, 11, 11}},
        {"hold", true, {1, 1, 3, 3, 3, 3, 7, 7, 9, 9, 11, 11}},
        {"black", true, {1, 1, 3, 3, 0, 0, 7, 7, 9, 9, 11, 11}},
        {"error", true, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.policy) + (r.remove_5 ? ", picture 5 missing" : ""));
        write_pictures();
        if (r.remove_5) fs::remove(dir / "seq/p.0005.ppm");
        json seq = WithReference(Clip("shot", "", 0, 12, 24), {{"OTIO_SCHEMA", "ImageSequenceReference.1"},
                                                               {"target_url_base", "seq"},
                                                               {"name_prefix", "p."},
                                                               {"name_suffix", ".ppm"},
                                                               {"start_frame", 1},
                                                               {"frame_step", 2},
                                                               {"rate", 24.0},
                                                               {"frame_zero_padding", 4},
                                                               {"missing_frame_policy", r.policy},
                                                               {"available_range", Range(0, 12, 24)}});
        const Rendered out = RenderY4m(dir.path(), TimelineOf({TrackOf("Video", "V1", {seq})}));
        if (r.pictures.empty()) {
            EXPECT_EQ(out.run.status, 2);
            EXPECT_NE(out.run.err.find("no such media file: seq/p.0005.ppm"), std::string::npos) << out.run.err;
            continue;
        }
        ASSERT_EQ(out.run.status, 0) << out.run.err;
        ASSERT_EQ(out.video.frames.size(), r.pictures.size());
        for (size_t f = 0; f < r.pictures.size(); ++f) {
            const int want = r.pictures[f] ? grey(r.pictures[f]) : 16;
            EXPECT_NEAR(Middle(out.video, f)[0], want, 2) << "frame " << f;
        }
    }
}

// A warped image sequence shows at each frame the picture that the frame's
// time lands in (floor(k x s) here), not one a frame early where a
// picture's time starts early in a frame; a picture no frame lands in is skipped.
TEST(OtioImageSequence, AWarpShowsThePictureEachFramesTimeLandsIn) {
    TempDir dir;
    fs::create_directories(dir / "seq");
    for (int n = 0; n < 40; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "p%03d.ppm", n);
        std::ofstream(dir / "seq" / name, std::ios::binary) << "P6\n64 48\n255\n"
                                                            << std::string(64 * 48 * 3, static_cast<char>(20 + 5 * n));
    }
    auto grey = [](int n) { return 16 + (20 + 5 * n) * 219 / 255; };  // picture n's luma
    for (const double scalar : {0.75, 0.4, 1.5}) {
        SCOPED_TRACE(scalar);
        json seq = WithReference(Clip("shot", "", 0, 24, 24), {{"OTIO_SCHEMA", "ImageSequenceReference.1"},
                                                               {"target_url_base", "seq"},
                                                               {"name_prefix", "p"},
                                                               {"name_suffix", ".ppm"},
                                                               {"start_frame", 0},
                                                               {"rate", 24.0},
                                                               {"frame_zero_padding", 3},
                                                               {"available_range", Range(0, 40, 24)}});
        seq["effects"] = {Warp(scalar)};
        const Rendered out = RenderY4m(dir.path(), TimelineOf({TrackOf("Video", "V1", {seq})}));
        ASSERT_EQ(out.run.status, 0) << out.run.err;
        ASSERT_EQ(out.video.frames.size(), 24u);
        for (size_t k = 0; k < 24; ++k) {
            const int picture = static_cast<int>(std::floor(static_cast<double>(k) * scalar + 1e-9));
            EXPECT_NEAR(Middle(out.video, k)[0], grey(picture), 1) << "frame " << k;
        }
    }
}

// A transition whose out_offset needs more media than the clip before it
// has ends where that media ends: plan and render both take it and say so.
TEST(OtioTransitionHandles, AHandlePastTheMediaEndsWithIt) {
    TempDir dir;
    WriteCounted(dir / "a.y4m", 64, 48, 24, 64);   // frames 0-23
    WriteCounted(dir / "b.y4m", 64, 48, 48, 192);  // frames 0-47
    const json dissolve = {{"OTIO_SCHEMA", "Transition.1"},
                           {"name", "mix"},
                           {"transition_type", "SMPTE_Dissolve"},
                           {"in_offset", RT(4, 24)},
                           {"out_offset", RT(4, 24)}};
    // "a" uses frames 12-21: two frames are left after it, for an out_offset of four.
    const json doc = TimelineOf(
        {TrackOf("Video", "V1", {Clip("a", "a.y4m", 12, 10, 24), dissolve, Clip("b", "b.y4m", 10, 10, 24)})});
    WriteText(dir / "edit.otio", doc.dump(2));
    const test::RunResult plan = test::RunTavlo({"plan", "edit.otio"}, dir.path());
    ASSERT_EQ(plan.status, 0) << plan.err;
    const std::string told =
        "has media for 0.083 s of its out_offset (0.167 s) after the clip before it: it ends there";
    EXPECT_NE(plan.err.find(told), std::string::npos) << plan.err;
    const Rendered out = RenderY4m(dir.path(), doc);
    ASSERT_EQ(out.run.status, 0) << out.run.err;
    EXPECT_NE(out.run.err.find(told), std::string::npos) << out.run.err;
    ASSERT_EQ(out.video.frames.size(), 20u);
    for (size_t f = 0; f < 20; ++f) {
        const std::array<int, 3> got = Middle(out.video, f);
        if (f < 6) {
            EXPECT_EQ(got, (std::array<int, 3>{16 + 12 + static_cast<int>(f), 64, 64})) << "frame " << f;
        } else if (f < 12) {
            EXPECT_GT(got[1], 64) << "frame " << f << ": a blend";
            EXPECT_LT(got[1], 192) << "frame " << f << ": a blend";
        } else {
            EXPECT_EQ(got, (std::array<int, 3>{16 + static_cast<int>(f), 192, 192})) << "frame " << f;
        }
    }
}

// A time warp holds through a transition's handles: a wipe shows each side
// pure, the clip before on the left and the clip after on the right.
TEST(OtioTimeWarps, HoldThroughATransitionsHandles) {
    TempDir dir;
    WriteCounted(dir / "a.y4m", 64, 48, 48, 64);
    WriteCounted(dir / "b.y4m", 64, 48, 96, 192);
    const json wipe = {{"OTIO_SCHEMA", "Transition.1"},
                       {"transition_type", "Custom_Transition"},
                       {"metadata", {{"tavlo", {{"transition", "wipe-left"}}}}},
                       {"in_offset", RT(4, 24)},
                       {"out_offset", RT(4, 24)}};
    json a = Clip("a", "a.y4m", 10, 16, 24), b = Clip("b", "b.y4m", 60, 16, 24);
    a["effects"] = {Warp(0.5)};
    b["effects"] = {Warp(0.5)};
    const Rendered out = RenderY4m(dir.path(), TimelineOf({TrackOf("Video", "V1", {a, wipe, b})}));
    ASSERT_EQ(out.run.status, 0) << out.run.err;
    EXPECT_EQ(out.run.err.find("time warp"), std::string::npos) << out.run.err;
    ASSERT_EQ(out.video.frames.size(), 32u);
    for (size_t f = 0; f < 32; ++f) {
        const std::string& p = out.video.frames[f];
        const int left = static_cast<uint8_t>(p[24 * 64]) - 16, right = static_cast<uint8_t>(p[24 * 64 + 63]) - 16;
        // Half speed on both sides of the cut at 16, through the handles (12-19).
        const int a_at = 10 + static_cast<int>(f) / 2,
                  b_at = 60 + static_cast<int>(std::floor((static_cast<double>(f) - 16) / 2));
        EXPECT_EQ(left, f < 20 ? a_at : b_at) << "frame " << f;
        EXPECT_EQ(right, f < 12 ? a_at : b_at) << "frame " << f;
    }
}

// A warp over a fractional span shows, at each output frame, the picture its
// time lands in: media frame 90 + k × 0.75, rounded down (143.25 at frame 71
// shows 143), as OpenTimelineIO maps it. A range of the render is that part
// of the whole, and an edit converted by tavlo renders the same.
TEST(OtioTimeWarps, EachFrameShowsThePictureItsTimeLandsIn) {
    TempDir dir;
    test::WriteY4m(dir / "s.y4m", 64, 48, 30, 200, [](int f, test::Yuv& p) {
        std::fill(p.y.begin(), p.y.end(), static_cast<uint8_t>(16 + f));
        std::fill(p.u.begin(), p.u.end(), uint8_t(128));
        std::fill(p.v.begin(), p.v.end(), uint8_t(128));
    });
    json clip = Clip("slow", "s.y4m", 90, 90, 30);
    clip["effects"] = {Warp(0.75)};
    const json doc = TimelineOf({TrackOf("Video", "V1", {clip})});
    const Rendered whole = RenderY4m(dir.path(), doc);
    ASSERT_EQ(whole.run.status, 0) << whole.run.err;
    ASSERT_EQ(whole.video.frames.size(), 90u);
    for (size_t k = 0; k < 90; ++k) {
        const int media_frame = static_cast<int>(std::floor(90 + static_cast<double>(k) * 0.75 + 1e-9));
        EXPECT_EQ(Middle(whole.video, k)[0] - 16, media_frame) << "frame " << k;
    }
    EXPECT_EQ(Middle(whole.video, 71)[0] - 16, 143);
    EXPECT_EQ(Middle(whole.video, 72)[0] - 16, 144);

    const Rendered part = RenderY4m(dir.path(), doc, {"--from", "2.1", "--to", "2.6"});
    ASSERT_EQ(part.run.status, 0) << part.run.err;
    ASSERT_EQ(part.video.frames.size(), 15u);
    for (size_t k = 0; k < 15; ++k) EXPECT_EQ(part.video.frames[k], whole.video.frames[63 + k]) << "frame " << 63 + k;

    const test::RunResult c = test::RunTavlo({"convert", "edit.otio", "-o", "back.otio", "-q"}, dir.path());
    ASSERT_EQ(c.status, 0) << c.err;
    const test::RunResult back = test::RunTavlo({"render", "back.otio", "-o", "back.y4m", "-q"}, dir.path());
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(test::ParseY4m(test::ReadFile(dir / "back.y4m")).frames == whole.video.frames);
}

// Audio tracks whose clips have no media are silence for the timeline's length.
TEST(OtioMissingAudio, IsSilenceOfTheTimelinesLength) {
    TempDir dir;
    json none = Clip("none", "", 0, 12, 24);
    none["media_references"] = nullptr;
    const json doc = TimelineOf({TrackOf(
        "Audio", "A1",
        {WithReference(Clip("lost", "", 0, 12, 24), {{"OTIO_SCHEMA", "MissingReference.1"}}), Gap(6, 24), none})});
    WriteText(dir / "edit.otio", doc.dump(2));
    const test::RunResult r = test::RunTavlo({"render", "edit.otio", "-o", "out.wav", "-q"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const test::Wav w = test::ParseWav(test::ReadFile(dir / "out.wav"));
    EXPECT_EQ(w.rate, 48000);
    EXPECT_EQ(w.channels, 2);
    ASSERT_EQ(w.samples.size(), 2u * 60000u);  // 30 frames at 24/s
    EXPECT_EQ(std::count(w.samples.begin(), w.samples.end(), int16_t{0}), static_cast<long>(w.samples.size()));
}

}  // namespace
}  // namespace tavlo::cli
