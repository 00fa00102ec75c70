/*
 * Judges an output name against the file system without opening or creating anything, and throws
 * InvalidRequest with the reason when the output cannot be written or is one of the inputs.
 * InputsOf pairs the path of each input with a label for the messages; CheckOutputTarget compares
 * that list with the target and then tests permissions. Those tests follow the way OutputFile
 * writes: through a temporary file and a rename in the target's folder, or straight into the
 * target where WritesInPlace says so.
 */
#include "compose/output_safety.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "compose/errors.h"
#include "compose/input_checks.h"
#include "compose/output_file.h"

namespace tavlo::compose {

namespace fs = std::filesystem;

namespace {

// Whether this process may write `path`, by its effective ids (as root, as
// the open itself would decide: root writes a write-protected file).
bool MayWrite(const fs::path& path, int mode) { return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0; }

}  // namespace

std::vector<NamedInput> InputsOf(const TimelineFile& t) {
    std::vector<NamedInput> inputs{{t.file, "the timeline file"}};
    if (t.audio) {
        for (const AudioClipEntry& c : t.audio->clips) inputs.push_back({c.path, c.field});
    }
    if (t.video) {
        for (const VideoClipEntry& c : t.video->clips) inputs.push_back({c.path, c.field});
        if (t.video->overlay && !t.video->overlay->image.empty()) {
            inputs.push_back({t.video->overlay->image, "video.overlay.image"});
        }
    }
    return inputs;
}

void CheckOutputTarget(const std::string& output, const std::vector<NamedInput>& inputs) {
    if (output == "-") return;
    const fs::path target(output);
    struct stat st {};
    // stat follows symbolic links, so a link that points at nothing also gives ENOENT and is
    // judged as a new file, by the folder the link stands in.
    if (::stat(target.c_str(), &st) != 0) {
        const int error = errno;
        if (error != ENOENT) throw InvalidRequest("cannot write " + output + ": " + PathErrorText(error));
        // A new file: its folder must take it.
        const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
        struct stat d {};
        if (::stat(dir.c_str(), &d) != 0) {
            const int dir_error = errno;
            throw InvalidRequest("cannot write " + output + ": " +
                                 (dir_error == ENOENT ? "no such folder " + dir.string() : PathErrorText(dir_error)));
        }
        if (!S_ISDIR(d.st_mode))
            throw InvalidRequest("cannot write " + output + ": " + dir.string() + " is not a folder");
        // Adding a name to a folder takes both write and search permission on it.
        if (!MayWrite(dir, W_OK | X_OK)) {
            throw InvalidRequest("cannot create " + output + ": " + std::strerror(errno) + " (in the folder " +
                                 dir.string() + ")");
        }
        return;
    }
    if (S_ISDIR(st.st_mode))
        throw InvalidRequest("cannot write " + output + ": it is a folder; give the output a file name");
    if (S_ISSOCK(st.st_mode)) throw InvalidRequest("cannot write " + output + ": it is a socket");
    for (const NamedInput& in : inputs) {
        struct stat is {};
        // Device and inode identify the file itself, so an input reached through another spelling,
        // a symbolic link or a hard link is still found. An input that cannot be examined is
        // passed over here.
        if (::stat(in.path.c_str(), &is) == 0 && is.st_dev == st.st_dev && is.st_ino == st.st_ino) {
            throw InvalidRequest("the output " + output + " is the same file as " + in.what + " (" + in.path.string() +
                                 "); a render never replaces its own input");
        }
    }
    // A rename needs permission on the folder only, so without this test a write-protected regular
    // file would be replaced all the same.
    if (!MayWrite(target, W_OK)) throw InvalidRequest("cannot write " + output + ": " + std::strerror(errno));
    // A regular file is replaced through a temporary file beside it.
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (S_ISREG(st.st_mode) && !OutputFile::WritesInPlace(target) && !MayWrite(dir, W_OK | X_OK)) {
        throw InvalidRequest("cannot replace " + output + ": " + std::strerror(errno) + " (in the folder " +
                             dir.string() + ")");
    }
}

bool OutputIsPipe(const std::string& output) {
    struct stat st {};
    // The answer is false for "-" even when standard output is itself a pipe; only a named FIFO
    // counts.
    return output != "-" && ::stat(output.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace tavlo::compose
