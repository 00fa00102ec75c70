// The pieces an OpenTimelineIO track shows, and their flattening: tracks of
// a stack lie in painter order (later ones on top) and a track's gaps are
// transparent, so what the one video sequence plays at a time is the piece
// of the topmost track that has one there, trimmed at every boundary.
#ifndef TAVLO_COMPOSE_OTIO_FLATTEN_H
#define TAVLO_COMPOSE_OTIO_FLATTEN_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tavlo::compose {

// A stretch of a track that shows one source, or nothing known (black, silence).
struct OtioPiece {
    std::string field;  // the clip's JSON path
    std::string label;  // `clip "A001"`
    std::string track;  // `track "V2"`: where it came from
    std::string url;    // target_url as written, or the decoded path of a file URL
    std::string url_field;
    std::filesystem::path path;
    double start_s = 0;      // on the track
    double duration_s = 0;   // on the track
    double trim_from_s = 0;  // in the media file
    double scalar = 1;       // seconds of source per second on the track
    double edit_rate = 0;    // the rate its duration is written at
    bool missing = false;    // no media (a MissingReference, media outside its range): black or silence
    std::string generator;   // video, with `missing`: what a generator shows instead of black (otio_generator.h)
    std::string title;       // video, with `missing`: a title generator's parameters (JSON text)
    std::string title_field;
    std::string settings;    // the clip's "tavlo" metadata as JSON text (otio_settings.h); empty: none
    // What metadata.tavlo places it with (otio_transitions.h): video opacity
    // and rect (output pixels, width 0: the whole frame), and fades.
    int32_t opacity = 100;
    int32_t x = 0, y = 0, width = 0, height = 0;
    double fade_in_s = 0, fade_out_s = 0;
    size_t layer = 0;               // video: the index of its track among the video tracks
    bool sequence_picture = false;  // one picture of an image sequence, shown for its time
    double EndSeconds() const { return start_s + duration_s; }
};

// Keeps the part of every piece inside [from_s, to_s) and moves it so that
// from_s becomes 0: a track's or a stack's source_range.
void WindowPieces(std::vector<OtioPiece>& pieces, double from_s, double to_s);

// Moves every piece by `by_s`: a nested item's content placed in its parent.
void ShiftPieces(std::vector<OtioPiece>& pieces, double by_s);

// The tracks `bottom_to_top` (each in time order, its pieces not
// overlapping) flattened: what shows at each time, in time order. Where a
// higher track has a piece it hides the lower ones; a piece cut at a
// boundary keeps its source in step (its trim moves with its start).
std::vector<OtioPiece> FlattenPainter(const std::vector<std::vector<OtioPiece>>& bottom_to_top);

// The stretches of [0, length_s) that no piece of `sorted` covers.
std::vector<std::pair<double, double>> Holes(const std::vector<OtioPiece>& sorted, double length_s);

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_OTIO_FLATTEN_H
