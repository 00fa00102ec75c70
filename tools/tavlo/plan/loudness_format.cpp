/*
 * Turns loudness measurements and the gains computed from them into text lines and JSON objects.
 * The text side builds on LoudnessLine and GainText, the JSON side on LoudnessJson and GainJson,
 * and the two mix functions add the per-clip gains to the overall measurement.
 */
#include "plan/loudness_format.h"

#include <cmath>
#include <cstdio>

namespace tavlo::cli {

namespace {

using ojson = nlohmann::ordered_json;

// JSON has no number for infinity or NaN, so those become null.
ojson Level(double x) { return std::isfinite(x) ? ojson(x) : ojson(nullptr); }

// The sign is printed for gains of zero and above too: 4.2 gives "+4.2 dB".
std::string Decibels(double db) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%+.1f dB", db);
    return buf;
}

// "a gain of +4.2 dB reaches -23.0 LUFS", or what the ceiling leaves of it.
std::string GainText(const LoudnessGain& g) {
    std::string s = "a gain of " + Decibels(g.gain_db) + " reaches " + LoudnessText(g.reached_lufs, "LUFS");
    // When the peak ceiling cut the gain short, the text also names the target that was missed.
    if (g.limited) {
        s += ", not the " + LoudnessText(g.target_lufs, "LUFS") + " asked: the true-peak ceiling of " +
             LoudnessText(g.ceiling_dbtp, "dBTP") + " holds it";
    }
    return s;
}

ojson GainJson(const LoudnessGain& g) {
    return {{"target", g.target_lufs},
            {"true_peak_ceiling", g.ceiling_dbtp},
            {"gain_db", g.gain_db},
            {"reached", Level(g.reached_lufs)},
            {"limited", g.limited}};
}

}  // namespace

std::string LoudnessLine(const Loudness& l) {
    return "integrated " + LoudnessText(l.integrated_lufs, "LUFS") + ", range " + LoudnessText(l.range_lu, "LU") +
           ", true peak " + LoudnessText(l.true_peak_dbtp, "dBTP");
}

std::string FormatMixLoudness(const MixLoudness& m, const TimelineFile& t) {
    std::string out = "Loudness of the mix: " + LoudnessLine(m.measured) + "\n";
    if (m.measured.IsSilent()) out += "  the mix is silent: no gain brings it to a loudness\n";
    // A silent mix gets the note above instead of a target line, even when a gain is present.
    if (m.gain && !m.measured.IsSilent()) {
        out += "  target " + LoudnessText(m.gain->target_lufs, "LUFS") + ": " + GainText(*m.gain) + "\n";
    }
    for (size_t i = 0; i < m.clip_gains.size(); ++i) {
        if (!m.clip_gains[i]) continue;
        // clip_gains runs parallel to the timeline's audio clips; where no entry matches, the bare
        // index stands in for the field name.
        const AudioClipEntry* c = t.audio && i < t.audio->clips.size() ? &t.audio->clips[i] : nullptr;
        const std::string volume = c && c->volume_percent != 100
                                       ? "; its volume, " + std::to_string(c->volume_percent) + "%, acts after it"
                                       : "";
        out += "  " + (c ? c->field : std::to_string(i)) + " to " + LoudnessText(m.clip_gains[i]->target_lufs, "LUFS") +
               ": " + GainText(*m.clip_gains[i]) + volume + "\n";
    }
    return out;
}

ojson LoudnessJson(const Loudness& l) {
    return {{"integrated", Level(l.integrated_lufs)},
            {"range", l.range_lu},
            {"true_peak", Level(l.true_peak_dbtp)},
            {"seconds", l.seconds}};
}

ojson MixLoudnessJson(const MixLoudness& m) {
    ojson j = LoudnessJson(m.measured);
    if (m.gain) j["gain"] = GainJson(*m.gain);
    ojson clips = ojson::array();
    for (size_t i = 0; i < m.clip_gains.size(); ++i) {
        if (!m.clip_gains[i]) continue;
        ojson c = GainJson(*m.clip_gains[i]);
        // Clips without a gain are skipped, so the array position says nothing: gains on clips 0
        // and 2 give two entries with index 0 and 2.
        c["index"] = i;
        clips.push_back(std::move(c));
    }
    // The key is left out when no clip has a gain, so readers must not expect an empty array.
    if (!clips.empty()) j["clips"] = std::move(clips);
    return j;
}

}  // namespace tavlo::cli
