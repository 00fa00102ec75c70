// OpenTimelineIO writes infinite and undefined numbers as the bare words
// Infinity, -Infinity and NaN (and reads Inf and -Inf too), which JSON has
// no place for. They are read as the strings "Inf", "-Inf" and "NaN": in
// metadata they stay harmless text, and where a number is needed (a time)
// they are refused with a message that names them.
#ifndef TAVLO_COMPOSE_OTIO_LITERALS_H
#define TAVLO_COMPOSE_OTIO_LITERALS_H

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavlo::compose {

// `text` with every such word outside a string quoted; lines stay where they are.
std::string QuoteOtioLiterals(std::string_view text);

// True for a value that was one of those words.
bool IsOtioLiteral(const nlohmann::json& v);

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_OTIO_LITERALS_H
