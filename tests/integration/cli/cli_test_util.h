// Helpers of the command-line host's tests: a scratch folder, running the
// tavlo program, and reading back the WAV and Y4M files it writes.
#ifndef TAVLO_CLI_TEST_UTIL_H
#define TAVLO_CLI_TEST_UTIL_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "media_facts.h"

namespace tavlo::cli::test {

// A fresh folder, removed with everything in it at the end of the test.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // Names of the files in the folder, sorted.
    std::vector<std::string> Files() const;

  private:
    std::filesystem::path path_;
};

void WriteText(const std::filesystem::path& file, const std::string& text);
std::string ReadBytes(const std::filesystem::path& file);

struct RunResult {
    int status = -1;  // the exit status; 128 + n for a signal n
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs tavlo with `args` in `cwd`. `while_running`, when given, is called
// with the child's process id while it runs.
RunResult RunTavlo(const std::vector<std::string>& args, const std::filesystem::path& cwd = ".",
                   const std::function<void(int pid)>& while_running = {});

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
    std::string rate;  // "25:1"
    std::vector<std::string> frames;  // Y, then U, then V
};
Y4m ParseY4m(const std::string& bytes);

// Writes a 16-bit WAV whose frame i holds sample(i, channel).
void WriteWavFile(const std::filesystem::path& file, int rate, int channels, int64_t frames,
                  const std::function<int16_t(int64_t frame, int channel)>& sample);
// Writes a 4:2:0 Y4M whose frame f is flat: luma luma(f), chroma 128.
void WriteY4mFile(const std::filesystem::path& file, int width, int height, int fps, int frames,
                  const std::function<uint8_t(int frame)>& luma);

// What a scripted decoder manager answers for a file of one program with one
// stream: 16-bit audio (`duration_s` seconds), or video of `frames` pictures.
MediaFacts AudioFacts(int rate, int channels, double duration_s, int caps = 0);
MediaFacts VideoFacts(int width, int height, double fps, int frames, int caps = 0);

}  // namespace tavlo::cli::test

#endif  // TAVLO_CLI_TEST_UTIL_H
