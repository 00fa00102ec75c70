// The private folder of one document: the black stills an edit's holes
// play, the bundles it was unpacked from and the mattes of its stills with
// alpha. Made (mkdtemp, readable by its owner only) on first use and
// removed with everything in it when the last holder lets go, so two
// documents in one process share nothing and a long-lived host leaves
// nothing behind. Safe to use from several threads.
//
// Each folder ("tavlo-XXXXXX" in the temporary folder) holds a ".lock" file
// locked while its holder lives. One whose lock is free was left by a
// process that was killed (a bundle unpacked, mattes written): the next
// folder made by the same user removes it.
#ifndef TAVLO_COMPOSE_SCRATCH_FOLDER_H
#define TAVLO_COMPOSE_SCRATCH_FOLDER_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tavlo::compose {

class ScratchFolder {
  public:
    ScratchFolder() = default;
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder();

    // A black picture (PPM) of `width` x `height`, written on the first call
    // for that size. Throws std::runtime_error when it cannot be written.
    std::filesystem::path BlackPicture(int32_t width, int32_t height);

    // A picture (PPM) named by `key` at `width` x `height`, written on the
    // first call from `pixels` (interleaved RGB, top row first). Throws
    // std::runtime_error when it cannot be written.
    std::filesystem::path Picture(const std::string& key, int32_t width, int32_t height,
                                  const std::function<std::vector<uint8_t>()>& pixels);

    // A new, empty folder of its own inside this one. Throws std::runtime_error.
    std::filesystem::path NewFolder(const std::string& stem);

    // A name for a new file, `stem` + a number + `extension` ("alpha3.png"),
    // never handed out before. Throws std::runtime_error.
    std::filesystem::path NewFileName(const std::string& stem, const std::string& extension);

    // The folder, empty until something was made in it.
    std::filesystem::path Path() const;

  private:
    const std::filesystem::path& MadeLocked();

    mutable std::mutex mutex_;
    std::filesystem::path path_;
    int lock_fd_ = -1;  // holds the lock of .lock in path_
    std::map<std::string, std::filesystem::path> pictures_;
    uint64_t next_name_ = 0;
};

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_SCRATCH_FOLDER_H
