// What tavlo render does with the place it writes to: it never replaces one
// of its inputs, refuses what it could not write before rendering, and
// writes FIFOs and devices in place instead of replacing them.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "files/media.h"
#include "commands/example_media.h"

namespace tavlo::cli {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::RunTavlo;
using test::TempDir;
using test::WriteText;

// Renders small timelines to awkward destinations and checks the exit status, the message and what
// is on disk afterwards. The fixture first makes two ordinary renders: reference.wav, whose bytes
// later audio renders must repeat, and v.mp4, which serves as an input. Refusals must exit with 2
// and leave the files as they were, while a FIFO or device must take the output and still be one.
// kNobody is the user and group that tests switch to under root, because root passes the
// permission checks they are about.
constexpr int kNobody = 65534;

// stat follows links and a failed stat gives false, so a device that was removed or replaced by a
// plain file both count as lost.
bool IsCharDevice(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

class OutputSafetyTest : public ::testing::Test {
  protected:
    // The order matters: each timeline needs its media, and each render its timeline. If one of
    // the renders fails, the ASSERT ends SetUp and gtest doesn't run the test body.
    void SetUp() override {
        test::WriteWav(dir_ / "a.wav", 48000, 2, 4800,
                       [](int64_t i, int c) { return static_cast<int16_t>(c ? -i : i); });
        test::WriteY4m(dir_ / "count.y4m", 64, 48, 25, 5,
                       test::FlatPicture([](int f) { return static_cast<uint8_t>(16 + 4 * f); }));
        WritePng(dir_ / "logo.png", RgbImage{8, 8, 3, std::vector<uint8_t>(8 * 8 * 3, 200)});
        WriteText(dir_ / "a.json", R"({"audio": {"clips": [{"path": "a.wav"}]}})");
        ASSERT_EQ(RunTavlo({"render", "a.json", "-o", "reference.wav", "-q"}, dir_.path()).status, 0);
        WriteText(dir_ / "v.json", R"({"video": {"width": 64, "height": 48, "clips": [{"path": "count.y4m"}]}})");
        ASSERT_EQ(RunTavlo({"render", "v.json", "-o", "v.mp4", "-q"}, dir_.path()).status, 0);
    }
    // The extra arguments come last and the result is returned unchecked, since many callers
    // expect a refusal.
    test::RunResult Render(const std::string& timeline, const std::string& out, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"render", timeline, "-o", out, "-q"};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunTavlo(args, dir_.path());
    }
    TempDir dir_;
};

TEST_F(OutputSafetyTest, AnOutputThatIsAnInputIsRefusedUnderAnyName) {
    // Uses a sound, a video and an overlay image at once, so one timeline covers each kind of
    // input the rows try to overwrite.
    WriteText(dir_ / "all.json", R"({"audio": {"clips": [{"path": "a.wav"}]},
        "video": {"width": 64, "height": 48, "overlay": {"image": "logo.png", "corner": "top-left"},
                  "clips": [{"path": "v.mp4"}]}})");
    fs::create_directories(dir_ / "sub");
    // A hard link is the same file under a second name with nothing in the path to show it, so
    // comparing resolved paths wouldn't find it.
    fs::create_hard_link(dir_ / "a.wav", dir_ / "sub" / "linked.wav");
    // The link's target is read from the folder the link is in, so "../v.mp4" is the v.mp4 above
    // sub.
    fs::create_symlink("../v.mp4", dir_ / "sub" / "v-link.mp4");
    struct Row {
        std::string output;
        std::vector<std::string> extra;
        std::string message;
        std::string input;  // the file that must stay as it was
    };
    // The .png and .json rows pass a format, so that their refusal doesn't hang on the file
    // ending.
    const std::vector<Row> rows{
        {"a.wav", {}, "the output a.wav is the same file as audio.clips[0]", "a.wav"},
        {"./sub/../a.wav", {}, "is the same file as audio.clips[0]", "a.wav"},
        {"sub/linked.wav", {}, "is the same file as audio.clips[0]", "a.wav"},
        {"v.mp4", {}, "is the same file as video.clips[0]", "v.mp4"},
        {"sub/v-link.mp4", {}, "is the same file as video.clips[0]", "v.mp4"},
        {"logo.png", {"--format", "mkv"}, "is the same file as video.overlay.image", "logo.png"},
        {"all.json", {"--format", "mkv"}, "is the same file as the timeline file", "all.json"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.output);
        // Read again for every row, so a changed input is reported by the row that changed it.
        const std::string before = ReadFile(dir_ / row.input);
        const test::RunResult r = Render("all.json", row.output, row.extra);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(dir_ / row.input), before);
    }
}

TEST_F(OutputSafetyTest, WhatCannotBeWrittenIsRefusedBeforeRendering) {
    fs::create_directories(dir_ / "folder");
    // The two links point at each other, so following either one never reaches a file. The first
    // can be made before its target exists.
    fs::create_symlink("loop2.wav", dir_ / "loop1.wav");
    fs::create_symlink("loop1.wav", dir_ / "loop2.wav");
    // A plain file, used below as if it were a folder.
    WriteText(dir_ / "plain", "x");
    const struct {
        std::string output;
        std::string message;
    } rows[] = {
        {"folder", "cannot write folder: it is a folder; give the output a file name"},
        {"missing/x.wav", "cannot write missing/x.wav: no such folder missing"},
        {"plain/x.wav", "cannot write plain/x.wav: a part of the path is not a folder"},
        {"loop1.wav", "cannot write loop1.wav: too many levels of symbolic links"},
        {std::string(300, 'n') + ".wav", "the name is too long"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.output);
        // The list of files is taken before each row and must be the same after it, so a leftover
        // temporary file would fail the test too.
        const std::vector<std::string> before = dir_.Files();
        // The format is given because an output such as "folder" has no ending to tell it.
        const test::RunResult r = Render("a.json", row.output, {"--format", "wav"});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
        EXPECT_EQ(dir_.Files(), before);
    }
    EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
}

// As root a write-protected file is replaced, as ffmpeg replaces it; its
// owner, not root, is refused.
TEST_F(OutputSafetyTest, AWriteProtectedFileIsRefusedForAUser) {
    WriteText(dir_ / "kept.wav", "keep me");
    fs::permissions(dir_ / "kept.wav", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Left as it is, the child runs as the current user. Under root it becomes kNobody, as root
    // could write the file whatever its mode.
    test::ChildSetup user;
    if (::geteuid() == 0) {
        user = {kNobody, kNobody, 0};
        // The folder is opened to everyone, so the refusal of kept.wav comes from the file's own
        // mode and not from the folder.
        fs::permissions(dir_.path(), fs::perms::all);
        ASSERT_EQ(::chown((dir_ / "kept.wav").c_str(), kNobody, kNobody), 0);
        // Stays owned by root: others may enter and list it but not create files in it.
        fs::create_directories(dir_ / "closed");
        fs::permissions(dir_ / "closed", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                                             fs::perms::group_exec | fs::perms::others_exec);
    }
    test::RunResult r = test::RunTavloWith(user, {"render", "a.json", "-o", "kept.wav", "-q"}, dir_.path());
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("cannot write kept.wav: Permission denied"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir_ / "kept.wav"), "keep me");
    // The rest needs the closed folder and the rights of root, which an ordinary user doesn't
    // have.
    if (::geteuid() != 0) return;
    r = test::RunTavloWith(user, {"render", "a.json", "-o", "closed/x.wav", "-q"}, dir_.path());
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("cannot create closed/x.wav: Permission denied (in the folder closed)"), std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::is_empty(dir_ / "closed"));
    // The same write-protected file, now rendered to by root, must be replaced by a complete
    // render.
    ASSERT_EQ(Render("a.json", "kept.wav").status, 0);
    EXPECT_EQ(ReadFile(dir_ / "kept.wav"), ReadFile(dir_ / "reference.wav"));
}

// A device of our own (the null device's numbers): the real /dev/null is
// never put at risk. Written in place, it stays a device, for root and for a user.
TEST_F(OutputSafetyTest, ADeviceIsWrittenInPlace) {
    // Making a device takes rights that many machines and containers don't give, so the test is
    // skipped there. The mode passed to mknod is cut by the umask, and the chmod after it gives
    // every user write access.
    if (::mknod((dir_ / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device here";
    ::chmod((dir_ / "null").c_str(), 0666);
    for (const test::ChildSetup& who : {test::ChildSetup{}, test::ChildSetup{kNobody, kNobody, 0}}) {
        SCOPED_TRACE(who.uid);
        // With the folder open to all, either user could replace the device by a plain file, and
        // the IsCharDevice check is what would catch that.
        fs::permissions(dir_.path(), fs::perms::all);
        for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--format", "mkv"}}) {
            std::vector<std::string> args{"render", "v.json", "-o", "null", "-q"};
            args.insert(args.end(), extra.begin(), extra.end());
            const test::RunResult r = test::RunTavloWith(who, args, dir_.path());
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(IsCharDevice(dir_ / "null"));
        }
    }
    // What a shell redirection makes of /dev/stdout: the very file standard output is.
    const test::RunResult r = Render("a.json", "/proc/self/fd/1", {"--format", "wav"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The path is opened in the child, where it names the child's own standard output, so the
    // captured text must be the WAV itself, byte for byte.
    EXPECT_EQ(r.out, ReadFile(dir_ / "reference.wav"));
}

TEST_F(OutputSafetyTest, AFifoIsWrittenInPlaceAndWaitedOnInterruptibly) {
    ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0644), 0);
    std::string got;
    std::thread reader([&] { got = ReadFile(dir_ / "pipe"); });
    const test::RunResult r = Render("a.json", "pipe", {"--format", "wav"});
    reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(got, ReadFile(dir_ / "reference.wav"));
    EXPECT_TRUE(fs::is_fifo(dir_ / "pipe"));

    // No reader: it waits, and a signal ends the wait. The FIFO's name is
    // hostile: the line that says so must not carry its escape sequence.
    const std::string hostile = "pi\x1b]0;X\x07pe";
    ASSERT_EQ(::mkfifo((dir_ / hostile).c_str(), 0644), 0);
    const test::RunResult waited =
        RunTavlo({"render", "a.json", "-o", hostile, "--format", "wav"}, dir_.path(), [](int pid) {
            // Signal only once it says it waits: a slow start (sanitizers, a
            // busy machine) must not be killed before its handlers exist.
            // Until the child has exec'd, its fd 2 is still ours (a pipe under
            // ctest): read it only once it is the captured file.
            const std::string err = "/proc/" + std::to_string(pid) + "/fd/2";
            const auto says_it_waits = [&err] {
                struct stat st {};
                return ::stat(err.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                       ReadFile(err).find("waiting for a program") != std::string::npos;
            };
            for (int i = 0; i < 3000 && !says_it_waits(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ::kill(pid, SIGTERM);
        });
    EXPECT_EQ(waited.status, 130) << waited.err;
    EXPECT_NE(waited.err.find("waiting for a program to read from pi\\x1b]0;X\\x07pe"), std::string::npos)
        << waited.err;
    EXPECT_EQ(waited.err.find('\x1b'), std::string::npos) << waited.err;
    EXPECT_TRUE(fs::is_fifo(dir_ / "pipe"));

    const test::RunResult mp4 = Render("v.json", "pipe", {"--format", "mp4"});
    EXPECT_EQ(mp4.status, 2) << mp4.err;
    EXPECT_NE(mp4.err.find("an MP4 or MOV output needs a file it can seek in"), std::string::npos) << mp4.err;
}

}  // namespace
}  // namespace tavlo::cli
