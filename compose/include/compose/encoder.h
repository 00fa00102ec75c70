// Encodes and muxes a render into MP4, Matroska, QuickTime or WebM through
// FFmpeg's libraries, as an Encoding (encoding.h) says: the video codec,
// its quality or bit rate, preset, key frame interval, pixel format (the
// timeline's 8-bit 4:2:0 pictures, or deep 10-bit ones, converted by
// libswscale where it differs) and colour tags; the audio codec and bit rate, resampled only
// when the codec cannot take the timeline's rate.
#ifndef TAVLO_COMPOSE_ENCODER_H
#define TAVLO_COMPOSE_ENCODER_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "compose/encoding.h"
#include "compose/y4m_writer.h"

struct AVCodecParameters;
struct AVPacket;

namespace tavlo::compose {

struct EncodeSettings {
    std::string container;  // libavformat's name: "mp4", "matroska", "mov", "webm"
    bool video = false;
    int32_t width = 0, height = 0;       // pixels, both even
    int64_t rate_num = 0, rate_den = 1;  // frames per second
    bool audio = false;
    int32_t sample_rate = 0;  // frames per second
    int32_t channels = 0;
    // Resolved by ResolveEncoding; with neither encoder named, the
    // container's defaults.
    Encoding encoding;
    int32_t threads = 0;  // encoder threads; 0: one a core (libavcodec picks)
    // A piece for `tavlo join`: its first picture a key frame that needs
    // nothing before it, its audio kept as 16-bit PCM in the timeline's
    // channel order (encoded once, when the pieces are joined) and `tags`
    // in the file's metadata. Takes the "mov" container.
    bool piece = false;
    std::vector<std::pair<std::string, std::string>> tags;
    // Video remuxed, not encoded: the parameters of the pieces' stream
    // (WriteVideoPacket instead of WriteVideo).
    const AVCodecParameters* video_copy = nullptr;
};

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
    // A packet of video_copy's stream, its times in frames of the settings'
    // rate; the packet is taken (left blank).
    void WriteVideoPacket(AVPacket* packet, int64_t pts, int64_t dts);
    // The next `frames` frames of interleaved signed 16-bit PCM; null for silence.
    void WriteAudio(const int16_t* samples, int64_t frames);
    // Drains the encoders and writes the trailer.
    void Finish();

    std::string VideoCodec() const;  // "libx264", "libx265", a copied stream's codec; empty without video
    std::string AudioCodec() const;

  private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_ENCODER_H
