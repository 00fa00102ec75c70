// The decoder manager's video decoder (ordinal 10): one video stream of a
// file, delivered as planar YUV 4:2:0 (BT.601, limited range) at the
// source's size, with frame-accurate seeking. Still images are decoded once
// and then shown for ever: every step succeeds and repeats the picture.
#ifndef QORV_PLATFORM_DECMGR_VIDEO_DECODER_H
#define QORV_PLATFORM_DECMGR_VIDEO_DECODER_H

#include <array>
#include <memory>
#include <string>

#include "common/ff_util.h"
#include "decmgr/stream_catalog.h"
#include "decmgr/stream_reader.h"
#include "media/decoder_defaults.h"
#include "qorv_tavlo.h"

namespace tavlo::platform {

// The seek modes (kSeekKeyFrame, kSeekPictureBefore) are in media/caps_flag.h.

class VideoSourceDecoder final : public VideoDecoderDefaults {
  public:
    QORV_IMPLEMENT_SLOT0(VideoSourceDecoder)

    // Null when the stream cannot be opened or yields no picture.
    // `opened`: the file as OpenMediaFile just opened it, if at hand (see StreamReader::Open).
    // `known`: the stream's description from an earlier probe of the same
    // file, if at hand; the file is then not read to describe it again.
    static VideoSourceDecoder* Open(const std::string& utf8_path, int stream_index, int threads,
                                    FormatPtr opened = nullptr, const VideoInfo* known = nullptr);
    ~VideoSourceDecoder() override;
    VideoSourceDecoder(const VideoSourceDecoder&) = delete;
    VideoSourceDecoder& operator=(const VideoSourceDecoder&) = delete;

    void Close() override;
    VideoInfo* GetInfo() override { return &info_; }
    // Moves to the frame nearest to time_s (seconds from the stream's first
    // frame), or with kSeekPictureBefore to the last picture before time_s;
    // returns that frame's time, or -1 on failure. Past the end it stops on
    // the last frame and returns its time.
    double SeekTime(double time_s, int32_t mode) override;
    // Moves to frame `frame`; returns the index reached, or -1 on failure.
    int32_t SeekFrame(int32_t frame, int32_t mode) override;
    // The current picture; null after Close. Owned by the decoder, valid
    // until its next call.
    MediaFrame* GetFrame() override;
    int32_t GetFrameIndex() override { return index_; }
    int32_t Advance(int32_t count) override;

    // Pictures of a limited-range YUV source of more than 8 bits as 10-bit
    // 4:2:0 (FormatA 2: little-endian 16-bit words holding 0 to 1023) rather
    // than 8-bit; turned sources and the black lead stay 8-bit (FormatA 1).
    void DeliverDeepPictures(bool on) { deep_ = on; }

  private:
    VideoSourceDecoder() = default;
    bool StepOne();  // decodes the next frame into current_, or takes it from the look-ahead
    // Decodes the picture after current_ into the look-ahead unless one is there; false at the end.
    bool Peek();
    // Decodes one more picture into the look-ahead; false when it is full or the stream ended.
    bool DecodeAhead();
    // Fills the look-ahead, so that the first steps after an open take
    // pictures already decoded (see kLookAhead).
    void FillAhead();
    void DropPeek();  // the reader moved: what was decoded ahead is no longer next
    int64_t NextPts() const { return ahead_pts_[ahead_head_]; }  // with a picture ahead
    // Steps on to the picture that covers stream slot `target` (the last
    // one whose time rounds to it or earlier); false when the stream has
    // ended before it.
    bool StepToSlot(int64_t target);
    // Whether the current picture, the last of the stream, still covers slot `target`.
    bool LastCovers(int64_t target) const;
    // Decodes the stream's first picture after a rewind, opening the file
    // again when the rewind landed past it.
    bool StepFirst();
    bool SeekToIndex(int64_t target, bool accurate);
    // Onto the last picture whose time (from the stream's first slot, the
    // lead counted) is before time_s; the first picture when none is.
    bool SeekPictureBefore(double time_s);
    bool SeekStreamOnce(int64_t target, bool accurate, bool skip_unreferenced, bool decode_on);
    bool SeekStream(int64_t target, bool accurate);  // target: stream pictures from the first
    // Reaches stream picture `target` by decoding on from the current one,
    // when that is no more work than going back to a key frame: the key frame
    // before the target is at or before the current picture, or the target is
    // within a second. False (having maybe decoded on) when it cannot.
    bool DecodeOnTo(int64_t target, int64_t target_pts);
    // Pictures before stream picture `target` whose time says so need not be
    // decoded when unreferenced; the first time stamp that may not be skipped.
    int64_t FirstPtsNotBefore(int64_t target) const;
    const AVFrame* Orient(const AVFrame* picture);
    // The picture's time; `previous_pts` is the time of the picture before it.
    int64_t PtsOf(const AVFrame& frame, int64_t previous_pts) const;
    int64_t FramePeriod() const;  // one frame in the stream's time base, at least 1
    int64_t IndexOfPts(int64_t pts) const;
    bool FillFrameRecord();
    const AVFrame* DeepPicture(const AVFrame* picture);
    bool FillRecordOf(const AVFrame* picture, int32_t format_a);

    std::unique_ptr<StreamReader> reader_;
    VideoInfo info_{};
    MediaFrame frame_{};
    FramePtr current_;    // the decoded picture at index_
    FramePtr scratch_;    // receives the next decoded picture
    FramePtr converted_;  // current_ in YUV 4:2:0 when the codec delivers another format
    FramePtr oriented_;   // the picture turned by the stream's display matrix
    Orientation orientation_;
    SwsContext* sws_ = nullptr;
    FramePtr deep_converted_;  // current_ as 10-bit 4:2:0 (deep_)
    SwsContext* deep_sws_ = nullptr;
    bool deep_ = false;
    double fps_ = 25.0;
    int64_t current_pts_ = 0;
    // Pictures after current_, decoded ahead: a ring of ahead_count_ from
    // ahead_head_. An open fills it, on whatever thread opens the decoder,
    // while the codec's frame threads and picture pool are still filling:
    // the first steps then cost what later ones do. Later steps keep one
    // picture ahead at most (the next one, to learn its time).
    static constexpr int kLookAhead = 3;
    std::array<FramePtr, kLookAhead> ahead_;
    std::array<int64_t, kLookAhead> ahead_pts_{};
    int ahead_head_ = 0;
    int ahead_count_ = 0;
    bool ahead_ended_ = false;  // the stream ended after the pictures ahead
    int64_t origin_pts_ = 0;    // the first picture's time: index 0 of the stream
    int64_t lead_frames_ = 0;   // slots before it, which show it too
    int32_t index_ = 0;         // counts the lead pictures
    bool in_lead_ = false;      // index_ < lead_frames_; the stream waits at its first picture
    bool still_ = false;
    bool record_ready_ = false;
    bool closed_ = false;
};

}  // namespace tavlo::platform

#endif  // QORV_PLATFORM_DECMGR_VIDEO_DECODER_H
