// `tavlo join`: pieces written by render --segment joined into one output.
#include "commands/join_command.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>

#include "compose/encoded_pieces.h"
#include "compose/output_file.h"
#include "compose/output_safety.h"
#include "compose/pieces.h"
#include "shared/exit_status.h"

namespace tavlo::cli {

using namespace tavlo::compose;

// CLI11 writes straight into options_, so this object must outlive the parse. A codec outside the
// IsMember list is refused during parsing, before RunJoin is called.
JoinCommand::JoinCommand(CLI::App& app)
    : command_(app.add_subcommand(
          "join", "Join pieces written by render --segment into one wav, y4m, mp4, mkv or mov output")) {
    CLI::App* jn = command_;
    jn->add_option("pieces", options_.pieces, "The pieces, in any order; they must share a format and abut")
        ->required();
    jn->add_option("-o,--output", options_.output,
                   "The output file, or - for standard output (wav or y4m); encoded pieces (.mov) join into the "
                   "container the name's extension asks for")
        ->required();
    jn->add_flag("--segment", options_.segment, "Write the joined range as a piece itself");
    jn->add_option("--audio-codec", options_.audio_codec,
                   "The audio of encoded pieces: aac, opus, flac or pcm (default: AAC)")
        ->check(CLI::IsMember({"aac", "opus", "flac", "pcm"}));
    jn->add_option("--audio-bitrate", options_.audio_bitrate, "Its bit rate: 192k (AAC, Opus)")->type_name("RATE");
    jn->add_flag("-q,--quiet", options_.quiet, "No summary");
}

namespace {

// libavformat's container for an encoded join into `output`.
std::string ContainerFor(const JoinOptions& o) {
    // With --segment the container is mov whatever the output is called.
    if (o.segment) return "mov";
    std::string ext = std::filesystem::path(o.output).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".mp4") return "mp4";
    if (ext == ".mkv") return "matroska";
    if (ext == ".mov") return "mov";
    // "-" has no extension, so joining encoded pieces to standard output also ends here unless
    // --segment is given.
    throw UsageError("encoded pieces join into .mp4, .mkv or .mov; cannot tell the container from \"" + o.output +
                     "\"");
}

// Joins encoded pieces. The arguments, the pieces' fit and the output target are checked before
// the joiner is created with the output name; failures are thrown for RunJoin to report.
int JoinEncoded(const JoinOptions& o) {
    const std::string container = ContainerFor(o);
    // Matroska may go to a pipe, because it can be written without seeking back.
    if (container != "matroska" && OutputIsPipe(o.output))
        throw UsageError(o.output + " is a pipe: an MP4 or MOV output needs a file it can seek in");
    std::vector<EncodedPiece> pieces;
    std::vector<NamedInput> inputs;
    for (const std::filesystem::path& path : o.pieces) {
        // RunJoin looked at the first piece alone, so a WAV or Y4M piece later in the list is
        // caught here.
        if (!LooksLikeEncodedPiece(path))
            throw UsageError(path.string() + " does not share the format of " + o.pieces.front().string());
        pieces.push_back(ReadEncodedPiece(path));
        inputs.push_back({path, "the piece " + path.string()});
    }
    // Must come before pieces.front() is used as the start of the range: the pieces may be given
    // in any order, and the check receives the vector by pointer so that it can rearrange it.
    CheckEncodedPiecesJoin(&pieces);
    CheckOutputTarget(o.output, inputs);
    // Summed in advance because the joiner takes the totals when it is constructed. Pieces of 100
    // and 150 frames give 250.
    int64_t frames = 0, samples = 0;
    for (const EncodedPiece& p : pieces) {
        frames += p.frames.count;
        samples += p.samples.count;
    }
    const EncodedPiece& first = pieces.front();
    EncoderSettings audio;
    audio.audio_codec = o.audio_codec;
    audio.audio_bitrate = o.audio_bitrate;
    // Refused rather than ignored, so that a user does not expect a codec that the piece will not
    // have.
    if (o.segment && !GivenSettings(audio).empty())
        throw UsageError(
            "--audio-codec and --audio-bitrate do not apply with --segment: a piece keeps its audio as PCM");
    // Video-only pieces skip this, having no sound to resolve settings for.
    if (first.audio) {
        EncodeTarget sound;
        sound.container = container;
        sound.audio = true;
        ResolveEncoding(audio, sound, OptionName);
    }
    EncodedJoiner joiner(o.output, container, first, frames, samples, o.segment, audio);
    for (const EncodedPiece& p : pieces) joiner.Append(p);
    joiner.Commit();
    if (!o.quiet) {
        // The second number is one past the last frame: a range starting at 100 with 50 frames
        // prints as 100-150. Joins with video count in video frames, others in sample frames. The
        // casts match %lld, since int64_t may be a plain long.
        std::fprintf(stderr, "tavlo: wrote %s [%s]: %zu pieces, %s %lld-%lld\n", o.output.c_str(),
                     joiner.Codecs().c_str(), pieces.size(), first.video ? "frames" : "sample frames",
                     static_cast<long long>(first.video ? first.frames.first : first.samples.first),
                     static_cast<long long>(first.video ? first.frames.first + frames : first.samples.first + samples));
    }
    return kExitOk;
}

}  // namespace

// The first piece decides the path: encoded pieces go to JoinEncoded, others are joined below as
// WAV or Y4M. `pieces` must not be empty, which the required() option ensures on the command line.
int RunJoin(const JoinOptions& o) {
    InstallInterruptHandlers();
    try {
        if (LooksLikeEncodedPiece(o.pieces.front())) return JoinEncoded(o);
        // Checked before any piece is read, since these settings have no use outside encoded
        // pieces.
        if (!o.audio_codec.empty() || !o.audio_bitrate.empty())
            throw UsageError("--audio-codec and --audio-bitrate apply to encoded pieces (.mov), not WAV or Y4M");
        std::vector<Piece> pieces;
        std::vector<NamedInput> inputs;
        for (const std::filesystem::path& path : o.pieces) {
            pieces.push_back(ReadPiece(path));
            inputs.push_back({path, "the piece " + path.string()});
        }
        // As in JoinEncoded, this precedes the uses of pieces.front(), which supplies the start of
        // the joined range and is handed to the joiner.
        CheckPiecesJoin(&pieces);
        CheckOutputTarget(o.output, inputs);
        int64_t total = 0;
        // The joiner needs the length of the whole range before the first Append.
        for (const Piece& p : pieces) total += p.range.count;
        PieceJoiner joiner(o.output, pieces.front(), total, o.segment);
        for (const Piece& p : pieces) joiner.Append(p);
        // Comes after the last Append; an exception on the way skips it and goes to the handlers
        // below.
        joiner.Commit();
        if (!o.quiet) {
            std::fprintf(stderr, "tavlo: wrote %s: %zu pieces, %s %lld-%lld\n",
                         o.output == "-" ? "standard output" : o.output.c_str(), pieces.size(),
                         pieces.front().wav ? "sample frames" : "frames",
                         static_cast<long long>(pieces.front().range.first),
                         static_cast<long long>(pieces.front().range.first + total));
        }
        // The specific handlers stand before std::exception, so that bad arguments exit with 2 and
        // an interruption with 130, not with the general 1.
        return kExitOk;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "tavlo join: %s\n", e.what());
        return kExitBadInput;
    } catch (const Interrupted&) {
        std::fprintf(stderr, "tavlo: interrupted; nothing was written to %s\n", o.output.c_str());
        return kExitInterrupted;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavlo: join failed: %s\n", e.what());
        return kExitFailed;
    }
}

}  // namespace tavlo::cli
