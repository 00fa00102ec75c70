// The video timeline opens the next clip ahead of its cut. Three clips of one
// coded file, each from its own trim start (the middle one 100 pictures into
// a group of 250, so its open takes a while), show exactly the pictures the
// placement says whatever the host does while a clip is being prepared:
// seeking away, seeking into it, seeking past it, destroying the timeline,
// or the clip's file vanishing before it opens.
#include <gtest/gtest.h>

#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

#include "core/timeline.h"
#include "files/media.h"
#include "files/standard_files.h"
#include "platform/handles.h"

namespace test = tavlo::test;

namespace {

using test::Wide;
using Timeline = test::VideoTimeline;

constexpr int kWidth = 192, kHeight = 112;  // the coded file's own size
constexpr double kRate = 25.0;              // and rate

struct Clip {
    double start_s, end_s, trim_from_s;
};

// A [0, 3) from picture 0, B [3, 6) from picture 100, C [6, 9) from picture 25.
const std::vector<Clip> kThreeClips = {{0.0, 3.0, 0.0}, {3.0, 6.0, 4.0}, {6.0, 9.0, 1.0}};

Timeline MakeTimeline(const std::vector<Clip>& clips, const std::vector<std::string>& paths = {}) {
    const VideoOutputFormat format = test::Format(kWidth, kHeight, kRate);
    Timeline t(TLVideoCreate(&format));
    for (size_t i = 0; t && i < clips.size(); ++i) {
        const Clip& c = clips[i];
        const VideoSourceParams p =
            test::Placement(c.start_s, c.end_s, c.trim_from_s, c.trim_from_s + c.end_s - c.start_s);
        const std::string& path = i < paths.size() ? paths[i] : test::Gop250Mp4();
        EXPECT_EQ(TLAddVideoSource(t.get(), Wide(path).c_str(), &p), 1);
    }
    return t;
}

// The frame code output frame `index` shows when the timeline plays from 0:
// a clip shows its frame 0 on its start frame; -1 (black) where a clip cannot open.
int Expected(const std::vector<Clip>& clips, int index, int missing = -1) {
    int shown = -1;
    for (size_t i = 0; i < clips.size(); ++i) {
        const int from = static_cast<int>(clips[i].start_s * kRate + 0.5);
        if (from > index) break;
        shown =
            static_cast<int>(i) == missing ? -1 : static_cast<int>(clips[i].trim_from_s * kRate + 0.5) + index - from;
    }
    return shown;
}

int Shown(VideoDecoder* t) {
    const MediaFrame* f = t->GetFrame();
    if (f == nullptr) return -2;
    if (f->Video.Plane0[0] == 16) return -1;  // black: the coded pictures' luma starts at 60
    return test::ReadFrameCode(f->Video.Plane0, f->Video.Stride0, f->Video.Width, f->Video.Height);
}

// Steps from the timeline's frame index to `until`, checking every picture.
void PlayTo(VideoDecoder* t, const std::vector<Clip>& clips, int until, int missing = -1) {
    for (int i = t->GetFrameIndex(); i <= until; ++i) {
        ASSERT_EQ(Shown(t), Expected(clips, i, missing)) << "frame " << i;
        if (i < until) {
            ASSERT_EQ(t->Advance(1), 1) << "frame " << i;
        }
    }
}

// The decoders the platform holds now, from its last open or release line.
int DecodersOpen(test::LogCapture& log) {
    int open = 0;
    for (const std::wstring& line : log.lines()) {
        int n = 0;
        const size_t at = line.rfind(L": ");
        if (line.rfind(L"DecMgr::", 0) == 0 && at != std::wstring::npos &&
            std::swscanf(line.c_str() + at, L": %d decoders open.", &n) == 1) {
            open = n;
        }
    }
    return open;
}

// Each script runs on a fresh timeline: steps into the window in which the
// next clip is being opened (2 s before B's cut at frame 75), then a seek,
// then plays on across the cuts; every picture is what playing shows.
TEST(PlatformVideoPrepare, SeeksWhileTheNextClipOpensShowWhatPlayingShows) {
    const struct {
        const char* what;
        int seek_to;  // frame
    } cases[] = {
        {"back into A, before the window", 5},         {"within A, still in the window", 60},
        {"into B, the clip being prepared", 90},       {"onto B's first frame", 75},
        {"into C, past the clip being prepared", 160}, {"into the end of B, within the window before C", 130},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::LogCapture log;
        {
            Timeline t = MakeTimeline(kThreeClips);
            ASSERT_NE(t, nullptr);
            PlayTo(t.get(), kThreeClips, 40);
            t->SeekTime(c.seek_to / kRate, 1);
            ASSERT_EQ(t->GetFrameIndex(), c.seek_to);
            PlayTo(t.get(), kThreeClips, 224);
            // At most the current clip and the one being prepared.
            EXPECT_LE(DecodersOpen(log), 2);
        }
        EXPECT_EQ(DecodersOpen(log), 0);
    }
}

TEST(PlatformVideoPrepare, DestroyedOrClosedWhileTheNextClipOpensReleasesEverything) {
    for (const bool close_first : {false, true}) {
        SCOPED_TRACE(close_first ? "Close, then destroy" : "destroy");
        test::LogCapture log;
        {
            Timeline t = MakeTimeline(kThreeClips);
            ASSERT_NE(t, nullptr);
            PlayTo(t.get(), kThreeClips, 30);  // B is being opened now
            if (close_first) {
                t->Close();
                EXPECT_EQ(DecodersOpen(log), 0);
            }
        }
        EXPECT_EQ(DecodersOpen(log), 0);
    }
}

// A cut one frame after the start: the next clip is prepared while the first
// one opens, and still shows its frame 0 on its start frame.
TEST(PlatformVideoPrepare, ACutAtTheVeryStart) {
    const std::vector<Clip> clips = {{0.0, 0.04, 2.0}, {0.04, 2.0, 4.0}, {2.0, 2.08, 0.0}, {2.08, 3.0, 1.0}};
    Timeline t = MakeTimeline(clips);
    ASSERT_NE(t, nullptr);
    PlayTo(t.get(), clips, 74);
    t->SeekTime(0.0, 1);
    PlayTo(t.get(), clips, 74);
}

// B's file is gone by the time B is prepared: B shows black, and its failure
// is logged once, at the switch into it, not while it was being prepared.
TEST(PlatformVideoPrepare, AClipThatCannotOpenWhilePreparedLogsItsFailureAtItsCut) {
    const std::string gone = test::TempPath("prepare_gone.mp4");
    std::filesystem::copy_file(test::Gop250Mp4(), gone, std::filesystem::copy_options::overwrite_existing);
    test::LogCapture log;
    Timeline t = MakeTimeline(kThreeClips, {test::Gop250Mp4(), gone, test::Gop250Mp4()});
    ASSERT_NE(t, nullptr);
    std::filesystem::remove(gone);
    const std::wstring failure = L"VideoClip::Create video decoder faild. file name[" + Wide(gone) + L"]";
    const auto failures = [&] {
        int n = 0;
        for (const std::wstring& line : log.lines()) n += line.find(failure) != std::wstring::npos;
        return n;
    };
    PlayTo(t.get(), kThreeClips, 74);
    EXPECT_EQ(failures(), 0);
    PlayTo(t.get(), kThreeClips, 224, 1);
    EXPECT_EQ(failures(), 1);
}

}  // namespace
