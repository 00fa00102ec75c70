/*
 * Turns the texts of a request into values the server can trust to be in range, or into nothing.
 * The number readers pass only a text that is consumed to its last character, so a caller has one
 * failure to handle and never a half-read value. The Host and token checks answer yes or no
 * without throwing; making a token is the one step here that throws.
 */
#include "preview/request_checks.h"

#include <sys/random.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace tavlo::preview {

std::optional<double> NumberIn(std::string_view text, double lo, double hi) {
    if (text.empty() || text.size() > 32) return std::nullopt;
    // from_chars takes "inf", "nan" and hex digits after an exponent-free
    // prefix in some forms; only plain decimals are numbers here.
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) {
            return std::nullopt;
        }
    }
    double value = 0;
    const char* end = text.data() + text.size();
    const char* first = text.data();
    // "+5" is read from the 5 on, while "+-5" is refused here because from_chars would accept the
    // minus. A lone "+" leaves nothing to read and fails below.
    if (*first == '+' && ++first != end && *first == '-') return std::nullopt;  // from_chars takes no plus sign
    const auto [ptr, ec] = std::from_chars(first, end, value, std::chars_format::general);
    // For "1.5e" from_chars stops before the e, so ptr falls short of end and the text is refused.
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
    if (!(value >= lo && value <= hi)) return std::nullopt;
    return value;
}

std::optional<int64_t> IntegerIn(std::string_view text, int64_t lo, int64_t hi) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
    // A value too large for int64_t sets ec, so it is refused rather than wrapped.
    if (ec != std::errc() || ptr != end) return std::nullopt;
    if (value < lo || value > hi) return std::nullopt;
    return value;
}

bool HostAllowed(std::string_view host, int port) {
    const std::string suffix = ":" + std::to_string(port);
    // The colon in the suffix makes the whole port count: "localhost:18080" does not pass for port
    // 8080. The size test keeps the subtraction from wrapping and refuses an empty name.
    if (host.size() <= suffix.size() || host.substr(host.size() - suffix.size()) != suffix) return false;
    const std::string_view name = host.substr(0, host.size() - suffix.size());
    if (name == "127.0.0.1") return true;
    static constexpr std::string_view kLocalhost = "localhost";
    if (name.size() != kLocalhost.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
        if (c != kLocalhost[i]) return false;
    }
    return true;
}

bool SameToken(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // No early exit: differences pile up in diff, which stays 0 only when every byte matches.
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string NewToken() {
    unsigned char bytes[32];
    size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on from what it has.
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("cannot read the kernel's random source for the preview's token");
        }
        got += static_cast<size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

}  // namespace tavlo::preview
