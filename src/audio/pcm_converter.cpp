#include "audio/pcm_converter.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>

#include "base/rounding.h"
#include "base/vector_clones.h"

namespace tavlo {
namespace {

// The remix and interpolation limit to a symmetric range: -32768 never appears.
inline int16_t Clamp16(int32_t v) { return static_cast<int16_t>(std::min(std::max(v, -32767), 32767)); }
// v x 0.7071 (-3 dB, 46341 / 65536), truncated toward zero.
inline int32_t Minus3dB(int16_t v) { return int32_t{v} * 46341 / 65536; }

// Output frames at input positions i + r / R of w, stepping q whole frames
// and d / R per output frame; i and r move on past the last one made. Each
// value lies between its two neighbours (the truncation of (b - a) x f keeps
// it there), so no limiting is needed; mono keeps the rule's clamp, which
// only maps -32768 to -32767. A frame whose weight is 0 reads its right
// neighbour with weight 0, so that neighbour must be readable, not valid.
//
// The step is exact integer addition, so the position of a frame never
// depends on where a block began: r stays below R, and f = r x (1 / R) is
// the same product whenever the same frame is made.
template <int kChannels, bool kClamp>
TAVLO_VECTOR_CLONES void InterpolateRun(const int16_t* __restrict w, int64_t& i_io, int64_t& r_io, int64_t q, int64_t d,
                                        int64_t R, double inv, int16_t* __restrict y, int64_t frames) {
    int64_t i = i_io;
    int64_t r = r_io;
    for (int64_t j = 0; j < frames; ++j) {
        const int16_t* a = w + i * kChannels;
        const int16_t* b = a + kChannels;
        const double f = static_cast<double>(r) * inv;
        for (int c = 0; c < kChannels; ++c) {
            const int32_t v = a[c] + static_cast<int32_t>((b[c] - a[c]) * f);
            y[j * kChannels + c] = kClamp ? Clamp16(v) : static_cast<int16_t>(v);
        }
        i += q;
        r += d;
        if (r >= R) {
            r -= R;
            ++i;
        }
    }
    i_io = i;
    r_io = r;
}

// The same over whole frames of any width (more than two output channels).
void InterpolateRun(const int16_t* w, int64_t& i_io, int64_t& r_io, int64_t q, int64_t d, int64_t R, double inv,
                    int16_t* y, int64_t frames, int32_t channels) {
    int64_t i = i_io;
    int64_t r = r_io;
    for (int64_t j = 0; j < frames; ++j) {
        const int16_t* a = w + i * channels;
        const int16_t* b = a + channels;
        const double f = static_cast<double>(r) * inv;
        int16_t* out = y + j * channels;
        for (int32_t c = 0; c < channels; ++c) {
            out[c] = static_cast<int16_t>(a[c] + static_cast<int32_t>((b[c] - a[c]) * f));
        }
        i += q;
        r += d;
        if (r >= R) {
            r -= R;
            ++i;
        }
    }
    i_io = i;
    r_io = r;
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

int64_t FloorMulDiv(int64_t a, int64_t b, int64_t c, int64_t* remainder) {
    if (remainder != nullptr) *remainder = 0;
    if (a <= 0 || b <= 0 || c <= 0) return 0;
    const auto ua = static_cast<uint64_t>(a);
    const auto ub = static_cast<uint64_t>(b);
    const auto uc = static_cast<uint64_t>(c);
    // The 128-bit product from 32-bit halves (no 128-bit type on 32-bit targets).
    const uint64_t a_lo = ua & 0xffffffffu, a_hi = ua >> 32;
    const uint64_t b_lo = ub & 0xffffffffu, b_hi = ub >> 32;
    const uint64_t p0 = a_lo * b_lo, p1 = a_lo * b_hi, p2 = a_hi * b_lo, p3 = a_hi * b_hi;
    const uint64_t mid = (p0 >> 32) + (p1 & 0xffffffffu) + (p2 & 0xffffffffu);
    const uint64_t lo = (p0 & 0xffffffffu) | (mid << 32);
    const uint64_t hi = p3 + (p1 >> 32) + (p2 >> 32) + (mid >> 32);
    constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    uint64_t q = 0;
    uint64_t r = 0;
    if (hi == 0) {
        q = lo / uc;
        r = lo % uc;
    } else {
        if (hi >= uc) return std::numeric_limits<int64_t>::max();
        // Long division, one bit at a time; r < c before every step.
        r = hi;
        for (int bit = 63; bit >= 0; --bit) {
            const bool overflow = (r >> 63) != 0;
            r = (r << 1) | ((lo >> bit) & 1u);
            q <<= 1;
            if (overflow || r >= uc) {
                r -= uc;
                q |= 1u;
            }
        }
    }
    if (q > kMax) return std::numeric_limits<int64_t>::max();
    if (remainder != nullptr) *remainder = static_cast<int64_t>(r);
    return static_cast<int64_t>(q);
}

PcmConverter::PcmConverter(int32_t in_channels, int32_t out_channels, int64_t in_rate, int64_t out_rate)
    : InChannels_(in_channels), OutChannels_(out_channels), InRate_(1), OutRate_(1) {
    resampling_ = in_rate > 0 && out_rate > 0 && in_rate != out_rate;
    if (resampling_) {
        const int64_t g = std::gcd(in_rate, out_rate);
        InRate_ = in_rate / g;
        OutRate_ = out_rate / g;
        step_frames_ = InRate_ / OutRate_;
        step_rem_ = InRate_ % OutRate_;
    }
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
    // Only the waiting samples and the last input frame carry meaning.
    const int64_t history_samples = std::min<int64_t>(std::max(OutChannels_, 1), capacity_samples);
    if (OutBuf_) std::memcpy(out.get(), OutBuf_.get(), static_cast<size_t>(OutCount_) * sizeof(int16_t));
    if (WorkBuf_) {
        std::memcpy(work.get(), WorkBuf_.get(), static_cast<size_t>(history_samples) * sizeof(int16_t));
    } else {
        std::memset(work.get(), 0, static_cast<size_t>(history_samples) * sizeof(int16_t));
    }
    OutBuf_ = std::move(out);
    WorkBuf_ = std::move(work);
    Capacity_ = static_cast<int32_t>(capacity_samples);
    return true;
}

int64_t PcmConverter::InputFrameOf(int64_t out_frame) const {
    return resampling_ ? FloorMulDiv(std::max<int64_t>(out_frame, 0), InRate_, OutRate_)
                       : std::max<int64_t>(out_frame, 0);
}

int64_t PcmConverter::InputFramesFor(int64_t out_frame_end) const {
    if (out_frame_end <= 0) return 0;
    if (!resampling_) return out_frame_end;
    // The last frame needs its right neighbour unless it sits on a frame.
    int64_t r = 0;
    const int64_t k = FloorMulDiv(out_frame_end - 1, InRate_, OutRate_, &r);
    if (k == std::numeric_limits<int64_t>::max()) return k;
    return k + (r != 0 ? 2 : 1);
}

int64_t PcmConverter::OutputsBefore(int64_t input_frames) const {
    if (input_frames <= 0) return 0;
    if (!resampling_) return input_frames;
    // Frame J is complete when J x InRate <= (input_frames - 1) x OutRate.
    const int64_t last = FloorMulDiv(input_frames - 1, OutRate_, InRate_);
    return last == std::numeric_limits<int64_t>::max() ? last : last + 1;
}

void PcmConverter::Restart(int64_t out_frame) {
    out_start_ = 0;
    OutCount_ = 0;
    next_out_ = std::max<int64_t>(out_frame, 0);
    next_r_ = 0;
    next_k_ = resampling_ ? FloorMulDiv(next_out_, InRate_, OutRate_, &next_r_) : next_out_;
    in_frames_ = next_k_;
}

bool PcmConverter::Reserve(int64_t out_frames, int64_t work_frames, int32_t count_samples) {
    constexpr int64_t kMaxSamples = std::numeric_limits<int32_t>::max();
    const int32_t channels = std::max<int32_t>(OutChannels_, 1);
    if (out_frames > kMaxSamples / channels || work_frames > kMaxSamples / channels) return false;
    const int64_t out_samples = out_frames * channels;
    if (out_start_ > 0) {
        std::memmove(OutBuf_.get(), OutBuf_.get() + out_start_, static_cast<size_t>(OutCount_) * sizeof(int16_t));
        out_start_ = 0;
    }
    // The arrays hold the last frame, the remixed block and a frame beyond
    // it, and the waiting samples plus the new ones: counts known exactly, so
    // no estimate from the rate ratio (at a huge stretch that asked for
    // gigabytes). Doubling the shortfall keeps growth rare.
    const int64_t required_samples =
        std::max<int64_t>({OutCount_ + out_samples, (work_frames + 2) * channels, OutCount_ + int64_t{count_samples}});
    if (Capacity_ < required_samples) {
        const int64_t growth_samples = 2 * (required_samples - Capacity_) + 4096;
        if (!Grow(std::min(growth_samples, kMaxSamples - Capacity_))) return false;
    }
    return true;
}

int32_t PcmConverter::Push(const int16_t* src, int32_t count_samples) {
    if (count_samples <= 0 || src == nullptr) return OutCount_;
    if (InChannels_ == OutChannels_ && !resampling_) {
        // A plain copy: any count, whole frames or not.
        if (!Reserve(0, 0, count_samples) || Capacity_ - OutCount_ < count_samples) return OutCount_;
        std::memcpy(OutBuf_.get() + OutCount_, src, static_cast<size_t>(count_samples) * sizeof(int16_t));
        OutCount_ += count_samples;
        const int64_t frames = InChannels_ > 0 ? count_samples / InChannels_ : 0;
        in_frames_ += frames;
        next_out_ += frames;
        next_k_ = next_out_;
        return OutCount_;
    }
    const int64_t frames = InChannels_ > 0 ? count_samples / InChannels_ : 0;
    if (frames <= 0) return OutCount_;
    const int64_t out_frames = std::max<int64_t>(OutputsBefore(in_frames_ + frames) - next_out_, 0);
    if (!Reserve(out_frames, frames, count_samples)) return OutCount_;  // an absurd rate ratio
    Convert(src, frames, out_frames);
    return OutCount_;
}

// w frame 0 is the last input frame pushed before this block (input frame
// in_frames_ - 1), w frames 1 ... frames the block, and one zeroed frame
// beyond it.
void PcmConverter::Convert(const int16_t* src, int64_t frames, int64_t out_frames) {
    const int32_t channels = std::max<int32_t>(OutChannels_, 1);
    const int64_t n = frames * channels;
    int16_t* w = WorkBuf_.get();
    int16_t* x = w + channels;
    int16_t* y = OutBuf_.get() + OutCount_;

    if (InChannels_ == OutChannels_) {
        std::memcpy(x, src, static_cast<size_t>(n) * sizeof(int16_t));
    } else if (!Remix(src, frames, InChannels_, OutChannels_, x)) {
        std::memset(x, 0, static_cast<size_t>(n) * sizeof(int16_t));
    }

    const int64_t base = in_frames_ - 1;  // the input frame at w frame 0
    in_frames_ += frames;
    if (!resampling_) {
        std::memcpy(y, x, static_cast<size_t>(n) * sizeof(int16_t));
        next_out_ += frames;
        next_k_ = next_out_;
    } else if (out_frames > 0) {
        std::memset(x + n, 0, static_cast<size_t>(channels) * sizeof(int16_t));
        // Every frame still to make lies at or after the last frame pushed before.
        int64_t i = next_k_ - base;
        const double inv = 1.0 / static_cast<double>(OutRate_);
        switch (channels) {
            case 1:
                InterpolateRun<1, true>(w, i, next_r_, step_frames_, step_rem_, OutRate_, inv, y, out_frames);
                break;
            case 2:
                InterpolateRun<2, false>(w, i, next_r_, step_frames_, step_rem_, OutRate_, inv, y, out_frames);
                break;
            default:
                InterpolateRun(w, i, next_r_, step_frames_, step_rem_, OutRate_, inv, y, out_frames, channels);
                break;
        }
        next_k_ = base + i;
        next_out_ += out_frames;
    }
    OutCount_ += static_cast<int32_t>(out_frames * channels);
    // The block's last frame is the next block's frame 0.
    std::memmove(w, x + n - channels, static_cast<size_t>(channels) * sizeof(int16_t));
}

int32_t PcmConverter::Finish() {
    if (!resampling_ || in_frames_ <= 0 || next_k_ >= in_frames_) return OutCount_;
    // Only frames between the last input frame and the one after it wait:
    // they all take the last frame (w frame 0).
    int64_t r = 0;
    int64_t end = FloorMulDiv(in_frames_, OutRate_, InRate_, &r);
    if (r != 0 && end < std::numeric_limits<int64_t>::max()) ++end;  // frames J with J x InRate < in_frames_ x OutRate
    const int64_t out_frames = end - next_out_;
    if (out_frames <= 0 || !Reserve(out_frames, 0, 0)) return OutCount_;
    const int32_t channels = std::max<int32_t>(OutChannels_, 1);
    int16_t* y = OutBuf_.get() + OutCount_;
    for (int64_t j = 0; j < out_frames; ++j) {
        for (int32_t c = 0; c < channels; ++c) {
            const int16_t v = WorkBuf_[static_cast<size_t>(c)];
            y[j * channels + c] = channels == 1 ? Clamp16(v) : v;
        }
    }
    OutCount_ += static_cast<int32_t>(out_frames * channels);
    next_out_ = end;
    next_k_ = FloorMulDiv(next_out_, InRate_, OutRate_, &next_r_);
    return OutCount_;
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

}  // namespace tavlo
