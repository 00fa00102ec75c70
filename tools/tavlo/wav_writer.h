// Writes 16-bit PCM as a RIFF WAVE file. The header is written first with
// the length the caller expects, so that a pipe (which cannot be rewound)
// still gets a correct file; a seekable file is patched at the end if the
// real length differs.
#ifndef TAVLO_CLI_WAV_WRITER_H
#define TAVLO_CLI_WAV_WRITER_H

#include <cstdint>
#include <cstdio>

namespace tavlo::cli {

class WavWriter {
  public:
    // `out` is borrowed and must outlive the writer. `expected_samples`
    // counts all channels. Throws std::runtime_error on a write error.
    WavWriter(std::FILE* out, int32_t rate, int32_t channels, int64_t expected_samples);
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Appends interleaved signed 16-bit samples.
    void Write(const int16_t* samples, size_t count);
    // Appends `count` zero samples.
    void WriteSilence(int64_t count);
    // Completes the file; patches the header of a seekable file whose
    // length differs from the one expected, and flushes.
    void Finish();

    int64_t samples_written() const { return written_; }

  private:
    void WriteHeader(int64_t samples);
    void Put(const void* data, size_t size);

    std::FILE* out_;
    int32_t rate_;
    int32_t channels_;
    int64_t expected_;
    int64_t written_ = 0;
};

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_WAV_WRITER_H
