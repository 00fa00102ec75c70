// Loudness as EBU R128 and ITU-R BS.1770 define it, measured with
// libebur128: integrated loudness, loudness range and true peak of 16-bit
// PCM, and the one constant gain that brings a sound to a target without
// pushing its true peak past a ceiling. A constant gain keeps a render
// exact under seeks: every sample is scaled alike, wherever a range starts.
#ifndef TAVLO_COMPOSE_LOUDNESS_H
#define TAVLO_COMPOSE_LOUDNESS_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/decoder_defaults.h"
#include "qorv_tavlo.h"

namespace tavlo::compose {

struct Loudness {
    // -infinity when nothing passes the absolute gate (-70 LUFS): silence.
    double integrated_lufs = 0;
    double range_lu = 0;
    double true_peak_dbtp = 0;  // -infinity for digital silence
    double seconds = 0;         // the length measured
    bool IsSilent() const;
};

// Measures interleaved 16-bit PCM fed to it in any pieces. Channels take
// libebur128's default places (L, R, C, LFE unused, Ls, Rs, ...), which is
// the order the mix delivers them in.
class LoudnessMeter {
  public:
    // What a meter measures: all, or one part (the parts cost alike, so two
    // meters of one part each can share the work out over two threads).
    enum class Measures { kAll, kLoudness, kTruePeak };
    // Throws std::runtime_error for a rate or channel count libebur128 refuses.
    LoudnessMeter(int32_t rate, int32_t channels, Measures measures = Measures::kAll);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    void Add(const int16_t* samples, int64_t frames);
    // What it does not measure is left at 0.
    Loudness Result() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
    int64_t frames_ = 0;
    int32_t rate_;
};

// A LoudnessMeter fed on threads of its own, so that measuring overlaps the
// decoding and mixing that feed it: Add copies the samples and returns. The
// loudness and the true peak are measured on one thread each, every state
// fed in order, so the result is the plain meter's to the bit.
class PipedLoudnessMeter {
  public:
    PipedLoudnessMeter(int32_t rate, int32_t channels);
    ~PipedLoudnessMeter();
    PipedLoudnessMeter(const PipedLoudnessMeter&) = delete;
    PipedLoudnessMeter& operator=(const PipedLoudnessMeter&) = delete;

    void Add(const int16_t* samples, int64_t frames);
    // Waits for the samples given so far to be measured. Throws what the meter threw.
    Loudness Result();

  private:
    struct Pipe;
    std::unique_ptr<Pipe> pipe_;
};

// The gain toward a target, at most the one that takes the true peak to
// the ceiling: the loudness then reached is below the target, and said so.
struct LoudnessGain {
    double target_lufs = 0;
    double ceiling_dbtp = 0;
    double gain_db = 0;
    double reached_lufs = 0;  // the integrated loudness after the gain
    bool limited = false;     // the ceiling held the gain below the target's
    double Factor() const;    // the gain as a factor of the samples
};

// The gain that brings `measured` to `target_lufs` under `ceiling_dbtp`;
// 0 dB for silence, which no gain brings anywhere.
LoudnessGain GainToward(const Loudness& measured, double target_lufs, double ceiling_dbtp);

// Scales `count` samples by `factor`, rounded to the nearest and saturated
// at +-32767 as the mixer does.
void ApplyGain(int16_t* samples, size_t count, double factor);

// "-23.0 LUFS"; "-inf LUFS" for silence. Likewise LU and dBTP.
std::string LoudnessText(double value, const char* unit);

// A sound scaled by one constant gain: what `inner` delivers, each sample
// times the factor. Seeks and positions are `inner`'s.
class GainedAudio final : public AudioDecoderDefaults {
  public:
    // `inner` is borrowed and must outlive this.
    GainedAudio(AudioDecoder* inner, double factor);
    QORV_IMPLEMENT_SLOT0(GainedAudio)

    void Close() override { inner_->Close(); }
    double Seek(double time_s) override { return inner_->Seek(time_s); }
    MediaFrame* ReadFrame() override;
    double GetPosition() override { return inner_->GetPosition(); }
    AudioInfo* GetInfo() override { return inner_->GetInfo(); }

  private:
    AudioDecoder* inner_;  // borrowed
    double factor_;
    std::vector<int16_t> samples_;
    MediaFrame frame_{};
};

// Measurements kept for the process, so that a host that renders or
// measures one document twice measures it once. `key` names the document
// and the state of its media; the cache holds a few dozen.
std::optional<Loudness> RememberedLoudness(const std::string& key);
void RememberLoudness(const std::string& key, const Loudness& loudness);

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_LOUDNESS_H
