/*
 * Streams 16-bit PCM behind a 44-byte WAVE header. The constructor writes the header for the
 * expected sample count, Write and WriteSilence append data and add to written_, and Finish
 * rewrites the header if the two counts differ. Output goes through Put, which turns a short write
 * into an exception. The owner has to call Finish, as there is no destructor to do it.
 */
#include "wav_writer.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavlo::cli {

namespace {

void Le16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// Low half first: 44100 (0xAC44) becomes 44 AC 00 00.
void Le32(uint8_t* p, uint32_t v) {
    Le16(p, v & 0xFFFFu);
    Le16(p + 2, v >> 16);
}

bool HostIsLittleEndian() {
    const uint16_t one = 1;
    uint8_t first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

}  // namespace

WavWriter::WavWriter(std::FILE* out, int32_t rate, int32_t channels, int64_t expected_samples)
    : out_(out), rate_(rate), channels_(channels), expected_(expected_samples < 0 ? 0 : expected_samples) {
    // The channel field has 16 bits; bad values throw before any byte is written.
    if (rate <= 0 || channels <= 0 || channels > 0xFFFF) throw std::invalid_argument("WAV: bad rate or channel count");
    WriteHeader(expected_);
}

void WavWriter::WriteHeader(int64_t samples) {
    // Past 4 GiB RIFF sizes cannot be told; the usual answer is the largest
    // value, which readers take as "to the end of the file".
    const uint64_t data_bytes = static_cast<uint64_t>(samples) * 2u;
    // The 36 is the header after the RIFF size field (44 - 8). Keeping it free below the limit
    // stops data32 + 36 from wrapping; 1000 samples give 2000 and 2036.
    const uint32_t data32 = data_bytes > 0xFFFFFFFFu - 36u ? 0xFFFFFFFFu : static_cast<uint32_t>(data_bytes);
    const uint32_t riff32 = data32 == 0xFFFFFFFFu ? 0xFFFFFFFFu : data32 + 36u;
    const uint32_t block_align = static_cast<uint32_t>(channels_) * 2u;
    uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    Le32(h + 4, riff32);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Le32(h + 16, 16);                      // fmt chunk size
    Le16(h + 20, 1);                       // PCM
    Le16(h + 22, static_cast<uint32_t>(channels_));
    Le32(h + 24, static_cast<uint32_t>(rate_));
    Le32(h + 28, static_cast<uint32_t>(rate_) * block_align);
    Le16(h + 32, block_align);
    Le16(h + 34, 16);                      // bits per sample
    std::memcpy(h + 36, "data", 4);
    Le32(h + 40, data32);
    Put(h, sizeof h);
}

// An empty write is skipped, so its data pointer is not used.
void WavWriter::Put(const void* data, size_t size) {
    if (size != 0 && std::fwrite(data, 1, size, out_) != size) {
        throw std::runtime_error(std::string("cannot write the WAV output: ") + std::strerror(errno));
    }
}

// Counts samples, not frames: a stereo frame is two. Other hosts need a byte-swapped copy.
void WavWriter::Write(const int16_t* samples, size_t count) {
    if (HostIsLittleEndian()) {
        Put(samples, count * 2);
    } else {
        std::vector<uint8_t> le(count * 2);
        for (size_t i = 0; i < count; ++i) Le16(&le[2 * i], static_cast<uint16_t>(samples[i]));
        Put(le.data(), le.size());
    }
    // Reached only if Put did not throw.
    written_ += static_cast<int64_t>(count);
}

// Goes out in blocks of up to 4096 samples: 10000 become 4096, 4096 and 1808. Zero bytes need no
// swapping, and a negative count writes nothing.
void WavWriter::WriteSilence(int64_t count) {
    static const uint8_t zeros[8192] = {};
    while (count > 0) {
        size_t n = count > 4096 ? 4096 : static_cast<size_t>(count);
        Put(zeros, n * 2);
        written_ += static_cast<int64_t>(n);
        count -= static_cast<int64_t>(n);
    }
}

void WavWriter::Finish() {
    if (written_ != expected_) {
        // A pipe cannot be patched: its header already told the expected length.
        if (std::fseek(out_, 0, SEEK_SET) == 0) {
            // The header has a fixed size, so it replaces the old one without touching the
            // samples.
            WriteHeader(written_);
            std::fseek(out_, 0, SEEK_END);
        }
    }
    // Buffered bytes may fail only here, after fwrite reported success.
    if (std::fflush(out_) != 0) throw std::runtime_error(std::string("cannot write the WAV output: ") + std::strerror(errno));
}

}  // namespace tavlo::cli
