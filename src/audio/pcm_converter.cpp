#include "audio/pcm_converter.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "base/rounding.h"
#include "base/vector_clones.h"

namespace tavlo {
namespace {

// The remix and interpolation limit to a symmetric range: -32768 never appears.
inline int16_t Clamp16(int32_t v) { return static_cast<int16_t>(std::min(std::max(v, -32767), 32767)); }
// v x 0.7071 (-3 dB, 46341 / 65536), truncated toward zero.
inline int32_t Minus3dB(int16_t v) { return int32_t{v} * 46341 / 65536; }

// x[-history ... -1] is the history, x[0 ... n-1] the remixed block and
// x[n ... n + channels - 1] a zeroed frame beyond it (read only with weight 0).
// Output frame j sits at input frame position (j + 1) * n / m, so a block's n
// inputs spread evenly over its m outputs and its last output lands on its
// last input frame; positions below 1 interpolate from the history frame.
// Every value lies between its two neighbours, so no limiting is needed.
//
// Positions come in chunks: the first loop works out a chunk's k and f in
// vector lanes (the division is the dear part), the second reads the
// neighbours. The arithmetic is the rule's own, term for term: (j + 1) is
// formed as a double exactly (whole numbers far below 2^53), and k fits 32
// bits because p never exceeds the n / channels frames of the block.
template <int kChannels>
TAVLO_VECTOR_CLONES void InterpolateFrames(const int16_t* __restrict x, int64_t n, int16_t* __restrict y, int64_t m) {
    const int64_t frames = m / kChannels;
    const double dn = static_cast<double>(n);
    const double dm = static_cast<double>(m);
    const auto write = [&](int64_t j, int32_t k, double f) {
        const int16_t* a = x + (int64_t{k} - 1) * kChannels;
        const int16_t* b = x + int64_t{k} * kChannels;
        for (int c = 0; c < kChannels; ++c) {
            y[j * kChannels + c] = static_cast<int16_t>(a[c] + static_cast<int32_t>((b[c] - a[c]) * f));
        }
    };
    constexpr int kChunk = 64;
    int32_t ks[kChunk];
    double fs[kChunk];
    int64_t j0 = 0;
    while (j0 < frames) {
        if (frames < kChunk) {
            for (int64_t j = 0; j < frames; ++j) {
                const double p = static_cast<double>(j + 1) * dn / dm;
                const auto k = static_cast<int32_t>(p);
                write(j, k, p - static_cast<double>(k));
            }
            return;
        }
        // Whole chunks only (a fixed count vectorises): the last one steps
        // back to end on the last frame and writes a few frames again, with
        // the same values, so that no lane ever works past it.
        if (j0 + kChunk > frames) j0 = frames - kChunk;
        const double base = static_cast<double>(j0 + 1);
        for (int u = 0; u < kChunk; ++u) {
            const double p = (base + static_cast<double>(u)) * dn / dm;
            const auto k = static_cast<int32_t>(p);
            ks[u] = k;
            fs[u] = p - static_cast<double>(k);
        }
        for (int u = 0; u < kChunk; ++u) write(j0 + u, ks[u], fs[u]);
        j0 += kChunk;
    }
}

// The same over whole frames of any width (more than two output channels).
void InterpolateFrames(const int16_t* x, int64_t n, int16_t* y, int64_t m, int32_t channels) {
    const int64_t frames = m / channels;
    const double dn = static_cast<double>(n);
    const double dm = static_cast<double>(m);
    for (int64_t j = 0; j < frames; ++j) {
        const double p = static_cast<double>(j + 1) * dn / dm;
        const int64_t k = static_cast<int64_t>(p);
        const double f = p - static_cast<double>(k);
        const int16_t* a = x + (k - 1) * channels;
        const int16_t* b = x + k * channels;
        int16_t* out = y + j * channels;
        for (int32_t c = 0; c < channels; ++c) {
            out[c] = static_cast<int16_t>(a[c] + static_cast<int32_t>((b[c] - a[c]) * f));
        }
    }
}

// One sample per output: the rule keeps its clamp, though the value always
// lies between x[k-1] and x[k].
void InterpolateMono(const int16_t* __restrict x, int64_t n, int16_t* __restrict y, int64_t m) {
    const double dn = static_cast<double>(n);
    const double dm = static_cast<double>(m);
    for (int64_t j = 0; j < m; ++j) {
        const double p = static_cast<double>(j + 1) * dn / dm;
        const int64_t k = static_cast<int64_t>(p);
        const double f = p - static_cast<double>(k);
        const int32_t a = x[k - 1];
        y[j] = Clamp16(a + static_cast<int32_t>((x[k] - a) * f));
    }
}

// Runs body(s, x, i) for i = 0 ... frames - 1. The fixed-length inner loop
// lets the compiler vectorise the body even under its cheapest cost model
// (GCC's -O2), which refuses loops of unknown count. s and x never overlap;
// kept out of line so that the compiler keeps knowing it.
#if defined(__GNUC__)
#define TAVLO_NOINLINE __attribute__((noinline))
#else
#define TAVLO_NOINLINE
#endif
template <typename Body>
TAVLO_NOINLINE void ForEachFrame(const int16_t* __restrict s, int16_t* __restrict x, int64_t frames, Body body) {
    constexpr int64_t kChunk = 16;
    int64_t i = 0;
    for (; i + kChunk <= frames; i += kChunk) {
        for (int64_t u = 0; u < kChunk; ++u) body(s, x, i + u);
    }
    for (; i < frames; ++i) body(s, x, i);
}

// Writes the `frames` remixed frames to x; the caller has
// checked that (in_channels, out_channels) has a rule. Returns false for a
// pair without one (the block then stays silent).
bool Remix(const int16_t* s, int64_t frames, int32_t in_channels, int32_t out_channels, int16_t* x) {
    // The key below names a pair only while both counts are under 16 (5 in,
    // 18 out would read as 6 in, 2 out, and overrun the block).
    if (in_channels < 1 || in_channels > 15 || out_channels < 1 || out_channels > 15) return false;
    switch (in_channels * 16 + out_channels) {
        case 1 * 16 + 2:
            ForEachFrame(s, x, frames, [](const int16_t* s, int16_t* x, int64_t i) {
                x[2 * i] = s[i];
                x[2 * i + 1] = s[i];
            });
            return true;
        case 1 * 16 + 6:
            ForEachFrame(s, x, frames, [](const int16_t* s, int16_t* x, int64_t i) {
                int16_t* o = x + 6 * i;
                o[0] = s[i];
                o[1] = s[i];
                o[2] = o[3] = o[4] = o[5] = 0;
            });
            return true;
        case 2 * 16 + 1:
            ForEachFrame(s, x, frames, [](const int16_t* s, int16_t* x, int64_t i) {
                x[i] = static_cast<int16_t>(s[2 * i] / 2 + s[2 * i + 1] / 2);
            });
            return true;
        case 2 * 16 + 6:
            ForEachFrame(s, x, frames, [](const int16_t* s, int16_t* x, int64_t i) {
                int16_t* o = x + 6 * i;
                o[0] = s[2 * i];
                o[1] = s[2 * i + 1];
                o[2] = o[3] = o[4] = o[5] = 0;
            });
            return true;
        case 6 * 16 + 1:
            ForEachFrame(s, x, frames, [](const int16_t* s, int16_t* x, int64_t i) {
                const int16_t* f = s + 6 * i;
                x[i] = Clamp16(f[0] + f[1] + f[2] + f[3] + f[4]);  // f[5], the LFE, is left out
            });
            return true;
        case 6 * 16 + 2:
            ForEachFrame(s, x, frames, [](const int16_t* s, int16_t* x, int64_t i) {
                const int16_t* f = s + 6 * i;
                x[2 * i] = Clamp16(f[0] + f[2] + f[4]);
                x[2 * i + 1] = Clamp16(f[1] + f[3] + f[4]);
            });
            return true;
        case 7 * 16 + 1:
            ForEachFrame(s, x, frames, [](const int16_t* s, int16_t* x, int64_t i) {
                const int16_t* f = s + 7 * i;
                x[i] = static_cast<int16_t>(f[0] / 7 + f[1] / 7 + f[2] / 7 + f[3] / 7 + f[4] / 7 + f[5] / 7 + f[6] / 7);
            });
            return true;
        case 7 * 16 + 2:
            ForEachFrame(s, x, frames, [](const int16_t* s, int16_t* x, int64_t i) {
                // L R Ls Rs C LFE Cs: each side keeps its own, both centres go
                // to both sides at -3 dB, the LFE is left out.
                const int16_t* f = s + 7 * i;
                const int32_t centres = Minus3dB(f[4]) + Minus3dB(f[6]);
                x[2 * i] = Clamp16(f[0] + f[2] + centres);
                x[2 * i + 1] = Clamp16(f[1] + f[3] + centres);
            });
            return true;
        case 8 * 16 + 1:
            ForEachFrame(s, x, frames, [](const int16_t* s, int16_t* x, int64_t i) {
                const int16_t* f = s + 8 * i;
                x[i] = static_cast<int16_t>(f[0] / 8 + f[1] / 8 + f[2] / 8 + f[3] / 8 + f[4] / 8 + f[5] / 8 + f[6] / 8 +
                                            f[7] / 8);
            });
            return true;
        case 8 * 16 + 2:
            ForEachFrame(s, x, frames, [](const int16_t* s, int16_t* x, int64_t i) {
                // L R Lb Rb C LFE Ls Rs: as for seven channels, one centre.
                const int16_t* f = s + 8 * i;
                const int32_t centre = Minus3dB(f[4]);
                x[2 * i] = Clamp16(f[0] + f[2] + f[6] + centre);
                x[2 * i + 1] = Clamp16(f[1] + f[3] + f[7] + centre);
            });
            return true;
        default:
            return false;
    }
}

}  // namespace

PcmConverter::PcmConverter(int32_t in_channels, int32_t out_channels, int64_t in_rate, int64_t out_rate)
    : InChannels_(in_channels),
      OutChannels_(out_channels),
      InRate_(in_rate),
      OutRate_(out_rate),
      ratio_(1.0),
      history_samples_(std::max(2, out_channels)) {
    if (IsUsableRate(static_cast<double>(in_rate)) && IsUsableRate(static_cast<double>(out_rate))) {
        ratio_ = static_cast<double>(in_rate) / static_cast<double>(out_rate);
    }
    resampling_ = in_rate != out_rate && ratio_ != 1.0;
    Grow(kInitialCapacitySamples);
}

PcmConverter::~PcmConverter() = default;

bool PcmConverter::Grow(int64_t growth_samples) {
    const int64_t capacity_samples = static_cast<int64_t>(Capacity_) + growth_samples;
    if (growth_samples <= 0 || capacity_samples > std::numeric_limits<int32_t>::max()) return false;
    // Left unset: a block is written before it is read, and zeroing 1 MB at
    // every clip open was a good part of the cost of opening many clips.
    std::unique_ptr<int16_t[]> out(new (std::nothrow) int16_t[static_cast<size_t>(capacity_samples)]);
    std::unique_ptr<int16_t[]> work(new (std::nothrow) int16_t[static_cast<size_t>(capacity_samples)]);
    if (!out || !work) return false;
    // Only the waiting samples and the history carry meaning; a new history is silence.
    if (OutBuf_) std::memcpy(out.get(), OutBuf_.get(), static_cast<size_t>(OutCount_) * sizeof(int16_t));
    if (WorkBuf_) {
        std::memcpy(work.get(), WorkBuf_.get(), static_cast<size_t>(history_samples_) * sizeof(int16_t));
    } else {
        std::memset(work.get(), 0,
                    static_cast<size_t>(std::min<int64_t>(history_samples_, capacity_samples)) * sizeof(int16_t));
    }
    OutBuf_ = std::move(out);
    WorkBuf_ = std::move(work);
    Capacity_ = static_cast<int32_t>(capacity_samples);
    return true;
}

int64_t PcmConverter::RemixedCount(int32_t count_samples) const {
    if (InChannels_ == OutChannels_) return count_samples;
    if (InChannels_ <= 0 || OutChannels_ <= 0) return 0;
    return static_cast<int64_t>(count_samples / InChannels_) * OutChannels_;
}

int64_t PcmConverter::OutputCount(int64_t remixed_samples) const {
    if (!resampling_) return remixed_samples;
    int64_t out_samples = TruncateSaturating<int64_t>((Carry_ + static_cast<double>(remixed_samples)) / ratio_ + 0.5);
    // Whole output frames only (for two channels: an odd count loses one), so
    // the channels of the next block stay in place.
    if (OutChannels_ > 1) out_samples -= out_samples % OutChannels_;
    return std::max<int64_t>(out_samples, 0);
}

int32_t PcmConverter::Push(const int16_t* src, int32_t count_samples) {
    if (count_samples <= 0 || src == nullptr) return OutCount_;

    constexpr int64_t kMaxSamples = std::numeric_limits<int32_t>::max();
    const int64_t remixed_samples = RemixedCount(count_samples);
    const int64_t out_samples = OutputCount(remixed_samples);
    if (out_samples > kMaxSamples) return OutCount_;  // an absurd rate ratio: no array can hold it
    if (out_start_ > 0) {
        std::memmove(OutBuf_.get(), OutBuf_.get() + out_start_, static_cast<size_t>(OutCount_) * sizeof(int16_t));
        out_start_ = 0;
    }
    // The rule of thumb from the rate ratio, kept for its headroom; the arrays
    // must in any case hold the remixed block with its history and one frame
    // beyond, and the waiting samples plus the new ones.
    const double rate_ratio = resampling_ ? static_cast<double>(OutRate_) / static_cast<double>(InRate_) : 1.0;
    const int64_t need_samples =
        std::min(kMaxSamples, TruncateSaturating<int64_t>(rate_ratio * static_cast<double>(count_samples) * 2.0));
    const int64_t required_samples = std::max<int64_t>(
        OutCount_ + out_samples, history_samples_ + remixed_samples + std::max<int32_t>(OutChannels_, 1));
    if (Capacity_ - OutCount_ < need_samples || Capacity_ < required_samples) {
        const int64_t growth_samples = 2 * std::max<int64_t>(need_samples, required_samples - Capacity_) + 4096;
        if (!Grow(growth_samples)) return OutCount_;
    }

    if (InChannels_ == OutChannels_ && !resampling_) {
        std::memcpy(OutBuf_.get() + OutCount_, src, static_cast<size_t>(count_samples) * sizeof(int16_t));
        OutCount_ += count_samples;
    } else {
        OutCount_ += Convert(src, count_samples);
    }
    return OutCount_;
}

// x, n, y and m keep the names of the interpolation rule (see InterpolateFrames).
int32_t PcmConverter::Convert(const int16_t* src, int32_t count_samples) {
    const int32_t channels = std::max<int32_t>(OutChannels_, 1);
    const int64_t n = RemixedCount(count_samples);
    int16_t* x = WorkBuf_.get() + history_samples_;
    int16_t* y = OutBuf_.get() + OutCount_;

    if (InChannels_ == OutChannels_) {
        std::memcpy(x, src, static_cast<size_t>(n) * sizeof(int16_t));
    } else if (n > 0 && !Remix(src, n / OutChannels_, InChannels_, OutChannels_, x)) {
        std::memset(x, 0, static_cast<size_t>(n) * sizeof(int16_t));
    }
    std::memset(x + n, 0, static_cast<size_t>(channels) * sizeof(int16_t));

    const int64_t m = OutputCount(n);
    if (!resampling_) {
        std::memcpy(y, x, static_cast<size_t>(n) * sizeof(int16_t));
    } else if (m > 0) {
        switch (channels) {
            case 1:
                InterpolateMono(x, n, y, m);
                break;
            case 2:
                InterpolateFrames<2>(x, n, y, m);
                break;
            default:
                InterpolateFrames(x, n, y, m, channels);
                break;
        }
        if (channels > 1 && m >= channels && n >= channels) {
            std::memcpy(y + m - channels, x + n - channels, static_cast<size_t>(channels) * sizeof(int16_t));
        }
        Carry_ += static_cast<double>(n) - static_cast<double>(m) * ratio_;
    } else {
        Carry_ += static_cast<double>(n);
    }

    // The last history_samples_ of history-plus-block become the next history;
    // a block shorter than that shifts the earlier history along.
    std::memmove(WorkBuf_.get(), WorkBuf_.get() + n, static_cast<size_t>(history_samples_) * sizeof(int16_t));
    return static_cast<int32_t>(m);
}

int32_t PcmConverter::Pull(int16_t* dest, int32_t count_samples) {
    if (count_samples <= 0 || dest == nullptr) return 0;
    const int32_t moved_samples = std::min(count_samples, OutCount_);
    if (moved_samples == 0) return 0;
    std::memcpy(dest, OutBuf_.get() + out_start_, static_cast<size_t>(moved_samples) * sizeof(int16_t));
    OutCount_ -= moved_samples;
    out_start_ = OutCount_ == 0 ? 0 : out_start_ + moved_samples;
    return moved_samples;
}

void PcmConverter::Reset() {
    out_start_ = 0;
    OutCount_ = 0;
    Carry_ = 0.0;
    if (WorkBuf_) std::memset(WorkBuf_.get(), 0, static_cast<size_t>(history_samples_) * sizeof(int16_t));
}

}  // namespace tavlo
