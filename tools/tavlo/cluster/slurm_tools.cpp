/*
 * Runs command-line programs and turns what Slurm's tools print into values the caller can use.
 * RunTool starts a program without a shell, gathers its two output streams and waits for it to
 * end. Submit, Queue and Cancel build argument lists for sbatch, squeue and scancel and pass them
 * through it. Submit and Queue throw on a nonzero status. The keys Queue returns start with the
 * job number that Submit hands back, so a caller can find its tasks there and pass their state to
 * HasEnded.
 */
#include "cluster/slurm_tools.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tavlo::cli {

namespace {

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

std::string Words(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) s += (s.empty() ? "" : " ") + a;
    return s;
}

}  // namespace

ToolRun RunTool(const std::vector<std::string>& args) {
    ToolRun run;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return run;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return run;
    }
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must stay unchanged until the spawn
    // returns.
    for (const std::string& s : args) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A tool that reads its input meets end of file at once instead of waiting on the terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends, or the reads below would never see end of file.
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        close(out[0]);
        close(err[0]);
        run.err = std::string("cannot run ") + args[0] + ": " + std::strerror(spawned);
        return run;
    }
    // Both pipes are drained together: reading one to its end first could block forever once the
    // child fills the other.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&run.out, &run.err};
    int open_fds = 2;
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll skips negative descriptors, so a finished stream no longer wakes the loop.
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (pollfd& f : fds) {
        if (f.fd >= 0) close(f.fd);
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal is reported as shells do: signal 9 gives 137.
    run.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return run;
}

bool ToolExists(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry, as in "/usr/bin::/bin", means the current directory.
        const std::string file = (dir.empty() ? "." : dir) + "/" + name;
        if (access(file.c_str(), X_OK) == 0) return true;
    }
    return false;
}

std::string Submit(const std::vector<std::string>& options, const std::string& script,
                   const std::vector<std::string>& arguments) {
    // Options must precede the script, since sbatch hands whatever follows it to the script
    // itself.
    std::vector<std::string> args{"sbatch", "--parsable"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(script);
    args.insert(args.end(), arguments.begin(), arguments.end());
    const ToolRun r = RunTool(args);
    // --parsable prints "JOB" or "JOB;CLUSTER".
    const std::string id = Trim(r.out).substr(0, Trim(r.out).find(';'));
    // "812;east" was cut to "812"; without a semicolon the whole text stays. Emptiness needs its
    // own test because the digit search finds nothing wrong in an empty string.
    if (r.status != 0 || id.empty() || id.find_first_not_of("0123456789") != std::string::npos) {
        throw std::runtime_error("sbatch refused the job (" + Words(options) +
                                 "): " + Trim(r.err.empty() ? r.out : r.err));
    }
    return id;
}

std::map<std::string, QueuedTask> Queue() {
    // One line a task, those over too while Slurm keeps them: JOB|TASK|STATE|NODE|REASON.
    const ToolRun r = RunTool({"squeue", "--me", "--noheader", "--array", "--states=all", "--format=%F|%K|%T|%N|%r"});
    // Throwing keeps a failed query from looking like an empty queue.
    if (r.status != 0) throw std::runtime_error("squeue failed: " + Trim(r.err));
    std::map<std::string, QueuedTask> tasks;
    std::stringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '|')) f.push_back(Trim(field));
        if (f.size() < 5) continue;
        const bool array_task =
            f[1] != "N/A" && !f[1].empty() && f[1].find_first_not_of("0123456789") == std::string::npos;
        // "812|3|RUNNING|n07|None" is stored under "812_3". With "N/A" or a range such as "[4-9]"
        // as its task, the key is plain "812", and a later line with the same key replaces the
        // earlier one.
        tasks[array_task ? f[0] + "_" + f[1] : f[0]] = QueuedTask{f[2], f[3], f[4]};
    }
    return tasks;
}

bool HasEnded(const std::string& state) {
    // Names are compared whole, so COMPLETING, where a job is still winding down, does not count
    // as ended.
    static const char* const kEnded[] = {"COMPLETED",     "CANCELLED",    "FAILED",    "TIMEOUT",
                                         "NODE_FAIL",     "PREEMPTED",    "BOOT_FAIL", "DEADLINE",
                                         "OUT_OF_MEMORY", "SPECIAL_EXIT", "REVOKED"};
    for (const char* s : kEnded) {
        if (state == s) return true;
    }
    return false;
}

void Cancel(const std::vector<std::string>& jobs) {
    if (jobs.empty()) return;
    std::vector<std::string> args{"scancel", "--quiet"};
    args.insert(args.end(), jobs.begin(), jobs.end());
    // The result is dropped, so a failed scancel goes unreported to the caller.
    RunTool(args);
}

}  // namespace tavlo::cli
