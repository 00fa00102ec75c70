// What a source file holds, as the decoder manager would report and decode
// it: the one description of media that tests script, read by the fake
// platform and turned into the command-line host's media facts.
#ifndef TAVLO_TESTING_FAKE_SOURCE_H
#define TAVLO_TESTING_FAKE_SOURCE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/samples.h"
#include "qorv_tavlo.h"

namespace tavlo::test {

// One stream of a scripted program, as the media query reports it.
struct Stream {
    int32_t id = 0;
    VideoInfo video{};  // filled for video streams
    AudioInfo audio{};  // filled for audio streams
};

struct Program {
    int32_t id = 0;
    std::vector<Stream> video;
    std::vector<Stream> audio;
};

// Everything the fake knows about one path.
struct Source {
    // What the media query returns. Empty programs and has_media_info true
    // give a MediaInfo with ProgramCount 0 and null Programs.
    bool has_media_info = true;
    std::vector<Program> programs;
    // When set, the first program's AudioStreams / VideoStreams pointer is
    // null even if the vectors are empty (the vectors' emptiness alone also
    // makes them null).
    int32_t forced_program_count = -1;  // >= 0 overrides ProgramCount

    // Decoding.
    bool open_fails = false;     // DecMgrOpenVideo / DecMgrOpenAudio return null
    bool process_fails = false;  // DataProcCreateVideo / DataProcCreateAudio return null

    // Video: what the decoder and its processing object deliver.
    VideoInfo video_format{};   // Width, Height, FrameRate, TotalFrames of the stream
    int32_t video_frames = -1;  // pictures the decoder can deliver; -1: video_format.TotalFrames
    bool video_seek_fails = false;

    // Audio: what the processing object delivers (interleaved int16).
    AudioInfo audio_format{};           // SampleRate, Channels, BitsPerSample, Duration
    int64_t audio_frames = -1;          // sample frames the source holds; -1: from Duration
    int32_t audio_chunk_frames = 1152;  // sample frames per ReadFrame
    SampleFn sample;                    // null: Ramp
    // When set and not empty: the interleaved samples themselves, repeated
    // from their start as often as the source is long (takes precedence over
    // sample; copying them costs what a decoder's output would).
    std::shared_ptr<const std::vector<int16_t>> pcm;
    bool audio_seek_fails = false;

    // Misbehaviours of the processing objects, for robustness tests and the
    // fuzzers (all off by default).
    int32_t null_frame_every = 0;  // ReadFrame / GetFrame give null on every Nth call (1: always)
    int32_t data_length_skew = 0;  // added to each audio frame's DataLength (kept within 0..Capacity)
    int32_t advance_limit = -1;    // video: Advance succeeds this many steps in all, then gives 0
    int64_t read_limit = -1;       // audio: ReadFrame delivers this many frames in all, then only ends
    // When set, the processing object's GetInfo reports this instead of the
    // true format (its frames keep the true one).
    std::optional<AudioInfo> processor_audio_info;
    std::optional<VideoInfo> processor_video_info;
};

// A video source with one program (ID 0) and one stream (ID 0).
inline Source VideoSource(int32_t width, int32_t height, double frame_rate, int32_t total_frames,
                          int32_t caps_flag = 0) {
    Source s;
    s.video_format.Width = width;
    s.video_format.Height = height;
    s.video_format.FrameRate = frame_rate;
    s.video_format.TotalFrames = total_frames;
    s.video_format.CapsFlag = caps_flag;
    Stream stream;
    stream.id = 0;
    stream.video = s.video_format;
    s.programs = {Program{0, {stream}, {}}};
    return s;
}

// An audio source with one program (ID 0) and one stream (ID 0), 16 bits.
inline Source AudioSource(int32_t sample_rate, int32_t channels, double duration_s, int32_t caps_flag = 0) {
    Source s;
    s.audio_format.SampleRate = sample_rate;
    s.audio_format.Channels = channels;
    s.audio_format.BitsPerSample = 16;
    s.audio_format.BytesPerSecond = static_cast<int32_t>(int64_t{sample_rate} * channels * 2);
    s.audio_format.Duration = duration_s;
    s.audio_format.CapsFlag = caps_flag;
    Stream stream;
    stream.id = 0;
    stream.audio = s.audio_format;
    s.programs = {Program{0, {}, {stream}}};
    return s;
}

// A path the media query has no answer for.
inline Source NoMediaInfo() {
    Source s;
    s.has_media_info = false;
    return s;
}

}  // namespace tavlo::test

#endif  // TAVLO_TESTING_FAKE_SOURCE_H
