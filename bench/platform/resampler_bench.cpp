// The band-limited resampler of the audio processing object against the
// engines that could replace it, 44100 -> 48000 Hz stereo 16-bit as the
// timelines resample: time per second of audio, and how far each one's
// output is from the processing object's and from FFmpeg's default:
//
//   tavlo_resampler_bench [SECONDS]
//
// Material: harmonics of 220 Hz with pink-ish noise on the left, white noise
// on the right (SECONDS long, default 30). Figures: the best of five runs;
// the SNR of each output against the processing object's filter (64-tap
// Kaiser, beta 12, cutoff 0.95, in float) and against FFmpeg's default, over
// the whole band and below 16 kHz (a 255-tap Blackman low-pass, as the
// audio tests measure); what a 21 kHz tone leaves as an image at 23.1 kHz,
// and what a 25 kHz tone at 96 kHz folds back to 23 kHz, in dB below the tone.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

struct Engine {
    const char* name;
    int filter_size;  // 0: FFmpeg's default filter
    double beta, cutoff;
    double soxr_precision;  // > 0: the soxr engine at that precision in bits
};

using Samples = std::vector<int16_t>;

SwrContext* Make(const Engine& e, int in_rate) {
    AVChannelLayout stereo;
    av_channel_layout_default(&stereo, 2);
    SwrContext* s = nullptr;
    if (swr_alloc_set_opts2(&s, &stereo, AV_SAMPLE_FMT_S16, 48000, &stereo, AV_SAMPLE_FMT_S16, in_rate, 0,
                            nullptr) < 0)
        return nullptr;
    if (e.soxr_precision > 0) {
        av_opt_set_int(s, "resampler", SWR_ENGINE_SOXR, 0);
        av_opt_set_double(s, "precision", e.soxr_precision, 0);
        av_opt_set_double(s, "cutoff", e.cutoff, 0);
    } else if (e.filter_size > 0) {
        av_opt_set_int(s, "filter_size", e.filter_size, 0);
        av_opt_set_double(s, "kaiser_beta", e.beta, 0);
        av_opt_set_double(s, "cutoff", e.cutoff, 0);
        av_opt_set_sample_fmt(s, "internal_sample_fmt", AV_SAMPLE_FMT_FLTP, 0);
    }
    if (swr_init(s) < 0) swr_free(&s);
    return s;
}

// The whole input resampled in blocks of 4096 frames, drained at the end;
// *seconds gets the best of `runs`.
Samples Resample(const Engine& e, const Samples& in, int in_rate, int runs, double* seconds) {
    SwrContext* s = Make(e, in_rate);
    if (s == nullptr) return {};
    Samples out, block(8192 * 2);
    *seconds = 1e9;
    for (int r = 0; r < runs; ++r) {
        swr_init(s);
        out.clear();
        const auto t0 = std::chrono::steady_clock::now();
        const size_t frames = in.size() / 2;
        for (size_t i = 0; i <= frames; i += 4096) {
            const int n = static_cast<int>(std::min<size_t>(4096, frames - std::min(i, frames)));
            const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(in.data() + 2 * std::min(i, frames))};
            for (;;) {
                uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(block.data())};
                const int made = swr_convert(s, dst, 8192, n > 0 ? src : nullptr, n);
                if (made <= 0) break;
                out.insert(out.end(), block.begin(), block.begin() + 2 * made);
                if (n > 0) break;
            }
        }
        *seconds = std::min(*seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    swr_free(&s);
    return out;
}

std::vector<double> BelowSixteenKilohertz(const Samples& in) {
    constexpr int kHalf = 127;
    std::vector<double> taps(2 * kHalf + 1);
    for (int k = -kHalf; k <= kHalf; ++k) {
        const double x = 2.0 * 16000 / 48000 * k;
        const double sinc = k == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
        const double w = 0.42 + 0.5 * std::cos(M_PI * k / kHalf) + 0.08 * std::cos(2 * M_PI * k / kHalf);
        taps[size_t(k + kHalf)] = 2.0 * 16000 / 48000 * sinc * w;
    }
    std::vector<double> out(in.size());
    for (size_t f = kHalf; f + kHalf < in.size() / 2; ++f)
        for (size_t c = 0; c < 2; ++c) {
            double v = 0;
            for (int k = -kHalf; k <= kHalf; ++k) v += taps[size_t(k + kHalf)] * in[(f + k) * 2 + c];
            out[f * 2 + c] = v;
        }
    return out;
}

// Away from the ends, where resamplers pad differently.
template <class A, class B>
double Snr(const A& reference, const B& other) {
    double signal = 0, error = 0;
    for (size_t i = 9600; i + 9600 < std::min(reference.size(), other.size()); ++i) {
        const double d = double(reference[i]) - double(other[i]);
        signal += double(reference[i]) * reference[i];
        error += d * d;
    }
    return 10 * std::log10(signal / std::max(error, 1e-9));
}

// The level at `out_hz` of what a full-scale-ish tone at `in_hz` becomes, in dB below the tone.
double Leak(const Engine& e, int in_rate, double in_hz, double out_hz) {
    Samples tone(size_t(in_rate) * 2 * 2);
    for (size_t f = 0; f < tone.size() / 2; ++f)
        tone[2 * f] = tone[2 * f + 1] = int16_t(std::lround(16000 * std::sin(2 * M_PI * in_hz * f / in_rate)));
    double unused = 0;
    const Samples out = Resample(e, tone, in_rate, 1, &unused);
    double c = 0, s = 0;
    size_t n = 0;
    for (size_t f = 4800; f + 4800 < out.size() / 2; ++f, ++n) {
        c += out[2 * f] * std::cos(2 * M_PI * out_hz * f / 48000);
        s += out[2 * f] * std::sin(2 * M_PI * out_hz * f / 48000);
    }
    const double amplitude = n > 0 ? 2 * std::sqrt(c * c + s * s) / double(n) : 0;
    return -20 * std::log10(amplitude / 16000 + 1e-15);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    Samples in(size_t(44100) * seconds * 2);
    uint32_t seed = 1;
    double pink = 0;
    for (size_t f = 0; f < in.size() / 2; ++f) {
        const double t = f / 44100.0;
        double v = 0;
        for (int h = 1; h <= 40; ++h) v += std::sin(2 * M_PI * 220 * h * t) / h;
        seed = seed * 1664525u + 1013904223u;
        const double white = double(int32_t(seed >> 8) - (1 << 23)) / double(1 << 23);
        pink = 0.97 * pink + 0.12 * white;
        in[2 * f] = int16_t(5000 * v + 3000 * pink);
        in[2 * f + 1] = int16_t(8000 * white);
    }
    const Engine engines[] = {
        {"processing object: Kaiser 64 taps, beta 12, cutoff 0.95", 64, 12, 0.95, 0},
        {"FFmpeg's default (aresample, -ar)", 0, 0, 0, 0},
        {"soxr, 20 bits (FFmpeg's soxr default), cutoff 0.95", 0, 0, 0.95, 20},
        {"soxr, 28 bits, cutoff 0.95", 0, 0, 0.95, 28},
        {"Kaiser 48 taps, beta 12, cutoff 0.95", 48, 12, 0.95, 0},
        {"Kaiser 32 taps, beta 10, cutoff 0.95", 32, 10, 0.95, 0},
    };
    double ours_s = 0, ffmpeg_s = 0;
    const Samples ours = Resample(engines[0], in, 44100, 5, &ours_s);
    const Samples ffmpeg = Resample(engines[1], in, 44100, 5, &ffmpeg_s);
    bool first = true;
    const std::vector<double> ours_low = BelowSixteenKilohertz(ours), ffmpeg_low = BelowSixteenKilohertz(ffmpeg);
    std::printf("%d s of 44100 Hz stereo to 48000 Hz; SNR in dB (whole band / below 16 kHz)\n", seconds);
    std::printf("%-58s %9s %8s %15s %15s %8s %8s\n", "engine", "ms per s", "x ours", "vs ours", "vs FFmpeg",
                "image", "alias");
    for (const Engine& e : engines) {
        double s = 0;
        const Samples out = Resample(e, in, 44100, 5, &s);
        if (out.empty()) {
            std::printf("%-58s unavailable\n", e.name);
            continue;
        }
        if (first) ours_s = std::min(ours_s, s);  // the reference's best of both series
        first = false;
        const std::vector<double> low = BelowSixteenKilohertz(out);
        std::printf("%-58s %9.3f %8.2f %7.1f / %5.1f %7.1f / %5.1f %8.1f %8.1f\n", e.name, 1000 * s / seconds,
                    s / ours_s, Snr(ours, out), Snr(ours_low, low), Snr(ffmpeg, out), Snr(ffmpeg_low, low),
                    Leak(e, 44100, 21000, 23100), Leak(e, 96000, 25000, 23000));
    }
    return 0;
}
