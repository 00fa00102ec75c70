/*
 * Runs the tavlo program in a child process and collects its exit status and output, then turns
 * the bytes of WAV and Y4M files into structs that tests can compare. RunTavlo is RunTavloWith
 * under a default setup, and RunTavloWith does the work through fork, execv and waitpid. Standard
 * error goes through an unlinked temporary file, as does standard output unless the setup asks for
 * a pipe. The parsers take bytes already in memory, so they accept ReadFile's result as well as a
 * run's captured output, and they report malformed input as test failures.
 */
#include "cli/cli.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include <gtest/gtest.h>

namespace tavlo::test {

namespace fs = std::filesystem;

// ASSERT_TRUE requires a void function and leaves only this one, so the caller goes on after a
// failed write.
void WriteText(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
    ASSERT_TRUE(out.good()) << file;
}

// A file that cannot be opened gives an empty string and no test failure.
std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

namespace {
// The child shares this descriptor's file offset and leaves it after its last write, hence the
// rewind before reading.
std::string Slurp(int fd) {
    std::string s;
    ::lseek(fd, 0, SEEK_SET);
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
    return s;
}
}  // namespace

RunResult RunTavlo(const std::vector<std::string>& args, const fs::path& cwd,
                   const std::function<void(int pid)>& while_running) {
    return RunTavloWith({}, args, cwd, while_running);
}

RunResult RunTavloWith(const ChildSetup& setup, const std::vector<std::string>& args, const fs::path& cwd,
                       const std::function<void(int pid)>& while_running) {
    RunResult r;
    char out_name[] = "/tmp/tavlo-out-XXXXXX";
    char err_name[] = "/tmp/tavlo-err-XXXXXX";
    const int out_fd = ::mkstemp(out_name);
    const int err_fd = ::mkstemp(err_name);
    ::unlink(out_name);
    ::unlink(err_name);
    std::vector<std::string> argv_s{TAVLO_EXE};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers are taken once argv_s is complete, since growing it later could move the
    // strings they point into.
    for (std::string& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipe_fds[2] = {-1, -1};
    // With O_CLOEXEC the program keeps only the duplicate on its standard output, because dup2
    // does not copy that flag.
    if (setup.pipe_out && ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot make a pipe";
        return r;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(setup.pipe_out ? pipe_fds[1] : out_fd, STDOUT_FILENO);
        ::dup2(err_fd, STDERR_FILENO);
        const int null_fd = ::open("/dev/null", O_RDONLY);
        ::dup2(null_fd, STDIN_FILENO);
        if (setup.max_open_files > 0) {
            const rlimit limit{static_cast<rlim_t>(setup.max_open_files), static_cast<rlim_t>(setup.max_open_files)};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(127);
        }
        // Groups change before the user, because a process that has given up root may no longer
        // change them.
        if (setup.gid >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(setup.gid)) != 0))
            ::_exit(127);
        if (setup.uid >= 0 && ::setuid(static_cast<uid_t>(setup.uid)) != 0) ::_exit(127);
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // The parent's copy of the write end must be closed or read would never report the end.
    // Draining comes before waitpid, as a child facing a full pipe would block and never exit.
    if (setup.pipe_out) {
        ::close(pipe_fds[1]);
        char buffer[65536];
        for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
            if (n > 0)
                r.out.append(buffer, static_cast<size_t>(n));
            else if (errno != EINTR)
                break;
        }
        ::close(pipe_fds[0]);
    }
    // The child is not reaped until waitpid below, so pid still names it here even if it has
    // already exited.
    if (while_running) while_running(pid);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by signal 9 gives 128 + 9 = 137. Setup steps that fail before execv show up as
    // 127.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!setup.pipe_out) r.out = Slurp(out_fd);
    r.err = Slurp(err_fd);
    ::close(out_fd);
    ::close(err_fd);
    return r;
}

namespace {
// Each byte passes through uint8_t first, since a signed char such as 0x80 would otherwise spread
// its sign over the upper bits. The caller keeps at + 3 inside b.
uint32_t Le32(const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
uint16_t Le16(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
}  // namespace

Wav ParseWav(const std::string& b) {
    Wav w;
    EXPECT_GE(b.size(), 44u);
    if (b.size() < 44) return w;
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    EXPECT_EQ(b.substr(8, 4), "WAVE");
    size_t at = 12;
    while (at + 8 <= b.size()) {
        const std::string id = b.substr(at, 4);
        const uint32_t size = Le32(b, at + 4);
        if (id == "fmt ") {
            EXPECT_EQ(Le16(b, at + 8), 1) << "not PCM";
            w.channels = Le16(b, at + 10);
            w.rate = static_cast<int>(Le32(b, at + 12));
            w.bits = Le16(b, at + 22);
        } else if (id == "data") {
            w.header_data_bytes = size;
            // The count comes from the bytes really present, not from the header's size, so a test
            // can compare the two. With the chunk at 36 in a 144-byte file, n is (144 - 36 - 8) /
            // 2 = 50, counted over all channels.
            const size_t n = (b.size() - at - 8) / 2;
            w.samples.resize(n);
            if (n > 0) std::memcpy(w.samples.data(), b.data() + at + 8, n * 2);  // data() may be null when empty
            return w;
        }
        at += 8 + size;
    }
    ADD_FAILURE() << "no data chunk";
    return w;
}

Y4m ParseY4m(const std::string& b) {
    Y4m y;
    const size_t eol = b.find('\n');
    EXPECT_NE(eol, std::string::npos);
    if (eol == std::string::npos) return y;
    std::istringstream header(b.substr(0, eol));
    std::string word;
    header >> word;
    EXPECT_EQ(word, "YUV4MPEG2");
    while (header >> word) {
        if (word[0] == 'W') y.width = std::stoi(word.substr(1));
        if (word[0] == 'H') y.height = std::stoi(word.substr(1));
        if (word[0] == 'F') y.rate = word.substr(1);
    }
    // Chroma dimensions round up, so a 5 x 3 picture takes 15 + 2 * 3 * 2 = 27 bytes.
    const size_t frame_size =
        static_cast<size_t>(y.width) * y.height + 2 * static_cast<size_t>((y.width + 1) / 2) * ((y.height + 1) / 2);
    size_t at = eol + 1;
    while (at < b.size()) {
        EXPECT_EQ(b.compare(at, 6, "FRAME\n"), 0) << "at byte " << at;
        // Parsing stops at the first bad or short frame, and the frames before it are still
        // returned.
        if (b.compare(at, 6, "FRAME\n") != 0 || at + 6 + frame_size > b.size()) {
            ADD_FAILURE() << "truncated frame at byte " << at;
            break;
        }
        y.frames.push_back(b.substr(at + 6, frame_size));
        at += 6 + frame_size;
    }
    return y;
}

}  // namespace tavlo::test
