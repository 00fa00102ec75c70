// The decoder manager's audio decoder (ordinal 20): one audio stream of a
// file as interleaved signed 16-bit PCM at the source's rate and channel
// count (one to five channels in the stream's own layout, six to eight in
// FFmpeg's default layout of the count), one decoded codec frame per ReadFrame, with sample-accurate seeking
// (from the key frame before the target, decoding forward and trimming).
#ifndef QORV_PLATFORM_DECMGR_AUDIO_DECODER_H
#define QORV_PLATFORM_DECMGR_AUDIO_DECODER_H

#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "common/ff_util.h"
#include "decmgr/audio_lead.h"
#include "decmgr/stream_reader.h"
#include "media/decoder_defaults.h"
#include "qorv_tavlo.h"

namespace tavlo::platform {

class AudioSourceDecoder final : public AudioDecoderDefaults {
  public:
    QORV_IMPLEMENT_SLOT0(AudioSourceDecoder)

    // Null when the stream cannot be opened.
    // `opened`: the file as OpenMediaFile just opened it, if at hand (see StreamReader::Open).
    // `described`: the stream as the file's probe described it (DescribeAudio), if at hand;
    // else it is described again, which reads the file to its end.
    static AudioSourceDecoder* Open(const std::string& utf8_path, int stream_index, int threads,
                                    FormatPtr opened = nullptr, const AudioInfo* described = nullptr);
    ~AudioSourceDecoder() override;
    AudioSourceDecoder(const AudioSourceDecoder&) = delete;
    AudioSourceDecoder& operator=(const AudioSourceDecoder&) = delete;

    void Close() override;
    // Moves so that the next ReadFrame starts at sample frame
    // round(time_s * rate), counting the silent lead; returns that time, the
    // end time when time_s lies past the end, or -1 on failure.
    double Seek(double time_s) override;
    // The next PCM; DataLength 0 at the end and after Close. Owned by the
    // decoder, valid until its next call.
    MediaFrame* ReadFrame() override;
    double GetPosition() override;  // seconds: the next sample to deliver, the lead counted
    AudioInfo* GetInfo() override { return &info_; }
    // The layout of the samples delivered, as a WAVE channel mask (FFmpeg's
    // native mask, bits 0-30); 0 when it is the default layout of the count.
    // The processing object reads it to remix three to five channels by
    // their places (3.0 and 2.1, quad and 4.0 have the same count).
    int32_t ReservedQuery() override { return delivered_mask_; }

  private:
    AudioSourceDecoder() = default;
    int64_t SampleOfPts(int64_t pts) const;
    static int64_t PtsOf(const AVFrame& frame);
    // The time stamp of sample 0 as the later frames count it, read from the
    // second frame (decoded_ holding the first); moves the reader on.
    int64_t AnchorPts();
    // Back to sample 0 with a fresh decoder, decoded_ holding its first
    // frame. False when the stream no longer decodes from there.
    bool RewindToStart();
    // Moves so that decoded_ holds a frame at or before sample `target`,
    // starting at *first: by time stamps, or where they are coarse, through
    // the index of counted frames.
    bool SeekByTimeStamps(int64_t target, int64_t* first, double preroll_s);
    bool SeekByIndex(int64_t target, int64_t* first, double preroll_s);
    double PrerollSeconds() const;  // decoded before a seek target
    // Adds decoded_, starting at sample `first`, to the index when it
    // continues the counted run.
    void Index(int64_t first);
    double SeekStream(double time_s);  // Seek within the stream itself, its lead aside
    // The frame's samples as 16-bit interleaved PCM: its own plane where it
    // is that already, else converted into pcm_; null when it cannot be.
    const uint8_t* Convert(const AVFrame& frame);
    MediaFrame* EndFrame();

    std::unique_ptr<StreamReader> reader_;
    AudioInfo info_{};
    MediaFrame frame_{};
    FramePtr decoded_;
    SwrPtr swr_;
    int swr_format_ = -1;
    int swr_rate_ = 0;
    AVChannelLayout swr_layout_{};
    int32_t delivered_mask_ = 0;          // see ReservedQuery
    AudioLead lead_;                      // silence before the stream's first sample
    std::vector<uint8_t> pcm_;            // grows to the largest frame, then is reused
    int64_t first_pts_ = 0;               // time stamp of sample 0, as the frames after the first count it
    int64_t start_pts_ = AV_NOPTS_VALUE;  // time stamp of the first decoded frame
    // Where time stamps are coarser than samples: (time stamp, first sample)
    // of every frame decoded in one run from sample 0, up to indexed_end_.
    bool counted_ = false;
    std::vector<std::pair<int64_t, int64_t>> index_;
    int64_t indexed_end_ = 0;
    int64_t next_frame_ = 0;   // sample frames from the stream start
    int64_t skip_frames_ = 0;  // to drop from the front of decoded_
    bool pending_ = false;     // decoded_ holds a frame not yet delivered
    bool ended_ = false;
    bool closed_ = false;
};

}  // namespace tavlo::platform

#endif  // QORV_PLATFORM_DECMGR_AUDIO_DECODER_H
