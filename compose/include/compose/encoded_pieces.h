// Encoded pieces of one render (`tavlo render --segment` to .mov) and their
// joining (`tavlo join`, `tavlo render --jobs`). A piece is a QuickTime file
// whose video starts on a key frame that needs no picture before it, and
// whose audio is still 16-bit PCM: the join copies the video packets
// without decoding them, their times continued, and encodes the audio once
// over the whole range, so that it has no gap or priming at the joins. The
// file's metadata names what it holds: TAVLO_PIECE_VIDEO=FIRST,COUNT
// (frames), TAVLO_PIECE_AUDIO=FIRST,COUNT (sample frames) and
// TAVLO_PIECE_RATE=NUM/DEN (frames per second).
#ifndef TAVLO_COMPOSE_ENCODED_PIECES_H
#define TAVLO_COMPOSE_ENCODED_PIECES_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "compose/encoding.h"
#include "compose/pieces.h"

namespace tavlo::compose {

struct EncodedPiece {
    std::filesystem::path path;
    bool video = false, audio = false;
    PieceRange frames;   // of the video
    PieceRange samples;  // sample frames of the audio
    int64_t rate_num = 0, rate_den = 1;
    int32_t sample_rate = 0, channels = 0;
    // What two pieces must share: codecs, sizes, rates and the video
    // decoder's setup (its extradata).
    std::string format;
};

// The metadata of a piece holding `frames` and `samples` (an empty stream
// is left out).
std::vector<std::pair<std::string, std::string>> EncodedPieceTags(bool video, const PieceRange& frames,
                                                                  int64_t rate_num, int64_t rate_den, bool audio,
                                                                  const PieceRange& samples);

// Whether `path` starts as a QuickTime or MP4 file does.
bool LooksLikeEncodedPiece(const std::filesystem::path& path);

// Reads a piece's streams and metadata. Throws InvalidRequest naming the file
// when it is no piece.
EncodedPiece ReadEncodedPiece(const std::filesystem::path& path);

// Throws InvalidRequest unless the pieces, sorted by their first frame (or
// sample), share a format and abut; sorts them.
void CheckEncodedPiecesJoin(std::vector<EncodedPiece>* pieces);

// Writes pieces, one after the other, as one output in `container`
// ("mp4", "matroska", "mov"), or as a piece itself with `as_piece`. The
// output appears only when complete.
class EncodedJoiner {
  public:
    // `first` sets the format and where the range begins; `frames` and
    // `samples` are the counts of the whole output; `audio` says the audio
    // codec and bit rate (encoding.h; the video is the pieces'). Throws
    // InvalidRequest for audio settings the container cannot take.
    EncodedJoiner(const std::string& output, const std::string& container, const EncodedPiece& first, int64_t frames,
                  int64_t samples, bool as_piece, const EncoderSettings& audio = {});
    EncodedJoiner(const EncodedJoiner&) = delete;
    EncodedJoiner& operator=(const EncodedJoiner&) = delete;
    ~EncodedJoiner();

    // Throws InvalidRequest when `p` has another format, does not begin where
    // the pieces so far end, or holds less than its metadata says.
    void Append(const EncodedPiece& p);
    // Throws when the counts differ from the whole's; renames into place.
    void Commit();
    // "h264 + aac" and the like.
    std::string Codecs() const;

  private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_ENCODED_PIECES_H
