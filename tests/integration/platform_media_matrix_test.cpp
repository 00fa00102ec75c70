// Real-world video files made by the ffmpeg command-line tool, decoded by
// the platform and compared picture by picture with FFmpeg's own decode
// (ffmpeg_oracle): the whole file, seeks into and past the first group of
// pictures, and a trimmed one-clip timeline. Audio that starts after the
// file's video is compared sample by sample, its lead of silence first.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ffmpeg_oracle.h"
#include "platform_audio_oracle.h"
#include "core/timeline.h"
#include "files/media.h"
#include "platform/handles.h"

namespace {

namespace test = tavlo::test;
using test::Wide;

bool HaveFfmpegTool() {
    static const bool have = std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") == 0;
    return have;
}

const std::set<std::string>& ToolEncoders() {
    static const std::set<std::string> names = [] {
        std::set<std::string> out;
        const std::string list = test::TempPath("encoders.txt");
        if (std::system(("ffmpeg -hide_banner -encoders >" + list + " 2>/dev/null").c_str()) != 0) return out;
        std::ifstream in(list);
        std::string flags, name;
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            if (words >> flags >> name && flags.size() == 6) out.insert(name);
        }
        return out;
    }();
    return names;
}

// Runs `ffmpeg -y ARGS`; the reason on failure.
std::string RunFfmpeg(const std::string& args) {
    const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y " + args + " 2>&1";
    return std::system(command.c_str()) == 0 ? std::string() : "ffmpeg failed: " + command;
}

// Writes a display matrix (signs of a, b, c, d; 16.16) into the first
// track header of an MP4, the way phones mark their recordings.
bool PatchTrackMatrix(const std::string& path, int a, int b, int c, int d) {
    std::vector<uint8_t> bytes = test::ReadBytes(path);
    const std::string tag = "tkhd";
    const auto it = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end());
    if (it == bytes.end()) return false;
    const size_t at = size_t(it - bytes.begin());
    const size_t matrix = at + (bytes[at + 4] == 1 ? 56 : 44);
    if (matrix + 36 > bytes.size()) return false;
    const int32_t values[9] = {a * 65536, b * 65536, 0, c * 65536, d * 65536, 0, 0, 0, 1 << 30};
    for (int i = 0; i < 9; ++i)
        for (int k = 0; k < 4; ++k) bytes[matrix + 4 * i + k] = uint8_t(uint32_t(values[i]) >> (24 - 8 * k));
    test::WriteBytes(path, bytes);
    return true;
}

struct Kind {
    Kind(const char* n, const char* f, std::vector<const char*> e, std::string a, int g, std::array<int, 4> m = {},
         std::string c = {})
        : name(n), file(f), encoders(std::move(e)), args(std::move(a)), gop(g), matrix(m), cut(std::move(c)) {}
    const char* name;
    const char* file;  // name in the temp directory
    std::vector<const char*> encoders;
    std::string args;           // ffmpeg arguments before the output name
    int gop;                    // key frame distance (0: a still picture)
    std::array<int, 4> matrix;  // display matrix signs a, b, c, d to write into an MP4 (all 0: none)
    std::string cut;            // arguments of a second ffmpeg run making the file from the first ({})
    int length_slack = 0;       // pictures the probed length may be off (see the rows)
};

void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

const std::string kSrc = "-f lavfi -i testsrc2=s=160x120:r=25:d=";

std::vector<Kind> Kinds() {
    std::vector<Kind> k = {
        {"Mp4H264BFrames", "h264.mp4", {"libx264"}, kSrc + "3 -c:v libx264 -g 25 -bf 2 -pix_fmt yuv420p", 25},
        {"Mp4Rotated90",
         "rot90.mp4",
         {"libx264"},
         kSrc + "2 -c:v libx264 -g 25 -bf 2 -pix_fmt yuv420p",
         25,
         {0, 1, -1, 0}},
        {"Mp4Rotated180",
         "rot180.mp4",
         {"libx264"},
         kSrc + "2 -c:v libx264 -g 25 -pix_fmt yuv420p",
         25,
         {-1, 0, 0, -1}},
        {"Mp4Rotated270", "rot270.mp4", {"libx264"}, kSrc + "2 -c:v libx264 -g 25 -pix_fmt yuv420p", 25, {0, -1, 1, 0}},
        {"Mp4Mirrored", "mirror.mp4", {"libx264"}, kSrc + "2 -c:v libx264 -g 25 -pix_fmt yuv420p", 25, {-1, 0, 0, 1}},
        {"TsH264Gop60", "h264.ts", {"libx264"}, kSrc + "4 -c:v libx264 -g 60 -bf 2 -pix_fmt yuv420p", 60},
        {"TsMpeg2Gop12", "mpeg2.ts", {"mpeg2video"}, kSrc + "4 -c:v mpeg2video -g 12 -bf 2", 12},
        {"PsMpeg2Gop50", "mpeg2.mpg", {"mpeg2video"}, kSrc + "4 -c:v mpeg2video -g 50 -bf 2 -f vob", 50},
        {"WebmVp9", "vp9.webm", {"libvpx-vp9"}, kSrc + "2 -c:v libvpx-vp9 -g 25 -deadline realtime -cpu-used 8", 25},
        {"MkvShortVideoLongAudio",
         "short.mkv",
         {"libx264", "flac"},
         kSrc + "2 -f lavfi -i sine=d=4 -c:v libx264 -g 25 -bf 2 -pix_fmt yuv420p -c:a flac",
         25},
        {"MkvVideoStartsLate",
         "late.mkv",
         {"libx264", "flac"},
         "-itsoffset 0.48 " + kSrc + "2 -f lavfi -i sine=d=3 -c:v libx264 -g 25 -bf 2 -pix_fmt yuv420p -c:a flac",
         25},
        // Video that starts after the sound (the codec's reorder delay, the
        // container's own offset): its first picture shows in the slots before it.
        {"TsVideoAfterAudio",
         "late.ts",
         {"libx264", "aac"},
         kSrc + "2 -f lavfi -i sine=d=2 -c:v libx264 -g 25 -bf 2 -pix_fmt yuv420p -c:a aac",
         25},
        {"Mp4Fragmented",
         "frag.mp4",
         {"libx264", "aac"},
         kSrc + "2 -f lavfi -i sine=d=2 -c:v libx264 -g 25 -bf 2 -pix_fmt yuv420p -c:a aac -movflags "
                "frag_keyframe+empty_moov",
         25},
        {"WmvWithAudio", "late.wmv", {"wmv2", "wmav2"}, kSrc + "2 -f lavfi -i sine=d=2 -c:v wmv2 -g 25 -c:a wmav2", 25},
        {"FlvWithAudio",
         "late.flv",
         {"flv", "libmp3lame"},
         kSrc + "2 -f lavfi -i sine=d=2 -c:v flv -g 25 -c:a libmp3lame",
         25},
        {"AviMpeg4BFrames", "mpeg4.avi", {"mpeg4"}, kSrc + "3 -c:v mpeg4 -g 12 -bf 2 -q:v 3", 12},
        {"AviXvidBFrames", "xvid.avi", {"libxvid"}, kSrc + "3 -c:v libxvid -g 12 -bf 2 -q:v 3", 12},
        {"MovProRes", "prores.mov", {"prores_ks"}, kSrc + "1 -c:v prores_ks -profile:v 0", 1},
        {"MkvFfv1", "ffv1.mkv", {"ffv1"}, kSrc + "1 -c:v ffv1", 1},
        {"Mp4EditList",
         "edit.mp4",
         {"libx264"},
         kSrc + "6 -c:v libx264 -g 25 -bf 2 -pix_fmt yuv420p",
         25,
         {},
         "-ss 1.3 -i {} -c copy -t 3"},
        // An animated PNG states no length: its pictures are counted.
        {"ApngAnimated", "anim.png", {"apng"}, kSrc + "1 -f apng", 1},
        {"PngGray", "gray.png", {"png"}, kSrc + "1 -frames:v 1 -pix_fmt gray", 0},
        {"PngGrayAlpha", "ya8.png", {"png"}, kSrc + "1 -frames:v 1 -pix_fmt ya8", 0},
        {"PngGray16", "gray16.png", {"png"}, kSrc + "1 -frames:v 1 -pix_fmt gray16be", 0},
        {"PngPalette", "pal8.png", {"png"}, kSrc + "1 -frames:v 1 -pix_fmt pal8", 0},
        {"PngRgb", "rgb.png", {"png"}, kSrc + "1 -frames:v 1 -pix_fmt rgb24", 0},
    };
    for (Kind& kind : k) {
        // A program stream's last pictures share packets without time stamps:
        // its measured end is one picture short. Xvid's packed B-frames leave
        // placeholder packets that the AVI index counts as pictures.
        if (std::string(kind.name) == "PsMpeg2Gop50") kind.length_slack = 1;
        if (std::string(kind.name) == "AviXvidBFrames") kind.length_slack = 2;
    }
    return k;
}

// The file for a kind, made once per process; empty with *skip set when it cannot be made here.
std::string MakeFile(const Kind& kind, std::string* skip) {
    if (!HaveFfmpegTool()) {
        *skip = "no ffmpeg command-line tool";
        return {};
    }
    for (const char* e : kind.encoders) {
        if (ToolEncoders().count(e) == 0) {
            *skip = std::string("ffmpeg has no encoder ") + e;
            return {};
        }
    }
    const std::string path = test::TempPath(kind.file);
    const std::string made = kind.cut.empty() ? path : test::TempPath(std::string("uncut-") + kind.file);
    *skip = RunFfmpeg(kind.args + " " + made);
    if (skip->empty() && !kind.cut.empty()) {
        std::string args = kind.cut;
        args.replace(args.find("{}"), 2, made);
        *skip = RunFfmpeg(args + " " + path);
    }
    if (skip->empty() && (kind.matrix[0] != 0 || kind.matrix[1] != 0) &&
        !PatchTrackMatrix(path, kind.matrix[0], kind.matrix[1], kind.matrix[2], kind.matrix[3])) {
        *skip = "no track header in " + path;
    }
    return skip->empty() ? path : std::string();
}

oracle::Picture FromFrame(const MediaFrame& f) {
    oracle::Picture p;
    p.width = f.Video.Width;
    p.height = f.Video.Height;
    const uint8_t* planes[3] = {f.Video.Plane0, f.Video.Plane1, f.Video.Plane2};
    const int strides[3] = {f.Video.Stride0, f.Video.Stride1, f.Video.Stride2};
    for (int i = 0; i < 3; ++i) {
        const int w = p.PlaneWidth(i), h = p.PlaneHeight(i);
        p.plane[i].resize(size_t(w) * h);
        for (int y = 0; y < h; ++y) std::copy_n(planes[i] + ptrdiff_t(y) * strides[i], w, &p.plane[i][size_t(y) * w]);
    }
    return p;
}

struct TimelineFree {
    void operator()(VideoDecoder* t) const { TLVideoDestroy(t); }
};

class MediaMatrix : public ::testing::TestWithParam<Kind> {
  protected:
    void SetUp() override {
        std::string skip;
        path_ = MakeFile(GetParam(), &skip);
        if (path_.empty()) GTEST_SKIP() << skip;
        decode_ = oracle::DecodeVideo(path_);
        ASSERT_TRUE(decode_.error.empty()) << decode_.error;
        ASSERT_FALSE(decode_.pictures.empty());
        still_ = GetParam().gop == 0;
    }

    // What index i of the platform's stream must show: FFmpeg's pictures in
    // order, the first also in the slots before a late stream begins (as
    // FFmpeg's constant-rate output shows it).
    oracle::Picture Expected(int i) const {
        const size_t k = still_ || i < lead_ ? 0 : size_t(i - lead_);
        return decode_.pictures.at(std::min(k, decode_.pictures.size() - 1));
    }

    // Compares and keeps the worst difference for the summary line.
    // Only the first few mismatches are reported: one fault shifts every picture after it.
    void Compare(const MediaFrame* f, int index, const char* where) {
        ASSERT_NE(f, nullptr) << where << " " << index;
        const int d = oracle::MaxDifference(FromFrame(*f), Expected(index));
        worst_ = d < 0 || worst_ < 0 ? -1 : std::max(worst_, d);
        ++compared_;
        if (d != 0 && ++mismatches_ <= 3) {
            ADD_FAILURE() << where << ": index " << index << " differs by " << d << " (-1: size " << f->Video.Width
                          << "x" << f->Video.Height << ")";
        }
    }

    std::string path_;
    oracle::VideoDecode decode_;
    bool still_ = false;
    int lead_ = 0;  // slots before the stream's first picture
    int worst_ = 0;
    int compared_ = 0;
    int mismatches_ = 0;
};

TEST_P(MediaMatrix, PlaysSeeksAndTrimsAsFfmpegDecodes) {
    const Kind& kind = GetParam();
    const int count = int(decode_.pictures.size());
    const double fps = 25.0;
    lead_ = int((decode_.stream_start_s - decode_.file_start_s) * fps + 0.5);

    test::InfoHandle info = test::Probe(Wide(path_));
    ASSERT_NE(info, nullptr);
    const VideoInfo& vi = info->Programs[0].VideoStreams[0].Video;
    EXPECT_EQ(vi.Width, decode_.pictures[0].width);
    EXPECT_EQ(vi.Height, decode_.pictures[0].height);
    EXPECT_DOUBLE_EQ(vi.FrameRate, fps);
    const int total = still_ ? 1 : lead_ + count;
    EXPECT_NEAR(vi.TotalFrames, total, kind.length_slack);

    // Played from the start: every picture in order, then the end.
    test::VideoHandle video = test::OpenVideo(Wide(path_));
    ASSERT_NE(video, nullptr);
    const int played = still_ ? 3 : total;
    for (int i = 0; i < played; ++i) {
        ASSERT_EQ(video->GetFrameIndex(), i);
        Compare(video->GetFrame(), i, "play");
        if (i + 1 < played) {
            ASSERT_EQ(video->Advance(1), 1) << i;
        }
    }
    if (!still_) {
        EXPECT_EQ(video->Advance(1), 0) << "a picture past the last";
    }

    // Seeks, in an order that goes back and forth, each followed by a step.
    std::vector<int> seeks;
    if (still_) {
        seeks = {2, 0};
    } else {
        const int g = std::max(kind.gop, 1);
        for (int k : {total / 2 + 1, 1, lead_ + g / 2, lead_ + g - 1, 0, lead_ + g, lead_ + g + 1, total - 2, lead_})
            if (k >= 0 && k + 1 < total) seeks.push_back(k);
    }
    std::string offsets;
    for (int k : seeks) {
        SCOPED_TRACE(k);
        offsets += (offsets.empty() ? "" : " ") + std::to_string(k);
        ASSERT_EQ(video->SeekFrame(k, 1), k);
        Compare(video->GetFrame(), k, "seek");
        if (!still_) {
            ASSERT_EQ(video->Advance(1), 1);
            Compare(video->GetFrame(), k + 1, "step after seek");
        }
    }

    // A one-clip timeline trimmed into the first group of pictures: what
    // playing shows, and a seek into it shows the same.
    const int trim = still_ ? 0 : std::min(lead_ + std::max(kind.gop / 2, 1), total - 2);
    const int span = still_ ? 5 : total - trim;
    VideoOutputFormat format{};
    format.Width = decode_.pictures[0].width;
    format.Height = decode_.pictures[0].height;
    format.FrameRate = fps;
    std::unique_ptr<VideoDecoder, TimelineFree> timeline(TLVideoCreate(&format));
    ASSERT_NE(timeline, nullptr);
    VideoSourceParams params{};
    params.dEnd = span / fps;
    params.dTrimFrom = trim / fps;
    params.dTrimTo = (trim + span) / fps;
    ASSERT_EQ(TLAddVideoSource(timeline.get(), Wide(path_).c_str(), &params), 1);
    for (int i = 0; i < span; ++i) {
        Compare(timeline->GetFrame(), trim + i, "trimmed timeline");
        if (i + 1 < span) {
            ASSERT_EQ(timeline->Advance(1), 1) << i;
        }
    }
    for (int i : {span / 2, 0}) {
        timeline->SeekFrame(i, 1);
        Compare(timeline->GetFrame(), trim + i, "trimmed timeline seek");
    }
    std::printf("[ matrix ] %s: %d pictures (%d lead), %d compared, worst %d, seeks %s, trim %d\n", kind.name, count,
                lead_, compared_, worst_, offsets.c_str(), trim);
}

INSTANTIATE_TEST_SUITE_P(Files, MediaMatrix, ::testing::ValuesIn(Kinds()),
                         [](const ::testing::TestParamInfo<Kind>& p) { return std::string(p.param.name); });

// Audio with video, the audio made to start `lead_s` after the file's start.
struct AudioKind {
    const char* name;
    const char* file;
    std::vector<const char*> encoders;
    std::string args;
    double lead_s;
    // Largest difference after a seek that lands in the stream: AAC decodes
    // the history before a seek point a little differently.
    int seek_slack = 0;
};

void PrintTo(const AudioKind& kind, std::ostream* os) { *os << kind.name; }

std::vector<AudioKind> AudioKinds() {
    const std::string late = kSrc + "2 -itsoffset 0.5 -f lavfi -i sine=f=440:d=2 ";
    const std::string h264 = "-c:v libx264 -g 25 -pix_fmt yuv420p ";
    return {
        {"MkvFlacStartsLate", "alate.mkv", {"libx264", "flac"}, late + h264 + "-c:a flac", 0.5, 0},
        {"Mp4AacStartsLate", "alate.mp4", {"libx264", "aac"}, late + h264 + "-c:a aac", 0.5, 1},
        {"MovPcmStartsLate", "alate.mov", {"libx264"}, late + h264 + "-c:a pcm_s16le", 0.5},
        {"WebmOpusStartsLate",
         "alate.webm",
         {"libvpx-vp9", "libopus"},
         kSrc + "2 -itsoffset 0.5 -f lavfi -i sine=f=440:d=2:r=48000 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 "
                "-c:a libopus",
         0.5,
         0},
        {"MovPcmStartsFirst",
         "afirst.mov",
         {"libx264"},
         "-itsoffset 0.5 " + kSrc + "2 -f lavfi -i sine=f=440:d=2 " + h264 + "-c:a pcm_s16le",
         0.0},
        {"Mp4AacTogether",
         "atogether.mp4",
         {"libx264", "aac"},
         kSrc + "2 -f lavfi -i sine=f=440:d=2 " + h264 + "-c:a aac",
         0.0,
         1},
        // Fragments stamp the sound after its first packet from the video's
        // start (two B-frame periods on): 2,816 samples more than it holds.
        {"Mp4FragmentedAac",
         "afrag.mp4",
         {"libx264", "aac"},
         kSrc + "2 -f lavfi -i sine=f=440:d=2:r=48000 " + h264 + "-bf 2 -c:a aac -movflags frag_keyframe+empty_moov",
         0.0,
         2},
    };
}

class LateAudioMatrix : public ::testing::TestWithParam<AudioKind> {};

TEST_P(LateAudioMatrix, StartsWithItsLeadOfSilenceInPlayAndSeeks) {
    const AudioKind& kind = GetParam();
    std::string skip;
    const std::string path = MakeFile(Kind(kind.name, kind.file, kind.encoders, kind.args, 25), &skip);
    if (path.empty()) GTEST_SKIP() << skip;
    const oracle::Pcm decode = oracle::DecodeAudio(path);
    const oracle::Starts starts = oracle::StreamStarts(path);
    ASSERT_GT(decode.frames(), 0);
    ASSERT_TRUE(starts.error.empty()) << starts.error;
    const int rate = decode.rate, channels = decode.channels;
    const int64_t lead = int64_t((starts.audio_s - starts.file_s) * rate + 0.5);
    // As made: AAC's priming starts its stream a codec frame early.
    EXPECT_NEAR(double(lead) / rate, kind.lead_s, 0.03) << "the lead the file was made with";
    const int64_t total = lead + decode.frames();
    // What sample frame i of the platform's stream holds, channel c.
    const auto expected = [&](int64_t i, int c) -> int {
        return i < lead ? 0 : decode.samples.at(size_t(i - lead) * channels + c);
    };

    test::InfoHandle info = test::Probe(Wide(path));
    ASSERT_NE(info, nullptr);
    ASSERT_GT(info->Programs[0].AudioStreamCount, 0);
    // The stated length, lead included; the container's figure may differ
    // from the decoded one by a codec frame.
    EXPECT_NEAR(info->Programs[0].AudioStreams[0].Audio.Duration, double(total) / rate, 0.05);

    test::AudioHandle audio = test::OpenAudio(Wide(path));
    ASSERT_NE(audio, nullptr);
    int64_t frame_at = 0;
    int worst = 0;
    // Reads `count` sample frames (or to the end) from `from` on and compares
    // them, allowing `limit`.
    const auto read_from = [&](int64_t from, int64_t count, int limit, const char* where) {
        int64_t at = from;
        while (at < from + count) {
            const MediaFrame* f = audio->ReadFrame();
            ASSERT_NE(f, nullptr);
            if (f->Audio.DataLength == 0) break;
            ASSERT_EQ(f->Audio.Channels, channels);
            EXPECT_NEAR(double(f->TimeStamp) / 1e7, double(at) / rate, 1e-6) << where << " frame stamp at " << at;
            const auto* pcm = reinterpret_cast<const int16_t*>(f->Audio.Data);
            const int64_t n = f->Audio.DataLength / 2 / channels;
            for (int64_t k = 0; k < n && at + k < total; ++k) {
                for (int c = 0; c < channels; ++c) {
                    const int d = std::abs(pcm[k * channels + c] - expected(at + k, c));
                    worst = std::max(worst, d);
                    if (d > limit) {
                        ADD_FAILURE() << where << ": sample frame " << at + k << " (lead " << lead << ") differs by "
                                      << d;
                        return;
                    }
                }
            }
            at += n;
        }
        frame_at = at;
    };
    read_from(0, total, 0, "play");
    EXPECT_EQ(frame_at, total) << "played sample frames";

    // A one-clip timeline at the source's format: the clip's audio comes the lead after its start.
    {
        const AudioOutputFormat format = test::Format(rate, channels);
        test::AudioTimeline timeline(TLAudioCreate(&format));
        ASSERT_NE(timeline, nullptr);
        const AudioSourceParams params = test::Params(0.0);
        ASSERT_EQ(TLAddAudioSource(timeline.get(), Wide(path).c_str(), &params), 1);
        const std::vector<int16_t> mixed = test::ReadAllSamples(*timeline, 1 << 16, [](const MediaFrame&) {});
        int64_t first_bad = -1;
        for (int64_t i = 0; i < std::min<int64_t>(int64_t(mixed.size()) / channels, total) && first_bad < 0; ++i)
            for (int c = 0; c < channels; ++c)
                if (mixed[size_t(i * channels + c)] != expected(i, c)) first_bad = i;
        EXPECT_EQ(first_bad, -1) << "timeline sample frame " << first_bad << " (lead " << lead << ")";
        EXPECT_NEAR(double(mixed.size()) / channels, double(total), 0.05 * rate) << "timeline length";
    }

    // Seeks into the lead, onto its end, into the stream and back; each then plays on.
    std::string offsets;
    for (int64_t k : {lead / 2, lead, lead + rate / 3, int64_t(0), lead > 0 ? lead - 1 : 1, total / 2}) {
        SCOPED_TRACE(k);
        offsets += (offsets.empty() ? "" : " ") + std::to_string(k);
        ASSERT_NEAR(audio->Seek(double(k) / rate), double(k) / rate, 1e-9);
        EXPECT_NEAR(audio->GetPosition(), double(k) / rate, 1e-9);
        read_from(k, rate / 5, kind.seek_slack, "seek");
    }
    std::printf("[ matrix ] %s: %lld sample frames (%lld lead), worst %d, seeks %s\n", kind.name,
                static_cast<long long>(total), static_cast<long long>(lead), worst, offsets.c_str());
}

INSTANTIATE_TEST_SUITE_P(Files, LateAudioMatrix, ::testing::ValuesIn(AudioKinds()),
                         [](const ::testing::TestParamInfo<AudioKind>& p) { return std::string(p.param.name); });

}  // namespace
