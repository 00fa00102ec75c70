/*
 * Checks that a path leads to a readable regular file, and reads small text files whole under a
 * size limit. System error codes and file modes are turned into short phrases that both entry
 * points build their messages from. The media check returns its finding as text, whereas the
 * reader throws std::runtime_error and checks the descriptor it then reads from.
 */
#include "compose/input_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tavlo::compose {

std::string PathErrorText(int error) {
    switch (error) {
        case ENOENT:
            return "no such file";
        case ELOOP:
            return "too many levels of symbolic links (a link loop?)";
        case ENAMETOOLONG:
            return "the name is too long";
        case ENOTDIR:
            return "a part of the path is not a folder";
        case EACCES:
            return "permission denied";
        default:
            return std::strerror(error);
    }
}

// Takes a whole st_mode; the mask drops the permission bits, so 0100644 is seen as 0100000, a
// regular file.
std::string FileTypeText(unsigned mode) {
    switch (mode & S_IFMT) {
        case S_IFDIR:
            return "a folder";
        case S_IFIFO:
            return "a FIFO";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        case S_IFSOCK:
            return "a socket";
        case S_IFREG:
            return "a regular file";
        default:
            return "a special file";
    }
}

// Returns nothing when the path can be opened for reading. stat follows symbolic links, so a link
// to a regular file is accepted.
std::optional<std::string> MediaFileProblem(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // EACCES from stat concerns a folder on the path, not the file's own permissions, hence
        // the separate wording.
        const int error = errno;
        if (error == EACCES) return "cannot be read: a folder on its path cannot be searched";
        return PathErrorText(error);
    }
    if (S_ISDIR(st.st_mode)) return "is a folder, not a media file";
    if (!S_ISREG(st.st_mode)) return "is " + FileTypeText(st.st_mode) + ", not a regular file";
    // O_NONBLOCK: the file may have become a FIFO since the stat.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // Opening is the test of the read permission; no content is read, and the answer holds for
    // this moment only.
    if (fd < 0) return std::string("cannot be read: ") + std::strerror(errno);
    ::close(fd);
    return std::nullopt;
}

std::string ReadRegularFile(const std::filesystem::path& path, int64_t max_bytes) {
    // Opened before it is looked at, so that what is checked is what is read;
    // O_NONBLOCK keeps a FIFO without a writer from blocking the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Copied at once, because building the message could change errno.
        const int error = errno;
        throw std::runtime_error(error == EACCES ? "not readable (permission denied)" : PathErrorText(error));
    }
    // Closes the descriptor on every way out, including the throws below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw std::runtime_error(std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw std::runtime_error("it is a folder, not a timeline file");
    if (!S_ISREG(st.st_mode)) {
        throw std::runtime_error("it is " + FileTypeText(st.st_mode) + ", not a regular file");
    }
    if (st.st_size > max_bytes) {
        throw std::runtime_error("it is " + std::to_string(st.st_size >> 20) + " MB; a timeline file may be at most " +
                                 std::to_string(max_bytes >> 20) + " MB");
    }
    std::string text;
    // The reported size is only a first guess for the buffer. The loop goes on until read returns
    // 0, so a file that changes its size is still read to its end or to the limit.
    text.resize(static_cast<size_t>(st.st_size));
    size_t have = 0;
    for (;;) {
        // A file that grows while it is read is read up to the limit only.
        if (have == text.size()) text.resize(std::min<size_t>(static_cast<size_t>(max_bytes) + 1, have + 65536));
        const ssize_t n = ::read(fd, text.data() + have, text.size() - have);
        if (n < 0) {
            // A signal interrupted the read before any data came; it is simply tried again.
            if (errno == EINTR) continue;
            throw std::runtime_error(std::strerror(errno));
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
        if (static_cast<int64_t>(have) > max_bytes) {
            throw std::runtime_error("it grew past " + std::to_string(max_bytes >> 20) + " MB while it was read");
        }
    }
    text.resize(have);
    return text;
}

}  // namespace tavlo::compose
