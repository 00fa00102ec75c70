// PcmConverter: converts interleaved signed 16-bit PCM from one channel layout
// and sample rate to another. Channels are remixed by fixed rules per pair of
// layouts, then the rate is changed by linear interpolation between
// neighbouring samples. A fractional remainder (`Carry`) and the last frame of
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
    static constexpr int32_t kInitialCapacity = 262144;  // samples per array

    // Rates that are not positive leave the rate alone (remix only).
    PcmConverter(int32_t in_channels, int32_t out_channels, int64_t in_rate, int64_t out_rate);
    ~PcmConverter();
    PcmConverter(const PcmConverter&) = delete;
    PcmConverter& operator=(const PcmConverter&) = delete;

    // Converts `count` samples of `src` (whole input frames) and appends them to
    // the waiting output. Returns the samples now waiting. A count of 0 (or less)
    // changes nothing. If the arrays cannot grow to hold the block, the block is
    // dropped and the waiting count is returned unchanged.
    int32_t Push(const int16_t* src, int32_t count);

    // Moves up to `count` waiting samples to `dest`; returns how many it moved.
    int32_t Pull(int16_t* dest, int32_t count);

    // Drops every waiting sample and restarts `Carry` and the history, as for
    // a converter just constructed (a seek must leave no stale audio).
    void Reset();

    // Drops every waiting sample, keeping `Carry` and the history: the next
    // block goes on from where the dropped output ended.
    void DropWaiting() {
        OutStart = 0;
        OutCount = 0;
    }

    int32_t GetOutCount() const { return OutCount; }  // samples waiting
    int32_t GetCapacity() const { return Capacity; }  // samples per array
    double GetCarry() const { return Carry; }         // input samples

private:
    // Remixes and resamples one block into OutBuf[OutCount...]; returns the
    // samples appended. The arrays must already have room (see Push).
    int32_t Convert(const int16_t* src, int32_t count);
    // Samples the remix makes of `count` input samples.
    int64_t RemixedCount(int32_t count) const;
    // Output samples Convert makes of `n` remixed samples at the current Carry.
    int64_t OutputCount(int64_t n) const;
    bool Grow(int64_t growth);

    std::unique_ptr<int16_t[]> OutBuf;   // converted samples waiting, from OutStart
    std::unique_ptr<int16_t[]> WorkBuf;  // history, then the current remixed block
    int32_t Capacity = 0;                // samples in each of the two arrays
    int32_t OutCount = 0;                // samples waiting in OutBuf
    // Where the waiting samples begin: pulls move it on, and the next push
    // moves what waits down to index 0 once, instead of every pull moving
    // the whole rest (millions of samples at extreme rate ratios).
    int32_t OutStart = 0;
    int32_t InChannels;
    int32_t OutChannels;
    int64_t InRate;   // samples per second per channel, possibly scaled
    int64_t OutRate;  // samples per second per channel, possibly scaled
    double Carry = 0.0;  // fractional remainder of the rate change, input samples
    double Ratio;        // InRate / OutRate, 1.0 when a rate is unusable
    int32_t History;     // samples of history before the block in WorkBuf
    bool Resampling;     // the rates differ (and both are usable)
};

}  // namespace tavlo

#endif  // TAVLO_AUDIO_PCM_CONVERTER_H
