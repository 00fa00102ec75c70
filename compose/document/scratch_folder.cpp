/*
 * Keeps one private folder under the system's temporary directory for the pictures, subfolders and
 * file names that callers ask for. The first such call makes the folder and clears out those left
 * behind by processes that have ended; the destructor removes it. A lock held on a file inside
 * marks the folder as in use, so that descriptor must stay open as long as the folder exists. The
 * calls share the folder, the picture cache and one name counter under a mutex.
 */
#include "compose/scratch_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace tavlo::compose {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrefix = "tavlo-";
constexpr size_t kNameSize = 12;  // "tavlo-" and mkdtemp's six characters

// Removes the folders of this user in `tmp` whose lock no live process holds.
void RemoveStaleFolders(const fs::path& tmp) {
    std::error_code ec;
    for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() != kNameSize || name.compare(0, std::strlen(kPrefix), kPrefix) != 0) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        // O_NONBLOCK keeps a fifo of this name from hanging the open, and O_NOFOLLOW refuses a
        // link in its place.
        const int fd = ::open((it->path() / ".lock").c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;  // not one of ours, or one being made
        // Getting the lock without waiting shows that no process holds it any more.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::error_code removed;
            fs::remove_all(it->path(), removed);
        }
        ::close(fd);
    }
}

}  // namespace

ScratchFolder::~ScratchFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    // The folder goes before the lock is released, so another process's sweep keeps off meanwhile.
    // Errors land in `ec` because a destructor must not throw.
    fs::remove_all(path_, ec);
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

fs::path ScratchFolder::Path() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return path_;
}

// The caller must hold mutex_. The members are set only once folder and lock both exist, so a
// failed attempt leaves path_ empty and the next call tries again.
const fs::path& ScratchFolder::MadeLocked() {
    if (path_.empty()) {
        const fs::path tmp = fs::temp_directory_path();
        RemoveStaleFolders(tmp);
        std::string templ = (tmp / (std::string(kPrefix) + "XXXXXX")).string();
        if (!mkdtemp(templ.data())) {
            throw std::runtime_error("cannot make a private folder in " + tmp.string() + ": " + std::strerror(errno));
        }
        // Locked under another name first: ".lock" only ever names a held lock.
        const fs::path lock = fs::path(templ) / ".lock", made = fs::path(templ) / ".lock-new";
        const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::rename(made.c_str(), lock.c_str()) != 0) {
            const std::string why = std::strerror(errno);
            if (fd >= 0) ::close(fd);
            std::error_code ec;
            fs::remove_all(templ, ec);
            throw std::runtime_error("cannot lock a private folder in " + tmp.string() + ": " + why);
        }
        lock_fd_ = fd;
        path_ = templ;
    }
    return path_;
}

fs::path ScratchFolder::BlackPicture(int32_t width, int32_t height) {
    // Zero bytes are black, three to a pixel: 1920 x 1080 takes 6220800 of them.
    return Picture("black", width, height,
                   [&] { return std::vector<uint8_t>(static_cast<size_t>(width) * height * 3); });
}

fs::path ScratchFolder::Picture(const std::string& key, int32_t width, int32_t height,
                                const std::function<std::vector<uint8_t>()>& pixels) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string name = key + "-" + std::to_string(width) + "x" + std::to_string(height) + ".ppm";
    auto it = pictures_.find(name);
    // A repeated key and size returns the first file without calling `pixels`, so different
    // pictures of one size need different keys.
    if (it != pictures_.end()) return it->second;
    // A binary PPM: FFmpeg reads it as a still picture, and writing one needs no encoder.
    const fs::path file = MadeLocked() / name;
    {
        const std::vector<uint8_t> rgb = pixels();
        std::ofstream out(file, std::ios::binary);
        out << "P6\n" << width << " " << height << "\n255\n";
        out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
        if (!out.flush()) throw std::runtime_error("cannot write a picture to " + file.string());
    }
    pictures_.emplace(name, file);
    return file;
}

fs::path ScratchFolder::NewFolder(const std::string& stem) {
    std::lock_guard<std::mutex> lock(mutex_);
    const fs::path folder = MadeLocked() / (stem + std::to_string(next_name_++));
    std::error_code ec;
    if (!fs::create_directory(folder, ec) || ec)
        throw std::runtime_error("cannot make the folder " + folder.string() + ": " + ec.message());
    return folder;
}

fs::path ScratchFolder::NewFileName(const std::string& stem, const std::string& extension) {
    std::lock_guard<std::mutex> lock(mutex_);
    // This only picks a name and makes no file. The counter is shared with NewFolder, so numbers
    // do not repeat between the two.
    return MadeLocked() / (stem + std::to_string(next_name_++) + extension);
}

}  // namespace tavlo::compose
