// How one render's range is cut into pieces that `render --segment` writes
// and a join puts together: whole frames where there is video (each piece's
// video then starts on a key frame of its own), sample frames for WAV or
// sound alone. Used by the render in threads, in processes (`--jobs`) and
// on a cluster, so that all three cut, name and check pieces alike.
#ifndef TAVLO_COMPOSE_PIECE_PLAN_H
#define TAVLO_COMPOSE_PIECE_PLAN_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compose/encoding.h"
#include "compose/output_safety.h"
#include "compose/render.h"

namespace tavlo::compose {

// The whole range that the pieces share out.
struct PieceLayout {
    bool by_frames = false;  // pictures; else sample frames
    bool encoded = false;    // QuickTime pieces (encoded_pieces.h); else WAV or Y4M (pieces.h)
    int64_t first = 0;       // the first frame or sample frame
    int64_t count = 0;       // frames or sample frames
    double rate = 0;         // frames or sample frames per second
    // The ends the whole render was asked for: encoded pieces keep them at
    // the outer ends, where the sound starts and ends off the frame grid.
    std::optional<double> from_s, to_s;
};

struct PlannedPiece {
    int32_t index = 0;
    int64_t from = 0, to = 0;            // frames or sample frames, [from, to)
    std::optional<double> from_s, to_s;  // the range its render is asked for
};

// `n` pieces of equal shares (fewer when the range has fewer units).
std::vector<PlannedPiece> PlanPieces(const PieceLayout& layout, int32_t n);
// As many pieces as give each at most `seconds` (at least one; at most `max_pieces`).
int32_t PieceCountFor(const PieceLayout& layout, double seconds, int32_t max_pieces);

// ".mov", ".y4m" or ".wav".
std::string PieceExtension(const PieceLayout& layout);
// "frames 120-240 (4.8-9.6 s)" and the like.
std::string PieceRangeText(const PieceLayout& layout, const PlannedPiece& p);

// What a render's output depends on, as 16 hex digits: the bytes of the
// timeline file, the name, size and modification time of each medium it
// names, and `settings` (the output's format and options). Pieces carry it
// in their names, so that a changed edit or a changed medium never reuses a
// piece rendered before it.
std::string RenderContentKey(const std::filesystem::path& timeline, const std::vector<NamedInput>& inputs,
                             const std::vector<std::string>& settings);
// "piece-000120-000240-KEY.mov": the range and the content key.
std::string PieceFileName(const PieceLayout& layout, const PlannedPiece& p, const std::string& key);

// Why the file at `path` is not the finished piece `p` ("" when it is):
// missing, no piece, cut short (its header says more than it holds), or
// another range.
std::string PieceFileProblem(const std::filesystem::path& path, const PieceLayout& layout, const PlannedPiece& p);

// Joins the planned pieces in order into one output (a piece itself with
// `as_piece`); it appears only when complete.
class PlannedJoin {
  public:
    // `container`: libavformat's name for encoded pieces ("mp4", "matroska",
    // "mov"); `frames` and `samples` (sample frames) are the whole output's.
    // `audio`: the encoding asked, whose audio the join encodes (the pieces keep PCM).
    PlannedJoin(std::string output, const PieceLayout& layout, std::string container, int64_t frames, int64_t samples,
                bool as_piece, const EncoderSettings& audio = {});
    PlannedJoin(const PlannedJoin&) = delete;
    PlannedJoin& operator=(const PlannedJoin&) = delete;
    ~PlannedJoin();

    // Reads the piece at `path`, checks that it holds `p`'s range and
    // appends it. Throws InvalidRequest naming the file when it does not.
    void Append(const PlannedPiece& p, const std::filesystem::path& path);
    // Renames into place; throws when the pieces do not make the whole.
    void Commit();
    // "h264 + aac" for encoded output, "" otherwise.
    std::string Codecs() const;

  private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_PIECE_PLAN_H
