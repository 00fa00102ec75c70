// render --slurm and slurm-wait on a real one-node Slurm cluster, which the
// suite starts (scripts/slurm/start) before these tests and stops after
// them: a 2-minute timeline with tracks and transitions cut into pieces on
// the cluster is the single render (WAV and Y4M byte for byte, MP4 by its
// decoded pictures and samples), also when a task is cancelled mid-run,
// when retries run out and the same command is run again, and when a piece
// is cut short between runs; a work folder the node cannot see is refused
// before any piece is submitted.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "cli/decoded_file.h"
#include "cluster/slurm_tools.h"
#include "commands/example_media.h"
#include "compose/render.h"
#include "files/media.h"

namespace tavlo::cli {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::RunTavlo;
using test::TempDir;
using test::WriteText;

constexpr int kBlocks = 10;  // of 12 s each: a 2-minute timeline

// Ten times the example's 12 s: stills with a dissolve, a wipe and a fade
// through black, a moving pattern fitted in, a logo over it all at 80%,
// music crossfaded and a chime on a second track; each block joins the
// next by a dissolve and a crossfade.
std::string LongTimeline(int width, int height) {
    std::string video, audio, chimes;
    for (int k = 0; k < kBlocks; ++k) {
        const std::string b = std::to_string(12 * k);
        auto at = [&](double s) { return std::to_string(12 * k + s); };
        if (k > 0) {
            video += R"(,{"transition": "dissolve", "duration": 0.5},)";
            audio += R"(,{"transition": "crossfade", "duration": 0.5},)";
            chimes += ",";
        }
        video += R"({"path": "media/slide1.png", "start": )" + b + R"(, "end": )" + at(3) + R"(},
                    {"transition": "dissolve", "duration": 1},
                    {"path": "media/slide2.png", "start": )" +
                 at(3) + R"(, "end": )" + at(6) + R"(},
                    {"transition": "wipe-left", "duration": 0.6},
                    {"path": "media/pattern.mp4", "start": )" +
                 at(6) + R"(, "end": )" + at(9) +
                 R"(, "trim_from": 0.5, "fit": "fit"},
                    {"transition": "fade-through-black", "duration": 1},
                    {"path": "media/slide3.png", "start": )" +
                 at(9) + R"(, "end": )" + at(12) + "}";
        audio += R"({"path": "media/music.wav", "start": )" + b + R"(, "end": )" + at(6) +
                 R"(, "trim_from": 0.5, "trim_to": 6.5},
                    {"transition": "crossfade", "duration": 1},
                    {"path": "media/music.wav", "start": )" +
                 at(6) + R"(, "end": )" + at(12) + R"(, "trim_from": 2, "trim_to": 8})";
        chimes += R"({"path": "media/chime.wav", "start": )" + at(2.8) + "}";
    }
    const std::string w = std::to_string(width), h = std::to_string(height);
    return R"({"audio": {"rate": 48000, "channels": 2, "edge_ramp_ms": 5, "tracks": [
                {"clips": [)" +
           audio + R"(]}, {"volume": 70, "clips": [)" + chimes + R"(]}]},
              "video": {"width": )" +
           w + R"(, "height": )" + h + R"(, "frame_rate": 25, "tracks": [
                {"clips": [)" +
           video + R"(]},
                {"opacity": 80, "clips": [{"path": "media/badge.png", "start": 0.5, "end": 119.5,
                  "rect": {"x": )" +
           std::to_string(width * 7 / 8) + R"(, "y": )" + std::to_string(height * 3 / 4) + R"(, "width": )" +
           std::to_string(width / 10) + R"(, "height": )" + std::to_string(width / 10) + "}}]}]}}";
}

class SlurmRenderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* cluster = std::getenv("TAVLO_TEST_SLURM_CLUSTER");
        if (!cluster || !fs::exists(fs::path(cluster) / "pids")) {
            GTEST_SKIP() << "no test cluster runs: Slurm is not installed here (Debian's slurm-wlm and munge; "
                            "scripts/setup installs them), so slurm.cluster.start skipped";
        }
        cluster_ = cluster;
        ::setenv("SLURM_CONF", (cluster_ / "slurm.conf").c_str(), 1);
        WriteExampleMedia(dir_ / "media");
        WriteText(dir_ / "long.json", LongTimeline(128, 72));
        fs::create_directories(dir_ / "out");
    }
    test::RunResult Tavlo(const std::vector<std::string>& args,
                          const std::function<void(int pid)>& while_running = {}) {
        return RunTavlo(args, dir_.path(), while_running);
    }
    // Renders `out` in one process and returns its bytes.
    std::string Single(const std::string& timeline, const std::string& out, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"render", timeline, "-o", out, "-q"};
        args.insert(args.end(), extra.begin(), extra.end());
        const test::RunResult r = Tavlo(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return ReadFile(dir_ / out);
    }
    // The array job that the render whose work folder is `work` submitted
    // last, once it has submitted one.
    static std::string LastJob(const fs::path& work) {
        for (int i = 0; i < 12000; ++i) {
            std::ifstream in(work / "tavlo-slurm.json");
            if (in) {
                try {
                    const nlohmann::json state = nlohmann::json::parse(in);
                    if (!state.at("jobs").empty()) return state.at("jobs").back().get<std::string>();
                } catch (const std::exception&) {
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "";
    }
    // Cancels array task `task` of the render in `work` once its piece's
    // render has started (its log says so: before that, Slurm may show the
    // task RUNNING while it is still being launched).
    static void CancelWhenRunning(const fs::path& work, int task) {
        const std::string job = LastJob(work);
        ASSERT_FALSE(job.empty()) << "the render submitted nothing";
        const std::string id = job + "_" + std::to_string(task);
        const fs::path log = work / "logs" / (std::to_string(task) + "-" + job + ".log");
        for (int i = 0; i < 60000; ++i) {
            if (ReadFile(log).find("tavlo: piece " + std::to_string(task)) != std::string::npos) {
                const std::map<std::string, QueuedTask> queue = Queue();
                const auto t = queue.find(id);
                ASSERT_TRUE(t != queue.end() && t->second.state == "RUNNING") << id << " is not running";
                Cancel({id});
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        FAIL() << id << " never started";
    }
    fs::path cluster_;
    TempDir dir_;
};

TEST_F(SlurmRenderTest, EightPiecesAreTheSingleRender) {
    const std::string y4m = Single("long.json", "out/single.y4m");
    const std::string wav = Single("long.json", "out/single.wav");
    ASSERT_EQ(y4m.size(), 3000u * (6 + 128 * 72 * 3 / 2) + y4m.find('\n') + 1);
    for (const char* out : {"out/slurm.y4m", "out/slurm.wav", "out/slurm.mp4"}) {
        SCOPED_TRACE(out);
        const test::RunResult r = Tavlo({"render", "long.json", "-o", out, "--slurm", "--pieces", "8"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("in 8 pieces on Slurm"), std::string::npos) << r.err;
        // The work folder goes with the join.
        EXPECT_FALSE(fs::exists(dir_ / (std::string(out) + ".slurm")));
    }
    EXPECT_TRUE(ReadFile(dir_ / "out/slurm.y4m") == y4m);
    EXPECT_TRUE(ReadFile(dir_ / "out/slurm.wav") == wav);

    // MP4: each piece's video encoded on its own, starting on a key frame;
    // one AAC stream encoded at the join over the single render's samples.
    Single("long.json", "out/single.mp4");
    Single("long.json", "out/jobs.mp4", {"--jobs", "8", "--threads", "8"});
    const test::Decoded slurm = test::Decode(dir_ / "out/slurm.mp4");
    const test::Decoded single = test::Decode(dir_ / "out/single.mp4");
    std::vector<int64_t> joins = compose::JobBoundaries(0, 3000, 8);
    joins.pop_back();
    test::ExpectJoinedLikeSingle(slurm, single, joins);
    // The same pieces rendered here, one thread each as each task had: the same pictures.
    const test::Decoded jobs = test::Decode(dir_ / "out/jobs.mp4");
    ASSERT_EQ(slurm.pictures.size(), 3000u);
    EXPECT_TRUE(slurm.pictures == jobs.pictures);
}

TEST_F(SlurmRenderTest, ACancelledTaskIsTriedAgain) {
    // Pictures large enough that a piece is still rendering when its task is
    // cancelled, encoded so that the files stay small.
    WriteText(dir_ / "big.json", LongTimeline(640, 360));
    Single("big.json", "out/jobs.mp4", {"--jobs", "8", "--threads", "8"});
    const fs::path work = dir_ / "out/slurm.mp4.slurm";
    const test::RunResult r = Tavlo({"render", "big.json", "-o", "out/slurm.mp4", "--slurm", "--pieces", "8", "-q"},
                                    [&](int) { CancelWhenRunning(work, 3); });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("piece 3, frames 1125-1500 (45-60 s): task "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ended CANCELLED"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("trying it again (try 2 of 4)"), std::string::npos) << r.err;
    const test::Decoded slurm = test::Decode(dir_ / "out/slurm.mp4");
    const test::Decoded jobs = test::Decode(dir_ / "out/jobs.mp4");
    ASSERT_EQ(slurm.pictures.size(), 3000u);
    EXPECT_TRUE(slurm.pictures == jobs.pictures);
    EXPECT_EQ(slurm.picture_times, jobs.picture_times);
    EXPECT_TRUE(slurm.audio == jobs.audio);
}

TEST_F(SlurmRenderTest, WhenTriesRunOutTheSameCommandRendersWhatIsMissing) {
    WriteText(dir_ / "big.json", LongTimeline(640, 360));
    Single("big.json", "out/jobs.mp4", {"--jobs", "8", "--threads", "8"});
    const fs::path work = dir_ / "work";
    const std::vector<std::string> args{"render",   "big.json", "-o",         "out/slurm.mp4", "--slurm",
                                        "--pieces", "8",        "--work-dir", "work"};
    std::vector<std::string> no_retries = args;
    no_retries.insert(no_retries.end(), {"--retries", "0"});
    const test::RunResult failed = Tavlo(no_retries, [&](int) { CancelWhenRunning(work, 5); });
    EXPECT_EQ(failed.status, 1) << failed.err;
    // The piece, its range, how its last try ended and the end of its log.
    EXPECT_NE(failed.err.find("piece 5, frames 1875-2250 (75-90 s) failed 1 time; the last try: task "),
              std::string::npos)
        << failed.err;
    EXPECT_NE(failed.err.find("ended CANCELLED"), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find("the end of its log"), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find("The 7 finished pieces stay in"), std::string::npos) << failed.err;
    EXPECT_FALSE(fs::exists(dir_ / "out/slurm.mp4"));
    std::vector<fs::path> pieces;
    for (const auto& e : fs::directory_iterator(work / "pieces")) pieces.push_back(e.path());
    ASSERT_EQ(pieces.size(), 7u);

    // One of them cut short between the runs.
    std::sort(pieces.begin(), pieces.end());
    fs::resize_file(pieces[2], fs::file_size(pieces[2]) - 1000);
    const test::RunResult again = Tavlo(args);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find(pieces[2].string() + " is not whole"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("6 of 8 pieces are in"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find(": 2 pieces, into"), std::string::npos) << again.err;
    const test::Decoded slurm = test::Decode(dir_ / "out/slurm.mp4");
    const test::Decoded jobs = test::Decode(dir_ / "out/jobs.mp4");
    ASSERT_EQ(slurm.pictures.size(), 3000u);
    EXPECT_TRUE(slurm.pictures == jobs.pictures);
    EXPECT_TRUE(slurm.audio == jobs.audio);
    EXPECT_FALSE(fs::exists(work));
}

TEST_F(SlurmRenderTest, NoWaitThenSlurmWaitRedoesAPieceCutShort) {
    const std::string y4m = Single("long.json", "out/single.y4m");
    const test::RunResult submitted =
        Tavlo({"render", "long.json", "-o", "out/slurm.y4m", "--slurm", "--pieces", "4", "--no-wait"});
    ASSERT_EQ(submitted.status, 0) << submitted.err;
    const std::string job = submitted.out.substr(0, submitted.out.find('\n'));
    EXPECT_NE(submitted.err.find("tavlo slurm-wait "), std::string::npos) << submitted.err;
    // Wait until Slurm is done with it, then cut a piece short.
    for (int i = 0; i < 3000; ++i) {
        bool live = false;
        for (const auto& [id, task] : Queue()) live |= id.rfind(job + "_", 0) == 0 && !HasEnded(task.state);
        if (!live) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const fs::path work = dir_ / "out/slurm.y4m.slurm";
    std::vector<fs::path> pieces;
    for (const auto& e : fs::directory_iterator(work / "pieces")) pieces.push_back(e.path());
    ASSERT_EQ(pieces.size(), 4u);
    std::sort(pieces.begin(), pieces.end());
    fs::resize_file(pieces[1], fs::file_size(pieces[1]) / 2);
    const test::RunResult waited = Tavlo({"slurm-wait", work.string()});
    ASSERT_EQ(waited.status, 0) << waited.err;
    EXPECT_NE(waited.err.find("is not whole"), std::string::npos) << waited.err;
    EXPECT_TRUE(ReadFile(dir_ / "out/slurm.y4m") == y4m);
    // Nothing left to follow.
    EXPECT_EQ(Tavlo({"slurm-wait", work.string()}).status, 2);
}

TEST_F(SlurmRenderTest, CtrlCCancelsItsJobsAndKeepsWhatIsDone) {
    WriteText(dir_ / "big.json", LongTimeline(640, 360));
    const fs::path work = dir_ / "out/slurm.mp4.slurm";
    std::string job;
    const test::RunResult r =
        Tavlo({"render", "big.json", "-o", "out/slurm.mp4", "--slurm", "--pieces", "8"}, [&](int pid) {
            job = LastJob(work);
            for (int i = 0; i < 60000; ++i) {
                const std::map<std::string, QueuedTask> queue = Queue();
                const auto t = queue.find(job + "_0");
                if (t != queue.end() && t->second.state == "RUNNING") break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ::kill(pid, SIGINT);
        });
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("interrupted; cancelled the jobs " + job), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "out/slurm.mp4"));
    // Nothing of it runs or waits any more.
    bool live = true;
    for (int i = 0; i < 1000 && live; ++i) {
        live = false;
        for (const auto& [id, task] : Queue()) live |= id.rfind(job + "_", 0) == 0 && !HasEnded(task.state);
        if (live) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(live) << "tasks of job " << job << " still run";
    EXPECT_TRUE(fs::exists(work / "tavlo-slurm.json"));
}

TEST_F(SlurmRenderTest, AWorkFolderTheNodesCannotSeeIsRefusedBeforeSubmitting) {
    const fs::path hidden = cluster_ / "node-private";
    if (!fs::exists(hidden)) GTEST_SKIP() << "the test cluster's node sees every folder here (no unshare)";
    const fs::path work = hidden / ("work-" + dir_.path().filename().string());
    const test::RunResult r = Tavlo({"render", "long.json", "-o", "out/x.wav", "--slurm", "--work-dir", work.string()});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("the node localhost cannot see the work folder " + work.string()), std::string::npos) << r.err;
    // The tiny job that checked it, and no piece.
    std::ifstream in(work / "tavlo-slurm.json");
    ASSERT_TRUE(in);
    EXPECT_TRUE(nlohmann::json::parse(in).at("jobs").empty());
    EXPECT_FALSE(fs::exists(dir_ / "out/x.wav"));
    fs::remove_all(work);
}

TEST_F(SlurmRenderTest, AWorkFolderHoldingOtherFilesIsNotTaken) {
    // The folder becomes the render's, and goes with its join: another's files are never in it.
    fs::create_directories(dir_ / "project" / "logs");
    WriteText(dir_ / "project" / "logs" / "mine.txt", "keep me");
    const test::RunResult r = Tavlo({"render", "long.json", "-o", "out/x.wav", "--slurm", "--work-dir", "project"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("holds other files"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir_ / "project" / "logs" / "mine.txt"), "keep me");
    EXPECT_FALSE(fs::exists(dir_ / "project" / "tavlo-slurm.json"));
}

TEST_F(SlurmRenderTest, RelativeNamesMeanWhatTheyMeanHere) {
    // The tasks start in the work folder: the timeline, a media map's
    // target and the output, named from here, still mean what they do here.
    std::string moved = LongTimeline(64, 36);
    for (size_t at; (at = moved.find("\"media/")) != std::string::npos;) moved.replace(at, 7, "\"/elsewhere/media/");
    WriteText(dir_ / "moved.json", moved);
    const std::string wav = Single("long.json", "out/single.wav", {"--to", "20"});
    const test::RunResult r = Tavlo({"render", "moved.json", "-o", "out/slurm.wav", "--to", "20", "--slurm", "--pieces",
                                     "2", "-q", "--media-map", "/elsewhere=."});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadFile(dir_ / "out/slurm.wav") == wav);
}

TEST_F(SlurmRenderTest, NamesThatLookLikeShellAreOnlyNames) {
    // Quotes, a command substitution, a separator and a glob in the names of
    // the timeline, its folder and the output: the tasks read them as words.
    const std::string odd = "it's $(touch injected); `touch injected` *";
    fs::create_directories(dir_ / odd);
    fs::create_directory_symlink(dir_ / "media", dir_ / odd / "media");
    WriteText(dir_ / odd / (odd + ".json"), LongTimeline(64, 36));
    const std::string timeline = odd + "/" + odd + ".json";
    const std::string wav = Single(timeline, "out/single.wav", {"--to", "20"});
    const std::string out = "out/" + odd + ".wav";
    const test::RunResult r =
        Tavlo({"render", timeline, "-o", out, "--to", "20", "--slurm", "--piece-seconds", "5", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadFile(dir_ / out) == wav);
    EXPECT_FALSE(fs::exists(dir_ / "injected"));
    EXPECT_FALSE(fs::exists(dir_ / "out" / "injected"));
    EXPECT_FALSE(fs::exists(dir_ / (out + ".slurm") / "injected"));
}

}  // namespace
}  // namespace tavlo::cli
