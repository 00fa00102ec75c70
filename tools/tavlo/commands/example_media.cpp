/*
 * Synthesises a small set of sounds, stills and one video from formulas, with no input files.
 * WriteExampleMedia runs the writers one after another, and an exception from one stops those
 * after it. Each writer creates an OutputFile, fills it through WavWriter, libavcodec or
 * MediaEncoder, and calls Commit last, once the encoder or WAV writer has finished. The still
 * generators return tightly packed RgbImage pixels, which WritePng encodes as RGB or RGBA
 * according to the channel count.
 */
#include "commands/example_media.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "compose/encoder.h"
#include "compose/output_file.h"
#include "compose/wav_writer.h"
#include "shared/exit_status.h"

namespace tavlo::cli {

using namespace tavlo::compose;

namespace fs = std::filesystem;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A melody of plucked notes: each note a few harmonics under a decaying envelope.
void WriteMelody(const fs::path& file, double seconds) {
    const int rate = 48000, channels = 2;
    const double note_s = 0.5;
    // C major arpeggios, in Hz.
    const double notes[] = {261.63, 329.63, 392.00, 523.25, 392.00, 329.63, 293.66, 349.23,
                            440.00, 587.33, 440.00, 349.23, 246.94, 293.66, 392.00, 493.88};
    // Adding 0.5 rounds to the nearest frame: 12 s gives 576000. WavWriter is told the total in
    // samples, 1152000 for two channels, so the loop must supply exactly two for each frame.
    const int64_t frames = static_cast<int64_t>(seconds * rate + 0.5);
    OutputFile out(file);
    WavWriter wav(out.Stream(), rate, channels, frames * channels);
    std::vector<int16_t> block;
    for (int64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // Index of the current note: at t = 1.3, n is 2, so f is 392.00 Hz and `local` is 0.3 s.
        // The modulo below repeats the 16 notes every 8 s.
        const int n = static_cast<int>(t / note_s);
        const double f = notes[n % 16];
        const double local = t - n * note_s;
        // The second factor ramps up over the first 5 ms, since a note starting at full level
        // would click. The decay leaves about 8% at the end of a note.
        const double env = std::exp(-local * 5.0) * std::min(1.0, local * 200.0);
        double s = std::sin(2 * kPi * f * t) + 0.35 * std::sin(4 * kPi * f * t) + 0.15 * std::sin(6 * kPi * f * t);
        // n / 4 * 4 rounds down to the first note of a group of four, so the bass holds for 2 s,
        // an octave below that note. For n = 6 it takes notes[4], 392 Hz, and plays 196 Hz.
        const double bass = 0.4 * std::sin(2 * kPi * notes[(n / 4 * 4) % 16] / 2 * t);
        // The harmonics reach at most 1.5 and the bass 0.4, so s stays within 0.28 * 1.9 = 0.532.
        // With the largest pan, 0.8, times 1.4, that is about 0.6 of full scale, so the casts to
        // int16_t cannot overflow.
        s = 0.28 * (s * env + bass);
        // Swings between 0.2 and 0.8 over 4 s, moving the sound from side to side; higher values
        // favour the right channel, which is pushed second.
        const double pan = 0.5 + 0.3 * std::sin(2 * kPi * t / 4.0);
        block.push_back(static_cast<int16_t>(std::lround(32767 * s * (1.0 - pan) * 1.4)));
        block.push_back(static_cast<int16_t>(std::lround(32767 * s * pan * 1.4)));
        if (block.size() >= 8192) {
            wav.Write(block.data(), block.size());
            block.clear();
        }
    }
    // Writes the rest after the last full block of 4096 frames: for 12 s, 140 blocks leave 2560
    // frames.
    wav.Write(block.data(), block.size());
    wav.Finish();
    out.Commit();
}

// A bell: inharmonic partials with a long decay, mono.
void WriteChime(const fs::path& file, double seconds) {
    const int rate = 44100;
    const int64_t frames = static_cast<int64_t>(seconds * rate + 0.5);
    OutputFile out(file);
    WavWriter wav(out.Stream(), rate, 1, frames);
    std::vector<int16_t> samples;
    samples.reserve(static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double s = std::sin(2 * kPi * 880 * t) * std::exp(-t * 2.5) +
                         0.6 * std::sin(2 * kPi * 2380 * t) * std::exp(-t * 4) +
                         0.3 * std::sin(2 * kPi * 3620 * t) * std::exp(-t * 6);
        // The partials sum to at most 1.9, so the peak is under 22800 and fits int16_t. The last
        // factor is a 2.5 ms fade-in against a click.
        samples.push_back(static_cast<int16_t>(std::lround(12000 * s * std::min(1.0, t * 400))));
    }
    wav.Write(samples.data(), samples.size());
    wav.Finish();
    out.Commit();
}

// Seven vertical bars over the upper three quarters, with a black-to-white ramp below. The ramp
// divides by w - 1, so w must be at least 2.
RgbImage ColourBars(int w, int h) {
    static const uint8_t bars[7][3] = {{192, 192, 192}, {192, 192, 0}, {0, 192, 192}, {0, 192, 0},
                                       {192, 0, 192},   {192, 0, 0},   {0, 0, 192}};
    RgbImage img{w, h, 3, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &img.pixels[(static_cast<size_t>(y) * w + x) * 3];
            if (y < h * 3 / 4) {
                // Maps columns to bars 0 to 6 without running past the table: at w = 640, x = 91
                // gives 0, x = 92 gives 1 and x = 639 gives 6.
                const uint8_t* c = bars[x * 7 / w];
                p[0] = c[0], p[1] = c[1], p[2] = c[2];
            } else {
                // Dividing by w - 1 lets the last column reach exactly 255.
                const auto g = static_cast<uint8_t>(x * 255 / (w - 1));
                p[0] = p[1] = p[2] = g;
            }
        }
    }
    return img;
}

RgbImage Rings(int w, int h) {
    RgbImage img{w, h, 3, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &img.pixels[(static_cast<size_t>(y) * w + x) * 3];
            const double dx = x - w / 2.0, dy = y - h / 2.0;
            const double r = std::sqrt(dx * dx + dy * dy);
            // Ranges from 0 to 1 and repeats about every 57 pixels of radius (2 * pi * 9). The
            // scales below keep the channels at or under 220, 180 and 250, within uint8_t.
            const double ring = 0.5 + 0.5 * std::cos(r / 9.0);
            p[0] = static_cast<uint8_t>(40 + 180 * ring * x / w);
            p[1] = static_cast<uint8_t>(60 + 120 * ring);
            p[2] = static_cast<uint8_t>(90 + 160 * (1 - ring) * y / h);
        }
    }
    return img;
}

RgbImage Checkers(int w, int h) {
    RgbImage img{w, h, 3, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &img.pixels[(static_cast<size_t>(y) * w + x) * 3];
            // Squares of 40 pixels, alternating by the parity of column plus row: pixel (45, 10)
            // is in square (1, 0), so it is off. The off colour varies with position, so that
            // squares differ from one another.
            const bool on = ((x / 40) + (y / 40)) % 2 == 0;
            p[0] = on ? 230 : static_cast<uint8_t>(30 + x * 150 / w);
            p[1] = on ? 200 : 40;
            p[2] = on ? 120 : static_cast<uint8_t>(60 + y * 150 / h);
        }
    }
    return img;
}

// A round badge with soft, transparent edges.
RgbImage Badge(int side) {
    RgbImage img{side, side, 4, std::vector<uint8_t>(static_cast<size_t>(side) * side * 4)};
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            uint8_t* p = &img.pixels[(static_cast<size_t>(y) * side + x) * 4];
            // The 0.5 measures from pixel centres, which keeps the badge symmetric: with side 64,
            // x = 31 and x = 32 lie at -0.5 and +0.5.
            const double dx = x + 0.5 - side / 2.0, dy = y + 0.5 - side / 2.0;
            const double r = std::sqrt(dx * dx + dy * dy) / (side / 2.0);
            // Opaque inside, then fading to 0 at the rim: with side 64 the fade starts at r =
            // 0.9375, two pixels from the edge. The clamp is needed because r exceeds 1 in the
            // corners, and a negative value must not reach the cast.
            const double alpha = std::clamp((1.0 - r) * side / 4.0, 0.0, 1.0);
            const bool inner = r < 0.55;
            p[0] = inner ? 255 : 250;
            p[1] = inner ? 255 : 170;
            p[2] = inner ? 255 : 30;
            p[3] = static_cast<uint8_t>(255 * alpha);
        }
    }
    return img;
}

// Moving colour bars over a gradient, with the frame number written as a
// bar code along the top, so that dropped or repeated frames can be seen.
void WritePattern(const fs::path& file, int w, int h, int fps, int frames) {
    OutputFile out(file);
    // MediaEncoder writes to the temporary path by name, so the stream is given up before it
    // opens.
    out.ReleaseStream();
    EncodeSettings s;
    s.container = "mp4";
    s.video = true;
    s.width = w;
    s.height = h;
    s.rate_num = fps;
    s.rate_den = 1;
    MediaEncoder enc(out.TempPath(), s);
    // The chroma planes have half the width and height of the luma plane, so w and h should be
    // even.
    const int cw = w / 2, ch = h / 2;
    std::vector<uint8_t> y(static_cast<size_t>(w) * h), u(static_cast<size_t>(cw) * ch),
        v(static_cast<size_t>(cw) * ch);
    for (int f = 0; f < frames; ++f) {
        // The bar moves 8 pixels a frame and wraps: at w = 640, frame 100 puts it at 160.
        const int bar_x = (f * 8) % w;
        for (int row = 0; row < h; ++row) {
            for (int col = 0; col < w; ++col) {
                // The gradient stays within the limited video range, from 16 to 234 at w = 640.
                uint8_t luma = static_cast<uint8_t>(16 + (col * 219) / w);
                if (std::abs(col - bar_x) < 24) luma = 235;
                // Drawn last, so the moving bar cannot cover the code. Bit 0 is leftmost, 64
                // pixels wide at w = 640: frame 5 lights columns 0-63 and 128-191.
                if (row < 24) luma = ((f >> (col * 10 / w)) & 1) ? 235 : 16;  // ten bits of the frame number
                y[static_cast<size_t>(row) * w + col] = luma;
            }
        }
        for (int row = 0; row < ch; ++row) {
            for (int col = 0; col < cw; ++col) {
                u[static_cast<size_t>(row) * cw + col] = static_cast<uint8_t>(128 + 60 * std::sin((row + f) / 20.0));
                v[static_cast<size_t>(row) * cw + col] = static_cast<uint8_t>(128 + 60 * std::cos((col - f) / 25.0));
            }
        }
        // The strides equal the plane widths because the vectors hold no padding.
        Picture p{y.data(), u.data(), v.data(), w, h, w, cw, cw};
        enc.WriteVideo(p);
    }
    enc.Finish();
    out.Commit();
}

}  // namespace

void WritePng(const fs::path& file, const RgbImage& image) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!codec) throw std::runtime_error("libavcodec has no PNG encoder");
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    // Captures the pointers by reference and serves both the success and the failure path; the
    // libav free functions accept null, so it also works after a partial allocation.
    auto cleanup = [&] {
        avcodec_free_context(&ctx);
        av_frame_free(&frame);
        av_packet_free(&pkt);
    };
    try {
        if (!ctx || !frame || !pkt) throw std::runtime_error("out of memory");
        ctx->width = image.width;
        ctx->height = image.height;
        ctx->pix_fmt = image.channels == 4 ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
        // A still has no timing, but libavcodec refuses to open a video encoder without a time
        // base.
        ctx->time_base = av_make_q(1, 25);
        if (avcodec_open2(ctx, codec, nullptr) < 0) throw std::runtime_error("cannot open the PNG encoder");
        frame->width = image.width;
        frame->height = image.height;
        frame->format = ctx->pix_fmt;
        if (av_frame_get_buffer(frame, 0) < 0) throw std::runtime_error("out of memory");
        const size_t row = static_cast<size_t>(image.width) * static_cast<size_t>(image.channels);
        // Copied row by row because linesize may include alignment padding, while image rows are
        // packed: 640 RGB pixels take 1920 bytes.
        for (int r = 0; r < image.height; ++r) {
            std::memcpy(frame->data[0] + static_cast<ptrdiff_t>(r) * frame->linesize[0],
                        &image.pixels[row * static_cast<size_t>(r)], row);
        }
        frame->pts = 0;
        // The null frame starts draining, so that the loop below receives all the output and then
        // ends.
        if (avcodec_send_frame(ctx, frame) < 0 || avcodec_send_frame(ctx, nullptr) < 0) {
            throw std::runtime_error("PNG encoding failed");
        }
        OutputFile out(file);
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            if (std::fwrite(pkt->data, 1, static_cast<size_t>(pkt->size), out.Stream()) !=
                static_cast<size_t>(pkt->size)) {
                throw std::runtime_error("cannot write " + file.string());
            }
            av_packet_unref(pkt);
        }
        out.Commit();
    } catch (...) {
        cleanup();
        throw;
    }
    cleanup();
}

std::vector<fs::path> WriteExampleMedia(const fs::path& folder) {
    fs::create_directories(folder);
    std::vector<fs::path> made;
    // Returns a copy of the path, not a reference, so a later push_back that reallocates `made`
    // cannot invalidate it.
    auto add = [&](const char* name) {
        made.push_back(folder / name);
        return made.back();
    };
    WriteMelody(add("music.wav"), 12.0);
    WriteChime(add("chime.wav"), 2.0);
    WritePng(add("slide1.png"), ColourBars(640, 360));
    WritePng(add("slide2.png"), Rings(640, 360));
    WritePng(add("slide3.png"), Checkers(800, 600));
    WritePng(add("badge.png"), Badge(64));
    // 120 frames at 30 a second last 4 s, and their numbers fit the ten-bit code.
    WritePattern(add("pattern.mp4"), 640, 360, 30, 120);
    return made;
}

}  // namespace tavlo::cli
