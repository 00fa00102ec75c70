#include "compose/loudness.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include <ebur128.h>

namespace tavlo::compose {

namespace {

constexpr double kNegativeInfinity = -std::numeric_limits<double>::infinity();
constexpr size_t kRememberedMeasurements = 32;

double Decibels(double linear) { return linear > 0 ? 20.0 * std::log10(linear) : kNegativeInfinity; }

}  // namespace

bool Loudness::IsSilent() const { return !std::isfinite(integrated_lufs); }

struct LoudnessMeter::State {
    ebur128_state* st = nullptr;
    ~State() {
        if (st) ebur128_destroy(&st);
    }
};

LoudnessMeter::LoudnessMeter(int32_t rate, int32_t channels) : state_(std::make_unique<State>()), rate_(rate) {
    if (rate <= 0 || channels <= 0) throw std::runtime_error("loudness is measured on sound with a rate and channels");
    state_->st = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate),
                              EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    if (!state_->st) {
        throw std::runtime_error("libebur128 cannot measure " + std::to_string(channels) + " channels at " +
                                 std::to_string(rate) + " Hz");
    }
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::Add(const int16_t* samples, int64_t frames) {
    if (frames <= 0) return;
    if (ebur128_add_frames_short(state_->st, samples, static_cast<size_t>(frames)) != EBUR128_SUCCESS) {
        throw std::runtime_error("libebur128 could not take the samples");
    }
    frames_ += frames;
}

Loudness LoudnessMeter::Result() const {
    Loudness l;
    ebur128_state* st = state_->st;
    if (ebur128_loudness_global(st, &l.integrated_lufs) != EBUR128_SUCCESS) l.integrated_lufs = kNegativeInfinity;
    if (!std::isfinite(l.integrated_lufs)) l.integrated_lufs = kNegativeInfinity;
    if (ebur128_loudness_range(st, &l.range_lu) != EBUR128_SUCCESS || !std::isfinite(l.range_lu)) l.range_lu = 0;
    double peak = 0;
    for (unsigned c = 0; c < st->channels; ++c) {
        double p = 0;
        if (ebur128_true_peak(st, c, &p) == EBUR128_SUCCESS) peak = std::max(peak, p);
    }
    l.true_peak_dbtp = Decibels(peak);
    l.seconds = static_cast<double>(frames_) / rate_;
    return l;
}

struct PipedLoudnessMeter::Pipe {
    static constexpr size_t kChunkFrames = 16384;
    static constexpr size_t kChunksWaiting = 8;  // at most this many copies wait for the meter

    Pipe(int32_t rate, int32_t channels) : meter(rate, channels), channels(channels) {}

    void Run() {
        for (;;) {
            std::vector<int16_t> chunk;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return !chunks.empty() || closed; });
                if (chunks.empty()) return;
                chunk = std::move(chunks.front());
                chunks.pop_front();
            }
            changed.notify_all();
            try {
                if (!error) meter.Add(chunk.data(), static_cast<int64_t>(chunk.size()) / channels);
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard<std::mutex> lock(mutex);
            spare.push_back(std::move(chunk));
        }
    }

    void Send() {
        if (filling.empty()) return;
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return chunks.size() < kChunksWaiting; });
        chunks.push_back(std::move(filling));
        filling.clear();
        if (!spare.empty()) {
            filling = std::move(spare.back());
            spare.pop_back();
            filling.clear();
        }
        changed.notify_all();
    }

    LoudnessMeter meter;  // touched by the worker only, until it is joined
    int32_t channels;
    std::vector<int16_t> filling;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<int16_t>> chunks;  // under the mutex
    std::vector<std::vector<int16_t>> spare;  // under the mutex: buffers to fill again
    bool closed = false;                      // under the mutex
    std::exception_ptr error;                 // the worker's, read after it is joined
    std::thread worker;
};

PipedLoudnessMeter::PipedLoudnessMeter(int32_t rate, int32_t channels) : pipe_(std::make_unique<Pipe>(rate, channels)) {
    pipe_->worker = std::thread([p = pipe_.get()] { p->Run(); });
}

PipedLoudnessMeter::~PipedLoudnessMeter() {
    {
        std::lock_guard<std::mutex> lock(pipe_->mutex);
        pipe_->closed = true;
    }
    pipe_->changed.notify_all();
    if (pipe_->worker.joinable()) pipe_->worker.join();
}

void PipedLoudnessMeter::Add(const int16_t* samples, int64_t frames) {
    Pipe& p = *pipe_;
    const size_t count = static_cast<size_t>(std::max<int64_t>(frames, 0)) * static_cast<size_t>(p.channels);
    p.filling.insert(p.filling.end(), samples, samples + count);
    if (p.filling.size() >= Pipe::kChunkFrames * static_cast<size_t>(p.channels)) p.Send();
}

Loudness PipedLoudnessMeter::Result() {
    Pipe& p = *pipe_;
    p.Send();
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        p.closed = true;
    }
    p.changed.notify_all();
    if (p.worker.joinable()) p.worker.join();
    if (p.error) std::rethrow_exception(p.error);
    return p.meter.Result();
}

double LoudnessGain::Factor() const { return std::pow(10.0, gain_db / 20.0); }

LoudnessGain GainToward(const Loudness& measured, double target_lufs, double ceiling_dbtp) {
    LoudnessGain g;
    g.target_lufs = target_lufs;
    g.ceiling_dbtp = ceiling_dbtp;
    if (measured.IsSilent()) {
        g.reached_lufs = measured.integrated_lufs;
        return g;
    }
    g.gain_db = target_lufs - measured.integrated_lufs;
    if (std::isfinite(measured.true_peak_dbtp) && measured.true_peak_dbtp + g.gain_db > ceiling_dbtp) {
        g.gain_db = ceiling_dbtp - measured.true_peak_dbtp;
        g.limited = true;
    }
    g.reached_lufs = measured.integrated_lufs + g.gain_db;
    return g;
}

void ApplyGain(int16_t* samples, size_t count, double factor) {
    for (size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<int16_t>(std::clamp<long>(std::lround(samples[i] * factor), -32767, 32767));
    }
}

std::string LoudnessText(double value, const char* unit) {
    if (!std::isfinite(value)) return std::string(value < 0 ? "-inf " : "inf ") + unit;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.1f %s", value, unit);
    return buf;
}

GainedAudio::GainedAudio(AudioDecoder* inner, double factor) : inner_(inner), factor_(factor) {}

MediaFrame* GainedAudio::ReadFrame() {
    MediaFrame* f = inner_->ReadFrame();
    if (!f || f->Audio.DataLength <= 0 || !f->Audio.Data) return f;
    frame_ = *f;
    const size_t count = static_cast<size_t>(f->Audio.DataLength) / sizeof(int16_t);
    samples_.resize(count);
    std::memcpy(samples_.data(), f->Audio.Data, count * sizeof(int16_t));
    ApplyGain(samples_.data(), count, factor_);
    frame_.Audio.Data = reinterpret_cast<uint8_t*>(samples_.data());
    frame_.Audio.Capacity = static_cast<int32_t>(count * sizeof(int16_t));
    return &frame_;
}

namespace {

struct Remembered {
    std::mutex mutex;
    std::deque<std::pair<std::string, Loudness>> entries;  // oldest first
};

Remembered& Measurements() {
    static Remembered r;
    return r;
}

}  // namespace

std::optional<Loudness> RememberedLoudness(const std::string& key) {
    Remembered& r = Measurements();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const auto& [k, l] : r.entries) {
        if (k == key) return l;
    }
    return std::nullopt;
}

void RememberLoudness(const std::string& key, const Loudness& loudness) {
    Remembered& r = Measurements();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto& [k, l] : r.entries) {
        if (k == key) {
            l = loudness;
            return;
        }
    }
    r.entries.emplace_back(key, loudness);
    if (r.entries.size() > kRememberedMeasurements) r.entries.pop_front();
}

}  // namespace tavlo::compose
