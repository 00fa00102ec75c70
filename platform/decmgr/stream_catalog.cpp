#include "decmgr/stream_catalog.h"

#include <cmath>

#include "media/rounding.h"

namespace tavlo::platform {

namespace {

bool IsUsableVideo(const AVStream& s) {
    return s.codecpar->codec_type == AVMEDIA_TYPE_VIDEO && (s.disposition & AV_DISPOSITION_ATTACHED_PIC) == 0 &&
           s.codecpar->width > 0 && s.codecpar->height > 0;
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

}  // namespace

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

VideoInfo DescribeVideo(const AVFormatContext& format, const AVStream& stream) {
    VideoInfo info{};
    info.Width = stream.codecpar->width;
    info.Height = stream.codecpar->height;
    info.FrameRate = StreamFrameRate(stream);
    if (IsStillImageFormat(format)) {
        info.TotalFrames = 1;
        info.CapsFlag = kCapsStillImage | kCapsNoLength;
        return info;
    }
    int64_t frames = stream.nb_frames > 0 ? stream.nb_frames : 0;
    if (frames == 0) {
        const double length_s = LengthSeconds(format, stream);
        if (length_s > 0.0) frames = RoundHalfUp64(length_s * info.FrameRate);
    }
    if (frames <= 0) {
        // A positive count lets a clip run; its length then comes from its own times.
        info.TotalFrames = 1;
        info.CapsFlag = kCapsNoLength;
        return info;
    }
    info.TotalFrames = frames > INT32_MAX ? INT32_MAX : static_cast<int32_t>(frames);
    return info;
}

AudioInfo DescribeAudio(const AVFormatContext& format, const AVStream& stream) {
    AudioInfo info{};
    info.SampleRate = stream.codecpar->sample_rate;
    info.Channels = stream.codecpar->ch_layout.nb_channels;
    info.BitsPerSample = 16;  // what this platform's audio objects deliver
    const int64_t bytes_per_second = int64_t{info.SampleRate} * info.Channels * 2;
    info.BytesPerSecond = bytes_per_second > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes_per_second);
    const double length_s = LengthSeconds(format, stream);
    if (length_s > 0.0 && std::isfinite(length_s)) {
        info.Duration = length_s;
    } else {
        info.CapsFlag = kCapsNoLength;
    }
    return info;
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
