// The audio timeline's memory: a mixing buffer that cannot be had, and the
// per-frame path, which allocates nothing once the clips are open.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "alloc/alloc_probe.h"
#include "core/timeline.h"
#include "fake/fake_platform.h"
#include "qorv_tavlo.h"

namespace test = tavlo::test;

namespace {

using tavlo::test::Format;
using tavlo::test::Params;
using Samples = std::vector<int16_t>;

Samples Data(const MediaFrame* frame) {
    const auto* data = reinterpret_cast<const int16_t*>(frame->Audio.Data);
    return Samples(data, data + frame->Audio.DataLength / 2);
}

test::AudioTimeline Create(const AudioOutputFormat& format) { return test::AudioTimeline(TLAudioCreate(&format)); }

TEST(AudioSlideMemory, AMixingBufferThatCannotBeHadGivesSilence) {
    if (!test::AllocationProbeActive()) GTEST_SKIP() << "operator new is not the probe's";
    test::LedgerGuard ledger;
    test::Platform::Get().AddSource(L"200.wav", test::AudioSource(8000, 200, 1.0));
    const test::AudioTimeline timeline = Create(Format(8000, 200));
    const AudioSourceParams params = Params(0.0);
    ASSERT_EQ(TLAddAudioSource(timeline.get(), L"200.wav", &params), 1);
    {
        // The frame needs 230400 mixing samples, more than the first buffer.
        test::RefuseAllocations refuse(2 * 230400 * 2);
        const MediaFrame* frame = timeline->ReadFrame();
        EXPECT_EQ(frame->Audio.DataLength, 460800);
        EXPECT_THAT(Data(frame), testing::Each(0));
    }
    const Samples next = Data(timeline->ReadFrame());
    EXPECT_NE(std::count(next.begin(), next.end(), 0), static_cast<std::ptrdiff_t>(next.size()))
        << "sound again once memory is there";
}

TEST(AudioSlideMemory, FramesAllocateNothingOnceTheClipsAreOpen) {
    if (!test::AllocationProbeActive()) GTEST_SKIP() << "operator new is not the probe's";
    test::LedgerGuard ledger;
    const test::AudioTimeline timeline = Create(Format(48000, 2));
    for (int i = 0; i < 4; ++i) {
        const std::wstring path = L"c" + std::to_wstring(i) + L".wav";
        test::Platform::Get().AddSource(
            path, i % 2 == 0 ? test::AudioSource(48000, 2, 5.0) : test::AudioSource(44100, 1, 5.0));
        const AudioSourceParams params = Params(0.0, i == 3 ? 2.5 : 0.0);
        ASSERT_EQ(TLAddAudioSource(timeline.get(), path.c_str(), &params), 1);
    }
    test::Platform::Get().SetQuiet(true);  // the fake's own ledger allocates
    for (int i = 0; i < 20; ++i) timeline->ReadFrame();
    const long before = test::AllocationCount();
    for (int i = 0; i < 50; ++i) ASSERT_EQ(timeline->ReadFrame()->Audio.DataLength, 4608);
    EXPECT_EQ(test::AllocationCount() - before, 0);
}

// A source claiming a rate thousands of times the output's (a broken file
// says what it likes) needs that many samples for each one out; converted in
// blocks, its frames need megabytes, not the gigabytes one block would.
TEST(AudioSlideMemory, ASourceRateFarAboveTheOutputsPlaysInBoundedMemory) {
    if (!test::AllocationProbeActive()) GTEST_SKIP() << "operator new is not the probe's";
    test::LedgerGuard ledger;
    test::Platform::Get().AddSource(L"fast.wav", test::AudioSource(200000000, 1, 0.05));
    const test::AudioTimeline timeline = Create(Format(44100, 6));
    const AudioSourceParams params = Params(0.0);
    ASSERT_EQ(TLAddAudioSource(timeline.get(), L"fast.wav", &params), 1);
    test::Platform::Get().SetQuiet(true);
    test::RefuseAllocations refuse(16 << 20);
    const Samples first = Data(timeline->ReadFrame());
    ASSERT_EQ(first.size(), 1152u * 6);
    EXPECT_NE(std::count(first.begin(), first.end(), 0), static_cast<std::ptrdiff_t>(first.size()));
}

TEST(AudioSlideMemory, AScratchBufferThatCannotBeHadIsLoggedAndTheClipIsSilent) {
    if (!test::AllocationProbeActive()) GTEST_SKIP() << "operator new is not the probe's";
    test::LedgerGuard ledger;
    test::Platform::Get().AddSource(L"long.wav", test::AudioSource(44100, 2, 10.0));
    const test::AudioTimeline timeline = Create(Format(44100, 2));
    // Ten seconds in a tenth: a frame of 1152 needs source frames 0 to
    // 1151 x 100, 230202 samples, more than the first scratch buffer holds.
    const AudioSourceParams params = Params(0.0, 0.1);
    ASSERT_EQ(TLAddAudioSource(timeline.get(), L"long.wav", &params), 1);
    test::RefuseAllocations refuse(2 * 230202 * 2);
    const Samples first = Data(timeline->ReadFrame());
    EXPECT_THAT(first, testing::Each(0));
    EXPECT_THAT(test::Platform::Get().LogLines(),
                testing::Contains(L"AudioClip::ResetBuf[460404] with ERROR : Out of memory!"));
}

}  // namespace
