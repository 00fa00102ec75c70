// The OpenTimelineIO schemas ("Clip.2", "RationalTime.1", ...) that the
// reader knows, and what it says of the others.
#ifndef TAVLO_COMPOSE_OTIO_SCHEMA_H
#define TAVLO_COMPOSE_OTIO_SCHEMA_H

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavlo::compose {

// The schema versions this reader knows, by name.
const std::map<std::string, std::vector<std::string>>& KnownSchemas();

// The OTIO_SCHEMA of `v` ("Clip.2"); empty when it is no object or has none.
std::string SchemaOf(const nlohmann::json& v);

// The schema's name without its version ("Clip").
std::string NameOf(const std::string& schema);

// Why an object of `schema` is not what was expected here: an unknown
// schema, a version this reader does not know, or one out of place.
std::string SchemaProblem(const std::string& schema);

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_OTIO_SCHEMA_H
