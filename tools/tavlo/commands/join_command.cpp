// `tavlo join`: pieces written by render --segment joined into one output.
#include "commands/join_command.h"

#include <cstdio>
#include <exception>

#include "commands/commands.h"
#include "output/output_file.h"
#include "output/output_safety.h"
#include "output/pieces.h"

namespace tavlo::cli {

JoinCommand::JoinCommand(CLI::App& app)
    : command_(app.add_subcommand("join", "Join pieces written by render --segment into one wav or y4m output")) {
    CLI::App* jn = command_;
    jn->add_option("pieces", options_.pieces, "The pieces, in any order; they must share a format and abut")
        ->required();
    jn->add_option("-o,--output", options_.output, "The output file, or - for standard output")->required();
    jn->add_flag("--segment", options_.segment, "Write the joined range as a piece itself");
    jn->add_flag("-q,--quiet", options_.quiet, "No summary");
}

int RunJoin(const JoinOptions& o) {
    InstallInterruptHandlers();
    try {
        std::vector<Piece> pieces;
        std::vector<NamedInput> inputs;
        for (const std::filesystem::path& path : o.pieces) {
            pieces.push_back(ReadPiece(path));
            inputs.push_back({path, "the piece " + path.string()});
        }
        CheckPiecesJoin(&pieces);
        CheckOutputTarget(o.output, inputs);
        int64_t total = 0;
        for (const Piece& p : pieces) total += p.range.count;
        PieceJoiner joiner(o.output, pieces.front(), total, o.segment);
        for (const Piece& p : pieces) joiner.Append(p);
        joiner.Commit();
        if (!o.quiet) {
            std::fprintf(stderr, "tavlo: wrote %s: %zu pieces, %s %lld-%lld\n",
                         o.output == "-" ? "standard output" : o.output.c_str(), pieces.size(),
                         pieces.front().wav ? "sample frames" : "frames",
                         static_cast<long long>(pieces.front().range.first),
                         static_cast<long long>(pieces.front().range.first + total));
        }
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
