/*
 * Applies the JSON settings of an audio or video clip to its entry and returns a message for each
 * setting it had to skip. An Applier wraps the settings object: its typed readers note each key
 * they look up and hand back a value only when it is valid, so a missing or bad setting leaves the
 * entry's field as it was. Finish comes last, since it reports the keys that no reader has asked
 * for.
 */
#include "compose/otio_settings.h"

#include <cstdint>
#include <optional>
#include <set>
#include <utility>

#include "compose/look.h"
#include "compose/words.h"

namespace tavlo::compose {

using json = nlohmann::json;

namespace {

// Works on one settings object, which must be a JSON object: Finish asks its iterators for keys,
// and nlohmann::json throws for those of arrays and plain values. A reader returns nothing both
// for an absent key and for a bad value, but only the bad value leaves a message.
class Applier {
  public:
    explicit Applier(const json& s) : s_(s) {}

    // The integer at `key` within [min, max], if given and valid.
    std::optional<int32_t> Integer(const char* key, int64_t min, int64_t max) {
        const json* v = Take(key);
        if (!v) return std::nullopt;
        if (!v->is_number_integer() || v->get<int64_t>() < min || v->get<int64_t>() > max) {
            Skip(key, "expected a whole number from " + std::to_string(min) + " to " + std::to_string(max));
            return std::nullopt;
        }
        // The range test above has already run, so the cast keeps the value as long as the
        // caller's min and max fit in 32 bits.
        return static_cast<int32_t>(v->get<int64_t>());
    }
    // Accepts either a word from the table or its number within table.min to table.max. An unknown
    // word falls through to the same message as a value of the wrong type.
    std::optional<int32_t> Word(const char* key, const WordTable& table) {
        const json* v = Take(key);
        if (!v) return std::nullopt;
        if (v->is_string()) {
            if (std::optional<int32_t> w = table.Find(v->get<std::string>())) return w;
        } else if (v->is_number_integer() && v->get<int64_t>() >= table.min && v->get<int64_t>() <= table.max) {
            return static_cast<int32_t>(v->get<int64_t>());
        }
        Skip(key, "expected one of " + table.Names());
        return std::nullopt;
    }
    std::optional<bool> Bool(const char* key) {
        const json* v = Take(key);
        if (!v) return std::nullopt;
        if (!v->is_boolean()) {
            Skip(key, "expected true or false");
            return std::nullopt;
        }
        return v->get<bool>();
    }
    std::optional<double> Number(const char* key, double min, double max) {
        const json* v = Take(key);
        if (!v) return std::nullopt;
        // Written as a negated "inside the range" so that NaN, which fails both comparisons, is
        // refused too.
        if (!v->is_number() || !(v->get<double>() >= min && v->get<double>() <= max)) {
            // dump() gives the short form of a double, 0.5 rather than the 0.500000 of
            // std::to_string.
            Skip(key, "expected a number from " + json(min).dump() + " to " + json(max).dump());
            return std::nullopt;
        }
        return v->get<double>();
    }
    const json* Object(const char* key) {
        const json* v = Take(key);
        if (v && !v->is_object()) {
            Skip(key, "expected an object");
            return nullptr;
        }
        return v;
    }
    // Public, like Take, for callers that check a value themselves, as ApplyLook does.
    void Skip(const std::string& key, const std::string& why) { skipped_.push_back("\"" + key + "\": " + why); }
    // What is left untaken: not a setting of this kind of clip.
    std::vector<std::string> Finish(const char* kind) {
        for (auto it = s_.begin(); it != s_.end(); ++it) {
            if (!taken_.count(it.key())) Skip(it.key(), std::string("not a setting of ") + kind + " clips");
        }
        // Moves the list out, so Finish can be called just once, after the last reader.
        return std::move(skipped_);
    }

    // The value at `key`, counted as a setting of this kind, if given.
    const json* Take(const char* key) {
        auto it = s_.find(key);
        if (it == s_.end()) return nullptr;
        // Marked before the value is checked, so a bad value is reported once for its content and
        // not again by Finish as an unknown key.
        taken_.insert(key);
        return &*it;
    }

  private:
    // Held by reference: the JSON must outlive the Applier.
    const json& s_;
    std::set<std::string> taken_;
    std::vector<std::string> skipped_;
};

void ApplyStreamChoice(Applier& a, StreamChoice* c) {
    if (auto v = a.Integer("program", 0, INT32_MAX)) c->program = *v;
    if (auto v = a.Integer("track", 0, INT32_MAX)) c->track = *v;
    if (auto v = a.Integer("decoder_threads", 0, kDecoderThreadsMax)) c->decoder_threads = *v;
}

// The look as the writer put it: the LUT by its resolved path, read again.
void ApplyLook(Applier& a, Look* look) {
    const std::pair<const char*, std::array<double, 3>*> balance[] = {
        {"lift", &look->lift}, {"gamma", &look->gamma}, {"gain", &look->gain}};
    // Matched to the balance table by index, so both must keep the order lift, gamma, gain.
    const double ranges[3][2] = {{kMinLift, kMaxLift}, {kMinGamma, kMaxGamma}, {kMinGain, kMaxGain}};
    for (size_t i = 0; i < 3; ++i) {
        const json* v = a.Take(balance[i].first);
        if (!v) continue;
        std::string why;
        if (!ReadBalanceValue(*v, ranges[i][0], ranges[i][1], balance[i].second, &why)) a.Skip(balance[i].first, why);
    }
    const json* lut = a.Take("lut");
    if (!lut) return;
    if (!lut->is_string() || lut->get<std::string>().empty()) {
        a.Skip("lut", "expected the path of a .cube file");
        return;
    }
    // The LUT is loaded into a copy, so a file that fails to load leaves the look with the LUT it
    // had. The copy is taken after the balance loop; taken earlier, moving it back would undo
    // lift, gamma and gain.
    Look read = *look;
    read.lut_text = lut->get<std::string>();
    read.lut_path = read.lut_text;
    std::string why;
    if (!LoadLookLut(&read, &why)) {
        a.Skip("lut", why);
        return;
    }
    *look = std::move(read);
}

}  // namespace

std::vector<std::string> ApplyAudioSettings(const json& settings, AudioClipEntry* clip) {
    Applier a(settings);
    if (auto v = a.Integer("volume", 0, kMaxVolumePercent)) clip->volume_percent = *v;
    if (auto v = a.Number("loudness", kMinLoudness_lufs, kMaxLoudness_lufs)) clip->loudness_lufs = *v;
    ApplyStreamChoice(a, &clip->stream);
    return a.Finish("audio");
}

std::vector<std::string> ApplyVideoSettings(const json& settings, VideoClipEntry* clip) {
    Applier a(settings);
    if (const json* crop = a.Object("crop")) {
        // The crop has an Applier of its own, whose messages only decide whether the crop is good.
        // One bad or unknown key refuses the whole crop with a single message.
        Applier c(*crop);
        PictureCrop r;
        auto side = [&](const char* key) { return c.Integer(key, 0, kMaxPictureSidePixels).value_or(0); };
        r.left = side("left");
        r.top = side("top");
        r.right = side("right");
        r.bottom = side("bottom");
        const std::vector<std::string> bad = c.Finish("crop");
        // A right or bottom of 0 stands for the edge and skips the order test. So left 10 with
        // right 100 passes, left 50 with right 50 does not, and left 50 alone passes as well.
        if (!bad.empty() || (r.right != 0 && r.right <= r.left) || (r.bottom != 0 && r.bottom <= r.top)) {
            a.Skip("crop",
                   "expected left, top, right, bottom with right above left and bottom above top (0: the edge)");
        } else {
            clip->crop = r;
        }
    }
    if (auto v = a.Integer("brightness", kEffectMin, kEffectMax)) clip->brightness = *v;
    if (auto v = a.Integer("contrast", kEffectMin, kEffectMax)) clip->contrast = *v;
    if (auto v = a.Integer("saturation", kEffectMin, kEffectMax)) clip->saturation = *v;
    if (auto v = a.Word("filter", FilterWords())) clip->filter = *v;
    if (auto v = a.Word("flip", FlipWords())) clip->flip = *v;
    if (auto v = a.Word("fit", FitWords())) clip->fit = *v;
    if (auto v = a.Word("quality", QualityWords())) clip->quality = *v;
    if (auto v = a.Bool("deinterlace")) clip->deinterlace = *v;
    ApplyLook(a, &clip->look);
    ApplyStreamChoice(a, &clip->stream);
    // A new video setting needs its reader above this line, or Finish will report it as not a
    // setting of video clips.
    return a.Finish("video");
}

}  // namespace tavlo::compose
