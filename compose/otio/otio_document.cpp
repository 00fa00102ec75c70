/*
 * Hashes the parts of a timeline stack that decide what plays when, and gives the result as
 * sixteen hex digits. The walk goes from the stack to its tracks and their items in document
 * order, feeding each value as text into one running FNV-1a state, so order counts as much as
 * content. Absent or mistyped values go in as placeholders or are passed over, and nothing fails.
 * Names, media locations and settings are left out, so editing those keeps the hash, while a moved
 * or trimmed clip changes it.
 */
#include "compose/otio_document.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

namespace tavlo::compose {

using json = nlohmann::json;

namespace {

std::string Text(const json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string("-");
}

bool Enabled(const json& o) {
    auto it = o.find("enabled");
    return it == o.end() || !it->is_boolean() || it->get<bool>();
}

class Print {
  public:
    void Add(const std::string& s) {
        // Unsigned bytes matter here: a signed char above 0x7f would be sign-extended and spoil
        // the upper bits. The product wraps modulo 2 to the 64th, as FNV-1a expects.
        for (unsigned char c : s) hash_ = (hash_ ^ c) * 1099511628211ull;
        // With it, "ab" then "c" differs from "a" then "bc".
        hash_ = (hash_ ^ 0xff) * 1099511628211ull;  // a separator no text holds
    }
    // A number by its bits (as %.17g), so that the text read back prints alike.
    void Number(const json* v) {
        if (!v || !v->is_number()) {
            Add("-");
            return;
        }
        char buf[40];
        // Whole and fractional forms meet in a double, so 24 and 24.0 both print as 24.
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
    // The time warps, which change the span a clip uses.
    void Effects(const json& item) {
        auto effects = item.find("effects");
        if (effects == item.end() || !effects->is_array()) return;
        for (const json& e : *effects) {
            if (!e.is_object()) continue;
            Add(Text(e, "OTIO_SCHEMA"));
            Number(Find(e, "time_scalar"));
        }
    }
    // The start of the active media reference's available_range, where a
    // source_range's time is counted from.
    void Available(const json& item) {
        auto refs = item.find("media_references");
        if (refs == item.end() || !refs->is_object()) return;
        auto key = item.find("active_media_reference_key");
        // The same default key as ReadClip uses, so both look at the same reference.
        auto ref = refs->find(key != item.end() && key->is_string() ? key->get<std::string>() : "DEFAULT_MEDIA");
        if (ref == refs->end() || !ref->is_object()) return;
        auto range = ref->find("available_range");
        if (range == ref->end() || !range->is_object()) {
            Add("-");
            return;
        }
        Time(*range, "start_time");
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

}  // namespace

std::string OtioPlacementPrint(const json& stack) {
    Print p;
    // Each Add here is part of a stored format: adding a field or swapping two would change the
    // hash of every edit, and the reader would then take files written before for edited ones.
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
            p.Effects(item);
            p.Available(item);
        }
        p.Add("end of track");
    }
    return p.Hex();
}

}  // namespace tavlo::compose
