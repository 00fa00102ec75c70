// Helpers of the command-line host's tests: running the tavlo program,
// reading back the WAV and Y4M files it writes.
#ifndef TAVLO_TESTING_CLI_CLI_H
#define TAVLO_TESTING_CLI_CLI_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tavlo::test {

void WriteText(const std::filesystem::path& file, const std::string& text);
// The bytes of a file.
std::string ReadFile(const std::filesystem::path& file);

struct RunResult {
    int status = -1;  // the exit status; 128 + n for a signal n
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs tavlo with `args` in `cwd`. `while_running`, when given, is called
// with the child's process id while it runs.
RunResult RunTavlo(const std::vector<std::string>& args, const std::filesystem::path& cwd = ".",
                   const std::function<void(int pid)>& while_running = {});

// What the child runs under: another user (when the tests run as root) and
// a limit on its open files; -1 and 0 leave them as they are.
struct ChildSetup {
    int uid = -1;
    int gid = -1;
    int max_open_files = 0;
    // Standard output a pipe, read as the child writes it, rather than a
    // file: what a program it is piped into sees (no seeking back).
    bool pipe_out = false;
};
RunResult RunTavloWith(const ChildSetup& setup, const std::vector<std::string>& args,
                       const std::filesystem::path& cwd = ".", const std::function<void(int pid)>& while_running = {});

struct Wav {
    int rate = 0;
    int channels = 0;
    int bits = 0;
    uint32_t header_data_bytes = 0;  // what the header says
    std::vector<int16_t> samples;    // what the file holds
};
// Parses a PCM WAV file (from bytes). Fails the test on a malformed file.
Wav ParseWav(const std::string& bytes);

struct Y4m {
    int width = 0, height = 0;
    std::string rate;                 // "25:1"
    std::vector<std::string> frames;  // Y, then U, then V
};
Y4m ParseY4m(const std::string& bytes);

}  // namespace tavlo::test

#endif  // TAVLO_TESTING_CLI_CLI_H
