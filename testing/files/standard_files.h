// The standard set of test media, made once per test process on first use.
#ifndef TAVLO_TESTING_FILES_STANDARD_FILES_H
#define TAVLO_TESTING_FILES_STANDARD_FILES_H

#include <cstdint>
#include <string>

#include "files/media.h"

namespace tavlo::test {

// 2 s, 44100 Hz stereo, Ramp(frame, channel, 2).
constexpr int kRampWavRate = 44100;
constexpr int64_t kRampWavFrames = 88200;
// 1.5 s, 48000 Hz mono ramp, FLAC.
constexpr int kRampFlacRate = 48000;
constexpr int64_t kRampFlacFrames = 72000;
// 64 x 48, 25 fps, 20 frames of quadrants: Y 50+f, 100+f / 150+f, 200+f;
// Cb 90 left, 160 right; Cr 100 top, 170 bottom.
constexpr int kQuadWidth = 64, kQuadHeight = 48, kQuadFrames = 20;
// 192 x 112, 25 fps, 300 frames, key frames 250 apart, frame code drawn.
constexpr int kGopFrames = 300;

void DrawQuadrants(int frame, Yuv& picture);

const std::string& RampWav();
const std::string& RampFlac();
const std::string& ToneMp3();  // 1 s, 44100 Hz stereo; empty when no MP3 encoder
const std::string& QuadY4m();
const std::string& Gop250Mp4();
const std::string& AvMkv();      // mpeg4 video (40 frames, 25 fps) + FLAC 48000 Hz stereo
const std::string& StillPng();   // 40 x 30, red left half, blue right half, alpha 255
const std::string& StillJpeg();  // the same picture
const std::string& StillBmp();   // the same picture
const std::string& Watermark();  // 8 x 8 PNG, white, alpha 255

}  // namespace tavlo::test

#endif  // TAVLO_TESTING_FILES_STANDARD_FILES_H
