#include "decmgr/stream_reader.h"

#include <algorithm>

#include "base/wide_text.h"
#include "common/seam.h"
#include "decmgr/media_info_cache.h"

namespace tavlo::platform {

namespace {
// Undecodable packets in a row after which a stream counts as ended.
constexpr int kMaxBadPackets = 64;

// Decoders whose skipping of non-reference pictures (AVDISCARD_NONREF)
// leaves every other picture as it is.
bool SkipsUnreferencedSafely(AVCodecID id) {
    return id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC || id == AV_CODEC_ID_MPEG2VIDEO;
}

// A stream whose packets end this much before its stated length is
// reported: a file cut short (a download broken off, a copy half done)
// otherwise shows a frozen picture and silence without a word.
constexpr double kShortStreamSeconds = 0.5;
}  // namespace

void StreamReader::NoteEnd() {
    if (warned_short_ || packets_end_ == AV_NOPTS_VALUE || !format_) return;
    const AVStream& s = Stream();
    // Only a length the stream states itself: estimates from time stamps or
    // the bit rate are no promise.
    if (s.duration == AV_NOPTS_VALUE || s.duration <= 0 ||
        format_->duration_estimation_method != AVFMT_DURATION_FROM_STREAM) {
        return;
    }
    const double stated_s = static_cast<double>(s.duration) * time_base_;
    const double ends_s = static_cast<double>(packets_end_ - start_pts_) * time_base_;
    if (stated_s - ends_s < kShortStreamSeconds) return;
    warned_short_ = true;
    LogPrintf(
        L"DecMgr warning: [%s] stream %d ends at %.3f s, before its stated length of %.3f s; the file may be cut "
        L"short.",
        BytesToWide(path_).c_str(), stream_index_, ends_s, stated_s);
}

std::unique_ptr<StreamReader> StreamReader::Open(const std::string& utf8_path, int stream_index, int threads,
                                                 int* error, FormatPtr opened) {
    std::unique_ptr<StreamReader> reader(new StreamReader());
    reader->path_ = utf8_path;
    reader->stream_index_ = stream_index;
    reader->threads_ = threads;
    if (!reader->OpenParts(error, std::move(opened))) return nullptr;
    return reader;
}

StreamReader::~StreamReader() {
    codec_.reset();
    if (format_ && stamp_) GiveBackFile(path_, *stamp_, max_pixels_, std::move(format_));
}

bool StreamReader::OpenParts(int* error, FormatPtr opened) {
    int dummy = 0;
    int& err = error != nullptr ? *error : dummy;
    // Stamped before the open: a file written meanwhile is not given back as the new one.
    stamp_ = StampOf(path_);
    max_pixels_ = MaxPicturePixels();
    FormatPtr format = opened ? std::move(opened) : OpenMediaFile(path_, &err);
    if (!format) return false;
    if (stream_index_ < 0 || static_cast<unsigned>(stream_index_) >= format->nb_streams) {
        err = AVERROR_STREAM_NOT_FOUND;
        return false;
    }
    const AVStream& stream = *format->streams[stream_index_];
    CodecPtr codec = OpenStreamDecoder(stream, threads_, &err);
    if (!codec) return false;
    if (!packet_) packet_.reset(av_packet_alloc());
    if (!packet_) {
        err = AVERROR(ENOMEM);
        return false;
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (static_cast<int>(i) != stream_index_) format->streams[i]->discard = AVDISCARD_ALL;
    }
    start_pts_ = stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
    time_base_ = av_q2d(stream.time_base);
    format_ = std::move(format);
    codec_ = std::move(codec);
    draining_ = false;
    return true;
}

int StreamReader::Receive(AVFrame* frame) {
    if (!codec_) return AVERROR_EOF;  // a reopen failed: nothing left to read
    int bad_packets = 0;
    for (;;) {
        int r = avcodec_receive_frame(codec_.get(), frame);
        if (r == 0) return 0;
        if (r == AVERROR_EOF) return AVERROR_EOF;
        if (r != AVERROR(EAGAIN)) {
            // A decoding error inside the codec: skip it like a bad packet.
            if (++bad_packets > kMaxBadPackets) return AVERROR_EOF;
        }
        if (draining_) return AVERROR_EOF;
        r = av_read_frame(format_.get(), packet_.get());
        if (r < 0) {
            // End of file or a read error: hand out what the codec still holds.
            NoteEnd();
            draining_ = true;
            avcodec_send_packet(codec_.get(), nullptr);
            continue;
        }
        if (packet_->stream_index != stream_index_) {
            av_packet_unref(packet_.get());
            continue;
        }
        if (first_packet_ts_ == AV_NOPTS_VALUE) {
            first_packet_ts_ = packet_->dts != AV_NOPTS_VALUE ? packet_->dts : packet_->pts;
        }
        if (skip_before_ != AV_NOPTS_VALUE) {
            const bool early = packet_->pts != AV_NOPTS_VALUE && packet_->pts < skip_before_;
            codec_->skip_frame = early ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
            if (early) latest_skippable_pts_ = std::max(latest_skippable_pts_, packet_->pts);
        }
        const int64_t t = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
        if (t != AV_NOPTS_VALUE) {
            const int64_t end = t + (packet_->duration > 0 ? packet_->duration : 0);
            if (packets_end_ == AV_NOPTS_VALUE || end > packets_end_) packets_end_ = end;
        }
        r = avcodec_send_packet(codec_.get(), packet_.get());
        av_packet_unref(packet_.get());
        if (r < 0 && r != AVERROR(EAGAIN)) {
            if (++bad_packets > kMaxBadPackets) return AVERROR_EOF;
        }
    }
}

void StreamReader::SkipUnreferencedBefore(int64_t pts) {
    if (!codec_) return;
    if (pts != AV_NOPTS_VALUE && !SkipsUnreferencedSafely(codec_->codec_id)) return;
    skip_before_ = pts;
    // Kept when skipping ends, for the caller to check what it reached.
    if (pts != AV_NOPTS_VALUE) latest_skippable_pts_ = AV_NOPTS_VALUE;
    codec_->skip_frame = AVDISCARD_DEFAULT;
}

int64_t StreamReader::IndexedKeyFrameBefore(int64_t pts) const {
    if (!format_) return AV_NOPTS_VALUE;
    AVStream* stream = format_->streams[stream_index_];
    const int entries = avformat_index_get_entries_count(stream);
    if (entries <= 0) return AV_NOPTS_VALUE;
    const AVIndexEntry* last = avformat_index_get_entry(stream, entries - 1);
    if (last == nullptr || last->timestamp < pts) return AV_NOPTS_VALUE;  // the index may not reach that far yet
    const int i = av_index_search_timestamp(stream, pts, AVSEEK_FLAG_BACKWARD);
    const AVIndexEntry* key = i >= 0 ? avformat_index_get_entry(stream, i) : nullptr;
    return key != nullptr ? key->timestamp : AV_NOPTS_VALUE;
}

bool StreamReader::SeekBefore(int64_t pts) {
    if (!format_) return false;
    if (av_seek_frame(format_.get(), stream_index_, pts, AVSEEK_FLAG_BACKWARD) < 0) return false;
    avcodec_flush_buffers(codec_.get());
    draining_ = false;
    return true;
}

bool StreamReader::Rewind() {
    if (!format_) return OpenParts(nullptr);
    const int64_t first =
        first_packet_ts_ != AV_NOPTS_VALUE && first_packet_ts_ < start_pts_ ? first_packet_ts_ : start_pts_;
    if (av_seek_frame(format_.get(), stream_index_, first, AVSEEK_FLAG_BACKWARD) >= 0) {
        avcodec_flush_buffers(codec_.get());
        draining_ = false;
        return true;
    }
    return Reopen();
}

bool StreamReader::Reopen() {
    codec_.reset();
    format_.reset();
    return OpenParts(nullptr);
}

bool StreamReader::ResetDecoder() {
    if (!format_) return false;
    CodecPtr codec = OpenStreamDecoder(Stream(), threads_, nullptr);
    if (!codec) return false;
    codec_ = std::move(codec);
    draining_ = false;
    return true;
}

bool StreamReader::SeekBeforeOrRewind(int64_t pts, bool from_start, bool* rewound) {
    if (!from_start && SeekBefore(pts)) {
        *rewound = false;
        return true;
    }
    *rewound = true;
    return Rewind();
}

}  // namespace tavlo::platform
