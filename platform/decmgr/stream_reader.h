// One stream of one file, demuxed and decoded: the common engine of the
// video and audio decoders. It reuses one packet for every read, so the
// per-frame path allocates nothing beyond what the codec itself does.
#ifndef QORV_PLATFORM_DECMGR_STREAM_READER_H
#define QORV_PLATFORM_DECMGR_STREAM_READER_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/ff_util.h"

namespace tavlo::platform {

class StreamReader {
  public:
    // Opens the file, stream `stream_index` and its decoder; null on failure
    // (*error then holds FFmpeg's code). `opened`, when given, is the file
    // just opened by OpenMediaFile and not read since: it is used instead of
    // opening the file again (probing a file costs far more than reading it).
    static std::unique_ptr<StreamReader> Open(const std::string& utf8_path, int stream_index, int threads, int* error,
                                              FormatPtr opened = nullptr);

    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;
    // Gives the file back for the next decoder of it (GiveBackFile).
    ~StreamReader();

    // The next decoded frame of the stream into `frame`. 0 on success,
    // AVERROR_EOF at the end (also after a run of undecodable packets).
    int Receive(AVFrame* frame);

    // Moves to the key frame at or before `pts` (stream time base) and
    // flushes the decoder. False when the demuxer cannot seek.
    bool SeekBefore(int64_t pts);

    // Back to the first packet, reopening the file when the demuxer cannot
    // seek there. False only when the file can no longer be opened.
    bool Rewind();

    // Opens the file again: the sure way back to its first packet where a
    // seek to the start lands later (MPEG program and transport streams
    // whose first key frame is followed by earlier B-frames).
    bool Reopen();

    // Replaces the decoder by a newly opened one. A flushed decoder is not
    // always a fresh one: some keep their noise generators and overlap
    // buffers, so only a fresh one decodes from the start as at the open.
    bool ResetDecoder();

    // Moves for decoding from before `pts`: SeekBefore, or Rewind when
    // `from_start` is set or SeekBefore fails. *rewound says which it did.
    // False when neither could move.
    bool SeekBeforeOrRewind(int64_t pts, bool from_start, bool* rewound);

    // Until a packet at or after `pts` (stream time base), pictures that no
    // other picture refers to are not decoded: a seek that passes over them
    // needs them for nothing. Packets without a time are always decoded.
    // AV_NOPTS_VALUE decodes everything again. Only for codecs whose
    // decoders tell such pictures apart reliably; a no-op for the others.
    void SkipUnreferencedBefore(int64_t pts);
    // The latest time of a packet sent while the last skipping was on (its
    // picture may not have been decoded); AV_NOPTS_VALUE when none was.
    int64_t LatestSkippablePts() const { return latest_skippable_pts_; }

    // The time of the key frame at or before `pts` in the demuxer's index,
    // when the index reaches `pts`; AV_NOPTS_VALUE when it cannot tell.
    int64_t IndexedKeyFrameBefore(int64_t pts) const;

    const AVFormatContext& Format() const { return *format_; }
    // For reads outside the decoding order (measuring the stream's end);
    // Rewind or Reopen before receiving frames again.
    AVFormatContext& MutableFormat() { return *format_; }
    const AVStream& Stream() const { return *format_->streams[stream_index_]; }
    // First presentation time of the stream, in its time base.
    int64_t StartPts() const { return start_pts_; }
    double TimeBase() const { return time_base_; }

  private:
    StreamReader() = default;
    bool OpenParts(int* error, FormatPtr opened = nullptr);
    void NoteEnd();  // at the end of the packets: warns once if they end before the stated length

    std::string path_;
    std::optional<FileStamp> stamp_;  // the file's when it was opened
    int64_t max_pixels_ = 0;          // the picture limit it was opened under
    int stream_index_ = -1;
    int threads_ = 1;
    FormatPtr format_;
    CodecPtr codec_;
    PacketPtr packet_;
    int64_t start_pts_ = 0;
    // Decoding time of the stream's first packet, which may lie before its
    // start time (an MP4's priming packet) and is where a rewind goes.
    int64_t first_packet_ts_ = AV_NOPTS_VALUE;
    double time_base_ = 0.0;
    bool draining_ = false;
    int64_t skip_before_ = AV_NOPTS_VALUE;
    int64_t latest_skippable_pts_ = AV_NOPTS_VALUE;
    int64_t packets_end_ = AV_NOPTS_VALUE;  // the latest packet end read (stream time base)
    bool warned_short_ = false;
};

}  // namespace tavlo::platform

#endif  // QORV_PLATFORM_DECMGR_STREAM_READER_H
