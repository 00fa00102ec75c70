// Encodes and muxes a render into MP4, Matroska or QuickTime through
// FFmpeg's libraries: H.264 (libx264) where libavcodec has it, otherwise
// MPEG-4 Part 2; AAC audio, resampled only when AAC cannot take the
// timeline's rate.
#ifndef TAVLO_CLI_ENCODER_H
#define TAVLO_CLI_ENCODER_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "output/y4m_writer.h"

namespace tavlo::cli {

struct EncodeSettings {
    std::string container;  // libavformat's name: "mp4", "matroska", "mov"
    bool video = false;
    int32_t width = 0, height = 0;       // pixels, both even
    int64_t rate_num = 0, rate_den = 1;  // frames per second
    bool audio = false;
    int32_t sample_rate = 0;  // frames per second
    int32_t channels = 0;
    std::string video_codec;  // "h264", "mpeg4"; empty: H.264 where available, else MPEG-4
};

// libavcodec's encoder for `wanted` ("h264" or "mpeg4"); for an empty
// `wanted`, libx264 where libavcodec has it, else MPEG-4 Part 2. Throws
// std::runtime_error when the wanted encoder is missing.
std::string ChooseVideoEncoder(const std::string& wanted);

class MediaEncoder {
  public:
    // Opens `file` (written by libavformat itself) and writes the header.
    // Throws std::runtime_error.
    MediaEncoder(const std::filesystem::path& file, const EncodeSettings& settings);
    MediaEncoder(const MediaEncoder&) = delete;
    MediaEncoder& operator=(const MediaEncoder&) = delete;
    ~MediaEncoder();

    // The next picture, of the settings' size.
    void WriteVideo(const Picture& picture);
    void WriteBlackVideo();
    // The next `frames` frames of interleaved signed 16-bit PCM; null for silence.
    void WriteAudio(const int16_t* samples, int64_t frames);
    // Drains the encoders and writes the trailer.
    void Finish();

    std::string video_codec() const;  // "libx264", "mpeg4"; empty without video
    std::string audio_codec() const;

  private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_ENCODER_H
