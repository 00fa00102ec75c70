#include "compose/otio_url.h"

#include <algorithm>
#include <cctype>

#include "compose/media_relink.h"

namespace tavlo::compose {

namespace fs = std::filesystem;

bool TargetPath(const std::string& url, const fs::path& base, fs::path* path, std::string* why) {
    auto resolve = [&](const std::string& p) {
        // Another machine's drive path stays one, whatever this system is.
        if (IsWindowsPath(p)) {
            *path = WithSlashes(p);
            return;
        }
        fs::path given(p);
        *path = given.is_absolute() || base.empty() ? given : base / given;
    };
    if (url.empty()) {
        *why = "the media's target_url is empty";
        return false;
    }
    // A scheme is a letter, then letters, digits, + - or ., then a colon; one
    // letter alone is a drive.
    size_t colon = url.find(':');
    bool has_scheme = colon != std::string::npos && colon >= 2 && std::isalpha(static_cast<unsigned char>(url[0]));
    for (size_t i = 1; has_scheme && i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        has_scheme = std::isalnum(c) || c == '+' || c == '-' || c == '.';
    }
    if (!has_scheme) {
        resolve(url);
        return true;
    }
    std::string scheme = url.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme != "file") {
        *why = "the media is at a " + scheme + ": URL; tavlo reads local files only (file: URLs and paths)";
        return false;
    }
    std::string rest = url.substr(colon + 1);
    if (rest.compare(0, 2, "//") == 0) {
        size_t slash = rest.find('/', 2);
        std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
        std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
        if (host.size() == 2 && std::isalpha(static_cast<unsigned char>(host[0])) && host[1] == ':') {
            host.clear();  // file://D:/media/a.mov: a drive, not a host
            slash = 2;
        }
        if (!host.empty() && host != "localhost") {
            *why = "the file URL names another host (" + host + "); tavlo reads local files only";
            return false;
        }
        rest = slash == std::string::npos ? std::string() : rest.substr(slash);
    }
    std::string decoded;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            decoded += rest[i];
            continue;
        }
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        const int hi = i + 1 < rest.size() ? hex(rest[i + 1]) : -1;
        const int lo = i + 2 < rest.size() ? hex(rest[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
            *why = "the file URL has a malformed percent-escape at \"" + rest.substr(i, 3) + "\"";
            return false;
        }
        if (hi == 0 && lo == 0) {
            *why = "the file URL escapes a NUL byte (%00)";
            return false;
        }
        decoded += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    if (decoded.empty()) {
        *why = "the file URL names no file";
        return false;
    }
    // file:///D:/media/a.mov names D:/media/a.mov.
    if (decoded.size() >= 4 && decoded[0] == '/' && IsWindowsPath(decoded.substr(1))) decoded.erase(0, 1);
    resolve(decoded);
    return true;
}

}  // namespace tavlo::compose
