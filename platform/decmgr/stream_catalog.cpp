#include "decmgr/stream_catalog.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/rounding.h"

namespace tavlo::platform {

namespace {

bool IsVideoStream(const AVStream& s) {
    return s.codecpar->codec_type == AVMEDIA_TYPE_VIDEO && (s.disposition & AV_DISPOSITION_ATTACHED_PIC) == 0;
}

bool IsUsableVideo(const AVStream& s) {
    return IsVideoStream(s) && s.codecpar->width > 0 && s.codecpar->height > 0 &&
           !IsPictureTooLarge(s.codecpar->width, s.codecpar->height);
}

bool IsUsableAudio(const AVStream& s) {
    return s.codecpar->codec_type == AVMEDIA_TYPE_AUDIO && s.codecpar->sample_rate > 0 &&
           s.codecpar->sample_rate <= kMaxAudioRate && s.codecpar->ch_layout.nb_channels > 0;
}

void AddStream(CatalogProgram& program, const AVStream& s) {
    if (IsUsableVideo(s)) program.video_streams.push_back(s.index);
    if (IsUsableAudio(s)) program.audio_streams.push_back(s.index);
}

// Length in seconds, or a negative value when neither the stream nor the
// container knows it.
double LengthSeconds(const AVFormatContext& format, const AVStream& stream) {
    if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0 && stream.time_base.den > 0) {
        return static_cast<double>(stream.duration) * av_q2d(stream.time_base);
    }
    if (format.duration != AV_NOPTS_VALUE && format.duration > 0) {
        return static_cast<double>(format.duration) / AV_TIME_BASE;
    }
    return -1.0;
}

double FirstTimeSeconds(const AVStream& s) {
    if (s.start_time == AV_NOPTS_VALUE || s.time_base.den <= 0) return NAN;
    const double t = static_cast<double>(s.start_time) * av_q2d(s.time_base);
    return s.codecpar->codec_type == AVMEDIA_TYPE_AUDIO && t < 0.0 ? 0.0 : t;
}

// Packets read at most when measuring a stream's end; a bound against
// damaged files, far above what the last seconds of real files hold.
constexpr int kMaxTailPackets = 200000;

// The end of the stream's last picture (stream time base), read from its
// last packets; AV_NOPTS_VALUE when none is found. Moves the read position.
int64_t MeasureEndPts(AVFormatContext& format, const AVStream& stream, double fps) {
    if (format.duration == AV_NOPTS_VALUE || format.duration <= 0 || stream.time_base.den <= 0) return AV_NOPTS_VALUE;
    const int64_t file_start = format.start_time != AV_NOPTS_VALUE ? format.start_time : 0;
    const int64_t end = av_rescale_q(file_start + format.duration, AV_TIME_BASE_Q, stream.time_base);
    const int64_t period = std::max<int64_t>(1, RoundHalfUp64(1.0 / (fps * av_q2d(stream.time_base))));
    PacketPtr packet(av_packet_alloc());
    if (!packet) return AV_NOPTS_VALUE;
    for (double window_s = 2.0; window_s <= 128.0; window_s *= 4.0) {
        const int64_t target = end - RoundHalfUp64(window_s / av_q2d(stream.time_base));
        if (av_seek_frame(&format, stream.index, target, AVSEEK_FLAG_BACKWARD) < 0 &&
            av_seek_frame(&format, stream.index, stream.start_time, AVSEEK_FLAG_BACKWARD) < 0) {
            return AV_NOPTS_VALUE;
        }
        int64_t last_end = AV_NOPTS_VALUE;
        for (int n = 0; n < kMaxTailPackets && av_read_frame(&format, packet.get()) >= 0; ++n) {
            if (packet->stream_index == stream.index && (packet->flags & AV_PKT_FLAG_DISCARD) == 0) {
                const int64_t t = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
                if (t != AV_NOPTS_VALUE) {
                    const int64_t e = t + (packet->duration > 0 ? packet->duration : period);
                    if (last_end == AV_NOPTS_VALUE || e > last_end) last_end = e;
                }
            }
            av_packet_unref(packet.get());
        }
        if (last_end != AV_NOPTS_VALUE) return last_end;
        if (target <= stream.start_time) break;
    }
    return AV_NOPTS_VALUE;
}

// Packets read from the start to judge whether pictures come at regular times.
constexpr int kRegularityPackets = 90;

// Whether the stream's first pictures lie off the grid of its nominal rate
// `fps`: a step between two of their time stamps (in presentation order)
// that is not a whole number of periods within 1% and two ticks (rounding to
// milliseconds stays within), or more periods skipped than there were
// pictures without a time (a phone's dropped pictures; Matroska's packed
// B-frames carry none). An index of every picture (MP4, AVI) tells without
// reading; otherwise the first packets are read, which moves the read
// position (*read is set).
bool HasIrregularTimes(AVFormatContext& format, const AVStream& stream, double fps, bool* read) {
    std::vector<int64_t> times;
    int64_t untimed = 0;
    const int entries = avformat_index_get_entries_count(&stream);
    if (stream.nb_frames > 0 && entries >= stream.nb_frames) {
        for (int i = 0; i < entries && times.size() < kRegularityPackets; ++i) {
            const AVIndexEntry* e = avformat_index_get_entry(const_cast<AVStream*>(&stream), i);
            if (e != nullptr && (e->flags & AVINDEX_DISCARD_FRAME) == 0) times.push_back(e->timestamp);
        }
    } else {
        if (read != nullptr) *read = true;
        const int64_t start = stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
        PacketPtr packet(av_packet_alloc());
        if (!packet || av_seek_frame(&format, stream.index, start, AVSEEK_FLAG_BACKWARD) < 0) return false;
        for (int n = 0; n < 20 * kRegularityPackets && times.size() < kRegularityPackets &&
                        av_read_frame(&format, packet.get()) >= 0;
             ++n) {
            if (packet->stream_index == stream.index && (packet->flags & AV_PKT_FLAG_DISCARD) == 0) {
                if (packet->pts != AV_NOPTS_VALUE) {
                    times.push_back(packet->pts);
                } else {
                    ++untimed;
                }
            }
            av_packet_unref(packet.get());
        }
    }
    const double tb = av_q2d(stream.time_base);
    if (!(tb > 0.0) || !(fps > 0.0)) return false;
    const double period = 1.0 / (fps * tb);  // ticks
    const double slack = std::max(2.0, 0.01 * period);
    std::sort(times.begin(), times.end());
    // Read in decoding order, the last few may have pictures still to come between them.
    const size_t reordered = static_cast<size_t>(std::max(0, stream.codecpar->video_delay)) + 2;
    if (times.size() < reordered + 3) return false;
    times.resize(times.size() - reordered);
    int64_t skipped = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        const double step = static_cast<double>(times[i] - times[i - 1]);
        const double periods = std::max(1.0, std::round(step / period));
        if (std::fabs(step - periods * period) > slack * periods) return true;
        skipped += static_cast<int64_t>(periods) - 1;
    }
    return skipped > untimed;
}

// Animated pictures (APNG, GIF): their containers state neither a length
// nor a start, but they are small enough to count.
bool IsAnimatedImageFormat(const AVFormatContext& format) {
    if (format.iformat == nullptr || format.iformat->name == nullptr) return false;
    return std::strcmp(format.iformat->name, "apng") == 0 || std::strcmp(format.iformat->name, "gif") == 0;
}

// The pictures of a stream counted by reading all its packets, from the
// first one's time to the last one's end; 0 when they carry no times.
int64_t CountedFrames(AVFormatContext& format, const AVStream& stream, double fps, bool* read) {
    if (read != nullptr) *read = true;
    PacketPtr packet(av_packet_alloc());
    if (!packet || av_seek_frame(&format, stream.index, 0, AVSEEK_FLAG_BACKWARD) < 0) return 0;
    int64_t first = AV_NOPTS_VALUE, end = AV_NOPTS_VALUE, count = 0;
    for (int n = 0; n < kMaxTailPackets && av_read_frame(&format, packet.get()) >= 0; ++n) {
        if (packet->stream_index == stream.index) {
            ++count;
            const int64_t t = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (t != AV_NOPTS_VALUE) {
                if (first == AV_NOPTS_VALUE || t < first) first = t;
                end = std::max(end, t + std::max<int64_t>(packet->duration, 0));
            }
        }
        av_packet_unref(packet.get());
    }
    if (first == AV_NOPTS_VALUE || !(end > first) || stream.time_base.den <= 0) return count;
    return RoundHalfUp64(static_cast<double>(end - first) * av_q2d(stream.time_base) * fps);
}

// Pictures the stream shows, from its first to its last; 0 when unknown.
// Containers count otherwise: an MP4 cut inside a group of pictures holds
// (and counts) the pictures before the cut that only serve as references;
// Matroska and ASF give only the file's length; program and transport streams
// estimate theirs from the last time stamp, one picture short.
int64_t VisibleFrames(AVFormatContext& format, const AVStream& stream, double fps, bool* read) {
    const int entries = avformat_index_get_entries_count(&stream);
    int discarded = 0;
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry* e = avformat_index_get_entry(const_cast<AVStream*>(&stream), i);
        if (e != nullptr && (e->flags & AVINDEX_DISCARD_FRAME) != 0) ++discarded;
    }
    if (discarded > 0) return entries - discarded;
    // ASF gives every stream the file's play length, which runs on past a
    // video stream that starts late: its end is measured like the others'.
    const bool asf = format.iformat != nullptr && std::strcmp(format.iformat->name, "asf") == 0;
    const bool own_length = stream.duration != AV_NOPTS_VALUE && stream.duration > 0 &&
                            format.duration_estimation_method != AVFMT_DURATION_FROM_PTS && !asf;
    if (!own_length && stream.start_time != AV_NOPTS_VALUE) {
        if (read != nullptr) *read = true;
        const int64_t end = MeasureEndPts(format, stream, fps);
        if (end != AV_NOPTS_VALUE && end > stream.start_time) {
            return RoundHalfUp64(static_cast<double>(end - stream.start_time) * av_q2d(stream.time_base) * fps);
        }
    }
    if (stream.nb_frames > 0) return stream.nb_frames;
    const double length_s = LengthSeconds(format, stream);
    if (length_s > 0.0) return RoundHalfUp64(length_s * fps);
    return IsAnimatedImageFormat(format) ? CountedFrames(format, stream, fps, read) : 0;
}

}  // namespace

Orientation StreamOrientation(const AVStream& stream) {
    Orientation o;
    size_t size = 0;
    const auto* m =
        reinterpret_cast<const int32_t*>(av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size));
    if (m == nullptr || size < 9 * sizeof(int32_t)) return o;
    const auto sign = [](int32_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; };
    const int a = sign(m[0]), b = sign(m[1]), c = sign(m[3]), d = sign(m[4]);
    if (a == 0 && d == 0 && b != 0 && c != 0) {
        // A coded pixel (x, y) is shown at (c * y, b * x), up to an offset.
        o.transpose = true;
        o.flip_x = c < 0;
        o.flip_y = b < 0;
    } else if (b == 0 && c == 0 && a != 0 && d != 0) {
        o.flip_x = a < 0;
        o.flip_y = d < 0;
    }
    // Any other angle is shown unturned.
    return o;
}

double StreamLeadSeconds(const AVFormatContext& format, const AVStream& stream) {
    const double own = FirstTimeSeconds(stream);
    if (!std::isfinite(own)) return 0.0;
    std::vector<unsigned> peers;
    for (unsigned p = 0; p < format.nb_programs; ++p) {
        const AVProgram* program = format.programs[p];
        const unsigned* first = program->stream_index;
        const unsigned* last = first + program->nb_stream_indexes;
        if (std::find(first, last, static_cast<unsigned>(stream.index)) != last) peers.insert(peers.end(), first, last);
    }
    if (peers.empty()) {
        for (unsigned i = 0; i < format.nb_streams; ++i) peers.push_back(i);
    }
    double earliest = own;
    for (unsigned i : peers) {
        if (i >= format.nb_streams) continue;
        const AVStream& s = *format.streams[i];
        if (!IsUsableVideo(s) && !IsUsableAudio(s)) continue;
        const double t = FirstTimeSeconds(s);
        if (std::isfinite(t) && t < earliest) earliest = t;
    }
    return own - earliest;
}

std::vector<CatalogProgram> ListPrograms(const AVFormatContext& format) {
    std::vector<CatalogProgram> programs;
    for (unsigned p = 0; p < format.nb_programs; ++p) {
        const AVProgram* source = format.programs[p];
        CatalogProgram program;
        program.id = source->id;
        for (unsigned i = 0; i < source->nb_stream_indexes; ++i) {
            const unsigned index = source->stream_index[i];
            if (index < format.nb_streams) AddStream(program, *format.streams[index]);
        }
        if (!program.video_streams.empty() || !program.audio_streams.empty()) programs.push_back(program);
    }
    if (programs.empty()) {
        CatalogProgram all;
        for (unsigned i = 0; i < format.nb_streams; ++i) AddStream(all, *format.streams[i]);
        if (!all.video_streams.empty() || !all.audio_streams.empty()) programs.push_back(all);
    }
    return programs;
}

VideoInfo DescribeVideo(AVFormatContext& format, const AVStream& stream, bool* read) {
    VideoInfo info{};
    const bool transpose = StreamOrientation(stream).transpose;
    info.Width = transpose ? stream.codecpar->height : stream.codecpar->width;
    info.Height = transpose ? stream.codecpar->width : stream.codecpar->height;
    info.FrameRate = StreamFrameRate(stream);
    if (IsStillImageFormat(format)) {
        info.TotalFrames = 1;
        info.CapsFlag = kCapsStillImage | kCapsNoLength;
        return info;
    }
    int64_t frames = VisibleFrames(format, stream, info.FrameRate, read);
    if (frames > 0) frames += RoundHalfUp64(StreamLeadSeconds(format, stream) * info.FrameRate);
    if (frames <= 0) {
        // A positive count lets a clip run; its length then comes from its own times.
        info.TotalFrames = 1;
        info.CapsFlag = kCapsNoLength;
        return info;
    }
    info.TotalFrames = frames > INT32_MAX ? INT32_MAX : static_cast<int32_t>(frames);
    if (HasIrregularTimes(format, stream, info.FrameRate, read)) info.CapsFlag |= kCapsVariableRate;
    return info;
}

bool HasCoarseTimeStamps(const AVStream& stream) {
    const int rate = stream.codecpar->sample_rate;
    return rate > 0 && stream.time_base.den > 0 &&
           static_cast<double>(stream.time_base.num) * rate > static_cast<double>(stream.time_base.den) * 1.000001;
}

namespace {

// Streams with coarse time stamps up to this long (as the container says)
// are counted from start to end for their length, which is then exact;
// longer ones are measured from their last packets, to within half a tick.
constexpr double kMaxCountedSeconds = 60.0;

// One stream's frames decoded in order, from wherever the file was moved to.
class TailDecoder {
  public:
    TailDecoder(AVFormatContext& format, const AVStream& stream)
        : format_(format),
          index_(stream.index),
          codec_(OpenStreamDecoder(stream, 1, nullptr)),
          packet_(av_packet_alloc()),
          frame_(av_frame_alloc()) {}
    bool IsOpen() const { return codec_ && packet_ && frame_; }
    const AVFrame& Frame() const { return *frame_; }
    int64_t Pts() const {
        return frame_->best_effort_timestamp != AV_NOPTS_VALUE ? frame_->best_effort_timestamp : frame_->pts;
    }
    bool Seek(int64_t pts) {
        if (av_seek_frame(&format_, index_, pts, AVSEEK_FLAG_BACKWARD) < 0) return false;
        avcodec_flush_buffers(codec_.get());
        draining_ = false;
        return true;
    }
    bool Next() {
        for (int bad = 0; bad < 64;) {
            const int r = avcodec_receive_frame(codec_.get(), frame_.get());
            if (r == 0) return true;
            if (r == AVERROR_EOF || (r == AVERROR(EAGAIN) && draining_)) return false;
            if (r != AVERROR(EAGAIN)) ++bad;
            if (av_read_frame(&format_, packet_.get()) < 0) {
                draining_ = true;
                avcodec_send_packet(codec_.get(), nullptr);
                continue;
            }
            if (packet_->stream_index == index_ && avcodec_send_packet(codec_.get(), packet_.get()) < 0) ++bad;
            av_packet_unref(packet_.get());
        }
        return false;
    }

  private:
    AVFormatContext& format_;
    int index_;
    CodecPtr codec_;
    PacketPtr packet_;
    FramePtr frame_;
    bool draining_ = false;
};

// Sample frames the stream decodes to, or -1 when they cannot be measured.
int64_t DecodedFrames(AVFormatContext& format, const AVStream& stream, double container_s) {
    TailDecoder d(format, stream);
    const double tb = av_q2d(stream.time_base);
    const int rate = stream.codecpar->sample_rate;
    const int64_t start = stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
    if (!d.IsOpen() || !(tb > 0.0) || !d.Seek(start) || !d.Next()) return -1;
    // The first frame's time stamp may still count the codec's start
    // padding; the second one's is the plain position of its first sample.
    int64_t counted = d.Frame().nb_samples;
    if (!d.Next()) return counted;
    const int64_t anchor_pts = d.Pts();
    const int64_t anchor_sample = counted;
    counted += d.Frame().nb_samples;
    if (anchor_pts == AV_NOPTS_VALUE || (HasCoarseTimeStamps(stream) && container_s <= kMaxCountedSeconds)) {
        while (d.Next()) counted += d.Frame().nb_samples;
        return counted;
    }
    if (!(container_s > 0.0)) return -1;
    const int64_t end_pts = start + RoundHalfUp64(container_s / tb);
    for (double window_s = 2.0; window_s <= 128.0; window_s *= 4.0) {
        const int64_t target = end_pts - RoundHalfUp64(window_s / tb);
        if (!d.Seek(std::max(target, start))) return -1;
        int64_t last_pts = AV_NOPTS_VALUE;
        int last_frames = 0;
        while (d.Next()) {
            if (d.Pts() == AV_NOPTS_VALUE) {
                last_frames += d.Frame().nb_samples;  // continues the last stamped frame
                continue;
            }
            last_pts = d.Pts();
            last_frames = d.Frame().nb_samples;
        }
        if (last_pts != AV_NOPTS_VALUE && last_pts >= anchor_pts) {
            return anchor_sample + RoundHalfUp64(static_cast<double>(last_pts - anchor_pts) * tb * rate) + last_frames;
        }
        if (target <= start) break;
    }
    return -1;
}

}  // namespace

AudioInfo DescribeAudio(AVFormatContext& format, const AVStream& stream) {
    AudioInfo info{};
    info.SampleRate = stream.codecpar->sample_rate;
    info.Channels = stream.codecpar->ch_layout.nb_channels;
    info.BitsPerSample = 16;  // what this platform's audio objects deliver
    const int64_t bytes_per_second = int64_t{info.SampleRate} * info.Channels * 2;
    info.BytesPerSecond = bytes_per_second > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes_per_second);
    double length_s = LengthSeconds(format, stream);
    const int64_t decoded = info.SampleRate > 0 ? DecodedFrames(format, stream, length_s) : -1;
    // The decoder starts with the stream's lead of silence. The container's
    // length, when it stands in, already runs from the file's start.
    const bool own_length =
        decoded > 0 || (stream.duration != AV_NOPTS_VALUE && stream.duration > 0 && stream.time_base.den > 0);
    if (decoded > 0) length_s = static_cast<double>(decoded) / info.SampleRate;
    if (own_length) length_s += StreamLeadSeconds(format, stream);
    if (length_s > 0.0 && std::isfinite(length_s)) {
        info.Duration = length_s;
    } else {
        info.CapsFlag = kCapsNoLength;
    }
    return info;
}

std::string NoStreamText(const AVFormatContext& format, StreamKind kind, bool either) {
    if (kind == StreamKind::kVideo || either) {
        for (unsigned i = 0; i < format.nb_streams; ++i) {
            const AVStream& s = *format.streams[i];
            if (!IsVideoStream(s)) continue;
            PictureSize size{s.codecpar->width, s.codecpar->height};
            // Probing leaves a picture that FFmpeg refused without a size.
            if (IsPictureTooLarge(size.width, size.height) || (size.width <= 0 && RefusedPicture(&size))) {
                return "picture too large (" + std::to_string(size.width) + "x" + std::to_string(size.height) +
                       "; the limit is " + std::to_string(MaxPicturePixels()) + " pixels)";
            }
        }
    }
    if (either) return "no video or audio stream";
    return kind == StreamKind::kVideo ? "no video stream" : "no audio stream";
}

int SelectStream(const std::vector<CatalogProgram>& programs, StreamKind kind, const int32_t* type_word) {
    if (programs.empty()) return -1;
    const CatalogProgram* program = &programs.front();
    if (type_word != nullptr) {
        for (const CatalogProgram& p : programs) {
            if (p.id == type_word[1]) {
                program = &p;
                break;
            }
        }
    }
    const std::vector<int>& streams = kind == StreamKind::kVideo ? program->video_streams : program->audio_streams;
    if (streams.empty()) return -1;
    if (type_word != nullptr) {
        for (int index : streams) {
            if (index == type_word[2]) return index;
        }
    }
    return streams.front();
}

}  // namespace tavlo::platform
