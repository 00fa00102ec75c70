/*
 * Keeps options as pairs of text and turns them into the settings for opening a document or for a
 * render. One table names each key, says which of the two uses takes it and points to the check
 * for its value; Set stores a pair only after that check has passed. The conversions first refuse
 * a set that holds a key of the other use, then go through the pairs in stored order and parse
 * them again without reporting failures, relying on the earlier check. A new key therefore needs a
 * row in the table and a branch in the matching conversion, and a check must accept no more than
 * its conversion can parse.
 */
#include "option_set.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace tavlo::compose::c_api {

namespace {

enum class Use { kOpen, kRender };

// One row of the table. The check returns what the key takes as a phrase, which Set puts into its
// message after "takes".
struct Key {
    const char* name;
    Use use;
    // True when each setting adds another entry; otherwise a later value replaces the earlier one.
    bool repeatable;
    // Empty when `value` is taken, else what the key takes.
    std::string (*check)(const std::string& value);
};

// Only these two exact texts pass, because the conversions compare with "1" and would read "true"
// as off.
std::string Flag(const std::string& v) { return v == "0" || v == "1" ? "" : "0 or 1"; }

std::string NonEmpty(const std::string& v) { return v.empty() ? "a folder name" : ""; }

std::string MediaMap(const std::string& v) {
    // The first '=' divides the two names, as it does in ForOpen: "a=b=c" maps "a" to "b=c", while
    // "ab", "=b" and "a=" are refused.
    const size_t eq = v.find('=');
    return eq == std::string::npos || eq == 0 || eq + 1 == v.size() ? "FROM=TO, both non-empty" : "";
}

std::string Resampler(const std::string& v) {
    return v == "band-limited" || v == "linear" ? "" : "band-limited or linear";
}

// OutputKindNamed decides; the list in the phrase is plain text and has to be kept in step with it
// by hand.
std::string Format(const std::string& v) { return OutputKindNamed(v) ? "" : "wav, y4m, mp4, mkv, mov or webm"; }

std::string OneOf(const std::string& v, const std::vector<std::string>& names) {
    // Builds the phrase while it searches, and throws it away on a match. The last name is joined
    // by "or": web, archive and edit give "web, archive or edit".
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
        if (v == names[i]) return "";
        list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    }
    return list;
}

std::string Codec(const std::string& v) { return OneOf(v, {"h264", "hevc", "prores", "vp9", "av1", "mpeg4"}); }
std::string AudioCodec(const std::string& v) { return OneOf(v, {"aac", "opus", "flac", "pcm"}); }
std::string PresetName(const std::string& v) { return OneOf(v, {"web", "archive", "edit"}); }
std::string PixelFormat(const std::string& v) {
    return OneOf(v, {"yuv420p", "yuv420p10le", "yuv422p", "yuv422p10le", "yuv444p", "yuv444p10le"});
}
// Parsed only to test it: ForRender passes the text on as it was written.
std::string Bitrate(const std::string& v) { return ParseBitrate(v) ? "" : "bits per second, as 5M or 192k"; }
std::string Word(const std::string& v) { return v.empty() ? "a preset's name" : ""; }

// The whole of `v` as a number, or false.
bool ParseDouble(const std::string& v, double* out) {
    const char* end = v.data() + v.size();
    // from_chars ignores the locale, so the decimal sign is a point everywhere, and it skips no
    // leading space. Requiring the end to be reached refuses "1.5s"; an empty text fails as no
    // number.
    const std::from_chars_result r = std::from_chars(v.data(), end, *out);
    return r.ec == std::errc() && r.ptr == end;
}

bool ParseInt(const std::string& v, int32_t* out) {
    const char* end = v.data() + v.size();
    // A number too large for 32 bits, such as 3000000000, is reported as out of range and refused,
    // not wrapped.
    const std::from_chars_result r = std::from_chars(v.data(), end, *out);
    return r.ec == std::errc() && r.ptr == end;
}

std::string Seconds(const std::string& v) {
    double s = 0;
    // ParseDouble accepts "inf" and "nan" as numbers, so the finite test is needed beside the
    // lower limit.
    return ParseDouble(v, &s) && std::isfinite(s) && s >= 0 ? "" : "a number of seconds, 0 or more";
}

std::string Jobs(const std::string& v) {
    int32_t n = 0;
    return ParseInt(v, &n) && n >= 1 && n <= 1024 ? "" : "a whole number from 1 to 1024";
}

std::string Size(const std::string& v) {
    return ParsePictureSize(v) ? "" : "WxH, each 1 to " + std::to_string(kMaxPictureSidePixels) + " pixels";
}

std::string Rate(const std::string& v) {
    return ParseFrameRate(v) ? "" : "frames per second above 0 and at most 200: 25, 29.97 or 30000/1001";
}

std::string SampleRate(const std::string& v) {
    int32_t n = 0;
    return ParseInt(v, &n) && n >= kMinSampleRate_hz && n <= kMaxSampleRate_hz
               ? ""
               : "a whole number of Hz, " + std::to_string(kMinSampleRate_hz) + " to " +
                     std::to_string(kMaxSampleRate_hz);
}

std::string Channels(const std::string& v) {
    int32_t n = 0;
    return ParseInt(v, &n) && n >= 1 && n <= kMaxChannels ? "" : "1 to " + std::to_string(kMaxChannels);
}

std::string Crf(const std::string& v) {
    int32_t n = 0;
    return ParseInt(v, &n) && n >= 0 && n <= 63 ? "" : "a whole number, 0 to 63";
}

std::string Frames(const std::string& v) {
    int32_t n = 0;
    return ParseInt(v, &n) && n >= 1 ? "" : "a whole number of frames, 1 or more";
}

std::string Threads(const std::string& v) {
    int32_t n = 0;
    return ParseInt(v, &n) && n >= 0 ? "" : "a whole number, 0 (one a core) or more";
}

// A level in dB within [min, max].
std::string LevelIn(const std::string& v, double min, double max, const char* unit) {
    double x = 0;
    // Both limits are included. NaN fails the comparisons and is refused with the rest.
    if (ParseDouble(v, &x) && x >= min && x <= max) return "";
    char text[96];
    // %g drops trailing zeros, so a limit of -5.0 reads "-5"; text longer than the buffer would be
    // cut, not written past it.
    std::snprintf(text, sizeof text, "a number of %s from %g to %g", unit, min, max);
    return text;
}

std::string Loudness(const std::string& v) { return LevelIn(v, kMinLoudness_lufs, kMaxLoudness_lufs, "LUFS"); }

std::string TruePeak(const std::string& v) { return LevelIn(v, kMinTruePeak_dbtp, kMaxTruePeak_dbtp, "dBTP"); }

// The order of the rows is the order in which an unknown-option message lists them. Names must be
// unique, as Find stops at the first match.
const Key kKeys[] = {
    {"media_root", Use::kOpen, true, NonEmpty},
    {"media_map", Use::kOpen, true, MediaMap},
    {"audio", Use::kOpen, false, Flag},
    {"video", Use::kOpen, false, Flag},
    {"resampler", Use::kOpen, false, Resampler},
    {"size", Use::kOpen, false, Size},
    {"frame_rate", Use::kOpen, false, Rate},
    {"sample_rate", Use::kOpen, false, SampleRate},
    {"channels", Use::kOpen, false, Channels},
    {"loudness", Use::kOpen, false, Loudness},
    {"true_peak", Use::kOpen, false, TruePeak},
    {"format", Use::kRender, false, Format},
    {"from", Use::kRender, false, Seconds},
    {"to", Use::kRender, false, Seconds},
    {"video_codec", Use::kRender, false, Codec},
    {"preset_name", Use::kRender, false, PresetName},
    {"crf", Use::kRender, false, Crf},
    {"bitrate", Use::kRender, false, Bitrate},
    {"preset", Use::kRender, false, Word},
    {"keyframe_interval", Use::kRender, false, Frames},
    {"pixel_format", Use::kRender, false, PixelFormat},
    {"audio_codec", Use::kRender, false, AudioCodec},
    {"audio_bitrate", Use::kRender, false, Bitrate},
    {"jobs", Use::kRender, false, Jobs},
    {"threads", Use::kRender, false, Threads},
    {"segment", Use::kRender, false, Flag},
    {"skip_failed_clips", Use::kRender, false, Flag},
};

const Key* Find(const std::string& name) {
    for (const Key& k : kKeys) {
        if (name == k.name) return &k;
    }
    return nullptr;
}

std::string KnownKeys() {
    std::string s;
    for (const Key& k : kKeys) s += (s.empty() ? "" : ", ") + std::string(k.name);
    return s;
}

// The first key of `entries` that `use` does not take, or null.
const std::string* Misplaced(const std::vector<std::pair<std::string, std::string>>& entries, Use use) {
    for (const auto& [key, value] : entries) {
        // Find is not tested for null here: a key gets into the entries through Set only after it
        // was found in the table.
        if (Find(key)->use != use) return &key;
    }
    return nullptr;
}

}  // namespace

tavlo_status OptionSet::Set(const std::string& key, const std::string& value, std::string* why) {
    // Nothing is stored until both the key and the value have been accepted, so a refused call
    // leaves the set as it was.
    const Key* k = Find(key);
    if (!k) {
        *why = "unknown option \"" + key + "\": the options are " + KnownKeys();
        return TAVLO_ERROR_UNKNOWN_OPTION;
    }
    // Each value is judged alone, without a look at the other entries. Setting jobs to "0" gives:
    // option jobs takes a whole number from 1 to 1024 (got "0").
    if (const std::string takes = k->check(value); !takes.empty()) {
        *why = "option " + key + " takes " + takes + " (got \"" + value + "\")";
        return TAVLO_ERROR_OPTION_VALUE;
    }
    // A single-valued key is overwritten in place, which keeps at most one entry for it.
    // Repeatable keys skip this and are appended, so their order is the order of the calls.
    if (!k->repeatable) {
        for (auto& entry : entries_) {
            if (entry.first == key) {
                entry.second = value;
                return TAVLO_OK;
            }
        }
    }
    entries_.emplace_back(key, value);
    return TAVLO_OK;
}

tavlo_status OptionSet::ForOpen(SessionOptions* out, std::string* why) const {
    // Tested before anything is written, so a refused set leaves `out` untouched. One render key,
    // such as jobs, is enough to refuse the whole set.
    if (const std::string* key = Misplaced(entries_, Use::kOpen)) {
        *why = "option " + *key + " is a render's: tavlo_open does not take it";
        return TAVLO_ERROR_UNKNOWN_OPTION;
    }
    // Keys that were never set have no entry, and their fields keep the values `out` came with.
    for (const auto& [key, value] : entries_) {
        if (key == "media_root") {
            out->relink.roots.emplace_back(value);
        } else if (key == "media_map") {
            const size_t eq = value.find('=');
            out->relink.maps.emplace_back(value.substr(0, eq), value.substr(eq + 1));
        } else if (key == "audio") {
            out->audio = value == "1";
        } else if (key == "video") {
            out->video = value == "1";
        } else if (key == "resampler") {
            out->linear_resampler = value == "linear";
        } else if (key == "size") {
            const auto size = ParsePictureSize(value);
            // Used without a test because the Size check ran the same parser on this text before
            // it was stored.
            out->output.width = size->first;
            out->output.height = size->second;
        } else if (key == "frame_rate") {
            out->output.frame_rate = *ParseFrameRate(value);
        } else if (key == "sample_rate") {
            ParseInt(value, &out->output.sample_rate_hz);
        } else if (key == "channels") {
            ParseInt(value, &out->output.channels);
        } else if (double level = 0; key == "loudness" && ParseDouble(value, &level)) {
            out->output.loudness_lufs = level;
        } else if (key == "true_peak" && ParseDouble(value, &level)) {
            out->output.true_peak_dbtp = level;
        }
    }
    return TAVLO_OK;
}

tavlo_status OptionSet::ForRender(RenderSettings* out, std::string* why) const {
    if (const std::string* key = Misplaced(entries_, Use::kRender)) {
        *why = "option " + *key + " is one of opening: tavlo_render does not take it";
        return TAVLO_ERROR_UNKNOWN_OPTION;
    }
    for (const auto& [key, value] : entries_) {
        // Fresh for every entry. The numeric branches below parse as part of their condition,
        // after the key has matched, so a value meant for one key is never read as another's.
        double seconds = 0;
        int32_t n = 0;
        if (key == "format") {
            out->format = value;
        } else if (key == "from" && ParseDouble(value, &seconds)) {
            out->from_s = seconds;
        } else if (key == "to" && ParseDouble(value, &seconds)) {
            out->to_s = seconds;
        } else if (key == "video_codec") {
            out->encoding.video_codec = value;
        } else if (key == "preset_name") {
            out->encoding.preset_name = value;
        } else if (key == "crf" && ParseInt(value, &n)) {
            out->encoding.crf = n;
        } else if (key == "bitrate") {
            // Handed on as text, suffix included: "5M" stays "5M".
            out->encoding.bitrate = value;
        } else if (key == "preset") {
            out->encoding.preset = value;
        } else if (key == "keyframe_interval" && ParseInt(value, &n)) {
            out->encoding.keyframe_interval_frames = n;
        } else if (key == "pixel_format") {
            out->encoding.pixel_format = value;
        } else if (key == "audio_codec") {
            out->encoding.audio_codec = value;
        } else if (key == "audio_bitrate") {
            out->encoding.audio_bitrate = value;
        } else if (key == "jobs" && ParseInt(value, &n)) {
            out->jobs = n;
        } else if (key == "threads" && ParseInt(value, &n)) {
            out->threads = n;
        } else if (key == "segment") {
            out->segment = value == "1";
        } else if (key == "skip_failed_clips") {
            out->skip_failed_clips = value == "1";
        }
    }
    return TAVLO_OK;
}

}  // namespace tavlo::compose::c_api
