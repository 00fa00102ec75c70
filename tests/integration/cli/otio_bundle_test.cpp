// OpenTimelineIO zip bundles (.otioz): rendered from their own media, and
// refused, before anything is written, when an entry would land outside
// the folder they are unpacked into or content.otio is not there.
#include "compose/otio_bundle.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "compose/output_file.h"
#include "compose/scratch_folder.h"
#include "files/media.h"

namespace tavlo::cli {

using namespace tavlo::compose;
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::TempDir;

// One member of a test bundle. The constructor's defaults let a two-string list such as
// {"../evil", "x"} stand for a regular file; folders and links give their type, and a link also
// its target. Names are kept exactly as given, bad ones included, because the refusal tests depend
// on them.
struct Entry {
    Entry(std::string n, std::string d, mode_t t = AE_IFREG, std::string l = "")
        : name(std::move(n)), data(std::move(d)), type(t), link(std::move(l)) {}
    std::string name;
    std::string data;
    mode_t type;
    std::string link;  // a symbolic link's target
};

// A zip written by the library tavlo reads it with, entries as given.
void WriteZip(const fs::path& file, const std::vector<Entry>& entries) {
    // ASSERT_* returns from this helper alone, so after a failure here the calling test records it
    // and still goes on to its next line.
    archive* a = archive_write_new();
    ASSERT_EQ(archive_write_set_format_zip(a), ARCHIVE_OK);
    ASSERT_EQ(archive_write_open_filename(a, file.c_str()), ARCHIVE_OK) << archive_error_string(a);
    for (const Entry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, 0644);
        if (!e.link.empty()) archive_entry_set_symlink(entry, e.link.c_str());
        // The size belongs to the header, so it has to be set before archive_write_header and
        // equal the bytes written after it.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        ASSERT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
        // Folders, links and empty files have no data; their header is the whole entry.
        if (!e.data.empty()) {
            ASSERT_EQ(archive_write_data(a, e.data.data(), e.data.size()), static_cast<la_ssize_t>(e.data.size()));
        }
        archive_entry_free(entry);
    }
    ASSERT_EQ(archive_write_close(a), ARCHIVE_OK);
    archive_write_free(a);
}

// A time is value / rate seconds: RT(14400, 48000) is 0.3 s, RT(5, 25) is 0.2 s.
json RT(double value, double rate) { return {{"OTIO_SCHEMA", "RationalTime.1"}, {"value", value}, {"rate", rate}}; }
// The second number is a length, not an end: Range(5, 5, 25) covers frames 5 to 9 at 25 per
// second.
json Range(double start, double duration, double rate) {
    return {{"OTIO_SCHEMA", "TimeRange.1"}, {"start_time", RT(start, rate)}, {"duration", RT(duration, rate)}};
}
// The url serves as both the clip's name and its media's target, and the available range is left
// null. The result is plain JSON, so tests that need another kind of clip build one here and
// overwrite its fields.
json Clip(const std::string& url, double start, double duration, double rate) {
    return {{"OTIO_SCHEMA", "Clip.2"},
            {"name", url},
            {"source_range", Range(start, duration, rate)},
            {"media_references",
             {{"DEFAULT_MEDIA",
               {{"OTIO_SCHEMA", "ExternalReference.1"}, {"target_url", url}, {"available_range", nullptr}}}}},
            {"active_media_reference_key", "DEFAULT_MEDIA"}};
}
// Both tracks are written even when a list is empty, so a test with no audio still has an Audio
// track without children. Clips in a list play one after another from the track's start.
std::string Content(const std::vector<json>& video, const std::vector<json>& audio) {
    // Null at first; the first push_back turns it into an array.
    json tracks = {};
    tracks.push_back({{"OTIO_SCHEMA", "Track.1"}, {"kind", "Video"}, {"children", video}});
    tracks.push_back({{"OTIO_SCHEMA", "Track.1"}, {"kind", "Audio"}, {"children", audio}});
    return json{{"OTIO_SCHEMA", "Timeline.1"}, {"tracks", {{"OTIO_SCHEMA", "Stack.1"}, {"children", tracks}}}}.dump(2);
}

// Runs tavlo with TMPDIR set to `tmp`, where bundles are unpacked.
test::RunResult RunWithTmp(const std::vector<std::string>& args, const TempDir& dir, const fs::path& tmp) {
    // tavlo runs as a child process and inherits this environment, so the variable is changed here
    // for the length of the run and put back before the result is returned.
    const char* old = std::getenv("TMPDIR");
    // Copied before setenv, which may invalidate the pointer getenv returned. After that the
    // pointer serves only as a flag for whether the variable was set.
    const std::string saved = old ? old : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    test::RunResult r = test::RunTavlo(args, dir.path());
    // A variable that was unset is unset again, not left as an empty string.
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    return r;
}

// The frames carry their own number and the samples count up, so the output shows exactly which
// part of the media was played, not merely that something was rendered.
TEST(OtiozBundle, RendersFromItsOwnMediaAndLeavesNothingUnpacked) {
    TempDir dir;
    fs::create_directories(dir / "tmp");
    test::WriteY4m(dir / "clip.y4m", 192, 64, 25, 20, [](int f, test::Yuv& p) { test::DrawFrameCode(f, p); });
    // A sawtooth whose sample i is i % 100, so a sample's value can be worked out from its
    // position.
    test::WriteWav(dir / "tone.wav", 48000, 1, 48000, [](int64_t i, int) { return static_cast<int16_t>(i % 100); });
    // Clip frames 5..9, then 3..6: the picture shows which media and frame plays.
    const std::string content = Content({Clip("media/clip.y4m", 5, 5, 25), Clip("media/clip.y4m", 3, 4, 25)},
                                        {Clip("media/sound/tone.wav", 0, 14400, 48000)});
    WriteZip(dir / "edit.otioz", {{"content.otio", content},
                                  {"version.txt", "1.0.0"},
                                  {"media/", "", AE_IFDIR},
                                  {"media/clip.y4m", test::ReadFile(dir / "clip.y4m")},
                                  {"media/sound/tone.wav", test::ReadFile(dir / "tone.wav")}});
    // With the originals gone, the copies inside the bundle are the only media a render can find.
    fs::remove(dir / "clip.y4m");
    fs::remove(dir / "tone.wav");

    const test::RunResult r = RunWithTmp({"render", "edit.otioz", "-o", "out.y4m", "-q"}, dir, dir / "tmp");
    ASSERT_EQ(r.status, 0) << r.err;
    const test::Y4m y = test::ParseY4m(test::ReadFile(dir / "out.y4m"));
    std::vector<int> codes;
    for (const std::string& f : y.frames)
        codes.push_back(test::ReadFrameCode(reinterpret_cast<const uint8_t*>(f.data()), 192, 192, 64));
    // 5 frames of the first clip and 4 of the second. This is an ASSERT because the lines below
    // index into the codes.
    ASSERT_EQ(codes.size(), 9u);
    EXPECT_EQ(std::vector<int>(codes.begin(), codes.begin() + 5), (std::vector<int>{5, 6, 7, 8, 9}));
    // The second clip starts at frame 3 and runs for 4, so its last frame is 6.
    EXPECT_EQ(codes.back(), 6);
    EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "the unpacked bundle stays behind";

    // Its audio is the bundle's too; the plan names media as the bundle writes them.
    const test::RunResult wav = RunWithTmp({"render", "edit.otioz", "-o", "out.wav", "-q"}, dir, dir / "tmp");
    ASSERT_EQ(wav.status, 0) << wav.err;
    const test::Wav w = test::ParseWav(test::ReadFile(dir / "out.wav"));
    ASSERT_GE(w.samples.size(), 400u);
    // At 48000 Hz the ramp takes 240 samples, so sample 350 is at full level and equals 350 % 100
    // = 50.
    EXPECT_EQ(w.samples[350], 50);  // past the edge's 5 ms ramp
    const test::RunResult plan = RunWithTmp({"plan", "edit.otioz"}, dir, dir / "tmp");
    ASSERT_EQ(plan.status, 0) << plan.err;
    EXPECT_NE(plan.out.find("media/sound/tone.wav"), std::string::npos) << plan.out;
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

// Every entry that could write outside the folder, and bundles that are not
// bundles, are refused with the reason and leave nothing behind.
TEST(OtiozBundle, RefusesEntriesThatLeaveItsFolderAndBundlesWithoutContent) {
    // A valid timeline shared by the cases, so a refusal comes from the entries around it. Most
    // cases do not hold its media/a.y4m, yet must be refused for the entry: the entries are judged
    // before missing media is reported. The bad entry stands before content.otio in some cases and
    // after it in others, so order must not matter.
    const std::string content = Content({Clip("media/a.y4m", 0, 1, 25)}, {});
    const struct {
        const char* what;
        std::vector<Entry> entries;
        const char* message;
    } cases[] = {
        {"dot-dot", {{"content.otio", content}, {"../evil", "x"}}, "the entry \"../evil\" leaves the bundle's folder"},
        {"nested dot-dot",
         {{"media/../../evil", "x"}, {"content.otio", content}},
         "\"media/../../evil\" leaves the bundle's folder"},
        {"backslash dot-dot", {{"content.otio", content}, {"media\\..\\..\\evil", "x"}}, "leaves the bundle's folder"},
        {"absolute", {{"content.otio", content}, {"/tmp/evil", "x"}}, "the entry \"/tmp/evil\" has an absolute name"},
        {"drive", {{"content.otio", content}, {"C:/evil", "x"}}, "\"C:/evil\" names a drive"},
        {"symlink",
         {{"media/a.y4m", "", AE_IFLNK, "/etc/passwd"}, {"content.otio", content}},
         "\"media/a.y4m\" is a link"},
        {"twice", {{"content.otio", content}, {"content.otio", content}}, "\"content.otio\" appears twice"},
        {"no content", {{"media/a.y4m", "x"}, {"edit.otio", content}}, "holds no content.otio at its top level"},
        {"content in a folder", {{"edit/content.otio", content}}, "holds no content.otio at its top level"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The bundle's folder is made inside tmp/inner. From there "../evil" would land in
        // tmp/inner, and one more step up in tmp, which is why both places are checked below,
        // along with the test's own folder.
        fs::create_directories(dir / "tmp/inner");
        WriteZip(dir / "edit.otioz", c.entries);
        const test::RunResult r = RunWithTmp({"plan", "edit.otioz"}, dir, dir / "tmp/inner");
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("edit.otioz: the bundle "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_empty(dir / "tmp/inner"));
        EXPECT_FALSE(fs::exists(dir / "tmp/evil"));
        EXPECT_FALSE(fs::exists(dir / "evil"));
    }

    TempDir dir;
    // The timeline's bare JSON under a bundle's name: the extension alone must not make it pass as
    // a zip.
    test::WriteText(dir / "edit.otioz", content);
    const test::RunResult text = test::RunTavlo({"plan", "edit.otioz"}, dir.path());
    EXPECT_EQ(text.status, 2);
    EXPECT_NE(text.err.find("is not a zip file"), std::string::npos) << text.err;
}

// The files under `root`, relative and sorted.
std::vector<std::string> FilesUnder(const fs::path& root) {
    // Folders are not listed, so an empty one goes unnoticed. Directory iteration has no fixed
    // order, hence the sort before comparing.
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) out.push_back(e.path().lexically_relative(root).generic_string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Only what the timeline names is unpacked: its media files and its image
// sequences' folders; the rest of the bundle, a bomb included, is never written.
TEST(OtiozBundle, UnpacksOnlyTheEntriesTheTimelineNames) {
    TempDir dir;
    json seq = Clip("", 0, 2, 24);
    // Replaces the external reference whole. Two frames from number 1 in steps of 1, with no
    // padding beyond one digit, name media/shot/sh.1.ppm and media/shot/sh.2.ppm.
    seq["media_references"]["DEFAULT_MEDIA"] = {{"OTIO_SCHEMA", "ImageSequenceReference.1"},
                                                {"target_url_base", "media/shot/"},
                                                {"name_prefix", "sh."},
                                                {"name_suffix", ".ppm"},
                                                {"start_frame", 1},
                                                {"frame_step", 1},
                                                {"rate", 24.0},
                                                {"frame_zero_padding", 1},
                                                {"available_range", Range(0, 2, 24)}};
    const std::string content =
        Content({Clip("media/clip.y4m", 0, 1, 25), seq}, {Clip("./media/a b.wav", 0, 1, 48000)});
    // The near misses matter here: "./media/a b.wav" in the timeline has to match the entry
    // without "./", while media/shot.ppm shares the letters of media/shot/ but is not in that
    // folder. The media are dummy text, since unpacking copies them without decoding.
    WriteZip(dir / "edit.otioz", {{"content.otio", content},
                                  {"media/clip.y4m", "y4m"},
                                  {"media/a b.wav", "wav"},
                                  {"media/shot/sh.1.ppm", "1"},
                                  {"media/shot/sh.2.ppm", "2"},
                                  {"media/shot.ppm", "not in the folder"},
                                  {"media/unused.bin", std::string(size_t{64} << 20, '\0')},
                                  {"notes/readme.txt", "unused"}});
    auto scratch = std::make_shared<ScratchFolder>();
    const fs::path document = UnpackOtioz(dir / "edit.otioz", *scratch);
    EXPECT_EQ(test::ReadFile(document), content);
    // No .lock in this list, though the cancel test below finds one under the scratch folder's
    // path: the bundle's files are unpacked apart from the lock.
    EXPECT_EQ(FilesUnder(document.parent_path()),
              (std::vector<std::string>{"content.otio", "media/a b.wav", "media/clip.y4m", "media/shot/sh.1.ppm",
                                        "media/shot/sh.2.ppm"}));
}

// The host's cancel is asked between entries and every 64 KB within one;
// a cancelled unpacking leaves nothing behind.
TEST(OtiozBundle, ACancelStopsTheUnpackingBetweenAndWithinEntries) {
    TempDir dir;
    WriteZip(dir / "edit.otioz", {{"content.otio", Content({Clip("media/big.y4m", 0, 1, 25)}, {})},
                                  {"media/big.y4m", std::string(size_t{16} << 20, 'x')}});
    auto scratch = std::make_shared<ScratchFolder>();
    int asked = 0;
    // The count is never below 0, so this run is never cancelled; it only counts how often the
    // callback is asked.
    UnpackOtioz(dir / "edit.otioz", *scratch, [&] { return ++asked < 0; });
    // 16 MB in steps of 64 KB is 256 questions at least.
    EXPECT_GE(asked, (16 << 20) / (64 << 10)) << "too seldom within the entry";
    // Stops at the very first question, early on, halfway through, which falls within the big
    // entry, and just before the end. The later points come from the count of the full run.
    for (int stop_at : {1, 2, 5, asked / 2, asked - 1}) {
        SCOPED_TRACE(stop_at);
        auto s = std::make_shared<ScratchFolder>();
        int n = 0;
        EXPECT_THROW(UnpackOtioz(dir / "edit.otioz", *s, [&] { return ++n >= stop_at; }), Interrupted);
        // Checked while the ScratchFolder still lives, so its lock file remains; a partly written
        // entry would show up beside it.
        EXPECT_EQ(FilesUnder(s->Path()), std::vector<std::string>{".lock"});
    }
}

// A run killed while it holds a bundle unpacked leaves its private folder;
// the next run removes it, and never one whose process lives.
TEST(OtiozBundle, TheNextRunRemovesTheFolderAKilledRunLeft) {
    TempDir dir;
    fs::create_directories(dir / "tmp");
    test::WriteY4m(dir / "still.y4m", 320, 240, 25, 1, [](int, test::Yuv&) {});
    json still = Clip("media/still.y4m", 0, 1, 25);
    // 1500 frames, a minute of output from a one-frame source, so the render is still busy when
    // the kill arrives.
    still["source_range"] = Range(0, 25 * 60, 25);
    WriteZip(dir / "edit.otioz",
             {{"content.otio", Content({still}, {})}, {"media/still.y4m", test::ReadFile(dir / "still.y4m")}});
    auto left = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir / "tmp")) names.push_back(e.path().filename().string());
        return names;
    };
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    // Set by hand because RunWithTmp takes no callback, and this run needs one to kill the process
    // midway.
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    const test::RunResult killed =
        test::RunTavlo({"render", "edit.otioz", "-o", "out.y4m", "-q"}, dir.path(), [&](int pid) {
            // Waits up to 400 times 10 ms, about 4 s, for the output or its hidden temporary file
            // to appear. Writing starts only after the bundle is unpacked, so a kill at that point
            // leaves a folder behind.
            for (int i = 0; i < 400 && !fs::exists(dir / "out.y4m"); ++i) {
                bool writing = false;
                for (const auto& e : fs::directory_iterator(dir.path())) {
                    // rfind with position 0 matches only at the start of the name, so this is a
                    // prefix test.
                    writing |= e.path().filename().string().rfind(".out.y4m.tavlo-", 0) == 0;
                }
                if (writing) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ::kill(pid, SIGKILL);
        });
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    // 128 plus the signal number, 137 here, shows the run died by the kill and did not finish
    // first.
    EXPECT_EQ(killed.status, 128 + SIGKILL);
    const std::vector<std::string> stale = left();
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_TRUE(fs::exists(dir / "tmp" / stale[0] / ".lock"));
    // A folder whose process still runs (its lock held), and one of another kind.
    fs::create_directories(dir / "tmp/tavlo-alive1");
    test::WriteText(dir / "tmp/tavlo-alive1/.lock", "");
    // The lock lasts as long as this descriptor is open, so it stays open until the next run has
    // ended. A killed process loses its lock but leaves the file, so what marks a living owner is
    // the held lock, not the presence of .lock.
    const int held = ::open((dir / "tmp/tavlo-alive1/.lock").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Without a .lock file nothing shows that the folder is an abandoned one, so it must be kept
    // despite its name.
    fs::create_directories(dir / "tmp/tavlo-nolock");

    const test::RunResult next = RunWithTmp({"plan", "edit.otioz"}, dir, dir / "tmp");
    ::close(held);
    EXPECT_EQ(next.status, 0) << next.err;
    std::vector<std::string> after = left();
    std::sort(after.begin(), after.end());
    // The killed run's folder is gone, and so is the one this plan unpacked for itself.
    EXPECT_EQ(after, (std::vector<std::string>{"tavlo-alive1", "tavlo-nolock"}));
}

// Media are looked up in a temporary folder that is gone once the run ends, so a message has to
// give the path as the bundle's name followed by the entry's.
TEST(OtiozBundle, MediaProblemsNameTheBundleNotTheFolder) {
    TempDir dir;
    WriteZip(dir / "edit.otioz", {{"content.otio", Content({Clip("media/gone.y4m", 0, 5, 25)}, {})}});
    const test::RunResult r = test::RunTavlo({"plan", "edit.otioz"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no such media file: edit.otioz/media/gone.y4m"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("tavlo-otioz-"), std::string::npos) << r.err;
    // The extension is matched without regard to case, and a plain .otio timeline is not taken for
    // a bundle.
    EXPECT_TRUE(IsOtiozPath("A/EDIT.OTIOZ"));
    EXPECT_FALSE(IsOtiozPath("edit.otio"));
}

}  // namespace
}  // namespace tavlo::cli
