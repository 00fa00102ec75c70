/*
 * Gives a render its output stream and makes the result visible only on success, and turns
 * termination signals into a flag that loops can poll. An OutputFile opens a temporary file beside
 * the target, the caller writes to it, and Commit syncs and renames it; destruction without a
 * commit deletes it. Standard output takes the same calls but has no temporary file or rename.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

namespace tavlo::cli {

namespace fs = std::filesystem;

namespace {

// Of this type because a signal handler may portably store to little else.
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int sig) {
    g_interrupted = 1;
    // Only the signal that arrived gets its default action back. A second SIGINT ends the program,
    // but a SIGTERM after a SIGINT still just sets the flag.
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

OutputFile::OutputFile(const fs::path& target) : target_(target) {
    if (target.string() == "-") {
        stdout_ = true;
        stream_ = stdout;
        return;
    }
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) throw std::runtime_error("cannot write " + target.string() + ": no such folder " + dir.string());
    // A hidden name in the same folder, so that the rename stays on one file system.
    std::string pattern = (dir / ("." + target.filename().string() + ".tavlo-XXXXXX")).string();
    // mkstemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) throw std::runtime_error("cannot create a file in " + dir.string() + ": " + Errno());
    temp_ = name.data();
    // mkstemp makes the file private; give it the usual mode the umask allows.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    stream_ = ::fdopen(fd, "wb");
    // The destructor does not run when a constructor throws, so the descriptor and the file are
    // cleaned up here.
    if (!stream_) {
        ::close(fd);
        ::unlink(temp_.c_str());
        throw std::runtime_error("cannot open " + temp_.string() + ": " + Errno());
    }
}

OutputFile::~OutputFile() {
    if (stdout_) return;
    if (stream_) std::fclose(stream_);
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void OutputFile::ReleaseStream() {
    if (stdout_ || !stream_) return;
    // Once the stream is gone, Commit skips the flush and sync and only renames.
    std::fclose(stream_);
    stream_ = nullptr;
}

void OutputFile::Commit() {
    if (stdout_) {
        if (std::fflush(stdout) != 0) throw std::runtime_error("cannot write to standard output: " + Errno());
        committed_ = true;
        return;
    }
    if (stream_) {
        // Synced before the rename, so that a crash cannot leave the output name on data that
        // never reached the disk.
        const bool failed = std::fflush(stream_) != 0 || ::fsync(::fileno(stream_)) != 0;
        // fclose may change errno, so the first failure's reason is kept for the message.
        const int saved = errno;
        const bool close_failed = std::fclose(stream_) != 0;
        stream_ = nullptr;
        if (failed || close_failed) {
            errno = failed ? saved : errno;
            throw std::runtime_error("cannot write " + target_.string() + ": " + Errno());
        }
    }
    // Replaces an existing target in one step. If it fails, committed_ stays false and the
    // destructor removes the temporary file.
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        throw std::runtime_error("cannot rename " + temp_.string() + " to " + target_.string() + ": " + Errno());
    }
    committed_ = true;
}

}  // namespace tavlo::cli
