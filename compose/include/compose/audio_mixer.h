// The audio tracks of a timeline file mixed in the host: every lane of the
// layout is a library audio timeline whose clips never overlap, so at any
// sample the host knows whose sound a lane carries and gives it its gain:
// the track's volume, the clip's fades, a crossfade's curve and the short
// ramp at an edge that starts or stops mid-signal, and a clip's gain toward
// its loudness target (measured before the first read). Lanes add with 16-bit
// saturation, as the library mixes. It is itself a source of PCM, so the
// render drives it as it drives a library timeline.
#ifndef TAVLO_COMPOSE_AUDIO_MIXER_H
#define TAVLO_COMPOSE_AUDIO_MIXER_H

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "compose/layout.h"
#include "compose/loudness.h"
#include "compose/media_query.h"
#include "compose/plan.h"
#include "compose/timeline_file.h"
#include "media/decoder_defaults.h"
#include "qorv_tavlo.h"

namespace tavlo::compose {

// An edge is mid-signal when a channel's sample in the window at it is
// louder than this (-60 dBFS). The window, inside the clip, is at most the
// ramp: one sample alone would take a start at a zero crossing for silence.
constexpr int32_t kEdgeSilence = 32;
constexpr double kEdgeWindowMs = 2.0;

class AudioMixer final : public AudioDecoderDefaults {
  public:
    // `plan` is the whole file's; `query` answers for the lanes' media.
    // Clips a lane's timeline refuses are added to `refused`.
    AudioMixer(const TimelineFile& t, const AudioPlan& plan, TrackLayout layout, const MediaQuery& query,
               std::vector<Problem>* refused);
    ~AudioMixer() override;
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;
    QORV_IMPLEMENT_SLOT0(AudioMixer)

    void Close() override {}
    double Seek(double time_s) override;
    MediaFrame* ReadFrame() override;
    double GetPosition() override;
    AudioInfo* GetInfo() override;

    // Each clip's gain toward its loudness target, by index in the section
    // (unset for a clip without one); known once the mixer has been read or sought.
    const std::vector<std::optional<LoudnessGain>>& ClipGains() const { return clip_gains_; }

  private:
    struct Clip {
        size_t index = 0;                             // in the section
        int64_t from = 0, to = 0;                     // frames on the lane
        int64_t fade_in = 0, fade_out = 0;            // frames
        bool ramp_in = false, ramp_out = false;       // may ramp, if the edge is mid-signal
        int transition_in = -1, transition_out = -1;  // the crossfades it takes part in
        std::optional<double> target_lufs;            // its loudness target
        int32_t volume_percent = 100;
        double gain = 1.0;  // toward its target
    };
    struct LaneState {
        AudioDecoder* timeline = nullptr;
        size_t track = 0;
        std::vector<Clip> clips;      // by `from`
        std::vector<int16_t> buffer;  // frames from `first` on
        int64_t first = 0;
        bool ended = false;
        bool started = false;
        // 2 x edge frame (+1 for an end edge) -> a channel louder than silence in its window
        std::map<int64_t, bool> loud;
    };
    struct Crossfade {
        int64_t from = 0, to = 0;  // frames
        bool linear = false;
    };

    void Begin();
    // Measures the clips that have a loudness target and sets their gains;
    // the lanes are left at their start.
    void MeasureClips();
    void MoveTo(int64_t frame);
    void Fill(LaneState& lane, int64_t upto);
    // Whether the window of frames that starts at `edge` (an end edge: that
    // ends at it) is mid-signal.
    bool Loud(LaneState& lane, int64_t edge, bool end);
    double Gain(LaneState& lane, const Clip& c, int64_t frame);

    std::vector<TrackEntry> tracks_;
    std::vector<LaneState> lanes_;
    std::vector<Crossfade> crossfades_;
    double ceiling_dbtp_ = kDefaultTruePeak_dbtp;
    std::vector<std::optional<LoudnessGain>> clip_gains_;
    AudioInfo info_{};
    int32_t rate_ = 0, channels_ = 0;
    int64_t ramp_ = 0;      // frames
    int64_t total_ = 0;     // frames
    int64_t position_ = 0;  // frames
    bool begun_ = false;
    std::vector<int16_t> out_;
    std::vector<int16_t> gained_;  // one run of a lane's samples under its gain, at most a block
    MediaFrame frame_{};
};

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_AUDIO_MIXER_H
