/*
 * Measures the loudness and true peak of 16-bit sound through libebur128, turns a measurement into
 * a gain, and applies a gain to samples. LoudnessMeter works on the caller's thread, while
 * PipedLoudnessMeter gathers samples into chunks and shares each chunk between two worker threads,
 * one metering loudness and one true peak, then joins them and merges their figures. GainToward
 * turns such a result into decibels, Factor makes them a multiplier, and GainedAudio scales the
 * frames it reads by a factor. A process-wide table under a mutex keeps recent measurements by
 * key.
 */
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

// Full scale 1.0 gives 0 dB and 0.5 gives about -6.02 dB. Zero has no logarithm, so it is answered
// with minus infinity.
double Decibels(double linear) { return linear > 0 ? 20.0 * std::log10(linear) : kNegativeInfinity; }

}  // namespace

bool Loudness::IsSilent() const { return !std::isfinite(integrated_lufs); }

struct LoudnessMeter::State {
    ebur128_state* st = nullptr;
    ~State() {
        if (st) ebur128_destroy(&st);
    }
};

LoudnessMeter::LoudnessMeter(int32_t rate, int32_t channels, Measures measures)
    : state_(std::make_unique<State>()), rate_(rate) {
    if (rate <= 0 || channels <= 0) throw std::runtime_error("loudness is measured on sound with a rate and channels");
    const int mode = measures == Measures::kLoudness   ? EBUR128_MODE_I | EBUR128_MODE_LRA
                     : measures == Measures::kTruePeak ? EBUR128_MODE_TRUE_PEAK
                                                       : EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK;
    state_->st = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate), mode);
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
    // Counted only once the library has taken the samples, so the seconds in Result cover measured
    // sound alone.
    frames_ += frames;
}

Loudness LoudnessMeter::Result() const {
    Loudness l;
    ebur128_state* st = state_->st;
    // libebur128's mode constants share bits, so the whole mask is compared. A plain nonzero test
    // would take a true peak meter for a loudness one. A figure that was not asked for keeps its
    // default.
    if ((st->mode & EBUR128_MODE_I) == EBUR128_MODE_I) {
        // Silence has no finite loudness, so a failed call and a non-finite answer both end as
        // minus infinity, which is what IsSilent looks for.
        if (ebur128_loudness_global(st, &l.integrated_lufs) != EBUR128_SUCCESS || !std::isfinite(l.integrated_lufs)) {
            l.integrated_lufs = kNegativeInfinity;
        }
        if (ebur128_loudness_range(st, &l.range_lu) != EBUR128_SUCCESS || !std::isfinite(l.range_lu)) l.range_lu = 0;
    }
    if ((st->mode & EBUR128_MODE_TRUE_PEAK) == EBUR128_MODE_TRUE_PEAK) {
        double peak = 0;
        // The library reports a linear peak for each channel. The loudest channel decides, since a
        // ceiling has to hold for all of them.
        for (unsigned c = 0; c < st->channels; ++c) {
            double p = 0;
            if (ebur128_true_peak(st, c, &p) == EBUR128_SUCCESS) peak = std::max(peak, p);
        }
        l.true_peak_dbtp = Decibels(peak);
    }
    l.seconds = static_cast<double>(frames_) / rate_;
    return l;
}

namespace {

// One meter on a thread of its own, taking chunks in order.
class MeterThread {
  public:
    using Chunk = std::shared_ptr<const std::vector<int16_t>>;
    static constexpr size_t kChunksWaiting = 8;  // at most this many chunks wait for the meter

    // The meter is built before the thread, so if it throws on a bad rate or channel count there
    // is no running worker to join.
    MeterThread(int32_t rate, int32_t channels, LoudnessMeter::Measures measures)
        : meter_(rate, channels, measures), channels_(channels), worker_([this] { Run(); }) {}
    ~MeterThread() { Finish(); }
    MeterThread(const MeterThread&) = delete;
    MeterThread& operator=(const MeterThread&) = delete;

    // Blocks the caller while the queue is full, which bounds memory when the meter is slower than
    // the source. Nothing may be sent after Finish: the worker is gone by then, and a full queue
    // would never drain.
    void Send(Chunk chunk) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return chunks_.size() < kChunksWaiting; });
        chunks_.push_back(std::move(chunk));
        // The sender waiting for room and the worker waiting for chunks share one condition
        // variable, so all waiters are woken and each checks its own condition.
        changed_.notify_all();
    }
    // Joining comes first, because the meter and the error belong to the worker until then. An
    // error caught on the worker surfaces here, on the caller's thread.
    Loudness Result() {
        Finish();
        if (error_) std::rethrow_exception(error_);
        return meter_.Result();
    }

  private:
    // Can run more than once, as it does when the destructor follows Result: a joined thread is no
    // longer joinable, so the second call passes through.
    void Finish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
        if (worker_.joinable()) worker_.join();
    }
    void Run() {
        for (;;) {
            Chunk chunk;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return !chunks_.empty() || closed_; });
                // Closing does not drop work: the worker leaves only when it is closed and the
                // queue is empty, so chunks sent before Finish are still measured.
                if (chunks_.empty()) return;
                chunk = std::move(chunks_.front());
                chunks_.pop_front();
            }
            changed_.notify_all();
            try {
                // After a failure the loop goes on taking chunks without measuring them. If it
                // stopped, a sender facing a full queue would wait forever.
                if (!error_) meter_.Add(chunk->data(), static_cast<int64_t>(chunk->size()) / channels_);
            } catch (...) {
                error_ = std::current_exception();
            }
        }
    }

    LoudnessMeter meter_;  // the worker's until it is joined
    int32_t channels_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Chunk> chunks_;  // under the mutex
    bool closed_ = false;       // under the mutex
    std::exception_ptr error_;  // the worker's, read after it is joined
    std::thread worker_;        // last: it starts once the rest is made
};

}  // namespace

// Runs the two measurements side by side over the same samples. A chunk is sent once at least
// 16384 frames are gathered, about 0.34 s at 48000 Hz, which keeps locking and waking rare.
struct PipedLoudnessMeter::Pipe {
    static constexpr size_t kChunkFrames = 16384;
    Pipe(int32_t rate, int32_t channels)
        : channels(channels),
          loudness(rate, channels, LoudnessMeter::Measures::kLoudness),
          peak(rate, channels, LoudnessMeter::Measures::kTruePeak) {}
    void Send() {
        if (filling.empty()) return;
        // Both workers read this one const buffer, and the shared pointer frees it when the last
        // of them is done, so the samples are not copied for each meter.
        auto chunk = std::make_shared<const std::vector<int16_t>>(std::move(filling));
        // A moved-from vector has no promised content, so it is set to empty before the next
        // samples are appended.
        filling = {};
        loudness.Send(chunk);
        peak.Send(chunk);
    }
    int32_t channels;
    std::vector<int16_t> filling;
    MeterThread loudness, peak;
};

PipedLoudnessMeter::PipedLoudnessMeter(int32_t rate, int32_t channels)
    : pipe_(std::make_unique<Pipe>(rate, channels)) {}

PipedLoudnessMeter::~PipedLoudnessMeter() = default;

void PipedLoudnessMeter::Add(const int16_t* samples, int64_t frames) {
    Pipe& p = *pipe_;
    const size_t count = static_cast<size_t>(std::max<int64_t>(frames, 0)) * static_cast<size_t>(p.channels);
    p.filling.insert(p.filling.end(), samples, samples + count);
    if (p.filling.size() >= Pipe::kChunkFrames * static_cast<size_t>(p.channels)) p.Send();
}

Loudness PipedLoudnessMeter::Result() {
    Pipe& p = *pipe_;
    // The last chunk is usually shorter than kChunkFrames and would go unmeasured without this.
    p.Send();
    Loudness l = p.loudness.Result();
    l.true_peak_dbtp = p.peak.Result().true_peak_dbtp;
    return l;
}

double LoudnessGain::Factor() const { return std::pow(10.0, gain_db / 20.0); }

// Gives the gain that brings the sound to the target, cut back where the peak would pass the
// ceiling. Measured -23 LUFS with a -3 dBTP peak, target -14 and ceiling -1: the gain of 9 dB
// would put the peak at 6, so it becomes 2 dB, the level reached is -21 and limited is set.
// Silence returns early, since no finite gain would reach the target.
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
        // The range is symmetric, so -32768 becomes -32767 even at factor 1. Clamping before the
        // cast keeps loud samples from wrapping: 30000 at factor 2 gives 32767, not a negative
        // value.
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

// Frames without sound data, and the null frame, pass through as they came. Others are scaled in a
// copy, leaving the inner decoder's buffer as it was. The returned frame points into samples_, so
// it holds only until the next read.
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

// A known key is updated in place and keeps its age, and lookups do not refresh it either. The
// 33rd distinct key therefore pushes out the one first stored longest ago, not the one least
// recently used.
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
