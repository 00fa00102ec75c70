// OpenTimelineIO objects for the tests, as current writers emit them, each
// with its OTIO_SCHEMA.
#ifndef TAVLO_TESTS_CLI_OTIO_DOCS_H
#define TAVLO_TESTS_CLI_OTIO_DOCS_H

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace tavlo::test::otio {

using json = nlohmann::json;

// Builds edit documents as plain JSON values, from times up through ranges, clips and gaps to
// tracks and a timeline. Nothing is validated here, so a test can alter a returned object to make
// a malformed document. A time lasts value / rate seconds: 48 at rate 24 is 2 s.
inline json RT(double value, double rate) {
    return {{"OTIO_SCHEMA", "RationalTime.1"}, {"value", value}, {"rate", rate}};
}
inline json Range(double start, double duration, double rate) {
    return {{"OTIO_SCHEMA", "TimeRange.1"}, {"start_time", RT(start, rate)}, {"duration", RT(duration, rate)}};
}
// DEFAULT_MEDIA must match in both places, as the active key selects the reference by name. The
// null available_range leaves source_range alone to give the length.
inline json Clip(const std::string& name, const std::string& url, double start, double duration, double rate) {
    return {{"OTIO_SCHEMA", "Clip.2"},
            {"name", name},
            {"source_range", Range(start, duration, rate)},
            {"effects", json::array()},
            {"markers", json::array()},
            {"enabled", true},
            {"media_references",
             {{"DEFAULT_MEDIA",
               {{"OTIO_SCHEMA", "ExternalReference.1"}, {"target_url", url}, {"available_range", nullptr}}}}},
            {"active_media_reference_key", "DEFAULT_MEDIA"}};
}
inline json Gap(double duration, double rate) {
    return {{"OTIO_SCHEMA", "Gap.1"}, {"name", ""}, {"source_range", Range(0, duration, rate)}};
}
// Belongs in a clip's effects array; a scalar of 2 makes a 2 s clip use 4 s of source.
inline json Warp(double scalar) {
    return {{"OTIO_SCHEMA", "LinearTimeWarp.1"}, {"name", "speed"}, {"time_scalar", scalar}};
}
// The null source_range leaves the children untrimmed.
inline json TrackOf(const std::string& kind, const std::string& name, json children) {
    return {{"OTIO_SCHEMA", "Track.1"}, {"name", name},   {"kind", kind}, {"children", std::move(children)},
            {"source_range", nullptr},  {"enabled", true}};
}
// Later tracks lie on top, so their order matters for video.
inline json TimelineOf(json tracks, json global_start = nullptr) {
    return {{"OTIO_SCHEMA", "Timeline.1"},
            {"name", "edit"},
            {"global_start_time", std::move(global_start)},
            {"tracks", {{"OTIO_SCHEMA", "Stack.1"}, {"name", "tracks"}, {"children", std::move(tracks)}}}};
}

// A media reference of another schema in place of a clip's.
inline json WithReference(json clip, json reference) {
    // The key stays the same, so active_media_reference_key still resolves.
    clip["media_references"]["DEFAULT_MEDIA"] = std::move(reference);
    return clip;
}

}  // namespace tavlo::test::otio

#endif  // TAVLO_TESTS_CLI_OTIO_DOCS_H
