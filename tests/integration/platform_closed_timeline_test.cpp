// What a host gets from a timeline after Close, through the exports on the
// real platform. Close releases every decoder; the timeline object stays
// usable until it is destroyed:
// - audio: ReadFrame goes on to the timeline's end with silent frames, full
//   length and stamped as before, then gives the empty end frame; Seek moves
//   the position (still silence); AddAudioSource is refused;
// - video: GetFrame gives null and Advance 0 until a SeekTime or SeekFrame
//   opens the clip at the new place, whose picture GetFrame then gives;
//   GetFrameIndex and GetInfo answer as before.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/timeline.h"
#include "files/standard_files.h"
#include "platform/handles.h"

namespace test = tavlo::test;

namespace {

using test::Wide;

TEST(PlatformClosedTimeline, AudioPlaysSilenceToItsEndThenEnds) {
    const std::string wav = test::TempPath("closed-tone.wav");
    test::WriteWav(wav, 48000, 2, 48000, test::Tone(48000, 300));  // 1 s
    const AudioOutputFormat format = test::Format(48000, 2);
    test::AudioTimeline t(TLAudioCreate(&format));
    ASSERT_NE(t, nullptr);
    const AudioSourceParams params = test::Params(0.0, 1.0);
    ASSERT_EQ(TLAddAudioSource(t.get(), Wide(wav).c_str(), &params), 1);
    const int32_t frame_bytes = 2 * 2304;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(t->ReadFrame()->Audio.DataLength, frame_bytes);
    t->Close();
    EXPECT_EQ(TLAddAudioSource(t.get(), Wide(wav).c_str(), &params), 0);

    int64_t samples = 3 * frame_bytes / 2;
    for (int guard = 0; guard < 1000; ++guard) {
        const double position = t->GetPosition();
        const MediaFrame* f = t->ReadFrame();
        ASSERT_NE(f, nullptr);
        if (f->Audio.DataLength == 0) break;
        EXPECT_EQ(f->TimeStamp, static_cast<int64_t>(position * 10000000 + 0.5));
        const auto* pcm = reinterpret_cast<const int16_t*>(f->Audio.Data);
        EXPECT_TRUE(std::all_of(pcm, pcm + f->Audio.DataLength / 2, [](int16_t s) { return s == 0; }));
        samples += f->Audio.DataLength / 2;
    }
    EXPECT_EQ(samples, 2 * 48000) << "the closed timeline still delivers S(duration) samples";
    EXPECT_EQ(t->ReadFrame()->Audio.DataLength, 0);
    EXPECT_DOUBLE_EQ(t->GetPosition(), 1.0);

    EXPECT_DOUBLE_EQ(t->Seek(0.5), 0.5);
    const MediaFrame* f = t->ReadFrame();
    EXPECT_EQ(f->Audio.DataLength, frame_bytes);
    const auto* pcm = reinterpret_cast<const int16_t*>(f->Audio.Data);
    EXPECT_TRUE(std::all_of(pcm, pcm + f->Audio.DataLength / 2, [](int16_t s) { return s == 0; }));
    t->Close();  // again: nothing left to release
}

TEST(PlatformClosedTimeline, VideoShowsNothingUntilASeekOpensItAgain) {
    const VideoOutputFormat format = test::Format(192, 112, 25.0);
    test::VideoTimeline t(TLVideoCreate(&format));
    ASSERT_NE(t, nullptr);
    const VideoSourceParams mp4 = test::Placement(0.0, 2.0, 0.0, 2.0);
    ASSERT_EQ(TLAddVideoSource(t.get(), Wide(test::Gop250Mp4()).c_str(), &mp4), 1);
    ASSERT_NE(t->GetFrame(), nullptr);
    ASSERT_EQ(t->Advance(10), 10);
    t->Close();
    EXPECT_EQ(t->GetFrame(), nullptr);
    EXPECT_EQ(t->Advance(5), 0);
    EXPECT_EQ(t->GetFrameIndex(), 10);
    EXPECT_EQ(t->GetInfo()->TotalFrames, 50);
    const VideoSourceParams more = test::Placement(2.0, 3.0, 0.0, 1.0);
    EXPECT_EQ(TLAddVideoSource(t.get(), Wide(test::Gop250Mp4()).c_str(), &more), 0);

    EXPECT_EQ(t->SeekFrame(20, 1), 20);
    const MediaFrame* f = t->GetFrame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->TimeStamp, 20 * 400000);
    EXPECT_EQ(f->Video.Width, 192);
    // Stepping stays off after Close: the seek shows a place, it does not play on.
    EXPECT_EQ(t->Advance(1), 0);
    EXPECT_EQ(t->GetFrameIndex(), 20);
    t->Close();
    EXPECT_EQ(t->GetFrame(), nullptr);
}

}  // namespace
