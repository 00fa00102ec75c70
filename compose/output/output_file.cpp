#include "compose/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tavlo::compose {

namespace fs = std::filesystem;

namespace {

// The name as a terminal shows it safely: control characters (a newline, an
// escape sequence in a hostile name) written as \xHH, as the command line
// writes every outside text.
std::string PrintableName(const std::filesystem::path& name) {
    std::string out;
    for (const char c : name.string()) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int sig) {
    g_interrupted = 1;
    std::signal(sig, SIG_DFL);
}

std::string Errno() { return std::strerror(errno); }

}  // namespace

void InstallInterruptHandlers() {
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    std::signal(SIGHUP, OnInterrupt);
    std::signal(SIGPIPE, SIG_IGN);
}

bool InterruptRequested() { return g_interrupted != 0; }

void ThrowIfInterrupted() {
    if (g_interrupted) throw Interrupted();
}

namespace {

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The standard stream (1 or 2) whose file `st` is, when it is a regular
// file: /dev/stdout names it, and replacing it would cut the stream off.
int StandardStreamOf(const struct stat& st) {
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat s {};
        if (::fstat(fd, &s) == 0 && SameFile(s, st)) return fd;
    }
    return -1;
}

// Removes the temporary files of `target` that no live render holds (their
// lock went with the process that was killed). The lock is taken before the
// name is checked again, so that a temporary file another render has just
// made, and not yet locked, is never taken for a stale one.
void RemoveStaleTemporaries(const fs::path& dir, const std::vector<std::string>& prefixes) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        bool ours = false;
        for (const std::string& prefix : prefixes) {
            ours |= name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0;
        }
        if (!ours) continue;
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::lstat(it->path().c_str(), &named) == 0 && SameFile(held, named)) {
            ::unlink(it->path().c_str());
        }
        ::close(fd);
    }
}

// The temporary files of an output are ".NAME.tavlo-" and six characters;
// where that would pass the longest name the folder takes (a NAME of 242
// bytes and more on most file systems), ".tavlo-", a hash of NAME, "-" and
// six characters, so that any name the file system takes can be written.
std::string LongTemporaryPrefix(const std::string& name) { return "." + name + ".tavlo-"; }

std::string ShortTemporaryPrefix(const std::string& name) {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return ".tavlo-" + std::string(text) + "-";
}

}  // namespace

bool OutputFile::WritesInPlace(const fs::path& target) {
    if (target.string() == "-") return true;
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return !S_ISREG(st.st_mode) || StandardStreamOf(st) >= 0;
}

OutputFile::OutputFile(const fs::path& target) : target_(target) {
    if (target.string() == "-") {
        stdout_ = true;
        stream_ = stdout;
        return;
    }
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        const int fd = S_ISREG(st.st_mode) ? StandardStreamOf(st) : -1;
        if (!S_ISREG(st.st_mode) || fd >= 0) {
            OpenInPlace(fd);
            return;
        }
    }
    CreateTemporary();
}

void OutputFile::OpenInPlace(int standard_fd) {
    in_place_ = true;
    if (standard_fd >= 0) {
        fd_ = ::fcntl(standard_fd, F_DUPFD_CLOEXEC, 3);
        if (fd_ < 0) throw std::runtime_error("cannot write " + target_.string() + ": " + Errno());
    } else {
        // Non-blocking, so that a FIFO without a reader can be waited on
        // while the signals are still heard.
        bool told = false;
        while ((fd_ = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) < 0) {
            if (errno == EINTR) continue;
            if (errno != ENXIO) throw std::runtime_error("cannot write " + target_.string() + ": " + Errno());
            struct stat st {};
            if (::stat(target_.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
                throw std::runtime_error("cannot write " + target_.string() + ": no such device");
            }
            if (!told) {
                std::fprintf(stderr, "tavlo: waiting for a program to read from %s\n", PrintableName(target_).c_str());
                told = true;
            }
            ThrowIfInterrupted();
            ::usleep(20000);
        }
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    }
    temp_ = "/proc/self/fd/" + std::to_string(fd_);
    const int stream_fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 3);
    stream_ = stream_fd < 0 ? nullptr : ::fdopen(stream_fd, "wb");
    if (!stream_) {
        const std::string why = Errno();
        if (stream_fd >= 0) ::close(stream_fd);
        ::close(fd_);
        fd_ = -1;
        throw std::runtime_error("cannot write " + target_.string() + ": " + why);
    }
}

void OutputFile::CreateTemporary() {
    const fs::path dir = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        throw std::runtime_error("cannot write " + target_.string() + ": no such folder " + dir.string());
    // A hidden name in the same folder, so that the rename stays on one file system.
    const std::string name = target_.filename().string();
    const long longest = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    const std::string long_prefix = LongTemporaryPrefix(name), short_prefix = ShortTemporaryPrefix(name);
    const bool fits = long_prefix.size() + 6 <= static_cast<size_t>(longest > 0 ? longest : 255);
    const std::string& prefix = fits ? long_prefix : short_prefix;
    RemoveStaleTemporaries(dir, {long_prefix, short_prefix});
    for (int attempt = 0; fd_ < 0; ++attempt) {
        std::string pattern = (dir / (prefix + "XXXXXX")).string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) throw std::runtime_error("cannot create a file in " + dir.string() + ": " + Errno());
        // Another render's clean-up may have taken the file between its
        // creation and the lock: then it is no longer under its name.
        struct stat held {
        }, named{};
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &held) == 0 && ::lstat(name.data(), &named) == 0 &&
            SameFile(held, named)) {
            fd_ = fd;
            temp_ = name.data();
        } else {
            ::close(fd);
            if (attempt == 10)
                throw std::runtime_error("cannot create a file in " + dir.string() + ": it was removed at once");
        }
    }
    // mkstemp makes the file private; give it the usual mode the umask allows.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
    const int stream_fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 3);
    stream_ = stream_fd < 0 ? nullptr : ::fdopen(stream_fd, "wb");
    if (!stream_) {
        const std::string why = Errno();
        if (stream_fd >= 0) ::close(stream_fd);
        ::unlink(temp_.c_str());
        ::close(fd_);
        fd_ = -1;
        throw std::runtime_error("cannot open " + temp_.string() + ": " + why);
    }
}

OutputFile::~OutputFile() {
    if (stdout_) {
        if (fd_ >= 0) ::close(fd_);
        return;
    }
    if (stream_) std::fclose(stream_);
    if (!committed_ && !in_place_ && !temp_.empty()) ::unlink(temp_.c_str());
    if (fd_ >= 0) ::close(fd_);
}

void OutputFile::ReleaseStream() {
    if (stdout_) {
        // The muxer opens a name: a handle of its own on standard output,
        // which stays open for the process's other writes.
        if (fd_ >= 0) return;
        if (std::fflush(stdout) != 0) throw std::runtime_error("cannot write to standard output: " + Errno());
        fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (fd_ < 0) throw std::runtime_error("cannot write to standard output: " + Errno());
        temp_ = "/proc/self/fd/" + std::to_string(fd_);
        return;
    }
    if (!stream_) return;
    std::fclose(stream_);
    stream_ = nullptr;
}

void OutputFile::Commit() {
    if (stdout_) {
        if (std::fflush(stdout) != 0) throw std::runtime_error("cannot write to standard output: " + Errno());
        const bool failed = fd_ >= 0 && ::close(fd_) != 0;
        fd_ = -1;
        committed_ = true;
        if (failed) throw std::runtime_error("cannot write to standard output: " + Errno());
        return;
    }
    if (stream_) {
        // A FIFO or a device has nothing to sync; a regular file must be on disk before the rename.
        const bool failed = std::fflush(stream_) != 0 || (!in_place_ && ::fsync(::fileno(stream_)) != 0);
        const int saved = errno;
        const bool close_failed = std::fclose(stream_) != 0;
        stream_ = nullptr;
        if (failed || close_failed) {
            errno = failed ? saved : errno;
            throw std::runtime_error("cannot write " + target_.string() + ": " + Errno());
        }
    }
    if (in_place_) {
        const bool failed = ::close(fd_) != 0;
        fd_ = -1;
        committed_ = true;
        if (failed) throw std::runtime_error("cannot write " + target_.string() + ": " + Errno());
        return;
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        throw std::runtime_error("cannot rename " + temp_.string() + " to " + target_.string() + ": " + Errno());
    }
    committed_ = true;
}

}  // namespace tavlo::compose
