#include "compose/otio_bundle.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "compose/scratch_folder.h"
#include "compose/timeline_file.h"

namespace tavlo::compose {

namespace fs = std::filesystem;

namespace {

// The place of an entry under the folder, or why it has none there. Either
// slash separates (old Windows zip writers use backslashes), so `..\evil`
// is caught as well as `../evil`.
bool EntryPlace(const std::string& name, fs::path* rel, std::string* why) {
    if (name.empty()) {
        *why = "has an empty name";
        return false;
    }
    if (name[0] == '/' || name[0] == '\\') {
        *why = "has an absolute name";
        return false;
    }
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') {
        *why = "names a drive";
        return false;
    }
    fs::path out;
    size_t from = 0;
    while (from <= name.size()) {
        size_t to = name.find_first_of("/\\", from);
        if (to == std::string::npos) to = name.size();
        const std::string part = name.substr(from, to - from);
        if (part == "..") {
            *why = "leaves the bundle's folder (a .. in its name)";
            return false;
        }
        if (!part.empty() && part != ".") out /= part;
        from = to + 1;
    }
    *rel = out;
    return true;
}

std::string Gigabytes(uintmax_t bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f GB", static_cast<double>(bytes) / 1e9);
    return buf;
}

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

// Unpacks every entry of `bundle` into `root`; returns why it cannot, or "".
std::string Unpack(const fs::path& bundle, const fs::path& root) {
    std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
    if (!a) return "cannot start the zip reader";
    archive_read_support_format_zip(a.get());
    if (archive_read_open_filename(a.get(), bundle.c_str(), 1 << 16) != ARCHIVE_OK) {
        return std::string("is not a zip file this reader can open: ") + archive_error_string(a.get());
    }
    std::error_code ec;
    const fs::space_info space = fs::space(root, ec);
    const uintmax_t limit = ec ? static_cast<uintmax_t>(kMaxBundleBytes)
                               : std::min<uintmax_t>(static_cast<uintmax_t>(kMaxBundleBytes), space.available);
    uintmax_t total = 0;
    int64_t count = 0;
    std::vector<char> buf(1 << 16);
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return std::string("cannot be read: ") + archive_error_string(a.get());
        const char* raw = archive_entry_pathname(entry);
        const std::string name = raw ? raw : "";
        const std::string quoted = "the entry \"" + name + "\" ";
        if (++count > kMaxBundleEntries) {
            return "holds more than " + std::to_string(kMaxBundleEntries) + " entries; it is not unpacked";
        }
        fs::path rel;
        std::string why;
        if (!EntryPlace(name, &rel, &why)) return quoted + why + "; it is not unpacked";
        if (archive_entry_hardlink(entry) || archive_entry_symlink(entry)) {
            return quoted + "is a link; a bundle holds plain files only, and it is not unpacked";
        }
        const mode_t type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR) {
            return quoted + "is not a plain file or folder; it is not unpacked";
        }
        if (archive_entry_is_encrypted(entry)) return quoted + "is encrypted; tavlo reads unencrypted bundles only";
        if (rel.empty()) continue;  // the top folder itself
        const fs::path target = root / rel;
        // No entry can be a link, so every folder below the root is one made here.
        fs::create_directories(type == AE_IFDIR ? target : target.parent_path(), ec);
        if (ec) return quoted + "cannot be unpacked: " + ec.message();
        if (type == AE_IFDIR) continue;
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            return quoted + (errno == EEXIST ? std::string("appears twice")
                                             : "cannot be unpacked: " + std::string(std::strerror(errno)));
        }
        std::string failure;
        for (;;) {
            const la_ssize_t n = archive_read_data(a.get(), buf.data(), buf.size());
            if (n == 0) break;
            if (n < 0) {
                failure = quoted + "cannot be read: " + archive_error_string(a.get());
                break;
            }
            total += static_cast<uintmax_t>(n);
            if (total > limit) {
                failure = "unpacks to more than " + Gigabytes(limit) + " (" +
                          (limit < static_cast<uintmax_t>(kMaxBundleBytes)
                               ? "the free space of " + root.parent_path().string()
                               : std::string("the most tavlo unpacks")) +
                          "; TMPDIR can name a larger folder)";
                break;
            }
            for (la_ssize_t done = 0; done < n && failure.empty();) {
                const ssize_t w = ::write(fd, buf.data() + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0)
                    failure = quoted + "cannot be unpacked: " + std::strerror(errno);
                else
                    done += w;
            }
            if (!failure.empty()) break;
        }
        if (::close(fd) != 0 && failure.empty()) failure = quoted + "cannot be unpacked: " + std::strerror(errno);
        if (!failure.empty()) return failure;
    }
    if (!fs::is_regular_file(root / "content.otio", ec)) {
        return "holds no content.otio at its top level (a bundle is a zip of content.otio and its media/ folder)";
    }
    return "";
}

}  // namespace

bool IsOtiozPath(const fs::path& file) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".otioz";
}

fs::path UnpackOtioz(const fs::path& bundle, ScratchFolder& scratch) {
    std::error_code ec;
    const fs::file_status st = fs::status(bundle, ec);
    if (ec || !fs::exists(st))
        throw InvalidTimeline(bundle.string(), {{0, "", "cannot open the bundle: no such file"}});
    if (!fs::is_regular_file(st))
        throw InvalidTimeline(bundle.string(), {{0, "", "is not a regular file, so not a bundle"}});
    fs::path root;
    try {
        root = scratch.NewFolder("otioz-");
    } catch (const std::runtime_error& e) {
        throw InvalidTimeline(bundle.string(), {{0, "", e.what()}});
    }
    const std::string why = Unpack(bundle, root);
    if (!why.empty()) {
        std::error_code removed;
        fs::remove_all(root, removed);
        throw InvalidTimeline(bundle.string(), {{0, "", "the bundle " + why}});
    }
    return root / "content.otio";
}

}  // namespace tavlo::compose
