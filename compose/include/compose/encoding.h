// The encoding of an encoded output as a host asks for it (codecs, quality
// or bit rate, speed preset, key frame interval, pixel format, audio codec
// and bit rate, or a named preset that sets them), and the one check of it
// against the container and this libavcodec that every host runs before
// anything is rendered. Values follow ffmpeg's conventions: libavcodec's
// pixel format names, bit rates as "5M" or "192k", the key frame interval in
// frames (-g).
#ifndef TAVLO_COMPOSE_ENCODING_H
#define TAVLO_COMPOSE_ENCODING_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavlo::compose {

// What a host asks; every member empty or unset takes the default (of the
// named preset, then of the codec and the container).
struct EncoderSettings {
    std::string preset_name;  // "web", "archive", "edit"; explicit members override what it sets
    std::string video_codec;  // "h264", "hevc", "prores", "vp9", "av1", "mpeg4"
    std::optional<int32_t> crf;
    std::string bitrate;  // video bits per second: "5M", "800k", "2500000"
    std::string preset;   // the encoder's speed preset ("veryfast"; VP9 and AV1 a number; ProRes a profile)
    std::optional<int32_t> keyframe_interval_frames;
    std::string pixel_format;   // "yuv420p", "yuv420p10le", "yuv422p", "yuv422p10le", "yuv444p", "yuv444p10le"
    std::string audio_codec;    // "aac", "opus", "flac", "pcm"
    std::string audio_bitrate;  // "192k"
};

// Colour tags, as libavutil's AVColorPrimaries, AVColorTransferCharacteristic
// and AVColorSpace values; the range is always limited ("tv").
struct ColourTags {
    int32_t primaries = 0, transfer = 0, matrix = 0;
    std::string Text() const;  // "bt709/bt709/bt709"
    bool operator==(const ColourTags& o) const {
        return primaries == o.primaries && transfer == o.transfer && matrix == o.matrix;
    }
};

// BT.709 for HD (wider than 1024 or taller than 576 pixels); for SD, BT.601
// with the primaries of 625-line systems at 576 and 288 rows, of 525-line
// systems (SMPTE 170M) otherwise.
ColourTags ColourTagsFor(int32_t width, int32_t height);

// What the video sources say of their colour, when they agree: each file's
// stream (the clip's track) that names its matrix, with its primaries and
// transfer (those it leaves out follow the matrix's family: BT.709, BT.601
// 625 or 525 lines). Sources that name no matrix (stills, untagged files)
// do not count; nothing when none names one, when two disagree, or when the
// section has more than kMaxColourSources files (the size rule holds then).
constexpr size_t kMaxColourSources = 64;
std::optional<ColourTags> SourcesColour(const std::vector<std::filesystem::path>& files,
                                        const std::vector<int32_t>& tracks);

// Where the encoding goes.
struct EncodeTarget {
    std::string container;  // libavformat's name: "mp4", "mov", "matroska", "webm"
    bool video = false, audio = false;
    int32_t width = 0, height = 0;  // pixels
    double fps = 0;                 // frames per second
    // Rendered as pieces that a join puts together (--segment, jobs): the
    // video goes into QuickTime pieces first.
    bool pieces = false;
    std::optional<ColourTags> colour;  // the sources' (SourcesColour); unset: by the picture size
};

// The encoding as the encoder does it: every choice made.
struct Encoding {
    std::string video_codec;    // our name, "h264"
    std::string video_encoder;  // libavcodec's, "libx264"
    std::string pixel_format;   // libavcodec's name
    int32_t bit_depth = 8;
    std::optional<int32_t> crf;
    int64_t bitrate_bps = 0;  // 0: by quality (crf, or the codec's own quality scale)
    std::string preset;
    int32_t keyframe_interval_frames = 0;  // 0: every 2 s
    ColourTags colour;
    std::string audio_codec;        // "aac"
    std::string audio_encoder;      // libavcodec's, "aac", "libopus"
    int64_t audio_bitrate_bps = 0;  // 0: the codec's default for the channel count, or none (FLAC, PCM)
};

// How a host spells a setting in its messages: the key ("video_codec",
// "crf", as the C and Python interfaces name them) to its own word
// ("--video-codec").
using SettingName = std::string (*)(const std::string& key);

// `settings` made whole for `target`. Throws InvalidRequest, naming every
// setting at fault in the host's words, for what the container, the codec
// or this libavcodec cannot take: an unknown codec or preset, a codec
// without its encoder, a pixel format or a quality control the codec lacks,
// crf together with bitrate, a codec or audio codec the container refuses.
Encoding ResolveEncoding(const EncoderSettings& settings, const EncodeTarget& target, SettingName name = nullptr);

// The settings that were given, in the host's words ("--crf, --preset"):
// for refusing them on an output that is not encoded.
std::vector<std::string> GivenSettings(const EncoderSettings& settings, SettingName name = nullptr);

// ffmpeg's bit rate: a positive number with an optional k, M or G (powers
// of 1000); nothing otherwise.
std::optional<int64_t> ParseBitrate(const std::string& text);

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_ENCODING_H
