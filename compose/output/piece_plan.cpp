/*
 * Splits a render into consecutive ranges, names the file of each range and puts the finished
 * files together again. PlanPieces fixes the ranges, and RenderContentKey gives a hash that
 * PieceFileName puts into the name, so that a changed timeline, input or setting leads to another
 * file name. PieceFileProblem tells whether a file on disk holds its planned range. PlannedJoin
 * takes the pieces in order, tests each against its plan and hands it to one of two joiners,
 * chosen by whether the layout is encoded; the output is complete only after Commit.
 */
#include "compose/piece_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

#include "compose/encoded_pieces.h"
#include "compose/errors.h"
#include "compose/number_text.h"
#include "compose/pieces.h"

namespace tavlo::compose {

namespace {

namespace fs = std::filesystem;

const PieceRange& RangeOf(const PieceLayout& layout, const EncodedPiece& e) {
    return layout.by_frames ? e.frames : e.samples;
}

// An empty string means the range fits. The end is exclusive: a piece with first 75 and count 70,
// planned as 75-150, gives "it holds 75-145, not 75-150".
std::string RangeProblem(const PieceRange& got, const PlannedPiece& p) {
    if (got.first == p.from && got.count == p.to - p.from) return "";
    return "it holds " + std::to_string(got.first) + "-" + std::to_string(got.first + got.count) + ", not " +
           std::to_string(p.from) + "-" + std::to_string(p.to);
}

}  // namespace

std::vector<PlannedPiece> PlanPieces(const PieceLayout& layout, int32_t n) {
    // No more pieces than there are frames or samples, and at least one: a count of 3 with n = 8
    // gives 3 pieces, a count of 0 gives a single empty one.
    n = static_cast<int32_t>(std::clamp<int64_t>(layout.count, 1, std::max(1, n)));
    const std::vector<int64_t> bounds = JobBoundaries(layout.first, layout.count, n);
    std::vector<PlannedPiece> pieces(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        PlannedPiece& p = pieces[static_cast<size_t>(i)];
        p.index = i;
        // Neighbours share a boundary, one piece's exclusive end being the next one's start, so no
        // frame is lost or rendered twice.
        p.from = bounds[static_cast<size_t>(i)];
        p.to = bounds[static_cast<size_t>(i) + 1];
        if (layout.encoded) {
            // The ends are the asked ones: the sound starts and ends off the
            // frame grid as in the single render; the joins lie on it.
            p.from_s = i > 0 ? std::optional<double>(static_cast<double>(p.from) / layout.rate) : layout.from_s;
            p.to_s = i < n - 1 ? std::optional<double>(static_cast<double>(p.to) / layout.rate) : layout.to_s;
        } else {
            // The last piece ends where the whole does: the boundary's time
            // gives it back by the same rounding.
            p.from_s = static_cast<double>(p.from) / layout.rate;
            p.to_s = static_cast<double>(p.to) / layout.rate;
        }
    }
    return pieces;
}

int32_t PieceCountFor(const PieceLayout& layout, double seconds, int32_t max_pieces) {
    // Written as negated comparisons so that NaN, like zero and negative values, ends in a single
    // piece.
    if (!(seconds > 0) || !(layout.rate > 0)) return 1;
    // 300 frames at 30 per second are 10 s; with 4 s a piece that is 2.5, rounded up to 3. The
    // small subtraction keeps a quotient that rounding left just above a whole number from adding
    // a piece.
    const double n = std::ceil(static_cast<double>(layout.count) / layout.rate / seconds - 1e-9);
    // Clamped while still a double, because converting a value too large for int32_t would be
    // undefined.
    return static_cast<int32_t>(std::clamp(n, 1.0, static_cast<double>(std::max(1, max_pieces))));
}

std::string PieceExtension(const PieceLayout& layout) {
    return layout.encoded ? ".mov" : layout.by_frames ? ".y4m" : ".wav";
}

std::string PieceRangeText(const PieceLayout& layout, const PlannedPiece& p) {
    return std::string(layout.by_frames ? "frames " : "sample frames ") + std::to_string(p.from) + "-" +
           std::to_string(p.to) + " (" + RateText(static_cast<double>(p.from) / layout.rate) + "-" +
           RateText(static_cast<double>(p.to) / layout.rate) + " s)";
}

// Hashes the timeline's bytes, then path, size and modification time of each input, then the
// settings, all in the order given, so the same inputs listed in another order give another key.
// The contents of the inputs are not read; size and time stand in for them.
std::string RenderContentKey(const fs::path& timeline, const std::vector<NamedInput>& inputs,
                             const std::vector<std::string>& settings) {
    AVSHA* sha = av_sha_alloc();
    if (!sha) throw std::bad_alloc();
    av_sha_init(sha, 256);
    // Each field ends with a NUL, so that no two lists of fields run together alike.
    auto add = [sha](const std::string& s) {
        av_sha_update(sha, reinterpret_cast<const uint8_t*>(s.data()), s.size());
        const uint8_t end = 0;
        av_sha_update(sha, &end, 1);
    };
    std::ifstream in(timeline, std::ios::binary);
    // A timeline that cannot be opened is hashed as empty text instead of raising an error.
    add(in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string());
    for (const NamedInput& i : inputs) {
        struct stat st {};
        add(i.path.string());
        if (::stat(i.path.c_str(), &st) == 0) {
            add(std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                std::to_string(st.st_mtim.tv_nsec));
        } else {
            add("missing");
        }
    }
    // Marks where the inputs end, so that the settings do not simply run on from the list of
    // files.
    add("settings");
    for (const std::string& s : settings) add(s);
    uint8_t digest[32];
    av_sha_final(sha, digest);
    av_free(sha);
    static const char kHex[] = "0123456789abcdef";
    std::string key;
    // Eight of the 32 digest bytes, two hex digits each, make a key of 16 characters.
    for (int i = 0; i < 8; ++i) {
        key += kHex[digest[i] >> 4];
        key += kHex[digest[i] & 15];
    }
    return key;
}

std::string PieceFileName(const PieceLayout& layout, const PlannedPiece& p, const std::string& key) {
    char range[64];
    // Six digits at least, so names sort by range up to 999999; larger numbers just grow wider.
    // Frames 0 to 75 give "piece-000000-000075-", then the key and the extension.
    std::snprintf(range, sizeof range, "%06lld-%06lld", static_cast<long long>(p.from), static_cast<long long>(p.to));
    return "piece-" + std::string(range) + "-" + key + PieceExtension(layout);
}

std::string PieceFileProblem(const fs::path& path, const PieceLayout& layout, const PlannedPiece& p) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return "it is missing";
    try {
        // Reading the piece also checks its structure, so a damaged file comes back as a reason
        // through the catch below rather than as an exception.
        if (layout.encoded) return RangeProblem(RangeOf(layout, ReadEncodedPiece(path)), p);
        return RangeProblem(ReadPiece(path).range, p);
    } catch (const std::exception& e) {
        // The reason alone: the caller names the file.
        const std::string what = e.what(), named = path.string() + " is no piece of a render: ";
        // The prefix must match the wording of Bad() in pieces.cpp letter for letter; if the two
        // drift apart, the path appears in the reason again.
        return what.rfind(named, 0) == 0 ? what.substr(named.size()) : what;
    }
}

struct PlannedJoin::State {
    std::string output, container;
    PieceLayout layout;
    int64_t frames = 0, samples = 0;
    bool as_piece = false;
    EncoderSettings audio;
    // At most one of the two joiners is ever set, since layout.encoded does not change after
    // construction.
    std::unique_ptr<PieceJoiner> joiner;
    std::unique_ptr<EncodedJoiner> encoded;
};

PlannedJoin::PlannedJoin(std::string output, const PieceLayout& layout, std::string container, int64_t frames,
                         int64_t samples, bool as_piece, const EncoderSettings& audio)
    : s_(std::make_unique<State>()) {
    s_->audio = audio;
    s_->output = std::move(output);
    s_->container = std::move(container);
    s_->layout = layout;
    s_->frames = frames;
    s_->samples = samples;
    s_->as_piece = as_piece;
}

PlannedJoin::~PlannedJoin() = default;

void PlannedJoin::Append(const PlannedPiece& p, const fs::path& path) {
    if (s_->layout.encoded) {
        const EncodedPiece piece = ReadEncodedPiece(path);
        if (const std::string why = RangeProblem(RangeOf(s_->layout, piece), p); !why.empty())
            throw InvalidRequest(path.string() + " is not the piece planned: " + why);
        // The joiner is made from the first piece, whose format it needs, so no output is opened
        // before a piece has passed its check.
        if (!s_->encoded) {
            s_->encoded = std::make_unique<EncodedJoiner>(s_->output, s_->container, piece, s_->frames, s_->samples,
                                                          s_->as_piece, s_->audio);
        }
        s_->encoded->Append(piece);
        return;
    }
    const Piece piece = ReadPiece(path);
    if (const std::string why = RangeProblem(piece.range, p); !why.empty())
        throw InvalidRequest(path.string() + " is not the piece planned: " + why);
    // The total is the count of the whole layout, which lets the joiner's Commit refuse an output
    // that lacks its last pieces.
    if (!s_->joiner) s_->joiner = std::make_unique<PieceJoiner>(s_->output, piece, s_->layout.count, s_->as_piece);
    s_->joiner->Append(piece);
}

void PlannedJoin::Commit() {
    // Without an earlier Append neither joiner exists, and this does nothing.
    if (s_->encoded) s_->encoded->Commit();
    if (s_->joiner) s_->joiner->Commit();
}

std::string PlannedJoin::Codecs() const { return s_->encoded ? s_->encoded->Codecs() : ""; }

}  // namespace tavlo::compose
