// The print of an edit's placement: alike for the same placement however
// the text is written, different for any change an editor can make to where
// or whether something plays, and blind to metadata.
#include "compose/otio_document.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tavlo::compose {
namespace {

using json = nlohmann::json;

// One child for each sort of edit below: the video track holds a clip, a transition and a gap at
// indices 0, 1 and 2, and the audio track starts empty. The cases reach these by position, so a
// child added or moved here shifts what they change.
const char* kStack = R"({"OTIO_SCHEMA": "Stack.1", "children": [
  {"OTIO_SCHEMA": "Track.1", "kind": "Video", "children": [
    {"OTIO_SCHEMA": "Clip.2", "enabled": true, "metadata": {"tavlo": {"opacity": 50}},
     "effects": [{"OTIO_SCHEMA": "LinearTimeWarp.1", "time_scalar": 2}],
     "media_references": {"DEFAULT_MEDIA": {"OTIO_SCHEMA": "ExternalReference.1", "target_url": "a.mov",
       "available_range": {"OTIO_SCHEMA": "TimeRange.1",
         "start_time": {"OTIO_SCHEMA": "RationalTime.1", "value": 0, "rate": 25},
         "duration": {"OTIO_SCHEMA": "RationalTime.1", "value": 250, "rate": 25}}}},
     "source_range": {"OTIO_SCHEMA": "TimeRange.1",
       "start_time": {"OTIO_SCHEMA": "RationalTime.1", "value": 12, "rate": 25},
       "duration": {"OTIO_SCHEMA": "RationalTime.1", "value": 75, "rate": 25}}},
    {"OTIO_SCHEMA": "Transition.1", "in_offset": {"OTIO_SCHEMA": "RationalTime.1", "value": 5, "rate": 25},
     "out_offset": {"OTIO_SCHEMA": "RationalTime.1", "value": 5, "rate": 25}},
    {"OTIO_SCHEMA": "Gap.1", "source_range": {"OTIO_SCHEMA": "TimeRange.1",
       "start_time": {"OTIO_SCHEMA": "RationalTime.1", "value": 0, "rate": 25},
       "duration": {"OTIO_SCHEMA": "RationalTime.1", "value": 0.5, "rate": 25}}}]},
  {"OTIO_SCHEMA": "Track.1", "kind": "Audio", "children": []}]})";

TEST(OtioPlacementPrint, FollowsThePlacementOnly) {
    const json stack = json::parse(kStack);
    const std::string print = OtioPlacementPrint(stack);
    EXPECT_EQ(print.size(), 16u);
    // Read back from its own text, or with 75 written as 75.0: the same.
    EXPECT_EQ(OtioPlacementPrint(json::parse(stack.dump(4))), print);
    // The JSON library keeps 75 as an integer and 75.0 as a float, and dumps them differently, so
    // a print taken from the raw text would tell them apart. The edit goes to a copy, as the cases
    // below still start from `stack`.
    json float_value = stack;
    float_value["children"][0]["children"][0]["source_range"]["duration"]["value"] = 75.0;
    EXPECT_EQ(OtioPlacementPrint(float_value), print);

    using Edit = std::function<void(json&)>;
    // `same` says whether the print must survive the edit. Indexing a mutable object with an
    // absent key creates it: that is how "name" and the stack's own "source_range" get added, but
    // a mistyped key would also be added quietly, and a case expecting the same print could then
    // pass without testing its change.
    const struct {
        const char* what;
        Edit edit;
        bool same;
    } cases[] = {
        {"metadata", [](json& s) { s["children"][0]["children"][0]["metadata"]["tavlo"]["opacity"] = 80; }, true},
        {"a name", [](json& s) { s["children"][1]["name"] = "A1"; }, true},
        {"the media relinked",
         [](json& s) { s["children"][0]["children"][0]["media_references"]["DEFAULT_MEDIA"]["target_url"] = "b.mov"; },
         true},
        {"a time warp's speed", [](json& s) { s["children"][0]["children"][0]["effects"][0]["time_scalar"] = 1.5; },
         false},
        {"the media's time code",
         [](json& s) {
             // The clip's source_range still starts at 12, but the media now starts at 90000
             // instead of 0, so the same trim no longer lies 12 frames into it.
             s["children"][0]["children"][0]["media_references"]["DEFAULT_MEDIA"]["available_range"]["start_time"]
              ["value"] = 90000;
         },
         false},
        {"a trim", [](json& s) { s["children"][0]["children"][0]["source_range"]["start_time"]["value"] = 13; }, false},
        {"a length", [](json& s) { s["children"][0]["children"][2]["source_range"]["duration"]["value"] = 0.25; },
         false},
        {"a rate", [](json& s) { s["children"][0]["children"][0]["source_range"]["duration"]["rate"] = 30; }, false},
        {"a transition's offset", [](json& s) { s["children"][0]["children"][1]["in_offset"]["value"] = 4; }, false},
        {"a clip disabled", [](json& s) { s["children"][0]["children"][0]["enabled"] = false; }, false},
        {"a track's kind", [](json& s) { s["children"][1]["kind"] = "Video"; }, false},
        {"the tracks in another order", [](json& s) { std::swap(s["children"][0], s["children"][1]); }, false},
        {"an item moved to the next track",
         [](json& s) {
             // Copied before it is erased from the first track. The gap is the last child there,
             // so the tracks go from three and no items to two and one, with nothing else
             // renumbered.
             s["children"][1]["children"].push_back(s["children"][0]["children"][2]);
             s["children"][0]["children"].erase(2);
         },
         false},
        {"an item removed", [](json& s) { s["children"][0]["children"].erase(1); }, false},
        {"a stack's range", [](json& s) { s["source_range"] = s["children"][0]["children"][0]["source_range"]; },
         false},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so that edits don't pile up; several erase or reorder the
        // children that other cases index.
        json edited = stack;
        c.edit(edited);
        EXPECT_EQ(OtioPlacementPrint(edited) == print, c.same) << c.what;
    }
}

}  // namespace
}  // namespace tavlo::compose
