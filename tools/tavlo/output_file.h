// An output that appears under its name only when complete: the render
// writes to a temporary file beside the target and renames it at the end,
// so an interrupted or failed render leaves nothing half-written under the
// output name. "-" stands for standard output, which is written directly.
#ifndef TAVLO_CLI_OUTPUT_FILE_H
#define TAVLO_CLI_OUTPUT_FILE_H

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tavlo::cli {

class OutputFile {
  public:
    // Creates the temporary file (standard output for "-"). Throws
    // std::runtime_error when it cannot be created.
    explicit OutputFile(const std::filesystem::path& target);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Removes the temporary file unless Commit ran.
    ~OutputFile();

    bool IsStdout() const { return stdout_; }
    // The stream to write to; owned by this object.
    std::FILE* stream() { return stream_; }
    // The temporary file's name, for writers that open files themselves
    // (the muxer); call ReleaseStream first so that they own the only handle.
    const std::filesystem::path& temp_path() const { return temp_; }
    void ReleaseStream();
    // Flushes, closes and renames the temporary file to the target.
    void Commit();

  private:
    std::filesystem::path target_;
    std::filesystem::path temp_;
    std::FILE* stream_ = nullptr;
    bool stdout_ = false;
    bool committed_ = false;
};

// Thrown by the render loops when SIGINT, SIGTERM or SIGHUP arrived.
class Interrupted : public std::runtime_error {
  public:
    Interrupted() : std::runtime_error("interrupted") {}
};

// Installs the handlers: the first signal sets a flag that the render loops
// poll; a second one ends the program at once (the temporary file may then
// stay behind, but never under the output name). SIGPIPE is ignored, so that
// a closed pipe shows as a write error.
void InstallInterruptHandlers();
bool InterruptRequested();
// Throws Interrupted when a signal arrived.
void ThrowIfInterrupted();

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_OUTPUT_FILE_H
