/*
 * Reads the schema tag of an OTIO JSON object and puts into words why such a tag is refused. A tag
 * such as "Clip.2" is a name and a version joined by a dot. SchemaOf takes it from the object, or
 * gives "" when there is none, and SchemaProblem checks both halves against the table in
 * KnownSchemas.
 */
#include "compose/otio_schema.h"

#include <algorithm>

namespace tavlo::compose {

using json = nlohmann::json;

const std::map<std::string, std::vector<std::string>>& KnownSchemas() {
    static const std::map<std::string, std::vector<std::string>> known = {
        {"Timeline", {"1"}},
        {"Stack", {"1"}},
        {"Track", {"1"}},
        {"Sequence", {"1"}},
        {"Clip", {"1", "2"}},
        {"Gap", {"1"}},
        {"Transition", {"1"}},
        {"ExternalReference", {"1"}},
        {"MissingReference", {"1"}},
        {"GeneratorReference", {"1"}},
        {"ImageSequenceReference", {"1"}},
        {"LinearTimeWarp", {"1"}},
        {"FreezeFrame", {"1"}},
        {"TimeEffect", {"1"}},
        {"Effect", {"1"}},
        {"Marker", {"1", "2", "3"}},
        {"TimeRange", {"1"}},
        {"RationalTime", {"1"}},
        {"SerializableCollection", {"1"}},
    };
    return known;
}

std::string SchemaOf(const json& v) {
    if (!v.is_object()) return "";
    auto it = v.find("OTIO_SCHEMA");
    return it != v.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string NameOf(const std::string& schema) { return schema.substr(0, schema.find('.')); }

std::string SchemaProblem(const std::string& schema) {
    const auto& known = KnownSchemas();
    auto it = known.find(NameOf(schema));
    if (it == known.end()) return "unknown schema \"" + schema + "\"";
    // Without a dot the version is empty, which no table entry lists, so a bare "Clip" gets the
    // version message below, naming Clip.1 and Clip.2.
    const std::string version = schema.find('.') == std::string::npos ? "" : schema.substr(schema.find('.') + 1);
    if (std::find(it->second.begin(), it->second.end(), version) == it->second.end()) {
        std::string versions;
        for (size_t i = 0; i < it->second.size(); ++i) versions += (i ? ", " : "") + it->first + "." + it->second[i];
        return "schema version \"" + schema + "\" is not one this reader knows (" + versions + ")";
    }
    // Name and version are both known here, so the fault lies in where the object stands. There is
    // no "no problem" result.
    return "a " + schema + " does not belong here";
}

}  // namespace tavlo::compose
