// PcmConverter: converts interleaved signed 16-bit PCM from one channel layout
// and sample rate to another. Channels are remixed by fixed rules per pair of
// layouts, then the rate is changed by linear interpolation between
// neighbouring frames.
//
// Every output frame is a pure function of its index and the input: output
// frame J sits at input position J x InRate / OutRate, worked out in exact
// integers (a whole frame k and a remainder r below OutRate), and is
// x[k] + (x[k+1] - x[k]) x r / OutRate, truncated toward zero. So however
// the input is split into blocks, and wherever a Restart goes on from, the
// same output frame has the same samples, and the output count follows the
// rate ratio without drift over any length. Every output channel count
// interpolates whole frames and delivers whole frames.
//
// Only the ratio of the two rates matters: an audio clip scales both rates
// (rate x 4096 x stretch) to play its source faster or slower, which is why
// the rates are 64-bit.
//
// Usage: Push blocks of whole input frames, then Pull the samples needed;
// converted samples beyond that wait for the next Pull. Finish when the input
// has ended. Not thread-safe.
#ifndef TAVLO_AUDIO_PCM_CONVERTER_H
#define TAVLO_AUDIO_PCM_CONVERTER_H

#include <cstdint>
#include <memory>

namespace tavlo {

// floor(a x b / c) for a, b >= 0 and c > 0, exact in 128 bits on every
// target; `remainder` (if given) gets a x b mod c. Saturates at INT64_MAX
// (remainder 0) when the quotient does not fit.
int64_t FloorMulDiv(int64_t a, int64_t b, int64_t c, int64_t* remainder = nullptr);

class PcmConverter {
  public:
    static constexpr int32_t kInitialCapacitySamples = 262144;  // per array

    // Rates that are not positive leave the rate alone (remix only).
    PcmConverter(int32_t in_channels, int32_t out_channels, int64_t in_rate, int64_t out_rate);
    ~PcmConverter();
    PcmConverter(const PcmConverter&) = delete;
    PcmConverter& operator=(const PcmConverter&) = delete;

    // Converts `count_samples` samples of `src` (whole input frames, the ones
    // following those pushed before) and appends every output frame they
    // complete to the waiting output. Returns the samples now waiting. A count
    // of 0 (or less) changes nothing. If the arrays cannot grow to hold the
    // block, the block is dropped and nothing changes.
    int32_t Push(const int16_t* src, int32_t count_samples);

    // The input has ended: output frames that wait for a frame beyond the
    // last one take the last frame itself. Returns the samples now waiting.
    int32_t Finish();

    // Moves up to `count_samples` waiting samples to `dest`; returns how many it moved.
    int32_t Pull(int16_t* dest, int32_t count_samples);

    // Drops every waiting sample and goes on at output frame `out_frame`: the
    // next push must begin with input frame InputFrameOf(out_frame). That is
    // all the history output frame `out_frame` and later need, so the output
    // from there is what pushing everything from frame 0 gives.
    void Restart(int64_t out_frame);
    // Restart(0): as for a converter just constructed.
    void Reset() { Restart(0); }

    // The input frame output frame `out_frame` starts from (its k).
    int64_t InputFrameOf(int64_t out_frame) const;
    // Input frames, counted from frame 0, that make every output frame
    // before `out_frame_end`.
    int64_t InputFramesFor(int64_t out_frame_end) const;

    int32_t OutCount() const { return OutCount_; }         // samples waiting
    int32_t Capacity() const { return Capacity_; }         // samples per array
    int64_t InputFrames() const { return in_frames_; }     // frames pushed, counted from frame 0
    int64_t NextOutputFrame() const { return next_out_; }  // index of the next output frame made

  private:
    // Remixes and resamples one block of `frames` input frames into
    // OutBuf_[OutCount_...], making `out_frames`; the arrays must have room.
    void Convert(const int16_t* src, int64_t frames, int64_t out_frames);
    // Output frames that `input_frames` pushed input frames complete.
    int64_t OutputsBefore(int64_t input_frames) const;
    bool Grow(int64_t growth_samples);
    // Makes room for `out_frames` more output frames and a work block of
    // `work_frames`; false when the arrays cannot hold them.
    bool Reserve(int64_t out_frames, int64_t work_frames, int32_t count_samples);

    std::unique_ptr<int16_t[]> OutBuf_;   // converted samples waiting, from out_start_
    std::unique_ptr<int16_t[]> WorkBuf_;  // the last input frame, then the current remixed block
    int32_t Capacity_ = 0;                // samples in each of the two arrays
    int32_t OutCount_ = 0;                // samples waiting in OutBuf_
    // Where the waiting samples begin, in samples: pulls move it on, and the
    // next push moves what waits down to index 0 once, instead of every pull
    // moving the whole rest (millions of samples at extreme rate ratios).
    int32_t out_start_ = 0;
    int32_t InChannels_;
    int32_t OutChannels_;
    // The rates reduced by their greatest common divisor; both 1 without a
    // rate change. InRate_ = step_frames_ x OutRate_ + step_rem_.
    int64_t InRate_;
    int64_t OutRate_;
    int64_t step_frames_ = 1;  // whole input frames per output frame
    int64_t step_rem_ = 0;     // and the remainder, in 1 / OutRate_ of a frame
    int64_t in_frames_ = 0;    // input frames pushed, counted from frame 0
    int64_t next_out_ = 0;     // the next output frame to make
    int64_t next_k_ = 0;       // its input frame
    int64_t next_r_ = 0;       // its remainder, 0 <= next_r_ < OutRate_
    bool resampling_;          // the rates differ (and both are usable)
};

}  // namespace tavlo

#endif  // TAVLO_AUDIO_PCM_CONVERTER_H
