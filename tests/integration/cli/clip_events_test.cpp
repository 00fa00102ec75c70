// How a composition reads the library's log for clips that could not be opened.
#include "compose/clip_events.h"

#include <gtest/gtest.h>

namespace tavlo::compose {
namespace {

// Feeds the lines one by one to a new watch that knows four paths and has an empty folder name,
// then writes every failure it took as "kind path: reason", in the order TakeNew gave them.
std::vector<std::string> FailuresOf(const std::vector<std::string>& lines) {
    ClipFailureWatch watch({"a.wav", "a b].wav", "v.mp4", "w.mkv"}, "");
    for (const std::string& line : lines) watch.Read(line);
    std::vector<std::string> out;
    for (const ClipOpenFailure& f : watch.TakeNew()) out.push_back(f.kind + " " + f.path + ": " + f.reason);
    // Taking the failures must also clear them, or a later poll of the same watch would report
    // them a second time.
    EXPECT_FALSE(watch.HasNew());
    return out;
}

TEST(ClipFailureWatchTest, AFailureIsTheReasonThenTheClipsLine) {
    // The name "a b].wav" holds a closing bracket itself, so a path cut at the first "]" would
    // match no clip. The w.mkv line has another shape, naming a stream, and its reason comes back
    // reworded; the other two lose their full stop.
    EXPECT_EQ(FailuresOf({"DecMgr::OpenAudio: [a b].wav]: Too many open files.",
                          "AudioClip::Create audio decoder faild. file name[a b].wav]",
                          "DecMgr::OpenVideo: [v.mp4]: no video stream.",
                          "VideoClip::Create video decoder faild. file name[v.mp4]",
                          "DecMgr::OpenVideo: stream 3 of [w.mkv] does not decode.",
                          "VideoClip::Create video decoder faild. file name[w.mkv]"}),
              (std::vector<std::string>{"audio a b].wav: Too many open files", "video v.mp4: no video stream",
                                        "video w.mkv: its video stream does not decode"}));
    // Two clips of one file, each with its reason, in order.
    EXPECT_EQ(FailuresOf({"DecMgr::OpenAudio: [a.wav]: first.", "DecMgr::OpenAudio: [a.wav]: second.",
                          "AudioClip::Create audio decoder faild. file name[a.wav]",
                          "AudioClip::Create audio decoder faild. file name[a.wav]"}),
              (std::vector<std::string>{"audio a.wav: first", "audio a.wav: second"}));
}

TEST(ClipFailureWatchTest, AClipThatOpensNothingBecauseItPlaysNothingIsNoFailure) {
    // The first line has no colon after OpenAudio: it is a count of open decoders and not a
    // reason, so the clip line after it stands without one.
    EXPECT_TRUE(FailuresOf({"DecMgr::OpenAudio [a.wav]: 1 decoders open.",
                            "AudioClip::Create audio decoder faild. file name[a.wav]",
                            // The video decoder's failure does not make an audio clip's.
                            "DecMgr::OpenVideo: [a.wav]: not a media file.",
                            "AudioClip::Create audio decoder faild. file name[a.wav]"})
                    .empty());
}

TEST(ClipFailureWatchTest, EachWatchHearsOnlyTheFilesOfItsOwnComposition) {
    // Both watches read the same four lines. "a.wav" is in none of them, so what mine reports can
    // come only through its folder, while theirs must find b.wav through its list.
    ClipFailureWatch mine({"a.wav"}, "/tmp/tavlo-1"), theirs({"b.wav"}, "/tmp/tavlo-12");
    for (ClipFailureWatch* w : {&mine, &theirs}) {
        for (const char* line : {"DecMgr::OpenAudio: [b.wav]: Too many open files.",
                                 "AudioClip::Create audio decoder faild. file name[b.wav]",
                                 "DecMgr::OpenVideo: [/tmp/tavlo-1/alpha0.png]: not a media file.",
                                 "VideoClip::Create video decoder faild. file name[/tmp/tavlo-1/alpha0.png]"}) {
            w->Read(line);
        }
    }
    const std::vector<ClipOpenFailure> m = mine.TakeNew(), t = theirs.TakeNew();
    // An assertion that stops the test, because the next line reads the first element.
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].path, "/tmp/tavlo-1/alpha0.png");  // under its own folder, not under /tmp/tavlo-12
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].path, "b.wav");
}

}  // namespace
}  // namespace tavlo::compose
