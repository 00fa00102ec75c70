// Timelines on many threads at once: each thread drives its own audio and
// video timelines over real files (WAV, MP3, an H.264 MP4 decoded on
// several threads, a PNG) with seeks, while other threads create and
// destroy timelines. Each thread's output must equal the same work done
// alone. Built with -DTAVLO_SANITIZE=thread this is the ThreadSanitizer
// job, where any data race fails the run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/timeline.h"
#include "files/standard_files.h"

namespace test = tavlo::test;

namespace {

using test::AudioTimeline;
using test::VideoTimeline;
using test::Wide;

// FNV-1a, enough to tell two outputs apart.
void Mix(uint64_t& hash, const uint8_t* data, int64_t bytes) {
    for (int64_t i = 0; i < bytes; ++i) hash = (hash ^ data[i]) * 1099511628211ULL;
}

VideoSourceParams VideoClip(double start, double end, double trim_from, double trim_to, int32_t dec_mod) {
    VideoSourceParams p = test::Placement(start, end, trim_from, trim_to);
    p.DecMod = dec_mod;
    return p;
}

// The WAV and the MP3 overlapping (mixed), the MP3 stretched, at a rate
// that resamples the WAV; reads, a seek back, reads again. `variant` moves
// the clips, so that the threads do different work.
uint64_t AudioWork(int variant) {
    const AudioOutputFormat format = test::Format(48000, 2);
    AudioTimeline t(TLAudioCreate(&format));
    if (!t) return 0;
    const double shift = 0.1 * variant;
    const AudioSourceParams wav = test::Params(shift, shift + 1.5, 0.2, 1.7);
    const AudioSourceParams mp3 = test::Params(shift + 0.5, shift + 2.0, 0.0, 1.0);
    EXPECT_EQ(TLAddAudioSource(t.get(), Wide(test::RampWav()).c_str(), &wav), 1);
    if (!test::ToneMp3().empty()) {
        EXPECT_EQ(TLAddAudioSource(t.get(), Wide(test::ToneMp3()).c_str(), &mp3), 1);
    }
    uint64_t hash = 14695981039346656037ULL;
    auto read = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
            const MediaFrame* f = t->ReadFrame();
            if (f == nullptr || f->Audio.DataLength == 0) break;
            Mix(hash, f->Audio.Data, f->Audio.DataLength);
        }
    };
    read(40);
    t->Seek(0.3 + shift);
    read(30);
    t->Seek(1.9);
    read(20);
    return hash;
}

// The MP4 (decoded on `dec_mod` threads) and the PNG, stepped through with
// seeks by time and by frame.
uint64_t VideoWork(int variant) {
    const VideoOutputFormat format = test::Format(96, 64, 25.0);
    VideoTimeline t(TLVideoCreate(&format));
    if (!t) return 0;
    const VideoSourceParams mp4 = VideoClip(0.0, 2.0, 0.2 * variant, 0.2 * variant + 2.0, 4);
    const VideoSourceParams png = VideoClip(2.0, 2.6, 0.0, 0.0, 0);
    EXPECT_EQ(TLAddVideoSource(t.get(), Wide(test::Gop250Mp4()).c_str(), &mp4), 1);
    EXPECT_EQ(TLAddVideoSource(t.get(), Wide(test::StillPng()).c_str(), &png), 1);
    uint64_t hash = 14695981039346656037ULL;
    auto play = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
            if (const MediaFrame* f = t->GetFrame()) {
                const MediaFrameVideo& v = f->Video;
                for (int y = 0; y < v.Height; ++y) Mix(hash, v.Plane0 + int64_t{y} * v.Stride0, v.Width);
                Mix(hash, reinterpret_cast<const uint8_t*>(&f->TimeStamp), sizeof(f->TimeStamp));
            }
            if (t->Advance(1) <= 0) break;
        }
    };
    play(20);
    t->SeekTime(1.2, 1);
    play(15);
    t->SeekFrame(3 + variant, 1);
    play(10);
    t->SeekTime(2.1, 1);
    play(10);
    return hash;
}

struct Result {
    uint64_t audio = 0;
    uint64_t video = 0;
    bool operator==(const Result& other) const { return audio == other.audio && video == other.video; }
};

Result Work(int variant) { return Result{AudioWork(variant), VideoWork(variant)}; }

// Creates timelines, adds a source, reads a little and destroys them, again
// and again, until told to stop.
void Churn(const std::atomic<bool>& stop, int which) {
    while (!stop.load()) {
        if (which % 2 == 0) {
            AudioOutputFormat format{};
            AudioTimeline t(TLAudioCreate(&format));  // the format comes from the first source
            const AudioSourceParams p = test::Params(0.0);
            TLAddAudioSource(t.get(), Wide(test::RampWav()).c_str(), &p);
            t->ReadFrame();
        } else {
            const VideoOutputFormat format = test::Format(32, 32, 10.0);
            VideoTimeline t(TLVideoCreate(&format));
            const VideoSourceParams p = VideoClip(0.0, 0.5, 0.0, 0.0, 2);
            TLAddVideoSource(t.get(), Wide(test::Gop250Mp4()).c_str(), &p);
            t->GetFrame();
            t->Advance(1);
        }
    }
}

TEST(PlatformThreads, TimelinesOnManyThreadsGiveWhatEachGivesAlone) {
    // The files are made once, before any thread needs them.
    test::RampWav();
    test::ToneMp3();
    test::Gop250Mp4();
    test::StillPng();
    constexpr int kWorkers = 4, kChurners = 2;
    std::vector<Result> alone;
    for (int i = 0; i < kWorkers; ++i) alone.push_back(Work(i));
    // Different variants do different work: the comparison below means something.
    EXPECT_NE(alone[0].audio, alone[1].audio);
    EXPECT_NE(alone[0].video, alone[1].video);

    std::vector<Result> together(kWorkers);
    std::atomic<bool> stop{false};
    std::vector<std::thread> churners;
    for (int i = 0; i < kChurners; ++i) churners.emplace_back(Churn, std::cref(stop), i);
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i) workers.emplace_back([&together, i] { together[i] = Work(i); });
    for (std::thread& w : workers) w.join();
    stop = true;
    for (std::thread& c : churners) c.join();
    for (int i = 0; i < kWorkers; ++i) {
        EXPECT_TRUE(together[i] == alone[i]) << "thread " << i << " differs from the same work alone";
    }
}

}  // namespace
