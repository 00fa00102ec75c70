// Pieces of one render (`tavlo render --segment`) and their joining
// (`tavlo join`, `tavlo render --jobs`). A piece is an ordinary WAV or Y4M
// file that also says which part of the render it holds: a WAV piece has a
// "tvlo" chunk before its data (first sample frame and count, 64-bit little
// endian), a Y4M piece ends its stream header with XTAVLO-PIECE=FIRST,COUNT
// (frames). Players skip both. Joined pieces give the bytes of the render
// of their whole range in one process.
#ifndef TAVLO_COMPOSE_PIECES_H
#define TAVLO_COMPOSE_PIECES_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tavlo::compose {

// Frames of a Y4M piece, sample frames (all channels) of a WAV piece.
struct PieceRange {
    int64_t first = 0;
    int64_t count = 0;
};

std::string Y4mPieceParam(const PieceRange& range);
std::vector<uint8_t> WavPieceChunk(const PieceRange& range);

struct Piece {
    std::filesystem::path path;
    bool wav = false;
    PieceRange range;
    // What two pieces must share: the Y4M stream header without the piece
    // parameter, or the WAV format chunk.
    std::string format;
    int32_t rate = 0, channels = 0;  // WAV
    uint64_t data_offset = 0;        // where the frames or samples start
    uint64_t data_bytes = 0;
};

// Reads a piece's header and checks that its data is whole. Throws
// InvalidRequest naming the file when it is no piece or is cut short.
Piece ReadPiece(const std::filesystem::path& path);

// Writes pieces, one after the other, as one WAV or Y4M output (a piece
// itself with `as_piece`). The output is checked against the pieces and
// appears only when complete.
class PieceJoiner {
  public:
    // `first` sets the format and where the range begins; `total` is the
    // count of the whole output.
    PieceJoiner(const std::string& output, const Piece& first, int64_t total, bool as_piece);
    PieceJoiner(const PieceJoiner&) = delete;
    PieceJoiner& operator=(const PieceJoiner&) = delete;
    ~PieceJoiner();

    // Throws InvalidRequest when `p` has another format or does not begin where
    // the pieces so far end.
    void Append(const Piece& p);
    // Throws when the count differs from `total`; renames into place.
    void Commit();

  private:
    struct State;
    std::unique_ptr<State> s_;
};

// A private folder (mkdtemp) for the pieces of one render, beside its output
// on its file system and its free space (in the temporary folder for an
// output written in place, such as standard output); removed with
// everything in it.
class PiecesFolder {
  public:
    // Throws std::runtime_error when it cannot be made.
    explicit PiecesFolder(const std::string& output);
    PiecesFolder(const PiecesFolder&) = delete;
    PiecesFolder& operator=(const PiecesFolder&) = delete;
    ~PiecesFolder();
    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Throws InvalidRequest unless the pieces, sorted by their first frame or
// sample, share a format and abut; sorts them.
void CheckPiecesJoin(std::vector<Piece>* pieces);

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_PIECES_H
