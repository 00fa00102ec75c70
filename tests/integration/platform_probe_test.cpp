// Qorv_DecMgr's media query: what each kind of file reports, and that bad
// input gives null (or a file that ends early), never a crash.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <random>

#include "files/standard_files.h"
#include "platform/handles.h"

namespace test = tavlo::test;

namespace {

using test::Wide;

struct ProbeCase {
    const char* name;
    const std::string& (*file)();
    int video_streams;
    int audio_streams;
    int width, height;
    double fps;
    int total_frames;  // exact, or -1 to skip
    int video_caps;
    int audio_rate, audio_channels;
    double audio_duration;  // seconds, within 0.05
};

const ProbeCase kProbeCases[] = {
    // name, file, video, audio, w, h, fps, frames, caps, rate, ch, duration
    {"wav", test::RampWav, 0, 1, 0, 0, 0, -1, 0, 44100, 2, 2.0},
    {"flac", test::RampFlac, 0, 1, 0, 0, 0, -1, 0, 48000, 1, 1.5},
    {"mp3", test::ToneMp3, 0, 1, 0, 0, 0, -1, 0, 44100, 2, 1.0},
    {"y4m", test::QuadY4m, 1, 0, 64, 48, 25, 20, 0, 0, 0, 0},
    {"mp4_h264", test::Gop250Mp4, 1, 0, 192, 112, 25, 300, 0, 0, 0, 0},
    {"mkv_video_and_audio", test::AvMkv, 1, 1, 192, 112, 25, 40, 0, 48000, 2, 1.6},
    // Stills: one picture, no usable length (2) and a still image (1).
    {"png", test::StillPng, 1, 0, 40, 30, 25, 1, 3, 0, 0, 0},
    {"jpeg", test::StillJpeg, 1, 0, 40, 30, 25, 1, 3, 0, 0, 0},
    {"bmp", test::StillBmp, 1, 0, 40, 30, 25, 1, 3, 0, 0, 0},
};

class PlatformProbe : public testing::TestWithParam<ProbeCase> {};

TEST_P(PlatformProbe, ReportsStreams) {
    const ProbeCase& c = GetParam();
    const std::string& path = c.file();
    if (path.empty()) GTEST_SKIP() << "no encoder for " << c.name;
    test::InfoHandle info = test::Probe(Wide(path));
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->ProgramCount, 1);
    const ProgramInfo& program = info->Programs[0];
    EXPECT_EQ(program.ID, 0);
    ASSERT_EQ(program.VideoStreamCount, c.video_streams);
    ASSERT_EQ(program.AudioStreamCount, c.audio_streams);
    if (c.video_streams > 0) {
        const StreamInfo& s = program.VideoStreams[0];
        EXPECT_EQ(s.ID, 0) << "a stream's ID is its index in the container";
        EXPECT_EQ(s.Video.Width, c.width);
        EXPECT_EQ(s.Video.Height, c.height);
        EXPECT_DOUBLE_EQ(s.Video.FrameRate, c.fps);
        if (c.total_frames >= 0) {
            EXPECT_EQ(s.Video.TotalFrames, c.total_frames);
        }
        EXPECT_EQ(s.Video.CapsFlag, c.video_caps);
    } else {
        EXPECT_EQ(program.VideoStreams, nullptr);
    }
    if (c.audio_streams > 0) {
        const StreamInfo& s = program.AudioStreams[0];
        EXPECT_EQ(s.ID, c.video_streams);  // audio follows video in our files
        EXPECT_EQ(s.Audio.SampleRate, c.audio_rate);
        EXPECT_EQ(s.Audio.Channels, c.audio_channels);
        EXPECT_EQ(s.Audio.BitsPerSample, 16);
        EXPECT_EQ(s.Audio.BytesPerSecond, c.audio_rate * c.audio_channels * 2);
        EXPECT_NEAR(s.Audio.Duration, c.audio_duration, 0.05);
        EXPECT_EQ(s.Audio.CapsFlag, 0);
    } else {
        EXPECT_EQ(program.AudioStreams, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PlatformProbe, testing::ValuesIn(kProbeCases),
                         [](const testing::TestParamInfo<ProbeCase>& i) { return std::string(i.param.name); });

TEST(PlatformProbeSelect, TrackSelectsByStreamIndexAndFallsBackToTheFirst) {
    const std::wstring path = Wide(test::AvMkv());
    // Type, ProgramID, Track: the audio stream is index 1.
    const int32_t audio_by_index[3] = {0, 0, 1};
    const int32_t no_such_track[3] = {0, 77, 9};
    test::AudioHandle a = test::OpenAudio(path, audio_by_index);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetInfo()->Channels, 2);
    test::AudioHandle fallback = test::OpenAudio(path, no_such_track);
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->GetInfo()->SampleRate, 48000);
    test::VideoHandle v = test::OpenVideo(path, no_such_track);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->GetInfo()->Width, 192);
    // An audio-only file has no video stream to open.
    EXPECT_EQ(test::OpenVideo(Wide(test::RampWav())), nullptr);
}

// Bad input: each must give null, or open and end early, and never crash.
struct BadFile {
    const char* name;
    std::string (*make)();
};

std::string MissingFile() { return test::TempPath("does-not-exist.mp4"); }
std::string EmptyFile() {
    const std::string p = test::TempPath("empty.mp4");
    test::WriteBytes(p, {});
    return p;
}
std::string RandomBytes() {
    std::mt19937 rng(1234);
    std::vector<uint8_t> bytes(8192);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    const std::string p = test::TempPath("random.bin");
    test::WriteBytes(p, bytes);
    return p;
}
std::string Truncated(const std::string& source, const char* name, double keep) {
    std::vector<uint8_t> bytes = test::ReadBytes(source);
    bytes.resize(static_cast<size_t>(static_cast<double>(bytes.size()) * keep));
    const std::string p = test::TempPath(name);
    test::WriteBytes(p, bytes);
    return p;
}
std::string TruncatedMp4() { return Truncated(test::Gop250Mp4(), "cut.mp4", 0.5); }
std::string TruncatedMkv() { return Truncated(test::AvMkv(), "cut.mkv", 0.5); }
std::string TruncatedWav() { return Truncated(test::RampWav(), "cut.wav", 0.25); }
std::string TruncatedPng() { return Truncated(test::StillPng(), "cut.png", 0.5); }
std::string HeaderOnlyY4m() {
    const std::string p = test::TempPath("header.y4m");
    const std::string header = "YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420jpeg\nFRAME\n";
    test::WriteBytes(p, std::vector<uint8_t>(header.begin(), header.end()));
    return p;
}

const BadFile kBadFiles[] = {
    {"missing", MissingFile},        {"empty", EmptyFile},
    {"random_bytes", RandomBytes},   {"truncated_mp4", TruncatedMp4},
    {"truncated_mkv", TruncatedMkv}, {"truncated_wav", TruncatedWav},
    {"truncated_png", TruncatedPng}, {"header_only_y4m", HeaderOnlyY4m},
};

class PlatformBadInput : public testing::TestWithParam<BadFile> {};

TEST_P(PlatformBadInput, GivesNullOrAnEarlyEnd) {
    const std::wstring path = Wide(GetParam().make());
    test::InfoHandle info = test::Probe(path);
    if (info != nullptr) {
        EXPECT_GE(info->ProgramCount, 1);
    }
    if (test::VideoHandle v = test::OpenVideo(path)) {
        int steps = 0;
        while (v->GetFrame() != nullptr && v->Advance(1) > 0 && steps < 100000) ++steps;
        EXPECT_LT(steps, 100000);
        v->SeekFrame(5, 1);
        v->SeekTime(1000.0, 1);
        v->SeekTime(0.0, 1);
        v->GetFrame();
    }
    if (test::AudioHandle a = test::OpenAudio(path)) {
        int64_t bytes = 0;
        for (int i = 0; i < 100000; ++i) {
            const MediaFrame* f = a->ReadFrame();
            if (f == nullptr || f->Audio.DataLength == 0) break;
            bytes += f->Audio.DataLength;
        }
        // Never more than the whole source.
        EXPECT_LE(bytes, test::kRampWavFrames * 4 + 48000 * 2 * 2 * 2);
        a->Seek(0.5);
        a->ReadFrame();
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PlatformBadInput, testing::ValuesIn(kBadFiles),
                         [](const testing::TestParamInfo<BadFile>& i) { return std::string(i.param.name); });

TEST(PlatformBadInputExact, MissingEmptyAndUnusableNamesGiveNull) {
    EXPECT_EQ(DecMgrGetMediaInfo(nullptr, 0), nullptr);
    EXPECT_EQ(DecMgrGetMediaInfo(L"", 0), nullptr);
    EXPECT_EQ(test::Probe(Wide(MissingFile())), nullptr);
    EXPECT_EQ(test::Probe(Wide(EmptyFile())), nullptr);
    EXPECT_EQ(test::OpenVideo(Wide(MissingFile())), nullptr);
    EXPECT_EQ(test::OpenAudio(Wide(EmptyFile())), nullptr);
    EXPECT_EQ(DecMgrOpenVideo(nullptr, nullptr, 0, 0), nullptr);
    // A lone surrogate is no file name.
    const wchar_t bad[] = {L'a', static_cast<wchar_t>(0xD800), L'\0'};
    EXPECT_EQ(DecMgrGetMediaInfo(bad, 0), nullptr);
    // The mp4 muxer writes its index at the end: half a file has none.
    EXPECT_EQ(test::Probe(Wide(TruncatedMp4())), nullptr);
    DecMgrReleaseMediaInfo(nullptr);
    DecMgrReleaseVideo(nullptr);
    DecMgrReleaseAudio(nullptr);
}

// A header claiming 539 MHz once had the audio processor build resampling
// filters for half a minute (found by the media fuzzer).
TEST(PlatformBadInputExact, AudioAboveTheHighestRateIsNoAudioStream) {
    std::vector<uint8_t> bytes = test::ReadBytes(test::RampWav());
    const auto fmt = std::search(bytes.begin(), bytes.end(), std::begin("fmt "), std::end("fmt ") - 1);
    ASSERT_NE(fmt, bytes.end());
    const size_t rate_at = static_cast<size_t>(fmt - bytes.begin()) + 12;
    const uint32_t rate = 538997873;
    for (int i = 0; i < 4; ++i) bytes[rate_at + i] = static_cast<uint8_t>(rate >> (8 * i));
    const std::string path = test::TempPath("539mhz.wav");
    test::WriteBytes(path, bytes);
    EXPECT_EQ(test::Probe(Wide(path)), nullptr);
    EXPECT_EQ(test::OpenAudio(Wide(path)), nullptr);
}

TEST(PlatformBadInputExact, PathsAreFileNamesNeverUrlsOrPatterns) {
    test::LogCapture log;
    // Looks like a URL or a protocol; must be taken as a (missing) file.
    EXPECT_EQ(test::Probe(L"http://127.0.0.1:9/x.mp4"), nullptr);
    EXPECT_EQ(test::Probe(L"concat:a.wav|b.wav"), nullptr);
    // A file whose name holds a sequence pattern opens as itself.
    const std::string odd = test::TempPath("frame%03d.png");
    test::WriteBytes(odd, test::ReadBytes(test::StillPng()));
    test::InfoHandle info = test::Probe(Wide(odd));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Programs[0].VideoStreams[0].Video.Width, 40);
}

void WriteText(const std::string& path, const std::string& text) {
    test::WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A clip reads only the file it names: a playlist or an edit list saved
// under a media name would read (and play) another file; a FIFO without a
// writer would block the open for ever, a folder is no media.
TEST(PlatformBadInputExact, SourcesThatReadOtherFilesOrAreNoRegularFilesAreRefused) {
    const std::string other = test::RampWav();
    const std::string hls = test::TempPath("holiday.mp4");
    WriteText(hls, "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n" + other + "\n#EXT-X-ENDLIST\n");
    const std::string concat = test::TempPath("voice.wav");
    WriteText(concat, "ffconcat version 1.0\nfile '" + other + "'\n");
    const std::string fifo = test::TempPath("no-writer.wav");
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = test::TempPath("folder.mp4");
    std::filesystem::create_directories(folder);
    struct Case {
        const std::string& path;
        const wchar_t* why;
    };
    for (const Case& c :
         {Case{hls, L"Apple HTTP Live Streaming (hls), which reads other files"},
          Case{concat, L"(concat), which reads other files"}, Case{fifo, L"is a FIFO"}, Case{folder, L"is a folder"}}) {
        SCOPED_TRACE(c.path);
        test::LogCapture log;
        EXPECT_EQ(test::Probe(Wide(c.path)), nullptr);
        EXPECT_EQ(test::OpenAudio(Wide(c.path)), nullptr);
        EXPECT_EQ(test::OpenVideo(Wide(c.path)), nullptr);
        EXPECT_TRUE(log.Contains(c.why));
        // Nothing of the other file was opened.
        EXPECT_FALSE(log.Contains(Wide(other)));
    }
    std::remove(fifo.c_str());
    // The file they point to opens as itself.
    EXPECT_NE(test::OpenAudio(Wide(other)), nullptr);
}

TEST(PlatformBadInputExact, TruncatedWavEndsEarlyWithWhatItHolds) {
    test::AudioHandle a = test::OpenAudio(Wide(TruncatedWav()));
    ASSERT_NE(a, nullptr);
    int64_t bytes = 0;
    for (;;) {
        const MediaFrame* f = a->ReadFrame();
        if (f == nullptr || f->Audio.DataLength == 0) break;
        bytes += f->Audio.DataLength;
    }
    const int64_t file_bytes = static_cast<int64_t>(test::ReadBytes(TruncatedWav()).size());
    EXPECT_GT(bytes, 0);
    EXPECT_LE(bytes, file_bytes - 44);
    EXPECT_GE(bytes, file_bytes - 44 - 4);
}

}  // namespace
