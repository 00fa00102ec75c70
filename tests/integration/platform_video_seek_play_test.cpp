// Seek equals play on the real platform: random timelines of files FFmpeg
// encodes here (H.264 with B-frames and key frames 250 apart, H.264 and
// MPEG-4 at other rates, an H.264 MP4 of a variable frame rate, a still)
// play what the placement says, frame code for frame code, and a seek to a
// frame (and stepping on from it) shows the very pictures playing shows
// there, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/random_video_timeline.h"
#include "core/timeline.h"
#include "files/encode.h"
#include "files/standard_files.h"
#include "platform/handles.h"

namespace test = tavlo::test;

namespace {

constexpr int kWidth = 192, kHeight = 112;  // the encoded files' size: frame codes read at scale 1

struct RealSource {
    std::string path;
    VideoInfo info{};   // as the decoder manager reports it
    bool coded = true;  // picture k carries frame code k, and shows at frame slot k
    bool still = false;
};

// A sweep with the frame code drawn, at `fps`.
bool EncodeCounted(const std::string& path, const std::string& container, const std::string& codec, int fps, int frames,
                   int gop, std::function<double(int)> frame_time_s = {}) {
    test::VideoRecipe recipe;
    recipe.frame_time_s = std::move(frame_time_s);
    recipe.container = container;
    recipe.codec = codec;
    recipe.fps = fps;
    recipe.frames = frames;
    recipe.gop = gop;
    return test::EncodeVideo(path, recipe, [](int f, test::Yuv& pic) {
        for (int y = 0; y < pic.height; ++y)
            for (int x = 0; x < pic.width; ++x) pic.Y(x, y) = static_cast<uint8_t>(60 + ((x + 3 * f) & 63));
        std::fill(pic.u.begin(), pic.u.end(), static_cast<uint8_t>(128 + (f & 15)));
        std::fill(pic.v.begin(), pic.v.end(), uint8_t(128));
        test::DrawFrameCode(f, pic);
    });
}

const std::vector<RealSource>& Sources() {
    static const std::vector<RealSource> sources = [] {
        std::vector<RealSource> s;
        s.push_back({test::Gop250Mp4()});  // 25 fps, B-frames, one key frame in 250
        const struct {
            const char* name;
            const char* container;
            const char* codec;
            int fps, frames, gop;
        } made[] = {{"seek24.mkv", "matroska", "mpeg4", 24, 96, 12},
                    {"seek30.mp4", "mp4", "libx264", 30, 120, 60},
                    {"seek60.mp4", "mp4", "libx264", 60, 240, 250}};
        for (const auto& m : made) {
            const std::string path = test::TempPath(m.name);
            if (EncodeCounted(path, m.container, m.codec, m.fps, m.frames, m.gop)) s.push_back({path});
        }
        // Pictures 1/30 s apart, then 1/10 s apart: shown by time stamp, not by count.
        const std::string vfr = test::TempPath("seekvfr.mp4");
        if (EncodeCounted(vfr, "mp4", "libx264", 30, 60, 250,
                          [](int i) { return i < 40 ? i / 30.0 : 40 / 30.0 + (i - 40) / 10.0; })) {
            s.push_back({vfr, {}, false});
        }
        s.push_back({test::StillPng(), {}, false, true});
        for (RealSource& r : s) {
            const test::InfoHandle info = test::Probe(test::Wide(r.path));
            if (info && info->ProgramCount > 0 && info->Programs[0].VideoStreamCount > 0) {
                r.info = info->Programs[0].VideoStreams[0].Video;
            }
        }
        return s;
    }();
    return sources;
}

// The pictures of a frame, for comparing byte for byte.
std::string Bytes(const MediaFrame* f) {
    if (f == nullptr) return std::string();
    const MediaFrameVideo& v = f->Video;
    std::string out;
    for (int y = 0; y < v.Height; ++y)
        out.append(reinterpret_cast<const char*>(v.Plane0 + y * v.Stride0), size_t(v.Width));
    for (int y = 0; y < (v.Height + 1) / 2; ++y) {
        out.append(reinterpret_cast<const char*>(v.Plane1 + y * v.Stride1), size_t((v.Width + 1) / 2));
        out.append(reinterpret_cast<const char*>(v.Plane2 + y * v.Stride2), size_t((v.Width + 1) / 2));
    }
    return out;
}

TEST(PlatformVideoSeekEqualsPlay, RandomTimelinesOfRealFiles) {
    const std::vector<RealSource>& sources = Sources();
    ASSERT_EQ(sources.size(), 6u);
    std::vector<test::SourceShape> shapes;
    for (const RealSource& s : sources) {
        ASSERT_GT(s.info.TotalFrames, 0) << s.path;
        shapes.push_back({s.info.FrameRate, s.info.TotalFrames, s.still});
    }
    constexpr uint32_t kTimelines = 30;
    int64_t compared = 0, played_frames = 0, codes_checked = 0;
    for (uint32_t seed = 1; seed <= kTimelines; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const test::RandomVideoTimeline t = test::MakeRandomVideoTimeline(seed, shapes, 6);
        const VideoOutputFormat format = test::Format(kWidth, kHeight, t.frame_rate);
        test::VideoTimeline timeline(TLVideoCreate(&format));
        std::vector<VideoInfo> infos;
        for (const test::RandomVideoClip& c : t.clips) {
            ASSERT_EQ(TLAddVideoSource(timeline.get(), test::Wide(sources[c.source].path).c_str(), &c.params), 1);
            infos.push_back(sources[c.source].info);
        }
        const int32_t n = timeline->GetInfo()->TotalFrames;
        std::vector<std::string> played;
        for (int32_t f = 0; f < n; ++f) {
            played.push_back(Bytes(timeline->GetFrame()));
            timeline->Advance(1);
        }
        played_frames += n;

        // Playing shows the frames the placement names.
        const std::vector<test::ExpectedPicture> model = test::ExpectedPictures(t, infos, n);
        for (int32_t f = 0; f < n; ++f) {
            const test::ExpectedPicture& want = model[static_cast<size_t>(f)];
            if (want.clip < 0 || !sources[t.clips[static_cast<size_t>(want.clip)].source].coded) continue;
            const auto* luma = reinterpret_cast<const uint8_t*>(played[static_cast<size_t>(f)].data());
            ASSERT_EQ(test::ReadFrameCode(luma, kWidth, kWidth, kHeight), want.source_frame)
                << "frame " << f << " of clip " << want.clip;
            ++codes_checked;
        }

        // Seeks: around every start frame, and some anywhere; three steps on from each.
        std::vector<int32_t> targets;
        for (const test::RandomVideoClip& c : t.clips) {
            const int32_t s = tavlo::FrameAt(std::max(c.params.dStart, 0.0), t.frame_rate);
            const int32_t e = tavlo::FrameAt(c.params.dEnd, t.frame_rate);
            for (const int32_t k : {s - 1, s, s + 1, e - 1, e}) targets.push_back(k);
        }
        std::mt19937 rng(seed);
        for (int k = 0; k < 12; ++k) targets.push_back(std::uniform_int_distribution<int32_t>(0, n - 1)(rng));
        for (const int32_t target : targets) {
            if (target < 0 || target >= n) continue;
            SCOPED_TRACE("seek to " + std::to_string(target));
            if (target % 2 == 0) {
                timeline->SeekFrame(target, 1);
            } else {
                timeline->SeekTime(target / t.frame_rate, 1);
            }
            ASSERT_EQ(timeline->GetFrameIndex(), target);
            for (int32_t g = target; g < std::min(n, target + 4); ++g) {
                ASSERT_TRUE(Bytes(timeline->GetFrame()) == played[static_cast<size_t>(g)]) << "frame " << g;
                ++compared;
                timeline->Advance(1);
            }
        }
    }
    std::printf(
        "seek equals play on real files: %u timelines, %lld frames played (%lld frame codes checked), "
        "%lld pictures compared after seeks\n",
        kTimelines, static_cast<long long>(played_frames), static_cast<long long>(codes_checked),
        static_cast<long long>(compared));
}

}  // namespace
