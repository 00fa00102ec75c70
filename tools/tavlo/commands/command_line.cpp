/*
 * Registers the relink options with CLI11 and later turns the --media-map words into pairs in
 * `relink.maps`. CLI11 fills `maps` during parsing, so ApplyMediaMaps has to run after it.
 */
#include "commands/command_line.h"
#include "ui/terminal_text.h"

#include <cstdio>
#include <utility>

namespace tavlo::cli {

// CLI11 keeps references to `relink` and `maps`, so both must outlive the parse.
void AddRelinkOptions(CLI::App* c, MediaRelink& relink, std::vector<std::string>& maps) {
    c->add_option("--media-root", relink.roots,
                  "Look for missing media under DIR, by the trailing parts of its path, then by its name (repeatable)")
        ->type_name("DIR");
    c->add_option("--media-map", maps, "Read media paths starting with FROM as starting with TO (repeatable)")
        ->type_name("FROM=TO");
}

bool ParseMediaMap(const std::string& text, std::pair<std::string, std::string>* map, std::string* why) {
    const size_t eq = text.find('=');
    // The last test catches a '=' at the very end. "a=b=c" gives "a" and "b=c", while "a", "=b"
    // and "a=" are refused.
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) {
        *why = "--media-map takes FROM=TO, both non-empty (got \"" + text + "\")";
        return false;
    }
    *map = {text.substr(0, eq), text.substr(eq + 1)};
    return true;
}

bool ApplyMediaMaps(const std::vector<std::string>& maps, MediaRelink& relink) {
    for (const std::string& m : maps) {
        std::pair<std::string, std::string> map;
        std::string why;
        // Stops at the first unreadable word; pairs from earlier words stay in `relink`.
        if (!ParseMediaMap(m, &map, &why)) {
            std::fprintf(stderr, "tavlo: %s\n", TerminalText(why).c_str());
            return false;
        }
        relink.maps.push_back(std::move(map));
    }
    return true;
}

}  // namespace tavlo::cli
