// An output that appears under its name only when complete: the render
// writes to a temporary file beside the target and renames it at the end,
// so an interrupted or failed render leaves nothing half-written under the
// output name. "-" stands for standard output, which is written directly,
// and so are a FIFO, a device and the file behind standard output or error
// (/dev/stdout): renaming over those would replace them with a regular file.
//
// Each temporary file is locked while its render lives; one that a killed
// render left behind is unlocked, and the next render of the same output
// removes it. Its name is ".OUT.tavlo-XXXXXX", or ".tavlo-HASH-XXXXXX" where
// the longer form would pass the folder's longest name.
#ifndef TAVLO_COMPOSE_OUTPUT_FILE_H
#define TAVLO_COMPOSE_OUTPUT_FILE_H

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tavlo::compose {

class OutputFile {
  public:
    // Creates the temporary file, or opens the target itself when it is
    // written in place; a FIFO is waited on until a program reads it (a
    // signal ends the wait with Interrupted). Throws std::runtime_error when
    // it cannot be created.
    explicit OutputFile(const std::filesystem::path& target);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Removes the temporary file unless Commit ran.
    ~OutputFile();

    // Whether `target` is written in place rather than through a temporary
    // file: "-", a FIFO, a device, the file behind standard output or error.
    static bool WritesInPlace(const std::filesystem::path& target);

    bool IsStdout() const { return stdout_; }
    // The stream to write to; owned by this object.
    std::FILE* Stream() { return stream_; }
    // The name to open for writers that open files themselves (the muxer):
    // the temporary file, or the target's open handle under /proc/self/fd
    // (standard output's too). Call ReleaseStream first so that the
    // stream's buffer is not mixed in.
    const std::filesystem::path& TempPath() const { return temp_; }
    void ReleaseStream();
    // Flushes, closes and renames the temporary file to the target.
    void Commit();

  private:
    void OpenInPlace(int standard_fd);
    void CreateTemporary();

    std::filesystem::path target_;
    std::filesystem::path temp_;
    std::FILE* stream_ = nullptr;
    int fd_ = -1;  // holds the temporary file's lock, or the target open in place
    bool stdout_ = false;
    bool in_place_ = false;
    bool committed_ = false;
};

// Thrown by the render loops when SIGINT, SIGTERM or SIGHUP arrived.
class Interrupted : public std::runtime_error {
  public:
    Interrupted() : std::runtime_error("interrupted") {}
};

// Installs the handlers: the first signal sets a flag that the render loops
// poll; a second one ends the program at once (the temporary file may then
// stay behind until the next render of that output, but never under the
// output name). SIGPIPE is ignored, so that
// a closed pipe shows as a write error.
void InstallInterruptHandlers();
bool InterruptRequested();
// Throws Interrupted when a signal arrived.
void ThrowIfInterrupted();

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_OUTPUT_FILE_H
