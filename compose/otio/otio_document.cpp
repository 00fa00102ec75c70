#include "compose/otio_document.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

namespace tavlo::compose {

using json = nlohmann::json;

namespace {

class Print {
  public:
    void Add(const std::string& s) {
        for (unsigned char c : s) hash_ = (hash_ ^ c) * 1099511628211ull;
        hash_ = (hash_ ^ 0xff) * 1099511628211ull;  // a separator no text holds
    }
    // A number by its bits (as %.17g), so that the text read back prints alike.
    void Number(const json* v) {
        if (!v || !v->is_number()) {
            Add("-");
            return;
        }
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", v->get<double>());
        Add(buf);
    }
    void Time(const json& object, const char* key) {
        auto it = object.find(key);
        if (it == object.end() || !it->is_object()) {
            Add("-");
            return;
        }
        Number(Find(*it, "value"));
        Number(Find(*it, "rate"));
    }
    void Range(const json& object) {
        auto it = object.find("source_range");
        if (it == object.end() || !it->is_object()) {
            Add("-");
            return;
        }
        Time(*it, "start_time");
        Time(*it, "duration");
    }
    std::string Hex() const {
        char buf[24];
        std::snprintf(buf, sizeof buf, "%016" PRIx64, hash_);
        return buf;
    }

  private:
    static const json* Find(const json& o, const char* key) {
        auto it = o.find(key);
        return it == o.end() ? nullptr : &*it;
    }
    uint64_t hash_ = 14695981039346656037ull;
};

std::string Text(const json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string("-");
}

bool Enabled(const json& o) {
    auto it = o.find("enabled");
    return it == o.end() || !it->is_boolean() || it->get<bool>();
}

}  // namespace

std::string OtioPlacementPrint(const json& stack) {
    Print p;
    p.Add(Text(stack, "OTIO_SCHEMA"));
    p.Range(stack);
    auto tracks = stack.find("children");
    if (tracks == stack.end() || !tracks->is_array()) return p.Hex();
    for (const json& track : *tracks) {
        if (!track.is_object()) {
            p.Add("?");
            continue;
        }
        p.Add(Text(track, "OTIO_SCHEMA"));
        p.Add(Text(track, "kind"));
        p.Add(Enabled(track) ? "on" : "off");
        p.Range(track);
        auto items = track.find("children");
        if (items == track.end() || !items->is_array()) continue;
        for (const json& item : *items) {
            if (!item.is_object()) {
                p.Add("?");
                continue;
            }
            p.Add(Text(item, "OTIO_SCHEMA"));
            p.Add(Enabled(item) ? "on" : "off");
            p.Range(item);
            p.Time(item, "in_offset");
            p.Time(item, "out_offset");
        }
        p.Add("end of track");
    }
    return p.Hex();
}

}  // namespace tavlo::compose
