#include "compose/media_relink.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "compose/otio_url.h"

namespace tavlo::compose {

namespace fs = std::filesystem;

namespace {

// A folder tree this large is not searched further by name: a wrong media root
// (a whole disk) must not keep the command busy for minutes.
constexpr size_t kMaxIndexedFiles = 200000;

bool SameChar(char a, char b, bool fold) {
    return fold ? std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)) : a == b;
}

// The components of a path written on any system, without its root or drive.
std::vector<std::string> Components(const std::string& path) {
    std::string p = WithSlashes(path);
    if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') p.erase(0, 2);
    std::vector<std::string> out;
    size_t from = 0;
    while (from <= p.size()) {
        const size_t slash = std::min(p.find('/', from), p.size());
        std::string part = p.substr(from, slash - from);
        if (!part.empty() && part != ".") out.push_back(std::move(part));
        from = slash + 1;
    }
    return out;
}

}  // namespace

bool IsWindowsPath(const std::string& path) {
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
        (path[2] == '/' || path[2] == '\\')) {
        return true;
    }
    return path.size() >= 3 && path[0] == '\\' && path[1] == '\\' && path[2] != '\\';
}

std::string WithSlashes(const std::string& path) {
    if (!IsWindowsPath(path)) return path;
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}

bool IsReadableFile(const fs::path& path) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec || !fs::is_regular_file(st)) return false;
    std::ifstream probe(path, std::ios::binary);
    return static_cast<bool>(probe);
}

const std::multimap<std::string, fs::path>& MediaFinder::NamesUnder(const fs::path& root) {
    auto it = names_.find(root);
    if (it != names_.end()) return it->second;
    std::multimap<std::string, fs::path>& names = names_[root];
    std::error_code ec;
    // Symbolic links to folders are not followed: no loops, no leaving the root.
    for (fs::recursive_directory_iterator i(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && i != end && names.size() < kMaxIndexedFiles; i.increment(ec)) {
        std::error_code e2;
        if (i->is_regular_file(e2)) names.emplace(i->path().filename().string(), i->path());
    }
    return names;
}

MediaFinder::Found MediaFinder::Find(const std::string& written, const fs::path& resolved) {
    const std::string slashed = WithSlashes(written);
    const bool windows = IsWindowsPath(written);
    // A URL (http:, s3:, ...) is text: a map applies to it as written, a root by its path.
    const bool url = !windows && !UrlScheme(written).empty();
    for (const auto& [from_text, to] : relink_.maps) {
        const std::string from = WithSlashes(from_text);
        // Drive letters and Windows folders compare without case, as Windows does.
        const bool fold = windows || IsWindowsPath(from_text);
        std::string subject = slashed;
        if (!IsWindowsPath(subject) && !url && !fs::path(subject).is_absolute()) subject = resolved.generic_string();
        if (subject.size() < from.size() || !std::equal(from.begin(), from.end(), subject.begin(),
                                                        [&](char a, char b) { return SameChar(a, b, fold); })) {
            continue;
        }
        // Only at a component boundary: /media=... does not take /media2/a.mov.
        if (subject.size() > from.size() && from.back() != '/' && subject[from.size()] != '/') continue;
        std::string rest = subject.substr(from.size());
        while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
        if (url) {
            // Its escapes decoded, its query and fragment left out.
            rest = UrlPath("relink://host/" + rest);
            while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
        }
        const fs::path candidate = rest.empty() ? fs::path(to) : fs::path(to) / rest;
        if (IsReadableFile(candidate)) return {candidate, true, "media map " + from_text + "=" + to};
    }
    // A Windows path means nothing here (on Linux it would be a relative name).
    if (!windows && !url && IsReadableFile(resolved)) return {resolved, true, ""};
    const std::vector<std::string> parts = Components(url ? UrlPath(written) : slashed);
    for (const fs::path& root : relink_.roots) {
        for (size_t first = 0; first < parts.size(); ++first) {
            fs::path candidate = root;
            for (size_t k = first; k < parts.size(); ++k) candidate /= parts[k];
            if (IsReadableFile(candidate)) return {candidate, true, "media root " + root.string()};
        }
    }
    if (!parts.empty()) {
        for (const fs::path& root : relink_.roots) {
            const auto& names = NamesUnder(root);
            auto [lo, hi] = names.equal_range(parts.back());
            std::vector<fs::path> hits;
            for (auto it = lo; it != hi; ++it) hits.push_back(it->second);
            if (hits.empty()) continue;
            // Several files of that name: the one nearest the root, then the first in order, so the choice is stable.
            std::sort(hits.begin(), hits.end(), [](const fs::path& a, const fs::path& b) {
                const auto da = std::distance(a.begin(), a.end()), db = std::distance(b.begin(), b.end());
                return da != db ? da < db : a < b;
            });
            if (IsReadableFile(hits.front())) return {hits.front(), true, "media root " + root.string() + ", by name"};
        }
    }
    return {windows ? fs::path(slashed) : resolved, false, ""};
}

}  // namespace tavlo::compose
