// What places a clip of an OpenTimelineIO edit on the tracks, taken out of
// its metadata.tavlo: opacity and rect on video, fades on both; a value out
// of range is told and left at its default, and the clip's other settings
// stay for the settings reader.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "compose/otio_transitions.h"

namespace tavlo::compose {
namespace {

using json = nlohmann::json;

TEST(TakePieceLayout, TakesWhatPlacesTheClipAndTellsWhatIsWrong) {
    const struct {
        const char* settings;
        bool video;
        int32_t opacity, x, width;
        double fade_in_s, fade_out_s;
        size_t told;
        const char* left;  // the settings left for the settings reader
    } cases[] = {
        {R"({"opacity": 40, "rect": {"x": -8, "y": 4, "width": 32, "height": 16}, "fade_in": 0.5, "volume": 20})", true,
         40, -8, 32, 0.5, 0, 0, R"({"volume":20})"},
        {R"({"fade_out": 1.25, "volume": 300})", false, 100, 0, 0, 0, 1.25, 0, R"({"volume":300})"},
        // Audio has no place or opacity: they stay, and the settings reader tells them.
        {R"({"opacity": 40, "rect": {"x": 0, "y": 0, "width": 8, "height": 8}})", false, 100, 0, 0, 0, 0, 0,
         R"({"opacity":40,"rect":{"height":8,"width":8,"x":0,"y":0}})"},
        {R"({"opacity": 140, "rect": {"x": 0, "y": 0, "width": 0, "height": 8}, "fade_in": -1, "fade_out": "1"})", true,
         100, 0, 0, 0, 0, 4, ""},
        {R"({"rect": [1, 2, 3, 4], "crop": {"left": 2}})", true, 100, 0, 0, 0, 0, 1, R"({"crop":{"left":2}})"},
    };
    for (const auto& c : cases) {
        OtioPiece piece;
        piece.field = "tracks.children[0].children[0]";
        piece.label = "clip";
        piece.settings = json::parse(c.settings).dump();
        std::vector<OtioTold> told;
        TakePieceLayout(piece, c.video, &told);
        SCOPED_TRACE(c.settings);
        EXPECT_EQ(piece.opacity, c.opacity);
        EXPECT_EQ(piece.x, c.x);
        EXPECT_EQ(piece.width, c.width);
        EXPECT_EQ(piece.fade_in_s, c.fade_in_s);
        EXPECT_EQ(piece.fade_out_s, c.fade_out_s);
        EXPECT_EQ(told.size(), c.told);
        for (const OtioTold& t : told) {
            EXPECT_EQ(t.first, piece.field);
            EXPECT_NE(t.second.find("it is not applied"), std::string::npos) << t.second;
        }
        EXPECT_EQ(piece.settings, c.left);
    }
}

}  // namespace
}  // namespace tavlo::compose
