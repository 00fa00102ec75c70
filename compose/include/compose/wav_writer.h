// Writes 16-bit PCM as a RIFF WAVE file. The header is written first with
// the length the caller expects, so that a pipe (which cannot be rewound)
// still gets a correct file; a seekable file is patched at the end if the
// real length differs.
#ifndef TAVLO_COMPOSE_WAV_WRITER_H
#define TAVLO_COMPOSE_WAV_WRITER_H

#include <cstdint>
#include <cstdio>
#include <vector>

namespace tavlo::compose {

// The timeline's six to eight channels come in the order its remix rules
// read (L R Lb Rb C LFE for six, L R Ls Rs C LFE Cs for seven, L R Lb Rb C
// LFE Ls Rs for eight); files take the standard order (FL FR FC LFE, then
// the rest). Copies `frames` frames of `in` to `out` in the standard order.
void ToStandardOrder(const int16_t* in, int16_t* out, size_t frames, int32_t channels);
// The WAVE channel mask of the standard layout of `channels` (0: none).
uint32_t StandardChannelMask(int32_t channels);

class WavWriter {
  public:
    // `out` is borrowed and must outlive the writer. `expected_samples`
    // counts all channels. Throws std::runtime_error on a write error.
    // `extra_chunk` (a whole RIFF chunk, id and size included) goes before
    // the data chunk.
    WavWriter(std::FILE* out, int32_t rate, int32_t channels, int64_t expected_samples,
              std::vector<uint8_t> extra_chunk = {});
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Appends interleaved signed 16-bit samples.
    void Write(const int16_t* samples, size_t count);
    // Appends `bytes` of sample data already in file order (as another
    // WAV file of this format holds it).
    void WriteFileOrder(const void* data, size_t bytes);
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
    std::vector<int16_t> reordered_;
    std::vector<uint8_t> extra_chunk_;
    int32_t rate_;
    int32_t channels_;
    int64_t expected_;
    int64_t written_ = 0;
};

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_WAV_WRITER_H
