// Files the decoder manager cannot use say what is wrong with them, in the
// log and in QorvDecMgrLastProblem; pictures above the pixel limit are
// refused; a stream that ends before its stated length is reported.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "files/media.h"
#include "platform/handles.h"
#include "qorv_decmgr.h"

namespace test = tavlo::test;

namespace {

using test::Wide;

// Each test makes its files in the temp directory, some written byte by byte and some by the
// ffmpeg command-line tool, then probes or opens them and checks the handle, the problem text and
// the log. The text is read straight after the call it belongs to, because the next probe or open
// replaces it. The pixel limit is set without a handle and outlasts a test, so each test that
// changes it puts back 0, the default. A maker that cannot run ffmpeg returns an empty path, which
// fails the test instead of skipping it.
bool Ffmpeg(const std::string& args) {
    return std::system(("ffmpeg -hide_banner -loglevel error -nostdin -y " + args + " 2>/dev/null").c_str()) == 0;
}

std::string Narrow(const wchar_t* w) {
    std::string out;
    // Keeps one byte of each wide character, which is enough for the ASCII problem texts compared
    // here.
    for (; *w != 0; ++w) out += static_cast<char>(*w);
    return out;
}

// A small PNG whose header says `width` x `height` (the decoder checks no
// chunk sums by default, so the header alone makes it that large).
std::string PngClaiming(const std::string& name, uint32_t width, uint32_t height) {
    const std::string path = test::TempPath(name);
    if (!Ffmpeg("-f lavfi -i color=s=64x64 -frames:v 1 " + path)) return {};
    std::vector<uint8_t> bytes = test::ReadBytes(path);
    for (int i = 0; i < 4; ++i) {
        // The PNG signature takes 8 bytes and the chunk length and type 8 more, so width starts at
        // byte 16 and height at 20, both big-endian: 30000 becomes 00 00 75 30.
        bytes[16 + i] = uint8_t(width >> (24 - 8 * i));  // IHDR width, then height
        bytes[20 + i] = uint8_t(height >> (24 - 8 * i));
    }
    test::WriteBytes(path, bytes);
    return path;
}

// One row of the table in SayWhatIsWrong. An empty problem means that the media query succeeds and
// only opening the video fails.
struct BadFile {
    const char* name;
    std::string (*make)();
    int64_t max_pixels;         // 0: the default
    const char* problem;        // what the media query says
    const char* video_problem;  // what opening its video says (null: as the query)
};

std::string Empty() {
    const std::string p = test::TempPath("empty.mp4");
    test::WriteBytes(p, {});
    return p;
}
std::string RandomBytes() {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(17);
    std::vector<uint8_t> bytes(100000);
    for (uint8_t& b : bytes) b = uint8_t(random());
    const std::string p = test::TempPath("random.mp4");
    test::WriteBytes(p, bytes);
    return p;
}
std::string Text() {
    const std::string p = test::TempPath("notes.txt");
    const std::string text = "A shopping list.\nBread, milk, eggs.\n";
    test::WriteBytes(p, std::vector<uint8_t>(text.begin(), text.end()));
    return p;
}
std::string Missing() { return test::TempPath("no-such-file.mp4"); }
// 900,000,000 pixels by its header, over the default limit, while the file itself stays tiny.
std::string HugePng() { return PngClaiming("huge.png", 30000, 30000); }
// The header keeps its true size here; 64 x 64 is 4096 pixels, just over the row's limit of 4000.
std::string SmallPng() { return PngClaiming("small.png", 64, 64); }
// 160 x 120 is 19200 pixels, so a limit of 19199 is the largest that still refuses it.
std::string Mkv160() {
    const std::string p = test::TempPath("v160.mkv");
    return Ffmpeg("-f lavfi -i testsrc2=s=160x120:r=25:d=1 -c:v ffv1 " + p) ? p : std::string();
}
std::string AudioOnly() {
    const std::string p = test::TempPath("tone.wav");
    test::WriteWav(p, 8000, 1, 800, [](int64_t, int) { return int16_t(0); });
    return p;
}

TEST(PlatformBadFiles, SayWhatIsWrong) {
    const BadFile files[] = {
        {"empty", Empty, 0, "empty file", nullptr},
        {"random bytes", RandomBytes, 0, "not a media file", nullptr},
        {"text", Text, 0, "not a media file", nullptr},
        {"missing", Missing, 0, "no such file", nullptr},
        {"30000x30000 PNG", HugePng, 0, "picture too large (30000x30000; the limit is 268435456 pixels)", nullptr},
        {"PNG over a set limit", SmallPng, 4000, "picture too large (64x64; the limit is 4000 pixels)", nullptr},
        {"MKV over a set limit", Mkv160, 19199, "picture too large (160x120; the limit is 19199 pixels)", nullptr},
        {"audio only", AudioOnly, 0, "", "no video stream"},
    };
    for (const BadFile& f : files) {
        SCOPED_TRACE(f.name);
        const std::string path = f.make();
        ASSERT_FALSE(path.empty()) << "cannot make the file";
        QorvDecMgrSetMaxPixels(f.max_pixels);
        // A fresh capture for each row, so that a line logged for an earlier file cannot satisfy
        // this one's checks.
        test::LogCapture log;
        test::InfoHandle info = test::Probe(Wide(path));
        const std::string problem = Narrow(QorvDecMgrLastProblem());
        if (*f.problem == 0) {
            EXPECT_NE(info, nullptr);
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_EQ(info, nullptr);
            EXPECT_EQ(problem, f.problem);
            EXPECT_TRUE(log.Contains(L"DecMgr::GetMediaInfo: [" + Wide(path) + L"]: " + Wide(f.problem) + L"."));
        }
        test::VideoHandle video = test::OpenVideo(Wide(path));
        EXPECT_EQ(video, nullptr);
        const std::string video_problem = f.video_problem != nullptr ? f.video_problem : f.problem;
        // For the audio-only file the text was empty after the query and must now name the missing
        // video stream.
        EXPECT_EQ(Narrow(QorvDecMgrLastProblem()), video_problem);
        EXPECT_TRUE(log.Contains(L"DecMgr::OpenVideo: [" + Wide(path) + L"]: " + Wide(video_problem) + L"."));
        QorvDecMgrSetMaxPixels(0);
    }
}

TEST(PlatformBadFiles, PicturesUpToTheLimitOpen) {
    const std::string path = Mkv160();
    ASSERT_FALSE(path.empty());
    // Exactly the picture's 19200 pixels: the limit itself is still allowed.
    QorvDecMgrSetMaxPixels(160 * 120);
    test::VideoHandle video = test::OpenVideo(Wide(path));
    // Put back before the assertion below, which would leave the test early and let the small
    // limit reach later tests.
    QorvDecMgrSetMaxPixels(0);
    ASSERT_NE(video, nullptr);
    EXPECT_NE(video->GetFrame(), nullptr);
    EXPECT_EQ(Narrow(QorvDecMgrLastProblem()), "");
}

// A probe is kept while the file stays as it is; it must not answer for a
// changed limit or a changed file, nor a refusal stand in for a later success.
TEST(PlatformBadFiles, KeptProbesFollowTheLimitAndTheFile) {
    const std::string path = Mkv160();
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> good = test::ReadBytes(path);
    // Probes and then opens the file, and expects both to agree: with an empty problem both
    // succeed, otherwise both fail with that text.
    const auto says = [&](const std::string& problem) {
        test::InfoHandle info = test::Probe(Wide(path));
        EXPECT_EQ(info == nullptr, !problem.empty());
        EXPECT_EQ(Narrow(QorvDecMgrLastProblem()), problem);
        test::VideoHandle video = test::OpenVideo(Wide(path));
        EXPECT_EQ(video == nullptr, !problem.empty());
        EXPECT_EQ(Narrow(QorvDecMgrLastProblem()), problem);
    };
    says("");
    QorvDecMgrSetMaxPixels(19199);
    says("picture too large (160x120; the limit is 19199 pixels)");
    // Asked twice under the same limit, so a repeated refusal must give the same text as the
    // first.
    says("picture too large (160x120; the limit is 19199 pixels)");
    QorvDecMgrSetMaxPixels(0);
    says("");
    // Same path, new content: the earlier successful probe must not answer for the emptied file.
    test::WriteBytes(path, {});
    says("empty file");
    test::WriteBytes(path, good);
    says("");
}

// A faststart MP4 cut in half: its stated length is the whole one.
TEST(PlatformBadFiles, StreamsThatEndBeforeTheirStatedLengthAreReported) {
    const std::string whole = test::TempPath("whole.mp4"), half = test::TempPath("half.mp4");
    ASSERT_TRUE(
        Ffmpeg("-f lavfi -i testsrc2=s=160x120:r=25:d=4 -f lavfi -i sine=d=4 -c:v mpeg4 -c:a pcm_s16le "
               "-f mov -movflags +faststart " +
               whole));
    const std::vector<uint8_t> bytes = test::ReadBytes(whole);
    // With faststart the index comes before the media data, so the first half still opens and
    // still states 4 s, but the later samples are gone.
    test::WriteBytes(half, std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(bytes.size() / 2)));
    for (const auto& [path, cut] : {std::pair{whole, false}, std::pair{half, true}}) {
        SCOPED_TRACE(path);
        test::LogCapture log;
        test::VideoHandle video = test::OpenVideo(Wide(path));
        ASSERT_NE(video, nullptr);
        // Plays to the end, since the early end only shows once reading gets there; the audio is
        // read out below for the same reason.
        while (video->Advance(1) == 1) {
        }
        test::AudioHandle audio = test::OpenAudio(Wide(path));
        ASSERT_NE(audio, nullptr);
        test::ReadAllSamples(*audio, 100000, [](const MediaFrame&) {});
        int warnings = 0;
        for (const std::wstring& line : log.lines()) {
            // Counts only warnings about this path, so other log lines do not matter.
            if (line.find(L"DecMgr warning: [" + Wide(path) + L"] stream ") == std::wstring::npos) continue;
            ++warnings;
            EXPECT_NE(line.find(L"before its stated length of 4.000 s; the file may be cut short."), std::wstring::npos)
                << std::string(line.begin(), line.end());
        }
        // Video and audio are interleaved in the file, so the cut shortens both: two warnings for
        // the half, none for the whole.
        EXPECT_EQ(warnings, cut ? 2 : 0) << "one for each stream";
    }
}

}  // namespace
