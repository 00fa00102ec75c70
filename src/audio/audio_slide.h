// The audio timeline that TLAudioCreate returns.
//
// It holds one AudioClip per source the host adds, ordered by start time
// (equal starts in the order added). As the output position advances it
// activates each clip when the position reaches the clip's start, mixes the
// active clips into frames of signed 16-bit PCM with saturation, and stamps
// every frame with its time. A clip that has delivered its last sample is
// closed at once, so while the host plays straight through only the clips
// that overlap the current frame hold decoders.
//
// Ended clips are kept (closed, holding nothing) rather than deleted: a seek
// back over them puts them in the pending list again, and they reopen and
// play what is there. A seek also sends clips that start after the new time
// back to the pending list, closed.
//
// Frames are made in one reused record and buffer; the per-frame path
// allocates nothing once the clips are open.
#ifndef TAVLO_AUDIO_AUDIO_SLIDE_H
#define TAVLO_AUDIO_AUDIO_SLIDE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/audio_clip.h"
#include "media/decoder_defaults.h"
#include "qorv_tavlo.h"

namespace tavlo {

class AudioSlide : public AudioDecoderDefaults {
  public:
    static constexpr int32_t kFrameSamplesPerChannel = 2304 / 2;  // one ReadFrame: 1152 sample frames
    static constexpr int32_t kMinFrameBytes = 32768;
    static constexpr int32_t kInitialMixSamples = 131072;

    // Copies the format. Check IsUsable() before use: false when the output
    // frame could not be allocated.
    explicit AudioSlide(const AudioOutputFormat& format);
    ~AudioSlide() override;
    QORV_IMPLEMENT_SLOT0(AudioSlide)

    AudioSlide(const AudioSlide&) = delete;
    AudioSlide& operator=(const AudioSlide&) = delete;

    bool IsUsable() const { return frame_data_ != nullptr; }

    // Adds a source; 1 when a clip was added, 0 when refused (after the start
    // or Close, null arguments, no media information, an unusable clip).
    int32_t AddAudioSource(const AudioSourceParams* params, const wchar_t* path);

    // The format as completed from the first source.
    const AudioOutputFormat& Format() const { return format_; }
    // Clips in each list (for tests and diagnostics).
    size_t PendingCount() const { return pending_.size(); }
    size_t ActiveCount() const { return active_.size(); }
    size_t EndedCount() const { return ended_.size(); }

    // AudioDecoder; slots 2 and 7 are AudioDecoderDefaults'.
    void Close() override;                // slot 1
    double Seek(double time_s) override;  // slot 3
    MediaFrame* ReadFrame() override;     // slot 4, never null
    double GetPosition() override;        // slot 5, seconds
    AudioInfo* GetInfo() override;        // slot 6

  private:
    struct ClipDeleter {
        void operator()(AudioClip* clip) const;
    };
    using ClipPtr = std::unique_ptr<AudioClip, ClipDeleter>;
    struct Entry {
        ClipPtr clip;
        int64_t order;  // position among the clips added, for equal starts
    };

    // The sample index of a time in the output format.
    int64_t SampleIndex(double time_s) const;
    void Start();
    // Moves pending clips that start no later than position + lookahead to the active list.
    void Activate(int64_t lookahead_samples);
    // Inserts into a list kept in (start, order) order.
    static void InsertOrdered(std::vector<Entry>& list, Entry entry);
    int32_t Mix(int32_t request_bytes);
    bool EnsureFrameCapacity(int64_t bytes);
    void CloseAllClips();
    void UpdateInfoFormat();

    AudioOutputFormat format_{};  // own copy; zero fields completed by the first source
    AudioInfo info_{};
    std::vector<Entry> pending_;  // not yet active, in start order
    std::vector<Entry> active_;   // being mixed, in start order
    std::vector<Entry> ended_;    // closed after their end; a seek back revives them
    std::vector<Entry> staging_;  // empty between seeks; where a seek sorts the clips
    int64_t position_ = 0;        // samples, all channels: the next sample to deliver
    int64_t total_ = 0;           // samples, all channels: the end; fixed at the start
    int64_t next_order_ = 0;
    bool started_ = false;
    bool closed_ = false;
    std::unique_ptr<int16_t[]> mix_;         // one clip's share of a frame
    int64_t mix_cap_ = 0;                    // samples in mix_
    MediaFrame frame_{};                     // handed out by ReadFrame, reused
    std::unique_ptr<uint8_t[]> frame_data_;  // frame_.Audio.Data
};

}  // namespace tavlo

#endif  // TAVLO_AUDIO_AUDIO_SLIDE_H
