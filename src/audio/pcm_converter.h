// PcmConverter: converts interleaved signed 16-bit PCM from one channel layout
// and sample rate to another. Channels are remixed by fixed rules per pair of
// layouts, then the rate is changed by linear interpolation between
// neighbouring samples. A fractional remainder (`Carry_`) and the last frame of
// each block carry over to the next block, so consecutive pushes join without
// a seam and the long-run output count follows the rate ratio without drift.
// Every output channel count interpolates whole frames (one channel, two, or
// the six of an upmix) and delivers whole frames, so no channel's sound moves
// into another.
//
// Only the ratio of the two rates matters: an audio clip scales both rates
// (rate x 4096 x stretch) to play its source faster or slower, which is why
// the rates are 64-bit.
//
// Usage: Push a block of whole input frames, then Pull the samples needed;
// converted samples beyond that wait for the next Pull. Not thread-safe.
#ifndef TAVLO_AUDIO_PCM_CONVERTER_H
#define TAVLO_AUDIO_PCM_CONVERTER_H

#include <cstdint>
#include <memory>

namespace tavlo {

class PcmConverter {
  public:
    static constexpr int32_t kInitialCapacitySamples = 262144;  // per array

    // Rates that are not positive leave the rate alone (remix only).
    PcmConverter(int32_t in_channels, int32_t out_channels, int64_t in_rate, int64_t out_rate);
    ~PcmConverter();
    PcmConverter(const PcmConverter&) = delete;
    PcmConverter& operator=(const PcmConverter&) = delete;

    // Converts `count_samples` samples of `src` (whole input frames) and appends
    // them to the waiting output. Returns the samples now waiting. A count of 0
    // (or less) changes nothing. If the arrays cannot grow to hold the block,
    // the block is dropped and the waiting count is returned unchanged.
    int32_t Push(const int16_t* src, int32_t count_samples);

    // Moves up to `count_samples` waiting samples to `dest`; returns how many it moved.
    int32_t Pull(int16_t* dest, int32_t count_samples);

    // Drops every waiting sample and restarts `Carry_` and the history, as for
    // a converter just constructed (a seek must leave no stale audio).
    void Reset();

    // Drops every waiting sample, keeping `Carry_` and the history: the next
    // block goes on from where the dropped output ended.
    void DropWaiting() {
        out_start_ = 0;
        OutCount_ = 0;
    }

    int32_t OutCount() const { return OutCount_; }  // samples waiting
    int32_t Capacity() const { return Capacity_; }  // samples per array
    double Carry() const { return Carry_; }         // input samples

  private:
    // Remixes and resamples one block into OutBuf_[OutCount_...]; returns the
    // samples appended. The arrays must already have room (see Push).
    int32_t Convert(const int16_t* src, int32_t count_samples);
    // Samples the remix makes of `count_samples` input samples.
    int64_t RemixedCount(int32_t count_samples) const;
    // Output samples Convert makes of `remixed_samples` at the current Carry_.
    int64_t OutputCount(int64_t remixed_samples) const;
    bool Grow(int64_t growth_samples);

    std::unique_ptr<int16_t[]> OutBuf_;   // converted samples waiting, from out_start_
    std::unique_ptr<int16_t[]> WorkBuf_;  // history, then the current remixed block
    int32_t Capacity_ = 0;                // samples in each of the two arrays
    int32_t OutCount_ = 0;                // samples waiting in OutBuf_
    // Where the waiting samples begin, in samples: pulls move it on, and the
    // next push moves what waits down to index 0 once, instead of every pull
    // moving the whole rest (millions of samples at extreme rate ratios).
    int32_t out_start_ = 0;
    int32_t InChannels_;
    int32_t OutChannels_;
    int64_t InRate_;           // samples per second per channel, possibly scaled
    int64_t OutRate_;          // samples per second per channel, possibly scaled
    double Carry_ = 0.0;       // fractional remainder of the rate change, input samples
    double ratio_;             // InRate_ / OutRate_, 1.0 when a rate is unusable
    int32_t history_samples_;  // history before the block in WorkBuf_
    bool resampling_;          // the rates differ (and both are usable)
};

}  // namespace tavlo

#endif  // TAVLO_AUDIO_PCM_CONVERTER_H
