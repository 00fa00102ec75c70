/*
 * Writes signed 16-bit PCM as a WAV stream to a FILE handed in by the caller. The constructor puts
 * out a header for the expected sample count; Write, WriteFileOrder and WriteSilence then append
 * data and add to written_. Finish comes last: it compares that count with the expected one and
 * rewrites the header where they differ. Bytes leave through Put, which turns a short write into
 * an exception.
 */
#include "compose/wav_writer.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tavlo::compose {

namespace {

void Le16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Le32(uint8_t* p, uint32_t v) {
    Le16(p, v & 0xFFFFu);
    Le16(p + 2, v >> 16);
}

// Stores 1 in two bytes and looks at the one at the lower address, which is 1 only when the low
// byte comes first.
bool HostIsLittleEndian() {
    const uint16_t one = 1;
    uint8_t first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// For each delivered place, the standard-order channel it holds.
const int* DeliveredOrder(int32_t channels) {
    // With six channels, delivered place 2 holds standard channel 4 and place 4 holds channel 2,
    // so the two pairs swap. Other counts get nullptr, meaning the order already fits.
    static const int k6[] = {0, 1, 4, 5, 2, 3};
    static const int k7[] = {0, 1, 5, 6, 2, 3, 4};
    static const int k8[] = {0, 1, 4, 5, 2, 3, 6, 7};
    return channels == 6 ? k6 : channels == 7 ? k7 : channels == 8 ? k8 : nullptr;
}

}  // namespace

// For 6 to 8 channels `in` and `out` must not overlap, as samples are scattered within each frame;
// for other counts the memmove allows it.
void ToStandardOrder(const int16_t* in, int16_t* out, size_t frames, int32_t channels) {
    const int* order = DeliveredOrder(channels);
    const size_t n = static_cast<size_t>(channels);
    if (order == nullptr) {
        std::memmove(out, in, frames * n * sizeof(int16_t));
        return;
    }
    for (size_t f = 0; f < frames; ++f) {
        for (size_t c = 0; c < n; ++c) out[f * n + static_cast<size_t>(order[c])] = in[f * n + c];
    }
}

uint32_t StandardChannelMask(int32_t channels) {
    // WAVE speaker bits: FL FR FC LFE BL BR . . BC SL SR (FFmpeg's default layouts).
    switch (channels) {
        case 1:
            return 0x4;
        case 2:
            return 0x3;
        case 3:
            return 0x7;
        case 4:
            // Four channels are FL FR FC BC: 0x1 + 0x2 + 0x4 + 0x100.
            return 0x107;
        case 5:
            return 0x37;
        case 6:
            return 0x3F;
        case 7:
            return 0x70F;
        case 8:
            return 0x63F;
        default:
            return 0;
    }
}

WavWriter::WavWriter(std::FILE* out, int32_t rate, int32_t channels, int64_t expected_samples,
                     std::vector<uint8_t> extra_chunk)
    : out_(out),
      extra_chunk_(std::move(extra_chunk)),
      rate_(rate),
      channels_(channels),
      expected_(expected_samples < 0 ? 0 : expected_samples) {
    // The channel count goes into a 16-bit header field, hence the upper limit. The check runs
    // before anything is written.
    if (rate <= 0 || channels <= 0 || channels > 0xFFFF) throw std::invalid_argument("WAV: bad rate or channel count");
    WriteHeader(expected_);
}

void WavWriter::WriteHeader(int64_t samples) {
    // Past 4 GiB RIFF sizes cannot be told; the usual answer is the largest
    // value, which readers take as "to the end of the file".
    const uint64_t data_bytes = static_cast<uint64_t>(samples) * 2u;
    // The 36 bytes kept free are what the RIFF size counts besides the samples in a plain header.
    // One second of 48000 Hz stereo is 96000 samples: 192000 data bytes, RIFF size 192036.
    const uint32_t data32 = data_bytes > 0xFFFFFFFFu - 36u ? 0xFFFFFFFFu : static_cast<uint32_t>(data_bytes);
    const uint32_t riff32 = data32 == 0xFFFFFFFFu ? 0xFFFFFFFFu : data32 + 36u;
    const uint32_t block_align = static_cast<uint32_t>(channels_) * 2u;
    // More than two channels name their speakers: the extensible format.
    const bool extensible = channels_ > 2;
    const uint32_t fmt_size = extensible ? 40u : 16u;
    // The RIFF size also covers the 24 bytes the extensible format adds and the caller's chunk,
    // which is written as given, between the format and the data.
    const uint32_t extra = fmt_size - 16u + static_cast<uint32_t>(extra_chunk_.size());
    const uint32_t riff = riff32 == 0xFFFFFFFFu || riff32 > 0xFFFFFFFFu - extra ? 0xFFFFFFFFu : riff32 + extra;
    // 68 bytes hold the largest case: 36 common, 24 extensible and 8 for the data chunk's head.
    uint8_t h[68] = {};
    std::memcpy(h, "RIFF", 4);
    Le32(h + 4, riff);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Le32(h + 16, fmt_size);
    Le16(h + 20, extensible ? 0xFFFEu : 1u);  // PCM
    Le16(h + 22, static_cast<uint32_t>(channels_));
    Le32(h + 24, static_cast<uint32_t>(rate_));
    Le32(h + 28, static_cast<uint32_t>(rate_) * block_align);
    Le16(h + 32, block_align);
    Le16(h + 34, 16);  // bits per sample
    uint8_t* p = h + 36;
    if (extensible) {
        static const uint8_t kPcmGuid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                             0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        Le16(p, 22);      // extension size
        Le16(p + 2, 16);  // valid bits
        Le32(p + 4, StandardChannelMask(channels_));
        std::memcpy(p + 8, kPcmGuid, 16);
        p += 24;
    }
    Put(h, static_cast<size_t>(p - h));
    Put(extra_chunk_.data(), extra_chunk_.size());
    // The bytes at p have been written or were never used, so the buffer's tail serves again for
    // the data chunk's head.
    std::memcpy(p, "data", 4);
    Le32(p + 4, data32);
    Put(p, 8);
}

void WavWriter::Put(const void* data, size_t size) {
    if (size != 0 && std::fwrite(data, 1, size, out_) != size) {
        throw std::runtime_error(std::string("cannot write the WAV output: ") + std::strerror(errno));
    }
}

void WavWriter::Write(const int16_t* samples, size_t count) {
    // Places are counted from the first sample given, so each call must start at a frame boundary.
    // Samples after the last whole frame are copied in their given order.
    if (channels_ >= 6 && channels_ <= 8) {
        const size_t frames = count / static_cast<size_t>(channels_);
        reordered_.resize(count);
        ToStandardOrder(samples, reordered_.data(), frames, channels_);
        std::memcpy(reordered_.data() + frames * static_cast<size_t>(channels_),
                    samples + frames * static_cast<size_t>(channels_),
                    (count - frames * static_cast<size_t>(channels_)) * sizeof(int16_t));
        samples = reordered_.data();
    }
    if (HostIsLittleEndian()) {
        Put(samples, count * 2);
    } else {
        std::vector<uint8_t> le(count * 2);
        for (size_t i = 0; i < count; ++i) Le16(&le[2 * i], static_cast<uint16_t>(samples[i]));
        Put(le.data(), le.size());
    }
    written_ += static_cast<int64_t>(count);
}

// Takes bytes already little-endian and in standard channel order; neither is converted here. Two
// bytes count as one sample.
void WavWriter::WriteFileOrder(const void* data, size_t bytes) {
    Put(data, bytes);
    written_ += static_cast<int64_t>(bytes / 2);
}

void WavWriter::WriteSilence(int64_t count) {
    static const uint8_t zeros[8192] = {};
    while (count > 0) {
        // 4096 samples fill the 8192-byte block, so 10000 go out as 4096, 4096 and 1808. A count
        // of zero or less writes nothing.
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
            // The header's length depends only on the channel count and the extra chunk, so the
            // new one covers the old exactly and leaves the samples untouched.
            WriteHeader(written_);
            std::fseek(out_, 0, SEEK_END);
        }
    }
    // fwrite may only have filled the stream's buffer, so a full disk can first show here.
    if (std::fflush(out_) != 0)
        throw std::runtime_error(std::string("cannot write the WAV output: ") + std::strerror(errno));
}

}  // namespace tavlo::compose
