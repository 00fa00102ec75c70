/*
 * Reads and writes uncompressed pieces of a render, Y4M pictures or 16-bit WAV sound, each
 * carrying in its header the range it covers. ReadPiece recognises the kind by its first bytes and
 * returns a Piece with the range, the format and the place of the data, after checking that the
 * file's size fits the range. CheckPiecesJoin sorts a list and demands that it abuts; PieceJoiner
 * then copies the data of one piece after another behind a single new header, and its Commit puts
 * the output in place. PiecesFolder owns a temporary folder and deletes it with its contents.
 */
#include "compose/pieces.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "compose/errors.h"
#include "compose/output_file.h"
#include "compose/output_safety.h"
#include "compose/timeline_file.h"
#include "compose/wav_writer.h"

namespace tavlo::compose {

namespace {

// Y4M leaves parameters that begin with X to applications, so the range can travel in an otherwise
// ordinary header.
constexpr const char* kY4mParam = "XTAVLO-PIECE=";

// Reads a little-endian number of up to 8 bytes, starting from the last and most significant one:
// 16, 1 gives 272.
uint64_t Le(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

InvalidRequest Bad(const std::filesystem::path& path, const std::string& why) {
    return InvalidRequest(path.string() + " is no piece of a render: " + why);
}

Piece ReadY4mPiece(const std::filesystem::path& path, std::ifstream& in, uint64_t size) {
    Piece p;
    p.path = path;
    std::string header;
    // getline reaches the end of the file only when it finds no newline, so eof means that the
    // header line was cut off.
    if (!std::getline(in, header) || in.eof()) throw Bad(path, "its Y4M header has no end");
    p.data_offset = header.size() + 1;
    std::istringstream words(header);
    std::string word;
    int64_t width = 0, height = 0;
    bool tagged = false;
    while (words >> word) {
        if (word.rfind(kY4mParam, 0) == 0) {
            char comma = 0, rest = 0;
            std::istringstream v(word.substr(std::strlen(kY4mParam)));
            // The read of one more character must fail: "0,75" passes, while "0,75x" is refused.
            if (!(v >> p.range.first >> comma >> p.range.count) || comma != ',' || (v >> rest) || p.range.first < 0 ||
                p.range.count < 0) {
                throw Bad(path, "its range \"" + word + "\" is not FIRST,COUNT");
            }
            tagged = true;
            continue;
        }
        if (word[0] == 'W') width = std::atoll(word.c_str() + 1);
        if (word[0] == 'H') height = std::atoll(word.c_str() + 1);
        if (word[0] == 'C' && word != "C420jpeg") throw Bad(path, "its pictures are not 4:2:0 (" + word + ")");
        // The range is left out of the format, since it differs from piece to piece and the
        // formats are compared as text. The rest, joined by single spaces, later serves as the
        // header of the joined file.
        p.format += (p.format.empty() ? "" : " ") + word;
    }
    if (!tagged) throw Bad(path, "its Y4M header names no range (render it with --segment)");
    if (width <= 0 || height <= 0 || width > kMaxPictureSidePixels || height > kMaxPictureSidePixels)
        throw Bad(path, "its picture size is missing");
    // Each frame is the 6 bytes "FRAME\n", a full-size luma plane and two chroma planes with
    // halved sides rounded up. A 5x3 picture takes 6 + 15 + 2 * 3 * 2 = 33 bytes.
    const uint64_t frame = 6 + static_cast<uint64_t>(width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2));
    p.data_bytes = size - p.data_offset;
    // The size must match exactly, as the data is later copied as it stands: a cut frame or extra
    // bytes would shift everything joined behind it.
    if (p.data_bytes != frame * static_cast<uint64_t>(p.range.count)) {
        throw Bad(path, "it holds " + std::to_string(p.data_bytes / frame) + " whole frames, its header says " +
                            std::to_string(p.range.count) + " (cut short?)");
    }
    if (p.range.count > 0) {
        char magic[6];
        if (!in.read(magic, 6) || std::memcmp(magic, "FRAME\n", 6) != 0)
            throw Bad(path, "its first frame has no FRAME mark");
    }
    return p;
}

Piece ReadWavPiece(const std::filesystem::path& path, std::ifstream& in, uint64_t size) {
    Piece p;
    p.path = path;
    p.wav = true;
    // The chunks begin after the 12 bytes of RIFF, size and WAVE that ReadPiece has already
    // examined.
    uint64_t at = 12;
    bool tagged = false;
    while (true) {
        uint8_t chunk[8];
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(reinterpret_cast<char*>(chunk), 8)) throw Bad(path, "it has no data chunk");
        const std::string id(reinterpret_cast<char*>(chunk), 4);
        const uint64_t len = Le(chunk + 4, 4);
        if (id == "data") {
            p.data_offset = at + 8;
            // The data is taken to run to the end of the file; the length in the chunk is not
            // consulted. The walk stops here, so the format and range chunks must stand before the
            // data.
            p.data_bytes = size - p.data_offset;
            break;
        }
        // Tested before the buffer is made, so a false length cannot ask for more memory than the
        // file has bytes. The subtraction cannot wrap, because the 8 bytes at this position have
        // just been read.
        if (len > size - at - 8) throw Bad(path, "its " + id + " chunk runs past the end");
        std::string body(len, '\0');
        in.read(body.data(), static_cast<std::streamsize>(len));
        const auto* b = reinterpret_cast<const uint8_t*>(body.data());
        if (id == "fmt " && len >= 16) {
            // The whole chunk is kept, so pieces join only if their format chunks agree byte for
            // byte.
            p.format = body;
            p.channels = static_cast<int32_t>(Le(b + 2, 2));
            p.rate = static_cast<int32_t>(Le(b + 4, 4));
            if (Le(b + 14, 2) != 16) throw Bad(path, "its samples are not 16-bit");
        } else if (id == "tvlo" && len == 16) {
            p.range.first = static_cast<int64_t>(Le(b, 8));
            p.range.count = static_cast<int64_t>(Le(b + 8, 8));
            tagged = p.range.first >= 0 && p.range.count >= 0;
        }
        // RIFF pads a chunk of odd length with one byte that its length does not count: a chunk of
        // 5 bytes moves the position by 8 + 5 + 1 = 14.
        at += 8 + len + (len & 1);
    }
    if (p.format.empty() || p.channels <= 0 || p.rate <= 0) throw Bad(path, "it has no usable format chunk");
    if (!tagged) throw Bad(path, "it names no range (render it with --segment)");
    const uint64_t frame = 2 * static_cast<uint64_t>(p.channels);
    if (p.data_bytes != frame * static_cast<uint64_t>(p.range.count)) {
        throw Bad(path, "it holds " + std::to_string(p.data_bytes / frame) + " sample frames, its header says " +
                            std::to_string(p.range.count) + " (cut short?)");
    }
    return p;
}

std::string RangeText(const Piece& p) {
    return std::to_string(p.range.first) + "-" + std::to_string(p.range.first + p.range.count) +
           (p.wav ? " samples" : " frames");
}

}  // namespace

std::string Y4mPieceParam(const PieceRange& r) {
    return kY4mParam + std::to_string(r.first) + "," + std::to_string(r.count);
}

// Builds the chunk that ReadWavPiece looks for: the id, the length 16, then first and count as 8
// little-endian bytes each. That is 24 bytes, an even number, so no padding follows.
std::vector<uint8_t> WavPieceChunk(const PieceRange& r) {
    std::vector<uint8_t> c{'t', 'v', 'l', 'o', 16, 0, 0, 0};
    for (uint64_t v : {static_cast<uint64_t>(r.first), static_cast<uint64_t>(r.count)}) {
        for (int i = 0; i < 8; ++i) c.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    return c;
}

Piece ReadPiece(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path, ec);
    if (!in || ec) throw InvalidRequest("cannot read " + path.string() + ": " + std::strerror(errno));
    char magic[12] = {};
    in.read(magic, 12);
    if (in && std::memcmp(magic, "RIFF", 4) == 0 && std::memcmp(magic + 8, "WAVE", 4) == 0)
        return ReadWavPiece(path, in, size);
    if (in && std::memcmp(magic, "YUV4MPEG2 ", 10) == 0) {
        // The Y4M reader parses the header line from its beginning, so the 12 bytes read for
        // recognition are given back.
        in.clear();
        in.seekg(0);
        return ReadY4mPiece(path, in, size);
    }
    throw Bad(path, "it is neither WAV nor Y4M");
}

// Reorders the caller's list by start, then compares neighbours only, which is enough once sorted.
// An empty list or a single piece passes. Whether the pieces cover the whole render is not decided
// here.
void CheckPiecesJoin(std::vector<Piece>* pieces) {
    std::stable_sort(pieces->begin(), pieces->end(),
                     [](const Piece& a, const Piece& b) { return a.range.first < b.range.first; });
    for (size_t i = 1; i < pieces->size(); ++i) {
        const Piece& a = (*pieces)[i - 1];
        const Piece& b = (*pieces)[i];
        if (a.wav != b.wav || a.format != b.format) {
            throw InvalidRequest(b.path.string() + " does not share the format of " + a.path.string());
        }
        const int64_t end = a.range.first + a.range.count;
        // After 0-75, a piece starting at 80 leaves a gap and one starting at 70 overlaps; the
        // same piece given twice counts as an overlap.
        if (b.range.first != end) {
            throw InvalidRequest(
                a.path.string() + " (" + RangeText(a) + ") and " + b.path.string() + " (" + RangeText(b) +
                ") do not abut: " + (b.range.first > end ? "a gap lies between them" : "they overlap"));
        }
    }
}

struct PieceJoiner::State {
    // Declared before the WAV writer, which writes to this file's stream, so the writer is
    // destroyed first.
    OutputFile out;
    std::unique_ptr<WavWriter> wav;
    Piece first;
    int64_t total;
    // The position at which the next piece must begin; it starts at the first piece's own start,
    // which need not be 0.
    int64_t next;
    std::vector<char> buffer = std::vector<char>(1 << 20);
    State(const std::string& output, const Piece& p, int64_t t)
        : out(output), first(p), total(t), next(p.range.first) {}
};

PieceJoiner::PieceJoiner(const std::string& output, const Piece& first, int64_t total, bool as_piece)
    : s_(std::make_unique<State>(output, first, total)) {
    // With as_piece the joined file names its own range, so it can be read as a piece and joined
    // again.
    const PieceRange whole{first.range.first, total};
    if (first.wav) {
        s_->wav = std::make_unique<WavWriter>(s_->out.Stream(), first.rate, first.channels, total * first.channels,
                                              as_piece ? WavPieceChunk(whole) : std::vector<uint8_t>{});
    } else {
        const std::string header = first.format + (as_piece ? " " + Y4mPieceParam(whole) : "") + "\n";
        if (std::fwrite(header.data(), 1, header.size(), s_->out.Stream()) != header.size()) {
            throw std::runtime_error(std::string("cannot write the Y4M output: ") + std::strerror(errno));
        }
    }
}

PieceJoiner::~PieceJoiner() = default;

void PieceJoiner::Append(const Piece& p) {
    if (p.wav != s_->first.wav || p.format != s_->first.format) {
        throw InvalidRequest(p.path.string() + " does not share the format of " + s_->first.path.string());
    }
    // Pieces must come in order, because their data goes straight to the end of the output.
    if (p.range.first != s_->next)
        throw InvalidRequest(p.path.string() + " (" + RangeText(p) + ") does not begin where the pieces before it end");
    std::FILE* in = std::fopen(p.path.c_str(), "rb");
    if (!in || std::fseek(in, static_cast<long>(p.data_offset), SEEK_SET) != 0) {
        if (in) std::fclose(in);
        throw std::runtime_error("cannot read " + p.path.string() + ": " + std::strerror(errno));
    }
    uint64_t left = p.data_bytes;
    while (left > 0) {
        ThrowIfInterrupted();
        const size_t n =
            std::fread(s_->buffer.data(), 1, static_cast<size_t>(std::min<uint64_t>(left, s_->buffer.size())), in);
        // The file has shrunk since it was read as a piece, or reading failed; going on would loop
        // forever.
        if (n == 0) {
            std::fclose(in);
            throw std::runtime_error(p.path.string() + " ended early");
        }
        if (s_->wav) {
            s_->wav->WriteFileOrder(s_->buffer.data(), n);
        } else if (std::fwrite(s_->buffer.data(), 1, n, s_->out.Stream()) != n) {
            std::fclose(in);
            throw std::runtime_error(std::string("cannot write the Y4M output: ") + std::strerror(errno));
        }
        left -= n;
    }
    std::fclose(in);
    // Advanced only after the whole piece is copied, so one that broke off does not count towards
    // the total.
    s_->next += p.range.count;
}

void PieceJoiner::Commit() {
    // Checked before the output is put in place, so a render with missing pieces does not replace
    // an existing file through the rename.
    if (s_->next - s_->first.range.first != s_->total) throw std::runtime_error("the pieces do not fill the output");
    if (s_->wav)
        s_->wav->Finish();
    else if (std::fflush(s_->out.Stream()) != 0)
        throw std::runtime_error(std::string("cannot write the Y4M output: ") + std::strerror(errno));
    // Comes last because it closes the stream of a file output, which the WAV writer's Finish or
    // the flush above must have used by then.
    s_->out.Commit();
}

PiecesFolder::PiecesFolder(const std::string& output) {
    namespace fs = std::filesystem;
    fs::path near = fs::temp_directory_path();
    // An output written in place, such as a pipe or a device, may stand where no folder can be
    // made, so the system's temporary folder serves; otherwise the pieces lie beside the output.
    if (!OutputFile::WritesInPlace(output)) {
        near = fs::absolute(output).parent_path();
        if (near.empty()) near = fs::current_path();
    }
    std::string pattern = (near / ".tavlo-jobs-XXXXXX").string();
    // mkdtemp replaces the six X characters in the string itself, so pattern holds the real name
    // afterwards.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("cannot make a folder for the pieces in " + near.string() + ": " +
                                 std::strerror(errno));
    }
    path_ = pattern;
}

PiecesFolder::~PiecesFolder() {
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

}  // namespace tavlo::compose
