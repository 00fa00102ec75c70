/*
 * Carries the words of each piece to its array task and brings back how the task ended. The task
 * reads tasks/I.args into an array, runs it and leaves one line of NAME=VALUE words in
 * status/I-JOB, which ReadTaskEnd takes apart. The names of files and fields are agreed between
 * the script's text and the C++ here, so they change together. Both sides write to a ".new" file
 * and rename it, so a reader does not meet a half-written one.
 */
#include "cluster/job_script.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tavlo::cli {

namespace {

namespace fs = std::filesystem;

// Bash, for mapfile -d '' (4.4 and later).
constexpr const char* kScript = R"SH(#!/bin/bash
# Written by tavlo render --slurm. An array task renders one piece of the
# render whose work folder is $2; a probe tells whether this node sees it.
# The piece's words come NUL-separated from tasks/TASK.args, so no name a
# user gave is ever read as shell text.
set -u
mode="$1"
work="$2"
host="$(hostname)"
if [ "$mode" = probe ]; then
  token="$3"
  timeline="${4:-}"
  seen=missing
  [ -f "$work/probe/$token.asked" ] && seen=seen
  [ "$seen" = seen ] && [ -n "$timeline" ] && [ ! -r "$timeline" ] && seen=no-timeline
  printf '%s %s\n' "$seen" "$host" >"$work/probe/$token.seen.new" &&
    mv -f "$work/probe/$token.seen.new" "$work/probe/$token.seen"
  exit 0
fi
task="${SLURM_ARRAY_TASK_ID:?tavlo: not an array task}"
job="${SLURM_ARRAY_JOB_ID:?tavlo: not an array task}"
words="$work/tasks/$task.args"
if [ ! -f "$words" ]; then
  echo "tavlo: the node $host cannot see the work folder $work" >&2
  exit 3
fi
mapfile -d '' -t args <"$words"
if [ -f "$work/tasks/threads-from-slurm" ]; then
  threads="${SLURM_CPUS_PER_TASK:-${SLURM_CPUS_ON_NODE:-0}}"
  [ "$threads" -gt 0 ] 2>/dev/null && args+=(--threads "$threads")
fi
started="$(date +%s.%N)"
echo "tavlo: piece $task (job $job) on $host"
"${args[@]}"
status=$?
ended="$(date +%s.%N)"
# The render's CPU time: the second line of times, its children's user and system.
times >"$work/status/$task-$job.times"
{ read -r _ _; read -r user system; } <"$work/status/$task-$job.times"
rm -f "$work/status/$task-$job.times"
printf 'status=%s started=%s ended=%s cpu_user=%s cpu_system=%s host=%s\n' "$status" "$started" "$ended" \
  "${user:-0m0s}" "${system:-0m0s}" "$host" >"$work/status/$task-$job.new" &&
  mv -f "$work/status/$task-$job.new" "$work/status/$task-$job"
exit "$status"
)SH";

void WriteAtomically(const fs::path& file, const std::string& bytes, mode_t mode) {
    const fs::path temp = file.string() + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) throw std::runtime_error("cannot write " + temp.string() + ": " + std::strerror(errno));
    }
    ::chmod(temp.c_str(), mode);
    // The mode is set before this rename, so the script is executable from the moment its final
    // name exists.
    fs::rename(temp, file);
}

// "1m2.345s", as bash's times prints it.
double BashSeconds(const std::string& text) {
    // For "1m2.345s" this gives 1 * 60 + 2.345 = 62.345; stod stops at the closing "s".
    const size_t m = text.find('m');
    try {
        if (m == std::string::npos) return std::stod(text);
        return std::stod(text.substr(0, m)) * 60 + std::stod(text.substr(m + 1));
    } catch (const std::exception&) {
        // Text that is no number counts as 0, so the CPU total merely lacks it.
        return 0;
    }
}

}  // namespace

fs::path WriteJobScript(const fs::path& work) {
    const fs::path script = work / "job.sh";
    WriteAtomically(script, kScript, 0755);
    return script;
}

// Each word is ended by a NUL, not parted by one, so an empty last word survives: {"a", ""}
// becomes a, NUL, NUL, which mapfile reads as two words.
void WriteTaskWords(const fs::path& file, const std::vector<std::string>& words) {
    std::string bytes;
    for (const std::string& w : words) {
        // A NUL inside a word would split it in two on the node.
        if (w.find('\0') != std::string::npos) throw std::runtime_error("an argument holds a NUL byte");
        bytes += w;
        bytes += '\0';
    }
    WriteAtomically(file, bytes, 0644);
}

// A file that is not there yields no words, so found stays false and status -1.
TaskEnd ReadTaskEnd(const fs::path& file) {
    TaskEnd end;
    std::ifstream in(file);
    std::string word;
    while (in >> word) {
        const size_t eq = word.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = word.substr(0, eq), value = word.substr(eq + 1);
        try {
            // The comma sets found only after stoi has succeeded; an unreadable status leaves the
            // task without a known end.
            if (name == "status") end.status = std::stoi(value), end.found = true;
            if (name == "started") end.started_at = std::stod(value);
            if (name == "ended") end.ended_at = std::stod(value);
        } catch (const std::exception&) {
        }
        if (name == "host") end.host = value;
        // User and system time add up: 0m1.5s and 0m0.25s give 1.75.
        if (name == "cpu_user" || name == "cpu_system") end.cpu_s += BashSeconds(value);
    }
    return end;
}

}  // namespace tavlo::cli
