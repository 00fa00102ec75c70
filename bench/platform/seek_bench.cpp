// Seeks and steps through the public exports on the real platform layer,
// timed from the host's side: what a preview that scrubs, or a render that
// crosses cuts, waits for.
//
//   tavlo_seek_bench seek FILE [COUNT] [SEED] [THREADS]
//     One clip of the whole file at its own size and rate; COUNT seeks
//     (default 40) to random times (fixed seed), each SeekTime(t, 1) then
//     GetFrame(). Prints each seek and the median, mean and worst in ms.
//     THREADS is the clip's DecMod (default 0: chosen by the platform).
//     Beside each seek, its floor: FFmpeg's own libraries, opened once,
//     seeking to the key frame before the target, flushing the decoder and
//     decoding up to the picture shown at the target (the reference pictures
//     that seek needs, with FFmpeg's own thread count), no scaling; printed
//     as the pictures decoded, the time, and the seek over it.
//   tavlo_seek_bench cut SECONDS FILE...
//     The files back to back, SECONDS of each from its start, at 1280x720 and
//     the first file's rate; every step is Advance(1) then GetFrame(). Prints
//     the median step inside a clip, the median of the slowest of six steps in
//     a row inside a clip, and the slowest of the six steps around each cut, in ms;
//     also what the six steps around a cut take beyond six median steps.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qorv_tavlo.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

double Median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

struct Timeline {
    VideoDecoder* p = nullptr;
    ~Timeline() { TLVideoDestroy(p); }
};

VideoSourceParams Clip(double start, double end, double trim_from, double trim_to, int32_t threads = 0) {
    VideoSourceParams c{};
    c.DecMod = threads;
    c.dStart = start;
    c.dEnd = end;
    c.dTrimFrom = trim_from;
    c.dTrimTo = trim_to;
    return c;
}

// The decoding an accurate seek cannot avoid, through FFmpeg's libraries.
class DecodeFloor {
  public:
    explicit DecodeFloor(const std::string& file) {
        if (avformat_open_input(&format_, file.c_str(), nullptr, nullptr) < 0) return;
        if (avformat_find_stream_info(format_, nullptr) < 0) return;
        stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (stream_ < 0) return;
        const AVCodecParameters* par = format_->streams[stream_]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        codec_ = avcodec_alloc_context3(codec);
        if (codec_ == nullptr || avcodec_parameters_to_context(codec_, par) < 0) return;
        codec_->thread_count = 0;  // FFmpeg's choice, by the cores
        if (avcodec_open2(codec_, codec, nullptr) < 0) return;
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        ok_ = packet_ != nullptr && frame_ != nullptr;
    }
    ~DecodeFloor() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&codec_);
        avformat_close_input(&format_);
    }
    bool Ok() const { return ok_; }

    // Pictures decoded to reach the one shown at `seconds`, and the ms taken;
    // -1 pictures on failure.
    std::pair<int, double> Reach(double seconds) {
        const AVRational tb = format_->streams[stream_]->time_base;
        const AVStream* st = format_->streams[stream_];
        const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        const int64_t target = start + static_cast<int64_t>(seconds / av_q2d(tb));
        const Clock::time_point t0 = Clock::now();
        if (av_seek_frame(format_, stream_, target, AVSEEK_FLAG_BACKWARD) < 0) return {-1, 0.0};
        avcodec_flush_buffers(codec_);
        int decoded = 0;
        bool draining = false;
        for (;;) {
            const int r = avcodec_receive_frame(codec_, frame_);
            if (r == 0) {
                ++decoded;
                const int64_t pts = frame_->best_effort_timestamp;
                const int64_t end = pts + std::max<int64_t>(frame_->pkt_duration, 1);
                av_frame_unref(frame_);
                if (pts != AV_NOPTS_VALUE && end > target) return {decoded, MsSince(t0)};
                continue;
            }
            if (r == AVERROR_EOF) return {decoded, MsSince(t0)};
            if (r != AVERROR(EAGAIN) || draining) return {-1, 0.0};
            const int got = av_read_frame(format_, packet_);
            if (got < 0) {
                draining = true;
                avcodec_send_packet(codec_, nullptr);
                continue;
            }
            if (packet_->stream_index == stream_) avcodec_send_packet(codec_, packet_);
            av_packet_unref(packet_);
        }
    }

  private:
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int stream_ = -1;
    bool ok_ = false;
};

int Seek(const std::string& file, int count, unsigned seed, int32_t threads) {
    VideoOutputFormat format{};  // the source's size and rate
    Timeline t;
    t.p = TLVideoCreate(&format);
    const VideoSourceParams clip = Clip(0.0, 0.0, 0.0, 0.0, threads);
    if (t.p == nullptr || TLAddVideoSource(t.p, Wide(file).c_str(), &clip) != 1) {
        std::fprintf(stderr, "tavlo_seek_bench: cannot add %s\n", file.c_str());
        return 1;
    }
    const VideoInfo* info = t.p->GetInfo();
    const double length = info->TotalFrames / info->FrameRate;
    if (t.p->GetFrame() == nullptr) return 1;  // opened before the first seek is timed
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> when(0.0, length - 1.0);
    std::vector<double> ms, floor_ms, over;
    DecodeFloor floor(file);
    if (!floor.Ok()) {
        std::fprintf(stderr, "tavlo_seek_bench: FFmpeg cannot decode %s\n", file.c_str());
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        const double target = when(random);
        const Clock::time_point t0 = Clock::now();
        const double reached = t.p->SeekTime(target, 1);
        const MediaFrame* frame = t.p->GetFrame();
        ms.push_back(MsSince(t0));
        if (frame == nullptr || reached < 0) {
            std::fprintf(stderr, "tavlo_seek_bench: seek to %.3f failed\n", target);
            return 1;
        }
        const auto [pictures, decode_ms] = floor.Reach(target);
        if (pictures < 0) {
            std::fprintf(stderr, "tavlo_seek_bench: FFmpeg cannot reach %.3f\n", target);
            return 1;
        }
        floor_ms.push_back(decode_ms);
        over.push_back(ms.back() / std::max(decode_ms, 1e-3));
        std::printf("seek %.3f -> %.3f: %.1f ms; floor %d pictures in %.1f ms; %.2fx\n", target, reached, ms.back(),
                    pictures, decode_ms, over.back());
    }
    double sum = 0;
    for (double v : ms) sum += v;
    std::printf("seeks %d  median %.1f ms  mean %.1f ms  worst %.1f ms\n", count, Median(ms), sum / count,
                *std::max_element(ms.begin(), ms.end()));
    std::printf("floor  median %.1f ms  seek over floor: median %.2fx  worst %.2fx\n", Median(floor_ms), Median(over),
                *std::max_element(over.begin(), over.end()));
    return 0;
}

int Cut(double seconds, const std::vector<std::string>& files) {
    VideoOutputFormat format{};
    format.Width = 1280;
    format.Height = 720;
    Timeline t;
    t.p = TLVideoCreate(&format);
    if (t.p == nullptr) return 1;
    for (size_t i = 0; i < files.size(); ++i) {
        const VideoSourceParams clip = Clip(i * seconds, (i + 1) * seconds, 0.0, seconds);
        if (TLAddVideoSource(t.p, Wide(files[i]).c_str(), &clip) != 1) {
            std::fprintf(stderr, "tavlo_seek_bench: cannot add %s\n", files[i].c_str());
            return 1;
        }
    }
    const VideoInfo* info = t.p->GetInfo();
    const int32_t per_clip = static_cast<int32_t>(seconds * info->FrameRate + 0.5);
    if (t.p->GetFrame() == nullptr) return 1;
    std::vector<double> steps(static_cast<size_t>(info->TotalFrames), 0.0);
    for (int32_t i = 1; i < info->TotalFrames; ++i) {
        const Clock::time_point t0 = Clock::now();
        if (t.p->Advance(1) != 1 || t.p->GetFrame() == nullptr) {
            std::fprintf(stderr, "tavlo_seek_bench: step to frame %d failed\n", i);
            return 1;
        }
        steps[i] = MsSince(t0);
        if (std::getenv("TAVLO_SEEK_BENCH_ALL") != nullptr) std::printf("step %d: %.2f ms\n", i, steps[i]);
    }
    // A cut's step: the slowest within a few frames of it (where the timeline
    // switches depends on its rounding). Inside: steps far from every cut,
    // past the first ones of a clip, which fill the decoder's threads.
    std::vector<double> inside, cuts, sums;
    for (size_t c = 1; c < files.size(); ++c) {
        const int32_t at = static_cast<int32_t>(c) * per_clip;
        double worst = 0.0, sum = 0.0;
        for (int32_t i = std::max(1, at - 2); i <= std::min(info->TotalFrames - 1, at + 3); ++i) {
            worst = std::max(worst, steps[i]);
            sum += steps[i];
        }
        cuts.push_back(worst);
        sums.push_back(sum);
    }
    for (int32_t i = 1; i < info->TotalFrames; ++i) {
        const int32_t into = i % per_clip;
        if (into > 16 && into < per_clip - 4) inside.push_back(steps[i]);
    }
    const double median_inside = Median(inside);
    std::printf("steps inside clips: median %.2f ms\n", median_inside);
    // The same measure as a cut's (the slowest of six steps in a row) taken
    // inside the clips: what the cut's figure is when crossing costs nothing
    // more than stepping, on a machine whose steps vary.
    std::vector<double> windows;
    for (int32_t i = 1; i + 5 < info->TotalFrames; i += 6) {
        const int32_t into = i % per_clip;
        if (into <= 16 || into + 5 >= per_clip - 4) continue;
        windows.push_back(*std::max_element(steps.begin() + i, steps.begin() + i + 6));
    }
    if (!windows.empty()) std::printf("slowest of six steps inside clips: median %.2f ms\n", Median(windows));
    // What crossing adds in all: a one-off spike of a loaded machine moves
    // this less than the slowest step, a slow start of the next clip as much.
    std::vector<double> extra;
    for (size_t c = 0; c < cuts.size(); ++c) {
        extra.push_back(sums[c] - 6.0 * median_inside);
        std::printf("cut %zu: %.2f ms (%.1fx), the six steps %.2f ms beyond six median ones\n", c + 1, cuts[c],
                    cuts[c] / median_inside, extra.back());
    }
    if (!extra.empty()) std::printf("six steps around a cut beyond six median ones: median %.2f ms\n", Median(extra));
    std::printf("cuts %zu  median %.2f ms  worst %.2f ms  worst/inside %.1fx\n", cuts.size(), Median(cuts),
                *std::max_element(cuts.begin(), cuts.end()),
                *std::max_element(cuts.begin(), cuts.end()) / median_inside);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "seek") == 0) {
        return Seek(argv[2], argc > 3 ? std::atoi(argv[3]) : 40,
                    argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 1u, argc > 5 ? std::atoi(argv[5]) : 0);
    }
    if (argc >= 4 && std::strcmp(argv[1], "cut") == 0) {
        return Cut(std::atof(argv[2]), std::vector<std::string>(argv + 3, argv + argc));
    }
    std::fprintf(stderr, "usage: tavlo_seek_bench seek FILE [COUNT] [SEED] [THREADS] | cut SECONDS FILE...\n");
    return 2;
}
