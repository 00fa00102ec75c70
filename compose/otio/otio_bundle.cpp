/*
 * Unpacks a zipped timeline bundle into a new folder, in two passes over the archive. The first
 * checks each entry's name, type and uniqueness and reads content.otio into memory, so a bundle
 * refused there has written nothing. The references found in that text then choose which entries
 * the second pass writes, each held to its declared size, a total cap and the free space. Refusals
 * travel as an internal exception that becomes InvalidTimeline at the outer function, while a
 * cancel passes through unchanged; either way the folder is removed.
 */
#include "compose/otio_bundle.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "compose/input_checks.h"
#include "compose/json_lines.h"
#include "compose/otio_url.h"
#include "compose/output_file.h"
#include "compose/scratch_folder.h"
#include "compose/timeline_file.h"

namespace tavlo::compose {

namespace fs = std::filesystem;
using json = nlohmann::json;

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
        // Compared as a whole part, so "a..b.mov" is accepted, while "media/../a.mov" is refused
        // even though it would end up inside the folder.
        if (part == "..") {
            *why = "leaves the bundle's folder (a .. in its name)";
            return false;
        }
        // Empty and "." parts are dropped: "media//./a.mov" and "media\a.mov" both become
        // media/a.mov, which lets Survey see them as one place. A name such as "./" gives an empty
        // path.
        if (!part.empty() && part != ".") out /= part;
        from = to + 1;
    }
    *rel = out;
    return true;
}

std::string Gigabytes(uintmax_t bytes) {
    char buf[32];
    // Decimal gigabytes, not binary: 1500000000 bytes print as "1.5 GB".
    std::snprintf(buf, sizeof buf, "%.1f GB", static_cast<double>(bytes) / 1e9);
    return buf;
}

// Lets unique_ptr release the reader, so a throw in the middle of a pass does not leak it or the
// open bundle.
struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

// What a pass over the bundle's entries stops for: a reason to refuse it, or
// the host's cancel.
struct Refused {
    std::string why;
};

// A regular entry, as the first pass found it.
struct FileEntry {
    fs::path rel;
    int64_t size = -1;  // from its header; -1: not given
};

class BundleReader {
  public:
    BundleReader(const fs::path& bundle, const std::function<bool()>& cancelled)
        : bundle_(bundle), cancelled_(cancelled), buf_(1 << 16) {}

    // Every entry checked, content.otio read, the media it names unpacked.
    void Unpack(const fs::path& root) {
        std::string content;
        std::vector<FileEntry> files = Survey(&content);
        std::vector<char> chosen(files.size(), 0);
        const Named named = NamedBy(content, root);
        // Runs parallel to `files`. When the timeline does not parse, nothing is named and
        // content.otio alone is chosen.
        for (size_t i = 0; i < files.size(); ++i) chosen[i] = files[i].rel == "content.otio" || named.Has(files[i].rel);
        // Folders and files in the order the bundle holds them; content.otio from memory.
        Open();
        size_t index = 0;
        uintmax_t total = 0;
        while (archive_entry* entry = Next()) {
            if (archive_entry_filetype(entry) != AE_IFREG) continue;
            // Counts regular entries exactly as Survey stored them, so k is the entry's place in
            // `files`. The step must come before the skip below, or later entries would be matched
            // with the wrong record. It relies on both passes meeting the same entries in the same
            // order.
            const size_t k = index++;
            if (!chosen[k]) continue;
            const fs::path target = root / files[k].rel;
            std::error_code ec;
            fs::create_directories(target.parent_path(), ec);
            const std::string quoted = Quoted(files[k].rel.generic_string());
            if (ec) throw Refused{quoted + "cannot be unpacked: " + ec.message()};
            // Worked out again for each entry, since the files written so far have used up both
            // the cap and the disk.
            const uintmax_t limit = Limit(root, total);
            // Refuses on the header's word before the file is created. A size that is not given
            // (-1) passes here and is held to the limit while the data is written.
            if (files[k].size > 0 && static_cast<uintmax_t>(files[k].size) > limit) {
                throw Refused{quoted + "is " + Gigabytes(static_cast<uintmax_t>(files[k].size)) + ", more than " +
                              TooLarge(root, limit)};
            }
            // O_EXCL fails on a file that already exists and O_NOFOLLOW on a link in its place, so
            // the write goes to a file made here; 0600 keeps it to the user.
            const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) throw Refused{quoted + "cannot be unpacked: " + std::strerror(errno)};
            struct Closer {
                int fd;
                ~Closer() { ::close(fd); }
            } closer{fd};
            uintmax_t written = 0;
            auto write_all = [&](const char* data, size_t n) {
                // Counted before writing, so a chunk that goes over never reaches the disk. With a
                // declared size of 100000, a first chunk of 65536 is written and a second of 40000
                // makes 105536 and is refused.
                written += n;
                if (files[k].size >= 0 && written > static_cast<uintmax_t>(files[k].size)) {
                    throw Refused{quoted + "holds more than its header says; it is not unpacked"};
                }
                if (written > limit) throw Refused{quoted + "unpacks to more than " + TooLarge(root, limit)};
                // write() may take only part of the data, so the loop goes on from what was done;
                // an interrupted call is simply repeated.
                for (size_t done = 0; done < n;) {
                    const ssize_t w = ::write(fd, data + done, n - done);
                    if (w < 0 && errno == EINTR) continue;
                    if (w <= 0) throw Refused{quoted + "cannot be unpacked: " + std::strerror(errno)};
                    done += static_cast<size_t>(w);
                }
            };
            // Written from the text Survey read, so the file on disk holds the same bytes that
            // NamedBy searched.
            if (files[k].rel == "content.otio") {
                write_all(content.data(), content.size());
            } else {
                for (;;) {
                    CheckCancel();
                    const la_ssize_t n = archive_read_data(a_.get(), buf_.data(), buf_.size());
                    if (n == 0) break;
                    if (n < 0) throw Refused{quoted + "cannot be read: " + archive_error_string(a_.get())};
                    write_all(buf_.data(), static_cast<size_t>(n));
                }
            }
            total += written;
        }
    }

  private:
    // The entries the timeline names: its media files and its image sequences' folders.
    struct Named {
        std::set<fs::path> files, folders;
        bool Has(const fs::path& rel) const {
            if (files.count(rel)) return true;
            // Climbs from the entry's own folder to the top: with the folder media/seq named,
            // media/seq/a/1.png is found at the second step. The paths are relative, so the climb
            // ends at an empty one.
            for (fs::path p = rel.parent_path(); !p.empty(); p = p.parent_path()) {
                if (folders.count(p)) return true;
            }
            return false;
        }
    };

    // Checks every entry (before anything is written) and reads content.otio.
    std::vector<FileEntry> Survey(std::string* content) {
        Open();
        std::vector<FileEntry> files;
        std::set<fs::path> seen;
        int64_t count = 0;
        bool have_content = false;
        while (archive_entry* entry = Next()) {
            const char* raw = archive_entry_pathname(entry);
            const std::string name = raw ? raw : "";
            const std::string quoted = Quoted(name);
            // Folders count too, so a bundle of nothing but folders also meets the limit.
            if (++count > kMaxBundleEntries) {
                throw Refused{"holds more than " + std::to_string(kMaxBundleEntries) + " entries; it is not unpacked"};
            }
            fs::path rel;
            std::string why;
            if (!EntryPlace(name, &rel, &why)) throw Refused{quoted + why + "; it is not unpacked"};
            if (archive_entry_hardlink(entry) || archive_entry_symlink(entry)) {
                throw Refused{quoted + "is a link; a bundle holds plain files only, and it is not unpacked"};
            }
            const mode_t type = archive_entry_filetype(entry);
            if (type != AE_IFREG && type != AE_IFDIR) {
                throw Refused{quoted + "is not a plain file or folder; it is not unpacked"};
            }
            if (archive_entry_is_encrypted(entry)) {
                throw Refused{quoted + "is encrypted; tavlo reads unencrypted bundles only"};
            }
            // Folders are checked but not recorded; Unpack makes the parents of each file it
            // writes, so an empty folder is not recreated.
            if (type == AE_IFDIR) continue;
            if (rel.empty() || !seen.insert(rel).second) throw Refused{quoted + "appears twice"};
            files.push_back({rel, archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1});
            if (rel == "content.otio") {
                have_content = true;
                // Has to happen now: archive_read_data gives the data of the current entry, and
                // the next call of Next() moves past it.
                ReadContent(quoted, content);
            }
        }
        if (!have_content) {
            throw Refused{
                "holds no content.otio at its top level (a bundle is a zip of content.otio and its media/ "
                "folder)"};
        }
        return files;
    }

    void ReadContent(const std::string& quoted, std::string* content) {
        for (;;) {
            CheckCancel();
            const la_ssize_t n = archive_read_data(a_.get(), buf_.data(), buf_.size());
            if (n == 0) return;
            if (n < 0) throw Refused{quoted + "cannot be read: " + archive_error_string(a_.get())};
            // Tested before appending, so the text in memory stays within the limit whatever size
            // the header gives.
            if (content->size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxTimelineBytes)) {
                throw Refused{quoted + "is larger than " + std::to_string(kMaxTimelineBytes >> 20) +
                              " MB, the most a timeline may be"};
            }
            content->append(buf_.data(), static_cast<size_t>(n));
        }
    }

    // The files and folders under `root` that the timeline's media references
    // name (target_url, target_url_base). A document that does not parse names
    // none: the reader then says what is wrong with it.
    static Named NamedBy(const std::string& content, const fs::path& root) {
        Named named;
        json doc;
        JsonTextError error;
        if (!ParseJsonText(content, &doc, &error)) return named;
        // A stack of its own instead of recursion, so deep nesting does not use up the call stack.
        // The pointers stay valid because `doc` is not changed during the walk.
        std::vector<const json*> stack{&doc};
        while (!stack.empty()) {
            const json* v = stack.back();
            stack.pop_back();
            if (v->is_array()) {
                for (const json& e : *v) stack.push_back(&e);
                continue;
            }
            if (!v->is_object()) continue;
            for (auto it = v->begin(); it != v->end(); ++it) {
                const bool file = it.key() == "target_url", folder = it.key() == "target_url_base";
                if ((file || folder) && it.value().is_string()) {
                    fs::path path;
                    std::string why;
                    if (!TargetPath(it.value().get<std::string>(), root, &path, &why)) continue;
                    // Purely lexical, as none of these files exist yet: root/media/a.mov gives
                    // media/a.mov, and a path outside the root starts with ".." and names no
                    // entry.
                    const fs::path rel = path.lexically_normal().lexically_relative(root.lexically_normal());
                    if (rel.empty() || *rel.begin() == "..") continue;
                    // "media/seq/" has an empty file name, so its parent media/seq is stored
                    // instead; entry paths carry no trailing slash and would not match otherwise.
                    const fs::path clean = rel.lexically_normal();
                    (file ? named.files : named.folders).insert(clean.filename().empty() ? clean.parent_path() : clean);
                } else {
                    stack.push_back(&it.value());
                }
            }
        }
        return named;
    }

    void Open() {
        // Also frees the reader of an earlier pass, so each Open() starts again at the first
        // entry.
        a_.reset(archive_read_new());
        if (!a_) throw Refused{"cannot start the zip reader"};
        archive_read_support_format_zip(a_.get());
        if (archive_read_open_filename(a_.get(), bundle_.c_str(), 1 << 16) != ARCHIVE_OK) {
            throw Refused{std::string("is not a zip file this reader can open: ") + archive_error_string(a_.get())};
        }
    }

    // The next entry, or null at the end.
    archive_entry* Next() {
        CheckCancel();
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a_.get(), &entry);
        if (r == ARCHIVE_EOF) return nullptr;
        // A warning still yields a usable entry; only codes below it are failures.
        if (r < ARCHIVE_WARN) throw Refused{std::string("cannot be read: ") + archive_error_string(a_.get())};
        return entry;
    }

    void CheckCancel() const {
        // An empty function means the work cannot be cancelled. Interrupted is not a Refused, so
        // the handler in UnpackOtioz lets it through.
        if (cancelled_ && cancelled_()) throw Interrupted();
    }

    // The most the next entry may take: what is left of the cap, and of the
    // free space now, less a reserve so that the folder never fills to the last byte.
    static uintmax_t Limit(const fs::path& root, uintmax_t total) {
        // The inner minimum keeps the unsigned subtraction from wrapping: once the total reaches
        // the cap, 0 is left.
        const uintmax_t cap = static_cast<uintmax_t>(kMaxBundleBytes) - std::min<uintmax_t>(total, kMaxBundleBytes);
        std::error_code ec;
        const fs::space_info space = fs::space(root, ec);
        // With the free space unknown, the cap alone applies.
        if (ec) return cap;
        // A twentieth of the disk, at most 64 MiB: a 1000 MiB disk keeps back 50 MiB, so with 300
        // MiB available an entry may take 250.
        const uintmax_t reserve = std::min<uintmax_t>(space.capacity / 20, uintmax_t{64} << 20);
        return std::min(cap, space.available > reserve ? space.available - reserve : 0);
    }

    // "the 0.2 GB left (the free space of /tmp; ...)": what an entry was held to.
    static std::string TooLarge(const fs::path& root, uintmax_t limit) {
        return "the " + Gigabytes(limit) + " left (" +
               (limit < static_cast<uintmax_t>(kMaxBundleBytes)
                    ? "the free space of " + root.parent_path().parent_path().string()
                    : std::string("the most tavlo unpacks")) +
               "; TMPDIR can name a larger folder)";
    }

    static std::string Quoted(const std::string& name) { return "the entry \"" + name + "\" "; }

    fs::path bundle_;
    // Held by reference: the caller's function must outlive the reader.
    const std::function<bool()>& cancelled_;
    std::vector<char> buf_;
    std::unique_ptr<archive, ArchiveFree> a_;
};

}  // namespace

bool IsOtiozPath(const fs::path& file) {
    std::string ext = file.extension().string();
    // Case is folded, so "Cut.OTIOZ" counts as well; the name alone decides, and the file is not
    // opened.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".otioz";
}

fs::path UnpackOtioz(const fs::path& bundle, ScratchFolder& scratch, const std::function<bool()>& cancelled) {
    std::error_code ec;
    // Follows links, so a link to a bundle is accepted.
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
    // Whatever stops the unpacking, the host's cancel included, takes the folder away.
    struct Remover {
        fs::path root;
        bool keep = false;
        ~Remover() {
            std::error_code removed;
            // The error-code form does not throw for a failed removal, which matters while another
            // exception is already on its way.
            if (!keep) fs::remove_all(root, removed);
        }
    } remover{root};
    try {
        BundleReader(bundle, cancelled).Unpack(root);
    } catch (const Refused& r) {
        throw InvalidTimeline(bundle.string(), {{0, "", "the bundle " + r.why}});
    }
    // Set only after Unpack has returned, so a partly filled folder is never kept.
    remover.keep = true;
    return root / "content.otio";
}

}  // namespace tavlo::compose
