// Bytes as lowercase hex, two digits a byte, so that a mismatch in a test
// shows where it lies (a record's fields, a file's header).
#ifndef TAVLO_TESTING_CORE_HEX_H
#define TAVLO_TESTING_CORE_HEX_H

#include <cstddef>
#include <string>
#include <type_traits>

namespace tavlo::test {

inline std::string Hex(const void* data, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    const auto* b = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) out += {kDigits[b[i] >> 4], kDigits[b[i] & 15]};
    return out;
}

inline std::string Hex(const std::string& bytes) { return Hex(bytes.data(), bytes.size()); }

// The bytes of a plain record, reserved bytes included.
template <typename Record, typename = std::enable_if_t<std::is_trivially_copyable_v<Record>>>
std::string Hex(const Record& r) {
    return Hex(&r, sizeof r);
}

}  // namespace tavlo::test

#endif  // TAVLO_TESTING_CORE_HEX_H
