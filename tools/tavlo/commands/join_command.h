// `tavlo join`: its options, its command line and its run (the pieces
// themselves are output/pieces.h).
#ifndef TAVLO_CLI_JOIN_COMMAND_H
#define TAVLO_CLI_JOIN_COMMAND_H

#include <filesystem>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace tavlo::cli {

struct JoinOptions {
    std::vector<std::filesystem::path> pieces;
    std::string output;  // a file name, or "-" for standard output
    bool segment = false;
    bool quiet = false;
    std::string audio_codec, audio_bitrate;  // of an encoded join (compose/encoding.h); empty: the container's default
};
int RunJoin(const JoinOptions& options);

// `join` on a command line: adds it and its options to `app`.
class JoinCommand {
  public:
    explicit JoinCommand(CLI::App& app);
    JoinCommand(const JoinCommand&) = delete;
    JoinCommand& operator=(const JoinCommand&) = delete;

    bool Parsed() const { return command_->parsed(); }
    int Run() const { return RunJoin(options_); }

  private:
    JoinOptions options_;
    CLI::App* command_;
};

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_JOIN_COMMAND_H
