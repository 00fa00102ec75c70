#include "compose/otio_writer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "compose/media_query.h"
#include "compose/number_text.h"
#include "compose/otio_bundle.h"
#include "compose/otio_transitions.h"
#include "compose/words.h"
#include "media/caps_flag.h"

namespace tavlo::compose {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {

constexpr double kTimeEpsilon_s = 1e-6;
constexpr int32_t kDefaultRate = 48000;  // audio times when the timeline has no rate

// A time as a count at `rate`: whole where the seconds are (within a
// millionth of a unit), so that the reader's sums of durations stay exact.
double Count(double seconds, double rate) {
    const double v = seconds * rate;
    const double r = std::round(v);
    return std::fabs(v - r) < 1e-6 ? r : v;
}

ojson RT(double value, double rate) { return {{"OTIO_SCHEMA", "RationalTime.1"}, {"rate", rate}, {"value", value}}; }
ojson Range(double start, double duration, double rate) {
    return {{"OTIO_SCHEMA", "TimeRange.1"}, {"duration", RT(duration, rate)}, {"start_time", RT(start, rate)}};
}

ojson Gap(double duration, double rate) {
    return {{"OTIO_SCHEMA", "Gap.1"},
            {"metadata", ojson::object()},
            {"name", ""},
            {"source_range", Range(0, duration, rate)},
            {"effects", ojson::array()},
            {"markers", ojson::array()},
            {"enabled", true}};
}

std::string Url(const fs::path& path, const fs::path& folder) {
    std::error_code ec;
    const fs::path abs = fs::absolute(path, ec).lexically_normal();
    const fs::path rel = abs.lexically_relative(folder);
    // A relative name with a colon would read as a URL scheme.
    if (!ec && !rel.empty() && *rel.begin() != ".." && rel.string().find(':') == std::string::npos) {
        return rel.generic_string();
    }
    return FileUrl(abs);
}

// One track being filled: its children and where they end, as a count at its rate.
struct TrackBuild {
    ojson children = ojson::array();
    double end = 0;
    double rate = 0;
    // Places `clip` (lasting `duration` at the rate) at `start`, after a gap when it starts later.
    void Add(ojson clip, double start, double duration) {
        if (start - end > 1e-9 * std::max(1.0, end)) children.push_back(Gap(start - end, rate));
        children.push_back(std::move(clip));
        end = std::max(start, end) + duration;
    }
};

ojson TrackOf(const std::string& name, const std::string& kind, TrackBuild& b) {
    return {{"OTIO_SCHEMA", "Track.1"}, {"metadata", ojson::object()},       {"name", name},
            {"source_range", nullptr},  {"effects", ojson::array()},         {"markers", ojson::array()},
            {"enabled", true},          {"children", std::move(b.children)}, {"kind", kind}};
}

class Writer {
  public:
    Writer(const TimelineFile& t, const Plan& plan, const fs::path& folder, std::vector<Problem>* notes)
        : t_(t), plan_(plan), folder_(folder), notes_(notes) {}

    ojson Write();

  private:
    void Note(const std::string& key, const std::string& field, int line, std::string message) {
        auto [it, added] = told_.try_emplace(key, notes_->size());
        if (added) {
            notes_->push_back({line, field, std::move(message)});
        } else {
            ++more_[key];
        }
    }
    void FinishNotes() {
        for (const auto& [key, n] : more_) {
            (*notes_)[told_.at(key)].message += " (and " + std::to_string(n) + " more like it)";
        }
    }

    // A clip of `path` using [trim_from, trim_from + used) of its source in
    // `duration` seconds on the timeline, written at `rate`.
    ojson Clip(const fs::path& path, double trim_from, double duration, double used, double rate,
               std::optional<std::pair<double, double>> available, ojson settings) {
        ojson effects = ojson::array();
        if (duration > 0 && std::fabs(used / duration - 1.0) >= kTimeEpsilon_s) {
            effects.push_back({{"OTIO_SCHEMA", "LinearTimeWarp.1"},
                               {"metadata", ojson::object()},
                               {"name", "speed"},
                               {"effect_name", "LinearTimeWarp"},
                               {"time_scalar", used / duration}});
        }
        ojson ref = {{"OTIO_SCHEMA", "ExternalReference.1"}, {"metadata", ojson::object()},
                     {"name", path.filename().string()},     {"available_range", nullptr},
                     {"available_image_bounds", nullptr},    {"target_url", Url(path, folder_)}};
        if (available) ref["available_range"] = Range(0, Count(available->first, available->second), available->second);
        ojson metadata = ojson::object();
        if (!settings.empty()) metadata["tavlo"] = std::move(settings);
        return {{"OTIO_SCHEMA", "Clip.2"},
                {"metadata", std::move(metadata)},
                {"name", path.stem().string()},
                {"source_range", Range(Count(trim_from, rate), Count(duration, rate), rate)},
                {"effects", std::move(effects)},
                {"markers", ojson::array()},
                {"enabled", true},
                {"media_references", {{"DEFAULT_MEDIA", std::move(ref)}}},
                {"active_media_reference_key", "DEFAULT_MEDIA"}};
    }

    void Settings(const std::string& field, int line, const ojson& settings) {
        if (settings.empty()) return;
        std::string names;
        for (auto it = settings.begin(); it != settings.end(); ++it) names += (names.empty() ? "" : ", ") + it.key();
        Note("settings", field, line,
             "the settings of " + field + " (" + names +
                 ") are kept in its metadata under \"tavlo\": OpenTimelineIO has no place for them; tavlo applies "
                 "them when it reads the file, other readers do not");
    }

    std::vector<ojson> AudioTracks(double rate);
    std::optional<ojson> VideoTrack(double rate);

    const TimelineFile& t_;
    const Plan& plan_;
    fs::path folder_;
    std::vector<Problem>* notes_;
    std::map<std::string, size_t> told_;
    std::map<std::string, int> more_;
};

std::vector<ojson> Writer::AudioTracks(double rate) {
    std::vector<size_t> order(plan_.audio.clips.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return plan_.audio.clips[a].start_s < plan_.audio.clips[b].start_s; });
    std::vector<TrackBuild> tracks;
    std::vector<size_t> last;  // the clip each track ends with
    for (size_t i : order) {
        const AudioClipPlan& c = plan_.audio.clips[i];
        const AudioClipEntry& e = t_.audio->clips[c.index];
        if (!c.accepted || e.path_text == "(black)") continue;
        ojson settings = ojson::object();
        if (e.volume_percent != 100) settings["volume"] = e.volume_percent;
        if (e.stream.program != 0) settings["program"] = e.stream.program;
        if (e.stream.track != 0) settings["track"] = e.stream.track;
        if (e.stream.decoder_threads != 0) settings["decoder_threads"] = e.stream.decoder_threads;
        Settings(e.field, e.line, settings);
        std::optional<std::pair<double, double>> available;
        if (c.source.Duration > 0 && c.source.SampleRate > 0) available = {{c.source.Duration, c.source.SampleRate}};
        const double start = Count(c.start_s, rate);
        const double duration = Count(c.end_s - c.start_s, rate);
        ojson clip = Clip(e.path, c.trim_from_s, c.end_s - c.start_s, c.trim_to_s - c.trim_from_s, rate, available,
                          std::move(settings));
        // The first track free at the clip's start; the clips mix in any track.
        auto free =
            std::find_if(tracks.begin(), tracks.end(), [&](const TrackBuild& b) { return b.end <= start + 1e-6; });
        if (free == tracks.end()) {
            tracks.emplace_back();
            tracks.back().rate = rate;
            free = tracks.end() - 1;
            last.push_back(c.index);
        } else if (const TransitionEntry* tr =
                       TransitionBetween(t_.audio->transitions, last[free - tracks.begin()], c.index)) {
            free->children.push_back(TransitionToOtio(*tr, rate));
        }
        last[free - tracks.begin()] = c.index;
        free->Add(std::move(clip), start, duration);
    }
    std::vector<ojson> out;
    if (!tracks.empty() && t_.duration_s > 0) {
        const double length = Count(t_.duration_s, rate);
        // The timeline's length, when its audio ends earlier and no video track carries it.
        if (length > tracks.front().end + 1e-6 && !t_.HasVideo()) {
            tracks.front().children.push_back(Gap(length - tracks.front().end, rate));
            tracks.front().end = length;
        }
    }
    for (size_t i = 0; i < tracks.size(); ++i) out.push_back(TrackOf("A" + std::to_string(i + 1), "Audio", tracks[i]));
    return out;
}

std::optional<ojson> Writer::VideoTrack(double rate) {
    const VideoPlan& v = plan_.video;
    TrackBuild track;
    track.rate = rate;
    bool held = false;
    for (size_t k = 0; k < v.order.size(); ++k) {
        const VideoClipPlan& c = v.clips[v.order[k]];
        const VideoClipEntry& e = t_.video->clips[c.index];
        // The timeline shows a clip from its start until the next one starts.
        double end_s = c.end_s;
        if (k + 1 < v.order.size()) end_s = std::min(end_s, v.clips[v.order[k + 1]].start_s);
        if (e.path_text == "(black)") continue;  // black the reader placed: a gap again
        if (c.shown_from >= c.shown_to || end_s - c.start_s < kTimeEpsilon_s) {
            Note("hidden", e.field, e.line,
                 e.field + " is never shown (the next clip starts with it), so it is left out");
            continue;
        }
        ojson settings = ojson::object();
        if (!e.crop.IsNone()) {
            settings["crop"] = {
                {"left", e.crop.left}, {"top", e.crop.top}, {"right", e.crop.right}, {"bottom", e.crop.bottom}};
        }
        if (e.brightness) settings["brightness"] = e.brightness;
        if (e.contrast) settings["contrast"] = e.contrast;
        if (e.saturation) settings["saturation"] = e.saturation;
        if (e.filter) settings["filter"] = FilterWords().NameOf(e.filter);
        if (e.flip) settings["flip"] = FlipWords().NameOf(e.flip);
        // The .otio reader fits every source of another shape; other fits are settings.
        if (c.resizes && e.fit != *FitWords().Find("fit")) settings["fit"] = FitWords().NameOf(e.fit);
        if (e.quality && e.quality != kQualityBicubic) settings["quality"] = QualityWords().NameOf(e.quality);
        if (e.deinterlace) settings["deinterlace"] = true;
        if (e.stream.program) settings["program"] = e.stream.program;
        if (e.stream.track) settings["track"] = e.stream.track;
        if (e.stream.decoder_threads) settings["decoder_threads"] = e.stream.decoder_threads;
        Settings(e.field, e.line, settings);

        const double out_len = c.end_s - c.start_s;
        const double used = out_len > 0 ? (c.trim_to_s - c.trim_from_s) * (end_s - c.start_s) / out_len : 0;
        if (end_s < c.end_s - kTimeEpsilon_s) {
            Note("cut", e.field, e.line,
                 e.field + " is cut at " + Seconds(end_s) +
                     " s, where the next clip takes over (OpenTimelineIO's "
                     "tracks do not overlap)");
        }
        if (held) {
            Note("held", e.field, e.line,
                 "the video timeline holds a clip's last picture through a gap (before " + e.field + " at " +
                     Seconds(c.start_s) + " s); OpenTimelineIO shows black there");
        }
        std::optional<std::pair<double, double>> available;
        if ((c.source.CapsFlag & kCapsStillImage) == 0 && c.source.TotalFrames > 0 && c.source.FrameRate > 0) {
            available = {{c.source.TotalFrames / c.source.FrameRate, c.source.FrameRate}};
        }
        const double start = Count(c.start_s, rate);
        const double duration = Count(end_s - c.start_s, rate);
        track.Add(Clip(e.path, c.trim_from_s, end_s - c.start_s, used, rate, available, std::move(settings)), start,
                  duration);
        if (k + 1 < v.order.size()) {
            if (const TransitionEntry* tr =
                    TransitionBetween(t_.video->transitions, c.index, v.clips[v.order[k + 1]].index)) {
                track.children.push_back(TransitionToOtio(*tr, rate));
            }
        }
        held = k + 1 < v.order.size() && v.clips[v.order[k + 1]].start_s > end_s + kTimeEpsilon_s;
    }
    if (track.children.empty()) return std::nullopt;
    const double length = Count(t_.duration_s, rate);
    if (length > track.end + 1e-6) track.children.push_back(Gap(length - track.end, rate));
    return TrackOf("V1", "Video", track);
}

ojson Writer::Write() {
    ojson tracks = ojson::array();
    ojson format = ojson::object();
    if (plan_.has_video && t_.HasVideo()) {
        const FrameRate fr =
            t_.video->frame_rate.IsFromSource() ? FrameRateOf(plan_.video.frame_rate) : t_.video->frame_rate;
        const double rate = fr.Value();
        if (std::optional<ojson> v = VideoTrack(rate)) tracks.push_back(std::move(*v));
        format["video"] = {{"width", plan_.video.width},
                           {"height", plan_.video.height},
                           {"frame_rate", fr.den == 1 ? std::to_string(fr.num)
                                                      : std::to_string(fr.num) + "/" + std::to_string(fr.den)}};
        if (t_.video->overlay && !t_.video->overlay->image.empty()) {
            format["video"]["overlay"] = Url(t_.video->overlay->image, folder_);
            Note("overlay", "video.overlay", t_.video->line,
                 "the overlay is kept in the timeline's metadata only: OpenTimelineIO has no watermark");
        }
    }
    if (plan_.has_audio && t_.HasAudio()) {
        const double rate = plan_.audio.rate > 0 ? plan_.audio.rate : kDefaultRate;
        for (ojson& a : AudioTracks(rate)) tracks.push_back(std::move(a));
        format["audio"] = {{"rate", plan_.audio.rate}, {"channels", plan_.audio.channels}};
    }
    FinishNotes();
    ojson stack = {{"OTIO_SCHEMA", "Stack.1"}, {"metadata", ojson::object()},  {"name", "tracks"},
                   {"source_range", nullptr},  {"effects", ojson::array()},    {"markers", ojson::array()},
                   {"enabled", true},          {"children", std::move(tracks)}};
    return {{"OTIO_SCHEMA", "Timeline.1"},
            {"metadata", {{"tavlo", {{"output", std::move(format)}}}}},
            {"name", t_.file.stem().string()},
            {"global_start_time", nullptr},
            {"tracks", std::move(stack)}};
}

}  // namespace

std::string FileUrl(const fs::path& absolute) {
    static const char* hex = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : absolute.generic_string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

ojson TimelineToOtio(const TimelineFile& t, const Plan& plan, const fs::path& folder, std::vector<Problem>* notes) {
    return Writer(t, plan, folder, notes).Write();
}

}  // namespace tavlo::compose
