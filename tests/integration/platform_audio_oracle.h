// FFmpeg's own decode of an audio stream, done here through libavformat,
// libavcodec and libswresample, as the reference the platform's audio is
// compared with: every packet of the stream, decoded as FFmpeg's command
// line does (the codec's start and end padding dropped), as interleaved
// signed 16-bit samples, optionally resampled and remixed by libswresample
// at its defaults (what `ffmpeg -ar R -ac C` gives).
#ifndef TAVLO_TESTS_INTEGRATION_PLATFORM_AUDIO_ORACLE_H
#define TAVLO_TESTS_INTEGRATION_PLATFORM_AUDIO_ORACLE_H

#include <cstdint>
#include <string>
#include <vector>

namespace oracle {

struct Pcm {
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;  // interleaved, FFmpeg's channel order
    int64_t frames() const { return channels > 0 ? int64_t(samples.size()) / channels : 0; }
};

// The file's first audio stream (or stream `stream_index`); rate and
// channels 0 keep the stream's: up to five channels in the stream's own
// layout, more in FFmpeg's default layout of the count. Channels given are
// FFmpeg's default layout of that count. Empty samples when it cannot be
// decoded.
Pcm DecodeAudio(const std::string& path, int stream_index = -1, int rate = 0, int channels = 0);

}  // namespace oracle

#endif  // TAVLO_TESTS_INTEGRATION_PLATFORM_AUDIO_ORACLE_H
