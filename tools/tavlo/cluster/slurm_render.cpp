/*
 * Renders a timeline as a Slurm job array and joins the pieces, or picks such a render up again
 * from its work folder. RenderOnSlurm plans the pieces, takes the folder, writes the script and
 * the tasks' words, saves the state, probes a node and submits; WaitOnSlurm loads the saved state
 * instead. Both end in Follower::Run, which counts a piece as done by its file alone and asks the
 * queue only to learn that a try is over. ClusterRender is what outlives the command, Watch what
 * one run knows. The work folder's lock is held before anything in it is deleted or replaced.
 */
#include "cluster/slurm_render.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "cluster/cluster_state.h"
#include "cluster/job_script.h"
#include "cluster/slurm_tools.h"
#include "compose/output_file.h"
#include "render/render.h"
#include "render/render_jobs.h"
#include "shared/exit_status.h"
#include "shared/version.h"
#include "ui/progress.h"

namespace tavlo::cli {

namespace {

namespace fs = std::filesystem;

// How long a task's files may take to show here after Slurm says it ended
// (shared storage caches what it lists).
constexpr double kFilesGrace_s = 3;
// squeue asks the controller: not more often than this.
constexpr double kQueuePoll_s = 1;
// Looking for files costs the controller nothing, so it happens four times as often as squeue is
// asked.
constexpr double kFilePoll_s = 0.25;
constexpr size_t kLogTailLines = 12;

// The wall clock, not a steady one: its values are saved for later commands and compared with the
// times that `date` gives on the nodes.
double Now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

void Sleep(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

std::string Joined(const std::vector<std::string>& words, const char* between = " ") {
    std::string s;
    for (const std::string& w : words) s += (s.empty() ? "" : between) + w;
    return s;
}

// Holds the work folder for one command at a time, for as long as it lives.
class WorkLock {
  public:
    // The lock is asked for without waiting, so a second command fails at once. The kernel drops
    // it when the descriptor closes, also when the process dies, so a lock file left behind blocks
    // nobody.
    explicit WorkLock(const fs::path& work) : file_(work / "tavlo-slurm.lock") {
        // O_CLOEXEC keeps the descriptor from programs started while it is open; one that
        // inherited it would hold the lock for as long as it ran.
        fd_ = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) throw UsageError("cannot write in the work folder " + work.string());
        // The destructor does not run for a constructor that throws, so the descriptor is closed
        // by hand before the error.
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd_);
            throw UsageError("another tavlo is following the render in " + work.string());
        }
    }
    // A copy would close the same descriptor a second time.
    WorkLock(const WorkLock&) = delete;
    WorkLock& operator=(const WorkLock&) = delete;
    ~WorkLock() { ::close(fd_); }

  private:
    fs::path file_;
    int fd_ = -1;
};

// sbatch's options that the command sets itself.
void RefuseOwnSbatchOptions(const std::vector<std::string>& words) {
    // The follower counts on what these set: LogOf on the file pattern of --output, TaskId on the
    // indices of --array.
    static const char* const kLong[] = {"--array", "--output", "--error",    "--input",     "--chdir",
                                        "--wrap",  "--wait",   "--parsable", "--dependency"};
    static const char* const kShort[] = {"-a", "-o", "-e", "-i", "-D", "-W", "-d"};
    for (const std::string& w : words) {
        // sbatch takes the first word that is not an option for the script's name, so a bare word
        // must not get among the options.
        if (w.empty() || w[0] != '-') {
            throw UsageError(
                "--sbatch takes one option of sbatch with its value after '=' (--sbatch=--time=2:00:00), "
                "got \"" +
                w + "\"");
        }
        for (const char* o : kLong) {
            // The whole name is compared, alone or before "=": --wait is refused, while
            // --wait-all-nodes=1 passes.
            const std::string name = o;
            if (w == name || w.rfind(name + "=", 0) == 0)
                throw UsageError("--sbatch " + w + ": render --slurm sets " + name + " itself");
        }
        for (const char* o : kShort) {
            // A short option may carry its value without a space, as in -a1-3, so its first two
            // characters decide. A long option starts with two dashes and cannot match here.
            if (w.rfind(o, 0) == 0) throw UsageError("--sbatch " + w + ": render --slurm sets " + o + " itself");
        }
    }
}

// Called before the work folder is touched, so a machine without Slurm's commands gets the error
// and no leftovers.
void RequireSlurm() {
    for (const char* tool : {"sbatch", "squeue", "scancel"}) {
        if (!ToolExists(tool)) {
            throw std::runtime_error(std::string(tool) +
                                     " is not on PATH: render --slurm submits and follows its jobs with Slurm's "
                                     "commands (sbatch, squeue, scancel)");
        }
    }
}

// Names the files of one probe, so that an answer left by an earlier probe is not taken for this
// one's. Sixteen hex digits and the closing NUL fit in the 24 bytes.
std::string RandomToken() {
    std::random_device device;
    std::mt19937_64 bits((static_cast<uint64_t>(device()) << 32) ^ device() ^ static_cast<uint64_t>(getpid()));
    char buf[24];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(bits()));
    return buf;
}

// A file that cannot be opened reads as no lines; callers take that as an empty answer or an empty
// log.
std::vector<std::string> ReadLines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::string Tail(const fs::path& file, size_t n) {
    const std::vector<std::string> lines = ReadLines(file);
    std::string s;
    for (size_t i = lines.size() > n ? lines.size() - n : 0; i < lines.size(); ++i) s += "    " + lines[i] + "\n";
    return s;
}

// The words every submission gives sbatch: where the job works, its name,
// the partition and the user's own.
std::vector<std::string> SbatchWords(const fs::path& work, const SlurmOptions& s) {
    // The job's name has to stay first: ProbeWorkFolder puts its own name over element 0.
    std::vector<std::string> words{"--job-name=tavlo-render", "--chdir=" + work.string()};
    if (!s.partition.empty()) words.push_back("--partition=" + s.partition);
    words.insert(words.end(), s.sbatch.begin(), s.sbatch.end());
    return words;
}

// Submits a tiny job that tells whether a node sees what this machine
// writes in `work`, and whether this machine sees what the node writes
// there; throws UsageError when not, before any piece is submitted.
void ProbeWorkFolder(const fs::path& work, const fs::path& script, const std::vector<std::string>& sbatch,
                     const fs::path& timeline, bool quiet) {
    const std::string token = RandomToken();
    const fs::path probe = work / "probe";
    // The two files test the two directions: this machine writes the first and the node looks for
    // it, the node writes the second and this machine waits for it.
    const fs::path asked = probe / (token + ".asked"), seen = probe / (token + ".seen");
    // The unnamed stream closes at the end of the statement, so the file is written before the job
    // is submitted.
    std::ofstream(asked) << token << "\n";
    std::vector<std::string> options = sbatch;
    options[0] = "--job-name=tavlo-probe";
    options.push_back("--output=probe/" + token + ".log");
    const std::string job = Submit(options, script.string(), {"probe", work.string(), token, timeline.string()});
    // An ended_at of 0 means the job is not known to be over, and a last_poll of 0 makes the first
    // pass ask the queue at once.
    double ended_at = 0, last_poll = 0, said_at = Now();
    std::string state = "PENDING", node;
    // The script renames its answer into place, so a file that exists under this name is complete.
    while (!fs::exists(seen)) {
        if (InterruptRequested()) {
            Cancel({job});
            throw Interrupted();
        }
        const double now = Now();
        if (now - last_poll >= kQueuePoll_s) {
            last_poll = now;
            const std::map<std::string, QueuedTask> queue = Queue();
            const auto t = queue.find(job);
            state = t == queue.end() ? "gone from the queue" : t->second.state;
            if (t != queue.end()) node = t->second.node;
            // squeue drops finished jobs after a while, so one that is no longer listed counts as
            // ended. Only the first such sighting sets the time, from which the grace period runs.
            if ((t == queue.end() || HasEnded(state)) && ended_at == 0) ended_at = now;
            // The first notice comes after ten seconds of waiting, as said_at starts at the time
            // of submission; later ones are as far apart.
            if (!quiet && ended_at == 0 && now - said_at > 10) {
                std::fprintf(stderr, "tavlo: job %s, which checks that the nodes see %s, is %s (%s)\n", job.c_str(),
                             work.c_str(), state.c_str(), t == queue.end() ? "" : t->second.reason.c_str());
                said_at = now;
            }
        }
        // The job is over and its answer has still not come after the grace time, so what the node
        // writes there does not arrive here.
        if (ended_at > 0 && now - ended_at > kFilesGrace_s) {
            throw UsageError("the node " + (node.empty() ? std::string("that ran job ") + job : node) +
                             " cannot see the work folder " + work.string() + ": the job that checks it (" + job +
                             ") ended " + state +
                             " and nothing it wrote there reached this machine. Give --work-dir a folder on storage "
                             "that every node mounts at the same path (NFS, Lustre, CephFS)");
        }
        Sleep(kFilePoll_s);
    }
    const std::vector<std::string> answer = ReadLines(seen);
    const std::string said = answer.empty() ? "" : answer[0];
    // "seen node7" gives "node7". Without a space find returns npos, and npos + 1 wraps to 0,
    // which takes the whole line.
    const std::string host = said.substr(said.find(' ') + 1);
    // Failures to delete are ignored: the token in the names keeps leftovers from being mistaken
    // for another probe's files.
    for (const fs::path& f : {asked, seen, probe / (token + ".log")}) {
        std::error_code ec;
        fs::remove(f, ec);
    }
    // The script answers seen, missing or no-timeline; the first two are tested here, and the
    // error about the timeline stands last.
    if (said.rfind("seen ", 0) == 0) return;
    if (said.rfind("missing ", 0) == 0) {
        throw UsageError("the node " + host + " sees another folder at " + work.string() +
                         " than this machine: the file written here did not show there. Give --work-dir a folder on "
                         "storage that every node mounts at the same path");
    }
    throw UsageError("the node " + host + " cannot read the timeline file " + timeline.string() +
                     ": the timeline and its media must be on storage that every node sees at the same path");
}

// What the waiting command knows of one piece in this run.
struct Watch {
    // Stays set once the piece's file was found whole; the file is not examined again in this run.
    bool done = false;
    bool failed = false;       // out of tries
    double ended_seen_at = 0;  // when Slurm first said its task was over
    // Besides Slurm's own states, `state` takes two of the follower's: GONE for a task that the
    // queue no longer lists, and RETRY for one that Failed wants submitted again.
    std::string state, node;   // the task's, as squeue said last
    std::string reason;        // why it waits
    std::string last_fault;    // how its last try ended
};

// Takes one render from its pieces to the join. It keeps a reference to the caller's
// ClusterRender, which must outlive it, and watch_[i] belongs to r_.pieces[i], so the list of
// pieces must not grow, shrink or change order meanwhile. Callers run DropBrokenPieces and
// CheckFiles before submitting, so that whole pieces of an earlier run are not rendered again.
class Follower {
  public:
    Follower(ClusterRender& r, bool quiet) : r_(r), quiet_(quiet), watch_(r.pieces.size()) {}

    // Submits every piece that is neither there nor in the queue.
    void SubmitMissing() {
        std::vector<int32_t> indices;
        for (size_t i = 0; i < r_.pieces.size(); ++i) {
            if (watch_[i].done || watch_[i].failed) continue;
            // A piece that has a job is waiting, running or being judged, unless Failed marked it
            // RETRY. So a second call right after the first submits nothing.
            if (!r_.pieces[i].job.empty() && watch_[i].state != "RETRY") continue;
            indices.push_back(static_cast<int32_t>(i));
        }
        if (indices.empty()) return;
        // When the pieces 0, 1, 2, 5, 7 and 8 are wanted, the text becomes "0-2,5,7-8".
        std::string array;
        for (size_t k = 0; k < indices.size(); ++k) {
            // Runs of indices as FIRST-LAST, so that the option stays short.
            size_t e = k;
            while (e + 1 < indices.size() && indices[e + 1] == indices[e] + 1) ++e;
            array += (array.empty() ? "" : ",") + std::to_string(r_.pieces[static_cast<size_t>(indices[k])].plan.index);
            if (e > k) array += "-" + std::to_string(r_.pieces[static_cast<size_t>(indices[e])].plan.index);
            k = e;
        }
        std::vector<std::string> options = r_.sbatch;
        // Slurm puts the array index for %a and the array's job id for %A: task 3 of job 812
        // writes logs/3-812.log, the name that LogOf builds.
        options.insert(options.end(), {"--array=" + array, "--output=logs/%a-%A.log"});
        // The records below change only after Submit has returned an id, so if it throws, no try
        // is counted.
        const std::string job = Submit(options, (r_.work / "job.sh").string(), {"piece", r_.work.string()});
        // Set by the first submission alone; the elapsed time that Join reports then includes the
        // retries.
        if (r_.submitted_at == 0) r_.submitted_at = Now();
        r_.jobs.push_back(job);
        for (int32_t i : indices) {
            ClusterPiece& p = r_.pieces[static_cast<size_t>(i)];
            p.job = job;
            ++p.tries;
            Watch& w = watch_[static_cast<size_t>(i)];
            w.state = "PENDING";
            w.ended_seen_at = 0;
        }
        // Saved right away, so that slurm-wait can follow these jobs and RefuseLiveJobs can find
        // them, should this command end now.
        SaveClusterRender(r_);
    }

    // Marks the pieces whose files are whole; says how many are there.
    int32_t CheckFiles() {
        int32_t done = 0;
        for (size_t i = 0; i < r_.pieces.size(); ++i) {
            Watch& w = watch_[i];
            // PieceFileProblem returns an empty text for a whole piece. Testing done first spares
            // another look at files already accepted.
            if (!w.done && PieceFileProblem(PiecePath(i), r_.layout, r_.pieces[i].plan).empty()) w.done = true;
            done += w.done;
        }
        return done;
    }

    // Forgets a piece file that is not whole (cut short, another range), so that it is rendered again.
    void DropBrokenPieces() {
        for (size_t i = 0; i < r_.pieces.size(); ++i) {
            if (watch_[i].done) continue;
            const std::string why = PieceFileProblem(PiecePath(i), r_.layout, r_.pieces[i].plan);
            // This compares the very words of PieceFileProblem, as Failed does too; if that text
            // changes, both places must follow.
            if (why.empty() || why == "it is missing") continue;
            std::fprintf(stderr, "tavlo: the piece %s is not whole (%s): it is rendered again\n", PiecePath(i).c_str(),
                         why.c_str());
            std::error_code ec;
            fs::remove(PiecePath(i), ec);
        }
    }

    // Follows the tasks to the join; returns the exit status.
    int Run() {
        double last_poll = 0;
        std::string said;
        for (;;) {
            // Looked at on every pass, so an interrupt waits for one file check, one short sleep
            // and at most one poll.
            if (InterruptRequested()) return Interrupt();
            const int32_t done = CheckFiles();
            const double now = Now();
            // The queue is asked at most once a second, but the last piece to arrive skips that
            // wait and starts the join at once.
            if (now - last_poll >= kQueuePoll_s || done == static_cast<int32_t>(r_.pieces.size())) {
                last_poll = now;
                if (done == static_cast<int32_t>(r_.pieces.size())) return Join();
                // The order matters: Poll turns ended tasks into RETRY or failed, then the retries
                // are submitted, and only then can AllSettled tell whether something is still to
                // come.
                Poll(now);
                // All the pieces that this poll marked go into one new array, not into a job each.
                if (ReadyToRetry()) SubmitMissing();
                if (AllSettled()) return GiveUp();
                const std::string line = ProgressLine(done);
                // A line is printed only when it differs from the last. On a terminal it
                // overwrites the old one (back to the start, clear to the end); in a log it gets a
                // line of its own.
                if (!quiet_ && line != said) {
                    std::fprintf(stderr, "%s%s%s", StderrIsTerminal() ? "\r\x1b[K" : "", line.c_str(),
                                 StderrIsTerminal() ? "" : "\n");
                    said = line;
                }
            }
            Sleep(kFilePoll_s);
        }
    }

  private:
    fs::path PiecePath(size_t i) const { return r_.work / "pieces" / r_.pieces[i].file; }

    std::string Label(size_t i) const {
        return "piece " + std::to_string(r_.pieces[i].plan.index) + ", " + PieceRangeText(r_.layout, r_.pieces[i].plan);
    }

    // Must match the --output pattern given to Submit. The job id in the name keeps the logs of a
    // piece's tries apart.
    fs::path LogOf(size_t i) const {
        return r_.work / "logs" / (std::to_string(r_.pieces[i].plan.index) + "-" + r_.pieces[i].job + ".log");
    }

    // The same name as the script builds from its task and job ids. A new try has a new job id, so
    // the end of an earlier try is not read for it.
    fs::path EndOf(size_t i) const {
        return r_.work / "status" / (std::to_string(r_.pieces[i].plan.index) + "-" + r_.pieces[i].job);
    }

    // Reads the queue; a task over without a whole piece is a failed try.
    void Poll(double now) {
        const std::map<std::string, QueuedTask> queue = Queue();
        for (size_t i = 0; i < r_.pieces.size(); ++i) {
            Watch& w = watch_[i];
            ClusterPiece& p = r_.pieces[i];
            // Run calls CheckFiles just before, so a task whose piece has arrived is passed over
            // here, whatever Slurm says of it.
            if (w.done || w.failed || p.job.empty()) continue;
            const auto t = queue.find(TaskId(p.job, p.plan.index));
            if (t != queue.end()) {
                w.state = t->second.state;
                w.node = t->second.node;
                w.reason = t->second.reason;
            } else {
                // Being absent from the queue says nothing of success; it only means that no more
                // is to come from the task.
                w.state = "GONE";
            }
            if (!HasEnded(w.state) && w.state != "GONE") continue;
            if (w.ended_seen_at == 0) w.ended_seen_at = now;
            // A task first seen over at 100 s is judged no earlier than at 103 s. If its file
            // shows up in between, CheckFiles marks the piece done and the try does not count as
            // failed.
            if (now - w.ended_seen_at < kFilesGrace_s) continue;
            Failed(i);
        }
    }

    // Puts together why a try failed from the queue's last word, the task's status file, the
    // piece's file and the log, then either marks the piece for another try or gives it up.
    void Failed(size_t i) {
        Watch& w = watch_[i];
        const ClusterPiece& p = r_.pieces[i];
        const TaskEnd end = ReadTaskEnd(EndOf(i));
        const std::string task = TaskId(p.job, p.plan.index);
        // The node that squeue named comes first, then the host from the status file; with neither
        // the text leaves the place out.
        const std::string where = w.node.empty() ? (end.host.empty() ? "" : " on " + end.host) : " on " + w.node;
        std::string how = w.state == "GONE" ? "left Slurm's queue" : "ended " + w.state;
        if (end.found) how += " (exit status " + std::to_string(end.status) + ")";
        const std::string problem = PieceFileProblem(PiecePath(i), r_.layout, p.plan);
        if (problem != "it is missing") {
            how += " and its piece is not whole (" + problem + ")";
            std::error_code ec;
            fs::remove(PiecePath(i), ec);
        } else if (end.found && end.status == 0) {
            // The render ended with status 0 where it ran, so the text points at the way between
            // the node and this machine.
            how += " but its piece did not reach this machine";
        }
        std::error_code ec;
        // The script prints a line before it renders, so even a piece that fails at once has a
        // log; one without a log hints at a folder the node does not see.
        if (!fs::exists(LogOf(i), ec)) how += "; no log of it reached this machine: can its node see the work folder?";
        w.last_fault = "task " + task + where + " " + how;
        // Cleared so that the next try gets a grace time of its own.
        w.ended_seen_at = 0;
        // tries already counts the one that just failed. With 3 retries a piece goes again after
        // tries 1, 2 and 3 and is given up after the fourth.
        if (p.tries <= r_.retries) {
            std::fprintf(stderr, "tavlo: %s: %s; trying it again (try %d of %d)\n", Label(i).c_str(),
                         w.last_fault.c_str(), p.tries + 1, r_.retries + 1);
            w.state = "RETRY";
        } else {
            w.failed = true;
        }
    }

    bool ReadyToRetry() const {
        for (size_t i = 0; i < watch_.size(); ++i) {
            const Watch& w = watch_[i];
            // The empty job covers a state that was saved before anything was submitted, for
            // instance when the probe threw: slurm-wait then submits those pieces itself.
            if (!w.done && !w.failed && (w.state == "RETRY" || r_.pieces[i].job.empty())) return true;
        }
        return false;
    }

    // Nothing left running or waiting, and some piece out of tries.
    bool AllSettled() const {
        // A piece that is out of tries does not stop the others. They run to their end, so that
        // the next run of the command finds as many pieces as possible.
        bool any_failed = false;
        for (const Watch& w : watch_) {
            if (w.failed) any_failed = true;
            if (!w.done && !w.failed) return false;
        }
        return any_failed;
    }

    // Gives a line such as "tavlo: 3 of 8 pieces done; 3 pending, 2 running (Resources)". The map
    // and the set keep states and reasons sorted, so the same situation yields the same text and
    // Run does not print it twice.
    std::string ProgressLine(int32_t done) const {
        std::map<std::string, int32_t> states;
        std::set<std::string> reasons;
        for (const Watch& w : watch_) {
            if (w.done || w.failed) continue;
            ++states[w.state];
            // squeue says "None" where a task has no reason to wait.
            if (w.state == "PENDING" && !w.reason.empty() && w.reason != "None") reasons.insert(w.reason);
        }
        std::string line =
            "tavlo: " + std::to_string(done) + " of " + std::to_string(r_.pieces.size()) + " pieces done";
        std::string rest;
        for (const auto& [state, n] : states) {
            std::string name = state;
            // NODE_FAIL becomes "node fail". The lambda takes an unsigned char because tolower is
            // undefined for negative values.
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return c == '_' ? ' ' : static_cast<char>(std::tolower(c)); });
            rest += (rest.empty() ? "" : ", ") + std::to_string(n) + " " + name;
        }
        if (!rest.empty()) line += "; " + rest;
        if (!reasons.empty()) line += " (" + Joined({reasons.begin(), reasons.end()}, ", ") + ")";
        return line;
    }

    int Interrupt() {
        // The list holds every array submitted, those of the retries included, so no task of this
        // render is left out.
        Cancel(r_.jobs);
        int32_t done = 0;
        // Counts what the last CheckFiles marked. The folder and its state stay, and a rerun with
        // the same content gives the pieces the same names.
        for (const Watch& w : watch_) done += w.done;
        const std::string kept = done == 0
                                     ? std::string("no piece was finished")
                                     : std::to_string(done) + " finished piece" + (done == 1 ? "" : "s") + " stay in " +
                                           r_.work.string() + ": the same command renders only the missing ones";
        std::fprintf(stderr, "%stavlo: interrupted; cancelled the jobs %s; %s\n",
                     StderrIsTerminal() && !quiet_ ? "\r\x1b[K" : "", Joined(r_.jobs).c_str(), kept.c_str());
        return kExitInterrupted;
    }

    int GiveUp() {
        if (!quiet_ && StderrIsTerminal()) std::fputs("\r\x1b[K", stderr);
        int32_t done = 0;
        std::map<std::string, int32_t> tails;  // a log's end shown, and the piece it was shown for
        for (size_t i = 0; i < r_.pieces.size(); ++i) {
            const Watch& w = watch_[i];
            done += w.done;
            if (!w.failed) continue;
            std::fprintf(stderr, "tavlo: %s failed %d time%s; the last try: %s\n", Label(i).c_str(), r_.pieces[i].tries,
                         r_.pieces[i].tries == 1 ? "" : "s", w.last_fault.c_str());
            // Shows the log of the last try alone, as LogOf uses the piece's current job id.
            const std::string tail = Tail(LogOf(i), kLogTailLines);
            if (tail.empty()) continue;
            // Many pieces failing alike (a medium gone) show their common end
            // once; the line the script writes first names the piece.
            std::string same;
            std::stringstream lines(tail);
            for (std::string line; std::getline(lines, line);) {
                // The prefix is the four blanks that Tail adds plus the script's opening line,
                // which names the piece, job and host and would make equal failures look
                // different.
                if (line.rfind("    tavlo: piece ", 0) != 0) same += line + "\n";
            }
            const auto shown = tails.find(same);
            if (shown != tails.end()) {
                std::fprintf(stderr, "  its log, %s, ends as piece %d's\n", LogOf(i).c_str(), shown->second);
                continue;
            }
            // Kept under the text without that line, so a later piece with the same end gets a
            // reference to this one's index.
            tails[same] = r_.pieces[i].plan.index;
            std::fprintf(stderr, "  the end of its log, %s:\n%s", LogOf(i).c_str(), tail.c_str());
        }
        if (done == 0) {
            std::fprintf(stderr, "tavlo: nothing was written to %s, and no piece was finished\n", r_.output.c_str());
        } else {
            std::fprintf(stderr,
                         "tavlo: nothing was written to %s. The %d finished piece%s stay in %s: the same command "
                         "renders only the missing ones\n",
                         r_.output.c_str(), done, done == 1 ? "" : "s", r_.work.c_str());
        }
        return kExitFailed;
    }

    int Join() {
        if (!quiet_ && StderrIsTerminal()) std::fputs("\r\x1b[K", stderr);
        const double join_at = Now();
        double first_start = 0, last_end = 0, cpu_s = 0;
        for (size_t i = 0; i < r_.pieces.size(); ++i) {
            // A piece without a job was found from an earlier run, so it has no times in this one.
            if (r_.pieces[i].job.empty()) continue;
            const TaskEnd end = ReadTaskEnd(EndOf(i));
            // A status file that is absent or unreadable only leaves its piece out of the timings;
            // it does not stop the join.
            if (!end.found) continue;
            if (first_start == 0 || end.started_at < first_start) first_start = end.started_at;
            last_end = std::max(last_end, end.ended_at);
            cpu_s += end.cpu_s;
        }
        std::string codecs;
        try {
            PlannedJoin join(r_.output, r_.layout, r_.container, r_.frames, r_.samples, r_.as_piece, r_.join_audio);
            // r_.pieces has the order of the plan, and the state file's array preserves it, so the
            // pieces are appended in that order.
            for (size_t i = 0; i < r_.pieces.size(); ++i) join.Append(r_.pieces[i].plan, PiecePath(i));
            join.Commit();
            codecs = join.Codecs();
        } catch (const Interrupted&) {
            std::fprintf(stderr, "tavlo: interrupted while joining; nothing was written to %s; the pieces stay in %s\n",
                         r_.output.c_str(), r_.work.c_str());
            return kExitInterrupted;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tavlo: the join failed: %s; the pieces stay in %s\n", e.what(), r_.work.c_str());
            // The folder keeps its state and pieces, so slurm-wait can try the join again without
            // rendering anything.
            return kExitFailed;
        }
        const double joined_at = Now();
        // Only after Commit has returned; until then the pieces are the one copy of the work.
        RemoveWork();
        if (!quiet_) {
            // The length of the output: 240 frames at a rate of 24 make 10 s.
            const double media = static_cast<double>(r_.layout.count) / r_.layout.rate;
            std::string scheduler;
            // Left out when no status file gave a start or when nothing was submitted because all
            // the pieces were already there.
            if (first_start > 0 && r_.submitted_at > 0) {
                char buf[200];
                // The starts and ends come from the nodes' clocks and the rest from this
                // machine's, so a difference may come out negative; it is shown as 0.
                std::snprintf(buf, sizeof buf,
                              "; the pieces' CPU %.2f s; Slurm: %.2f s from submission to the first piece's start, "
                              "%.2f s from the last piece's end to the join",
                              cpu_s, std::max(0.0, first_start - r_.submitted_at), std::max(0.0, join_at - last_end));
                scheduler = buf;
            }
            // The strings built within the arguments live until the call is over, so their c_str()
            // pointers hold.
            std::fprintf(stderr, "tavlo: wrote %s%s: %.3f s in %zu pieces on Slurm, in %.2f s%s\n", r_.output.c_str(),
                         codecs.empty() ? "" : (" [" + codecs + "]").c_str(), media, r_.pieces.size(),
                         r_.submitted_at > 0 ? joined_at - r_.submitted_at : 0.0, scheduler.c_str());
        }
        return kExitOk;
    }

    // What this render put in the work folder goes with its join.
    void RemoveWork() {
        // Errors are ignored throughout, since the output is already in place and a leftover
        // folder must not turn success into failure.
        std::error_code ec;
        for (const char* sub : {"pieces", "tasks", "status", "logs", "probe"}) fs::remove_all(r_.work / sub, ec);
        for (const char* file : {"job.sh", kClusterStateFile, "tavlo-slurm.lock"}) fs::remove(r_.work / file, ec);
        fs::remove(r_.work, ec);  // only when nothing else is in it
    }

    ClusterRender& r_;
    bool quiet_;
    // As long as r_.pieces and in its order.
    std::vector<Watch> watch_;
};

// What a piece's content depends on besides its range: the words of its
// render, the program's version and the layout.
std::vector<std::string> ContentSettings(const RenderOptions& o, const PieceLayout& layout,
                                         const std::string& container) {
    // An empty piece, no file name and 0 threads go in, the same for every render, so that the
    // range, the name and the thread count passed here cannot alter the key.
    std::vector<std::string> settings = PieceArguments(o, layout, PlannedPiece{}, "", 0);
    // A render with -v and one without it thus share their key and can use each other's pieces.
    settings.erase(std::remove(settings.begin(), settings.end(), "-v"), settings.end());
    // to_string keeps six decimals, so rates that differ only beyond those give the same text.
    settings.insert(settings.end(), {kVersion, container, std::to_string(layout.first), std::to_string(layout.count),
                                     std::to_string(layout.rate)});
    return settings;
}

// The user's names made absolute: the tasks start in the work folder.
RenderOptions Absolute(RenderOptions o) {
    // lexically_normal works on the text alone, turning a/../b into b without looking at the disk.
    o.timeline = fs::absolute(o.timeline).lexically_normal();
    for (fs::path& root : o.relink.roots) root = fs::absolute(root).lexically_normal();
    for (auto& map : o.relink.maps) {
        // An empty target and a Windows path stay as given. The latter has no leading slash, so it
        // would count as relative here and get the current folder put before it.
        if (!map.second.empty() && !IsWindowsPath(map.second) && fs::path(map.second).is_relative())
            map.second = fs::absolute(map.second).string();
    }
    o.output = fs::absolute(o.output).lexically_normal().string();
    return o;
}

// The link leads to the file of the running program however it was started, so the tasks name it
// by its full path and need no PATH.
fs::path ThisProgram() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) throw std::runtime_error("cannot tell where this program is: " + ec.message());
    return self;
}

// Whether `work` is empty or a render on the cluster's: its lock or its
// state there, and nothing but what such a render puts there.
bool HoldsOnlyOurs(const fs::path& work) {
    // A new kind of file or folder that the render puts in the work folder has to be added here,
    // or the next run refuses the folder as holding other files.
    static const std::set<std::string> kOurs{"tavlo-slurm.lock",
                                             kClusterStateFile,
                                             std::string(kClusterStateFile) + ".new",
                                             "job.sh",
                                             "job.sh.new",
                                             "tasks",
                                             "status",
                                             "logs",
                                             "probe",
                                             "pieces"};
    std::error_code ec;
    bool any = false, marked = false;
    for (const fs::directory_entry& e : fs::directory_iterator(work, ec)) {
        const std::string name = e.path().filename().string();
        // A single unknown name settles it, as the folder is later cleared and in the end removed.
        if (!kOurs.count(name)) return false;
        any = true;
        marked |= name == "tavlo-slurm.lock" || name == kClusterStateFile;
    }
    // An empty folder passes. One that holds just "logs" does not: such a name is too common to
    // prove anything without the lock or the state beside it. A folder that cannot be listed is
    // refused as well.
    return !ec && (!any || marked);
}

// Refuses a work folder whose earlier render still has tasks in the queue.
void RefuseLiveJobs(const fs::path& work) {
    if (!fs::exists(StateFile(work))) return;
    ClusterRender earlier;
    try {
        earlier = LoadClusterRender(work);
    } catch (const std::exception&) {
        // A state that does not load yields no job ids, so there is nothing to look up in the
        // queue.
        return;
    }
    const std::map<std::string, QueuedTask> queue = Queue();
    std::vector<std::string> live;
    for (const std::string& job : earlier.jobs) {
        for (const auto& [id, task] : queue) {
            // The "_" keeps job 81 from matching task 812_3. The break below names a job once,
            // however many of its tasks are live.
            if ((id == job || id.rfind(job + "_", 0) == 0) && !HasEnded(task.state)) {
                live.push_back(job);
                break;
            }
        }
    }
    if (!live.empty()) {
        throw UsageError("the jobs " + Joined(live) + " of an earlier render into " + work.string() +
                         " are still in Slurm's queue: tavlo slurm-wait " + work.string() +
                         " follows them, or scancel " + Joined(live) + " ends them");
    }
}

}  // namespace

// Settles all that can be refused from the options and the timeline first, then takes the work
// folder, then submits. Every path in it is absolute from `asked` on, because the tasks start in
// another folder.
int RenderOnSlurm(const RenderOptions& given, const SlurmOptions& s) {
    if (given.output == "-" || OutputFile::WritesInPlace(given.output))
        throw UsageError("--slurm writes its output as a file, not to standard output, a FIFO or a device");
    if (given.jobs > 1) throw UsageError("--slurm and --jobs: the cluster's tasks are the jobs; give one of them");
    RefuseOwnSbatchOptions(s.sbatch);
    const RenderOptions asked = Absolute(given);
    CheckedRender c = CheckRender(asked, true);
    const RenderOptions o = WithMixGain(asked, *c.composition);
    // Written as a negation so that a rate that is not a number is refused too.
    if (!(c.pieces.rate > 0)) throw UsageError("this output has no frames or samples to cut into pieces");
    RequireSlurm();
    // Nothing below uses the composition, and the wait for the cluster may be long, so it is freed
    // here.
    c.composition.reset();

    ClusterRender r;
    r.layout = LayoutOf(o, c.pieces, c.encoded);
    r.container = o.segment && IsEncoded(c.kind) ? "mov" : c.encoded.container;
    // Totals for the join: an output without video counts 0 frames.
    r.frames = c.encoded.video ? c.pieces.count : 0;
    r.samples = c.encoded.audio_count;
    r.as_piece = o.segment;
    r.join_audio.preset_name = o.encoding.preset_name;
    r.join_audio.audio_codec = o.encoding.audio_codec;
    r.join_audio.audio_bitrate = o.encoding.audio_bitrate;
    r.output = o.output;
    r.retries = s.retries;
    r.work = fs::absolute(s.work_dir.empty() ? o.output + ".slurm" : s.work_dir).lexically_normal();
    // A 0 in either option means that it was not given: the number of pieces wins, then the
    // seconds per piece, then the default length.
    const int32_t n =
        s.pieces > 0
            ? s.pieces
            : PieceCountFor(r.layout, s.piece_seconds > 0 ? s.piece_seconds : kDefaultPieceSeconds, kMaxSlurmPieces);
    const std::vector<PlannedPiece> plan = PlanPieces(r.layout, n);
    // The key goes into each piece's file name. After a change to the timeline, its inputs or the
    // settings the names differ, so old pieces are not taken for new ones.
    r.key = RenderContentKey(o.timeline, c.inputs, ContentSettings(o, r.layout, r.container));

    std::error_code ec;
    // The folder becomes this render's: one that holds anything else is not taken.
    if (fs::exists(r.work, ec) && !HoldsOnlyOurs(r.work)) {
        throw UsageError("the work folder " + r.work.string() +
                         " holds other files: give --work-dir a new or empty folder (render --slurm keeps its "
                         "pieces, logs and state there)");
    }
    fs::create_directories(r.work, ec);
    if (ec) throw UsageError("cannot make the work folder " + r.work.string() + ": " + ec.message());
    // Held until the function returns. It comes before the queue check and the clearing below, so
    // no other command is following this folder while its files go.
    WorkLock lock(r.work);
    RefuseLiveJobs(r.work);
    // The pieces folder is not in this list: whole pieces of an earlier run are to be used again.
    // What tasks left of their words, ends and logs goes.
    for (const char* sub : {"tasks", "status", "logs", "probe"}) fs::remove_all(r.work / sub, ec);
    for (const char* sub : {"tasks", "status", "logs", "probe", "pieces"}) fs::create_directories(r.work / sub);

    std::set<std::string> names;
    for (const PlannedPiece& p : plan) {
        ClusterPiece piece;
        piece.plan = p;
        piece.file = PieceFileName(r.layout, p, r.key);
        names.insert(piece.file);
        r.pieces.push_back(piece);
    }
    // Pieces of another edit, another cut or other settings are of no use now.
    for (const fs::directory_entry& e : fs::directory_iterator(r.work / "pieces")) {
        // The names carry the content key, so a file that the plan does not name belongs to other
        // content or another cut.
        if (!names.count(e.path().filename().string())) fs::remove_all(e.path(), ec);
    }

    const fs::path script = WriteJobScript(r.work);
    const std::string program = ThisProgram().string();
    for (const ClusterPiece& p : r.pieces) {
        std::vector<std::string> words = PieceArguments(o, r.layout, p.plan, r.work / "pieces" / p.file, o.threads);
        words.insert(words.begin(), program);
        // Named by plan.index, the number that the task gets as SLURM_ARRAY_TASK_ID, with the
        // program as the first word because the script runs the array as a command.
        WriteTaskWords(r.work / "tasks" / (std::to_string(p.plan.index) + ".args"), words);
    }
    // With 0 the user set no thread count, and the script then adds --threads from Slurm's CPUs.
    // It tests only that the marker exists, not what it holds.
    if (o.threads == 0) std::ofstream(r.work / "tasks" / kThreadsFromSlurm) << "\n";
    r.sbatch = SbatchWords(r.work, s);
    // Saved before the first job, so that slurm-wait can take over from here on.
    SaveClusterRender(r);

    // One tiny job finds out about storage that is not shared before a whole array fails on it.
    ProbeWorkFolder(r.work, script, r.sbatch, o.timeline, o.quiet);

    Follower follower(r, o.quiet);
    // The order counts: broken files go first, then the whole ones are marked done, and
    // SubmitMissing sends off the rest.
    follower.DropBrokenPieces();
    const int32_t there = follower.CheckFiles();
    if (there > 0 && !o.quiet) {
        std::fprintf(stderr, "tavlo: %d of %zu pieces are in %s from an earlier run\n", there, r.pieces.size(),
                     r.work.c_str());
    }
    follower.SubmitMissing();
    // No job was submitted because every piece is there; the join is left to slurm-wait, as
    // --no-wait promises to return.
    if (s.no_wait && r.jobs.empty()) {
        std::fprintf(stderr, "tavlo: all %zu pieces are in %s; tavlo slurm-wait %s joins them into %s\n",
                     r.pieces.size(), r.work.c_str(), r.work.c_str(), r.output.c_str());
        return kExitOk;
    }
    if (s.no_wait) {
        std::fprintf(
            stderr, "tavlo: submitted the job%s %s (%zu pieces); tavlo slurm-wait %s follows %s and joins %s\n",
            r.jobs.size() == 1 ? "" : "s", Joined(r.jobs).c_str(), r.pieces.size() - static_cast<size_t>(there),
            r.work.c_str(), r.jobs.size() == 1 ? "it" : "them", r.output.c_str());
        // The ids alone go to standard output, so a calling script can read them; the messages go
        // to stderr.
        std::printf("%s\n", Joined(r.jobs).c_str());
        return kExitOk;
    }
    if (!o.quiet && !r.jobs.empty()) {
        std::fprintf(stderr, "tavlo: submitted the job %s: %zu pieces, into %s\n", r.jobs.back().c_str(),
                     r.pieces.size() - static_cast<size_t>(there), r.work.c_str());
    }
    return follower.Run();
}

int WaitOnSlurm(const fs::path& given, bool quiet) {
    const fs::path work = fs::absolute(given).lexically_normal();
    ClusterRender r = LoadClusterRender(work);
    RequireSlurm();
    WorkLock lock(work);
    Follower follower(r, quiet);
    // Nothing is submitted directly here. Run does it through ReadyToRetry when the state holds
    // pieces without a job.
    follower.DropBrokenPieces();
    follower.CheckFiles();
    return follower.Run();
}

}  // namespace tavlo::cli
