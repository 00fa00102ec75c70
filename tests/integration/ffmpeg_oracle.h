// FFmpeg's own decode of a file, made straight through libavformat,
// libavcodec and libswscale: what the platform's pictures are compared with.
// It shares no code with the platform, so a fault there cannot hide here.
#ifndef TAVLO_TESTS_INTEGRATION_FFMPEG_ORACLE_H
#define TAVLO_TESTS_INTEGRATION_FFMPEG_ORACLE_H

#include <cstdint>
#include <string>
#include <vector>

namespace oracle {

// One picture as 8-bit 4:2:0, limited range, planes tightly packed (chroma
// (width+1)/2 x (height+1)/2).
struct Picture {
    int width = 0;
    int height = 0;
    double time_s = 0.0;  // presentation time in the file's clock
    std::vector<uint8_t> plane[3];
    int PlaneWidth(int p) const { return p == 0 ? width : (width + 1) / 2; }
    int PlaneHeight(int p) const { return p == 0 ? height : (height + 1) / 2; }
};

struct VideoDecode {
    std::vector<Picture> pictures;  // every picture the decoder shows, in presentation order
    double stream_start_s = 0.0;    // the stream's first presentation time
    double file_start_s = 0.0;      // the earliest first time of the file's audio and video streams
    std::string error;              // empty on success
};

// Decodes the file's first video stream (attached pictures aside) as FFmpeg
// shows it: its display matrix applied (quarter turns and flips), converted
// by swscale (bilinear, accurate rounding, bit-exact) when the decoder
// delivers another format or range.
VideoDecode DecodeVideo(const std::string& path);

// Where a file's streams start, as libavformat reports them.
struct Starts {
    double file_s = 0.0;   // the earliest first time of its audio and video streams
    double audio_s = 0.0;  // its first audio stream's (0 for a negative one: the codec's priming)
    std::string error;     // empty on success
};
Starts StreamStarts(const std::string& path);

// The largest difference of any sample of two pictures of the same size;
// -1 when their sizes differ.
int MaxDifference(const Picture& a, const Picture& b);

}  // namespace oracle

#endif  // TAVLO_TESTS_INTEGRATION_FFMPEG_ORACLE_H
