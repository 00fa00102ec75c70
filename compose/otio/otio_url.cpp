/*
 * Splits media URLs into scheme and path and turns them into file paths. TargetPath does the
 * strict work: it takes the scheme, separates a file URL's host from its path, decodes the
 * percent-escapes and resolves the result against a base folder, giving the reason in *why when it
 * fails. UrlPath is the lenient counterpart, which returns some text for every input. Both rely on
 * UrlScheme to tell a URL from a plain path or a drive letter.
 */
#include "compose/otio_url.h"

#include <algorithm>
#include <cctype>

#include "compose/media_relink.h"

namespace tavlo::compose {

namespace fs = std::filesystem;

std::string UrlScheme(const std::string& text) {
    // A scheme is a letter, then letters, digits, + - or ., then a colon; one
    // letter alone is a drive.
    const size_t colon = text.find(':');
    // The colon < 2 test makes "D:/a.mov" (colon at 1) a plain path, and the position tests come
    // first so that text[0] exists when it is read.
    if (colon == std::string::npos || colon < 2 || !std::isalpha(static_cast<unsigned char>(text[0]))) return "";
    for (size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return "";
    }
    std::string scheme = text.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme;
}

bool PercentDecoded(const std::string& text, std::string* decoded, std::string* why) {
    decoded->clear();
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            *decoded += text[i];
            continue;
        }
        // A digit past the end counts as malformed, so "a%4" fails instead of reading beyond the
        // text.
        const int hi = i + 1 < text.size() ? hex(text[i + 1]) : -1;
        const int lo = i + 2 < text.size() ? hex(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
            *why = "the URL has a malformed percent-escape at \"" + text.substr(i, 3) + "\"";
            return false;
        }
        if (hi == 0 && lo == 0) {
            *why = "the URL escapes a NUL byte (%00)";
            return false;
        }
        *decoded += static_cast<char>(hi * 16 + lo);
        // The two digits are consumed here and the loop's ++i passes the percent sign; "%2541"
        // therefore decodes once, to "%41".
        i += 2;
    }
    return true;
}

std::string UrlPath(const std::string& url) {
    const std::string scheme = UrlScheme(url);
    if (scheme.empty()) return url;
    std::string rest = url.substr(scheme.size() + 1);
    if (rest.compare(0, 2, "//") == 0) {
        const size_t slash = rest.find('/', 2);
        rest = slash == std::string::npos ? std::string() : rest.substr(slash);
    }
    const size_t query = rest.find_first_of("?#");
    if (query != std::string::npos) rest.erase(query);
    std::string decoded, why;
    // A malformed escape is no error here: the path comes back undecoded and the reason is
    // dropped.
    return PercentDecoded(rest, &decoded, &why) ? decoded : rest;
}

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
    const std::string scheme = UrlScheme(url);
    if (scheme.empty()) {
        resolve(url);
        return true;
    }
    if (scheme != "file") {
        // Its text as written: found only where a media map or root relinks it.
        *path = url;
        return true;
    }
    std::string rest = url.substr(scheme.size() + 1);
    std::string unc;  // file://server/share/a.mov: the share \\server\share\a.mov
    if (rest.compare(0, 2, "//") == 0) {
        size_t slash = rest.find('/', 2);
        const std::string written_host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
        std::string host = written_host;
        std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
        if (host.size() == 2 && std::isalpha(static_cast<unsigned char>(host[0])) && host[1] == ':') {
            host.clear();  // file://D:/media/a.mov: a drive, not a host
            // Position 2 is just after the slashes, so the substr below keeps "D:/media/a.mov"
            // whole.
            slash = 2;
        }
        if (slash == std::string::npos && host != "localhost") {
            rest = written_host;  // file://a.mov: a name with no host, beside the edit
        } else {
            // The host is compared in lower case but goes into the share name with the case it was
            // written in.
            if (!host.empty() && host != "localhost") unc = "\\\\" + written_host;
            rest = slash == std::string::npos ? std::string() : rest.substr(slash);
        }
    }
    std::string decoded;
    if (!PercentDecoded(rest, &decoded, why)) {
        // Both messages from PercentDecoded begin with "the URL", seven characters, which become
        // "the file URL"; a different opening there would break this.
        why->replace(0, 7, "the file URL");
        return false;
    }
    // Joined after decoding, so only the path part has its escapes decoded.
    if (!unc.empty()) decoded = unc + decoded;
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
