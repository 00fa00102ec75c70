/*
 * Makes each standard file the first time its accessor is called and remembers the path in a
 * function-local static. Make joins the name to the process's temporary folder and runs the maker,
 * which writes or encodes the file. The outcome is kept either way: after a failure the accessor
 * goes on returning an empty string and does not try again, so callers should check for one before
 * opening the file.
 */
#include "files/standard_files.h"

#include <algorithm>

#include "files/encode.h"

namespace tavlo::test {

namespace {

// Takes a plain function pointer, so the lambdas passed in cannot capture anything; the path
// reaches them as their argument.
std::string Make(const std::string& name, bool (*make)(const std::string&)) {
    const std::string path = TempPath(name);
    if (!make(path)) return std::string();
    return path;
}

void RedBlue(int x, int, uint8_t rgba[4]) {
    // The split at 20 is half of the 40-pixel width the stills use; another width would move the
    // border off centre.
    rgba[0] = x < 20 ? 255 : 0;
    rgba[1] = 0;
    rgba[2] = x < 20 ? 0 : 255;
    rgba[3] = 255;
}

}  // namespace

void DrawQuadrants(int frame, Yuv& p) {
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const bool right = x >= p.width / 2;
            const bool bottom = y >= p.height / 2;
            // The brightest quadrant is 200 + frame, so values fit a byte up to frame 55; the 20
            // frames of the standard file peak at 219.
            p.Y(x, y) = static_cast<uint8_t>((bottom ? 150 : 50) + (right ? 50 : 0) + frame);
        }
    for (int y = 0; y < (p.height + 1) / 2; ++y)
        for (int x = 0; x < (p.width + 1) / 2; ++x) {
            // Chroma planes are half size, so a quarter of the picture width is their middle: for
            // 64 pixels, column 16 of 32.
            p.U(x, y) = x >= p.width / 4 ? 160 : 90;
            p.V(x, y) = y >= p.height / 4 ? 170 : 100;
        }
}

const std::string& RampWav() {
    static const std::string path = Make("ramp.wav", [](const std::string& p) {
        // WriteWav reports no result, so this maker counts as successful once it returns.
        WriteWav(p, kRampWavRate, 2, kRampWavFrames, RampFn(2));
        return true;
    });
    return path;
}

const std::string& RampFlac() {
    static const std::string path = Make("ramp.flac", [](const std::string& p) {
        return EncodeAudio(p, "flac", "flac", kRampFlacRate, 1, kRampFlacFrames, RampFn(1));
    });
    return path;
}

const std::string& ToneMp3() {
    static const std::string path = Make("tone.mp3", [](const std::string& p) {
        // Checked first so that a build of FFmpeg without LAME gives an empty path without an
        // encoding attempt.
        if (!HasEncoder("libmp3lame")) return false;
        return EncodeAudio(p, "mp3", "libmp3lame", 44100, 2, 44100, Tone(44100, 441));
    });
    return path;
}

const std::string& QuadY4m() {
    static const std::string path = Make("quad.y4m", [](const std::string& p) {
        WriteY4m(p, kQuadWidth, kQuadHeight, 25, kQuadFrames, DrawQuadrants);
        return true;
    });
    return path;
}

const std::string& Gop250Mp4() {
    static const std::string path = Make("gop250.mp4", [](const std::string& p) {
        VideoRecipe recipe;
        recipe.frames = kGopFrames;
        recipe.gop = 250;
        return EncodeVideo(p, recipe, [](int f, Yuv& pic) {
            // A ramp from 60 to 123, repeating every 64 pixels and moving left by 2 a frame: the
            // 70 at x = 10 in frame 0 is at x = 8 in frame 1. The motion makes neighbouring frames
            // differ.
            for (int y = 0; y < pic.height; ++y)
                for (int x = 0; x < pic.width; ++x) pic.Y(x, y) = static_cast<uint8_t>(60 + ((x + 2 * f) & 63));
            std::fill(pic.u.begin(), pic.u.end(), uint8_t(128));
            std::fill(pic.v.begin(), pic.v.end(), uint8_t(128));
            // Drawn last, since the ramp would overwrite the code. The default width of 192 holds
            // all ten blocks, and 300 frames stay below the code's limit of 1024.
            DrawFrameCode(f, pic);
        });
    });
    return path;
}

const std::string& AvMkv() {
    static const std::string path = Make("av.mkv", [](const std::string& p) {
        VideoRecipe recipe;
        recipe.container = "matroska";
        recipe.codec = "mpeg4";
        recipe.frames = 40;
        recipe.gop = 12;
        recipe.audio_codec = "flac";
        recipe.audio_rate = 48000;
        recipe.audio_channels = 2;
        return EncodeVideo(
            p, recipe,
            [](int f, Yuv& pic) {
                // Luma 90 falls in the band ReadFrameCode rejects, so bare background is not taken
                // for a code block.
                std::fill(pic.y.begin(), pic.y.end(), uint8_t(90));
                std::fill(pic.u.begin(), pic.u.end(), uint8_t(128));
                std::fill(pic.v.begin(), pic.v.end(), uint8_t(128));
                DrawFrameCode(f, pic);
            },
            RampFn(2));
    });
    return path;
}

const std::string& StillPng() {
    static const std::string path =
        Make("still.png", [](const std::string& p) { return EncodeImage(p, "png", 40, 30, RedBlue); });
    return path;
}

const std::string& StillJpeg() {
    // JPEG is lossy, so unlike the PNG and BMP its pixels match RedBlue only approximately.
    static const std::string path =
        Make("still.jpg", [](const std::string& p) { return EncodeImage(p, "mjpeg", 40, 30, RedBlue); });
    return path;
}

const std::string& StillBmp() {
    static const std::string path =
        Make("still.bmp", [](const std::string& p) { return EncodeImage(p, "bmp", 40, 30, RedBlue); });
    return path;
}

const std::string& Watermark() {
    static const std::string path = Make("mark.png", [](const std::string& p) {
        return EncodeImage(p, "png", 8, 8, [](int, int, uint8_t rgba[4]) {
            rgba[0] = rgba[1] = rgba[2] = 255;
            rgba[3] = 255;
        });
    });
    return path;
}

}  // namespace tavlo::test
