// What the preview's server checks of every request before it does
// anything: the Host header (against DNS rebinding), the token (a random
// secret in the URL), and every number a page sends, each to its range.
#ifndef TAVLO_PREVIEW_REQUEST_CHECKS_H
#define TAVLO_PREVIEW_REQUEST_CHECKS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavlo::preview {

// A decimal number (digits, an optional sign, point and exponent; no
// spaces, hex, inf or nan) within [lo, hi]; nothing otherwise.
std::optional<double> NumberIn(std::string_view text, double lo, double hi);
// A decimal integer of at most 18 digits within [lo, hi]; nothing otherwise.
std::optional<int64_t> IntegerIn(std::string_view text, int64_t lo, int64_t hi);

// True when `host` (the Host header) names this server on the loopback by
// address or name: "127.0.0.1:PORT" or "localhost:PORT", the name in any case.
bool HostAllowed(std::string_view host, int port);

// Compares in a time that depends on the lengths only, not on where the
// texts differ.
bool SameToken(std::string_view a, std::string_view b);

// 32 bytes from the kernel's random source, as 64 hex digits. Throws
// std::runtime_error when the source cannot be read.
std::string NewToken();

}  // namespace tavlo::preview

#endif  // TAVLO_PREVIEW_REQUEST_CHECKS_H
