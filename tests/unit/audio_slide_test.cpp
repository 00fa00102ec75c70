// The audio timeline through the exports and the fake platform: frames and
// their stamps, mixing, activation, seeking (seek equals play), closing, the
// release ledger, and what it does with formats it cannot mix.
#include "audio/audio_slide.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/rounding.h"
#include "core/samples.h"
#include "core/timeline.h"
#include "fake/fake_platform.h"
#include "qorv_tavlo.h"

namespace test = tavlo::test;

namespace {

using tavlo::test::Format;
using tavlo::test::Params;
using tavlo::test::Ramp;
using ::testing::ElementsAre;
using Samples = std::vector<int16_t>;

// A source with the same value in every sample, so that a mixed sum can be worked out by hand. The
// value is captured by copy because the function lives on inside the returned source.
test::Source Constant(int32_t rate, int32_t channels, double duration_s, int16_t value) {
    test::Source s = test::AudioSource(rate, channels, duration_s);
    s.sample = [value](int64_t, int32_t) { return value; };
    return s;
}

// A smooth tone, so that interpolation stays close to the source.
test::Source Tone(int32_t rate, int32_t channels, double duration_s, double hz, double amplitude) {
    test::Source s = test::AudioSource(rate, channels, duration_s);
    // The channel number is added to the phase in radians, so the channels differ and a mix-up
    // between them would show.
    s.sample = [rate, hz, amplitude](int64_t frame, int32_t channel) {
        return static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * frame / rate + channel)));
    };
    return s;
}

// The timeline of a test, destroyed through the export.
class Timeline {
  public:
    // The pointer can be null: the export returns null when it cannot allocate the frame for a
    // format. Tests that expect this call the export directly.
    explicit Timeline(const AudioOutputFormat& format) : decoder_(TLAudioCreate(&format)) {}
    ~Timeline() { TLAudioDestroy(decoder_); }
    // A copy would hold the same pointer and destroy the timeline a second time.
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;

    AudioDecoder* operator->() const { return decoder_; }
    AudioDecoder* get() const { return decoder_; }
    // The cast down is valid because TLAudioCreate builds an AudioSlide behind the interface. It
    // gives access to the counts of waiting and active clips, which the interface does not offer.
    tavlo::AudioSlide& slide() const { return *static_cast<tavlo::AudioSlide*>(decoder_); }
    int32_t Add(const wchar_t* path, const AudioSourceParams& params) const {
        return TLAddAudioSource(decoder_, path, &params);
    }
    // Destroys the timeline early, so that a test can look at the ledger while this object is
    // still in scope. Clearing the pointer keeps the destructor from releasing the same timeline
    // again.
    void Destroy() {
        TLAudioDestroy(decoder_);
        decoder_ = nullptr;
    }

  private:
    AudioDecoder* decoder_;
};

// DataLength is in bytes, so 4608 gives 2304 samples. The result is a copy and stays valid
// whatever later happens to the frame.
Samples Data(const MediaFrame* frame) {
    const auto* data = reinterpret_cast<const int16_t*>(frame->Audio.Data);
    return Samples(data, data + frame->Audio.DataLength / 2);
}

// Every sample from the current position to the end.
Samples ReadToEnd(AudioDecoder* timeline) {
    Samples all;
    // The limit keeps a timeline that never ends from hanging the test. The end is marked by a
    // frame without data and not by a null pointer, so the frame is used without a check.
    for (int i = 0; i < 100000; ++i) {
        const MediaFrame* frame = timeline->ReadFrame();
        if (frame->Audio.DataLength == 0) break;
        const Samples data = Data(frame);
        all.insert(all.end(), data.begin(), data.end());
    }
    return all;
}

TEST(AudioSlideFrames, AnEmptyTimelineEndsAtOnce) {
    test::LedgerGuard ledger;
    Timeline timeline(Format(44100, 2));
    ASSERT_NE(timeline.get(), nullptr);
    EXPECT_EQ(timeline->GetInfo()->BytesPerSecond, 176400);
    // Even with no clips there is a frame, with its type set and its buffer in place. Only its
    // length, stamps and duration are zero.
    const MediaFrame* frame = timeline->ReadFrame();
    EXPECT_EQ(frame->FrameType, kFrameTypeAudio);
    EXPECT_EQ(frame->Audio.DataLength, 0);
    EXPECT_EQ(frame->TimeStamp, 0);
    EXPECT_EQ(frame->TimeStamp2, 0);
    EXPECT_EQ(frame->Duration, 0);
    EXPECT_EQ(frame->Audio.Capacity, 32768);
}

TEST(AudioSlideFrames, OneClipGivesStampedFramesOfItsSamples) {
    test::LedgerGuard ledger;
    test::Platform::Get().AddSource(L"a.wav", test::AudioSource(44100, 2, 1.0));
    Timeline timeline(Format(44100, 2));
    ASSERT_EQ(timeline.Add(L"a.wav", Params(0.0)), 1);
    std::vector<int64_t> stamps;
    Samples all;
    for (;;) {
        const MediaFrame* frame = timeline->ReadFrame();
        // The stamp is kept before the loop may break, so the empty frame at the end is recorded
        // too.
        stamps.push_back(frame->TimeStamp);
        EXPECT_EQ(frame->TimeStamp2, frame->TimeStamp);
        if (frame->Audio.DataLength == 0) break;
        if (frame->Audio.DataLength == 4608) {
            // 1152 frames at 44100 Hz last 0.02612245 s, or 261224 ticks of 100 ns. The last frame
            // with data is left out of this check because it is shorter: 88200 = 38 x 2304 + 648
            // samples.
            EXPECT_EQ(frame->Duration, 261224);
        }
        const Samples data = Data(frame);
        all.insert(all.end(), data.begin(), data.end());
    }
    ASSERT_GE(stamps.size(), 3u);
    EXPECT_EQ(stamps[0], 0);
    EXPECT_EQ(stamps[1], 261224);
    // The expected stamp is computed from the position itself, 2304 frames into the timeline.
    // Adding up rounded durations would drift, since each one drops about half a tick.
    EXPECT_EQ(stamps[2], tavlo::SecondsToTicks64(2304 / 44100.0));
    EXPECT_EQ(stamps.back(), 10000000) << "the end is stamped with the total's time";
    ASSERT_EQ(all.size(), 88200u);
    // Sample i belongs to frame i / 2 and channel i % 2. Checking each one proves that no sample
    // is lost or repeated where two frames meet.
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], Ramp(static_cast<int64_t>(i / 2), i % 2, 2)) << i;
    EXPECT_EQ(timeline->ReadFrame()->Audio.DataLength, 0) << "and stays there";
}

TEST(AudioSlideMix, OverlapsSaturateAndASingleClipPassesUnchanged) {
    struct Case {
        const char* what;
        std::vector<int16_t> clips;
        int16_t expected;
    };
    // Sums are limited after each clip and not once at the end. 30000 + 30000 becomes 32767, and
    // -30000 then gives 2767. In the order high, low, high the sum passes through 0 and ends at
    // 30000. The limits include -32768.
    const Case cases[] = {
        {"two highs", {30000, 30000}, 32767},
        {"two lows", {-30000, -30000}, -32768},
        {"single low edge", {-32768}, -32768},
        {"single high", {32767}, 32767},
        // Equal starts mix in the order added, which matters once a sum saturates.
        {"high, high, low", {30000, 30000, -30000}, 2767},
        {"high, low, high", {30000, -30000, 30000}, 30000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::LedgerGuard ledger;
        Timeline timeline(Format(44100, 2));
        for (size_t i = 0; i < c.clips.size(); ++i) {
            // Each clip gets a path of its own, so that it finds its own constant value.
            const std::wstring path = L"c" + std::to_wstring(i) + L".wav";
            test::Platform::Get().AddSource(path, Constant(44100, 2, 1.0, c.clips[i]));
            ASSERT_EQ(timeline.Add(path.c_str(), Params(0.0)), 1);
        }
        EXPECT_THAT(Data(timeline->ReadFrame()), testing::Each(c.expected));
    }
}

TEST(AudioSlideMix, AClipStartingInsideAFrameSoundsFromItsOffset) {
    test::LedgerGuard ledger;
    test::Platform::Get().AddSource(L"bed.wav", Constant(44100, 2, 1.0, 1000));
    test::Platform::Get().AddSource(L"late.wav", test::AudioSource(44100, 2, 1.0));
    Timeline timeline(Format(44100, 2));
    ASSERT_EQ(timeline.Add(L"bed.wav", Params(0.0)), 1);
    // The start falls exactly on frame 500, which is sample 1000 of the first timeline frame.
    ASSERT_EQ(timeline.Add(L"late.wav", Params(500 / 44100.0)), 1);
    const Samples frame = Data(timeline->ReadFrame());
    ASSERT_EQ(frame.size(), 2304u);
    for (size_t i = 0; i < 1000; ++i) ASSERT_EQ(frame[i], 1000) << i;
    for (size_t i = 1000; i < frame.size(); ++i) {
        // The late clip begins with its own first sample at offset 1000, so its index is counted
        // from there. The bed sounds on underneath.
        ASSERT_EQ(frame[i], 1000 + Ramp(static_cast<int64_t>(i - 1000) / 2, i % 2, 2)) << i;
    }
}

TEST(AudioSlideMix, AClipStartingRightAfterTheFrameIsActiveButSilentInIt) {
    test::LedgerGuard ledger;
    test::Platform::Get().AddSource(L"bed.wav", Constant(44100, 2, 1.0, 1000));
    test::Platform::Get().AddSource(L"next.wav", test::AudioSource(44100, 2, 1.0));
    Timeline timeline(Format(44100, 2));
    ASSERT_EQ(timeline.Add(L"bed.wav", Params(0.0)), 1);
    // The first frame covers timeline frames 0 to 1151, so this clip's first sample belongs to the
    // second one.
    ASSERT_EQ(timeline.Add(L"next.wav", Params(1152 / 44100.0)), 1);  // S(start) = position + N
    EXPECT_THAT(Data(timeline->ReadFrame()), testing::Each(1000));
    // Activation includes a clip that starts exactly where the frame ends, although it adds
    // nothing to it. Becoming active does not open a decoder, only reading does, as the count of
    // one below shows.
    EXPECT_EQ(timeline.slide().ActiveCount(), 2u);
    EXPECT_EQ(test::Platform::Get().Created(test::Kind::AudioProcessor), 1) << "not read, so not opened";
    const Samples second = Data(timeline->ReadFrame());
    // The clip has to start with its very first sample here. Starting it one frame too early or
    // too late would shift the ramp.
    EXPECT_EQ(second[0], 1000 + Ramp(0, 0, 2));
    EXPECT_EQ(second[3], 1000 + Ramp(1, 1, 2));
}

TEST(AudioSlideSources, AZeroFormatIsCompletedFromTheFirstSource) {
    test::LedgerGuard ledger;
    test::Platform::Get().AddSource(L"a.wav", test::AudioSource(44100, 2, 1.0));
    test::Platform::Get().AddSource(L"b.wav", test::AudioSource(22050, 1, 1.0));
    // A rate of 0 asks for the source's rate, while the two channels given are kept.
    Timeline timeline(Format(0, 2));
    ASSERT_EQ(timeline.Add(L"a.wav", Params(0.0)), 1);
    // By now the format is complete, so the 22050 Hz mono source cannot change it and is converted
    // instead.
    ASSERT_EQ(timeline.Add(L"b.wav", Params(0.0)), 1);
    EXPECT_EQ(timeline->GetInfo()->SampleRate, 44100);
    EXPECT_EQ(timeline->GetInfo()->Channels, 2);
    EXPECT_EQ(timeline->GetInfo()->BytesPerSecond, 176400);
    EXPECT_EQ(timeline.slide().Format().SampleRate, 44100);
    const MediaFrame* frame = timeline->ReadFrame();
    EXPECT_EQ(frame->Audio.SampleRate, 44100) << "frames carry the completed format";
    EXPECT_EQ(frame->Audio.DataLength, 4608);
    // The first add asks twice, once to complete the format and once for its clip.
    EXPECT_EQ(test::Platform::Get().Count("DecMgrGetMediaInfo"), 3) << "the second add asks only for its clip";
}

TEST(AudioSlideSources, AZeroFormatIsCompletedFromTheChosenTrack) {
    test::LedgerGuard ledger;
    // Program 0: a 48 kHz stereo stream (ID 1) and a 44.1 kHz mono one (ID 2); program 7: 32 kHz, 6 channels.
    test::Source source = test::AudioSource(48000, 2, 1.0);
    // Copied before the IDs are set, so each stream needs only the fields that differ from the one
    // it was copied from.
    test::Stream mono = source.programs[0].audio[0];
    source.programs[0].audio[0].id = 1;
    mono.id = 2;
    mono.audio.SampleRate = 44100;
    mono.audio.Channels = 1;
    source.programs[0].audio.push_back(mono);
    test::Stream surround = mono;
    surround.id = 3;
    surround.audio.SampleRate = 32000;
    surround.audio.Channels = 6;
    source.programs.push_back(test::Program{7, {}, {surround}});
    test::Platform::Get().AddSource(L"two.mkv", source);
    const struct {
        int32_t program, track, rate, channels;
    } cases[] = {{0, 2, 44100, 1}, {0, 1, 48000, 2}, {0, 9, 48000, 2}, {7, 0, 32000, 6}};
    // A track that does not exist, such as 9, falls back to the program's first stream at 48000
    // Hz. Track 0 in program 7 likewise gives that program's only stream.
    for (const auto& c : cases) {
        // Each case needs a fresh timeline, because the first add fixes the format for good.
        Timeline timeline(Format(0, 0, 0));
        AudioSourceParams params = Params(0.0);
        params.ProgramID = c.program;
        params.Track = c.track;
        ASSERT_EQ(timeline.Add(L"two.mkv", params), 1);
        EXPECT_EQ(timeline->GetInfo()->SampleRate, c.rate) << "program " << c.program << " track " << c.track;
        EXPECT_EQ(timeline->GetInfo()->Channels, c.channels) << "program " << c.program << " track " << c.track;
    }
}

TEST(AudioSlideSources, RefusalsAndTheDuration) {
    test::LedgerGuard ledger;
    test::Platform::Get().AddSource(L"a.wav", test::AudioSource(44100, 2, 2.0));
    test::Platform::Get().AddSource(L"tiny.wav", test::AudioSource(44100, 2, 0.0009));
    AudioSourceParams params = Params(0.0);
    Timeline timeline(Format(44100, 2));
    EXPECT_EQ(TLAddAudioSource(timeline.get(), nullptr, &params), 0);
    EXPECT_EQ(TLAddAudioSource(timeline.get(), L"a.wav", nullptr), 0);
    EXPECT_TRUE(test::Platform::Get().Calls().empty()) << "null arguments are refused silently";
    // 0.9 ms is below the shortest usable length, so the clip is refused and must not count in the
    // duration.
    EXPECT_EQ(timeline.Add(L"tiny.wav", Params(0.0)), 0);
    EXPECT_EQ(timeline.Add(L"a.wav", Params(3.0)), 1);
    // This clip lies before the other one. The duration is the latest end, 3 + 2 = 5 s, and not
    // the sum of the lengths.
    EXPECT_EQ(timeline.Add(L"a.wav", Params(0.5, 1.5)), 1);
    EXPECT_DOUBLE_EQ(timeline->GetInfo()->Duration, 5.0);
    // The first read starts playback, and from then on the list of clips is closed.
    timeline->ReadFrame();
    test::Platform::Get().ClearCalls();
    EXPECT_EQ(timeline.Add(L"a.wav", Params(0.0)), 0);
    EXPECT_TRUE(test::Platform::Get().Calls().empty()) << "after the start: refused, nothing logged";
    EXPECT_DOUBLE_EQ(timeline->GetInfo()->Duration, 5.0);
    // The two accepted clips are still there, whether waiting or active, and none of the refused
    // ones left anything behind.
    EXPECT_EQ(timeline.slide().PendingCount() + timeline.slide().ActiveCount(), 2u);

    Timeline closed(Format(44100, 2));
    // This timeline was never read, so it is Close alone that refuses the add.
    closed->Close();
    EXPECT_EQ(closed.Add(L"a.wav", Params(0.0)), 0) << "after Close: refused, so nothing can leak";
}

TEST(AudioSlideSources, LogLinesInTheirExactText) {
    test::LedgerGuard ledger;
    test::Platform::Get().AddSource(L"a.wav", test::AudioSource(44100, 2, 10.0));
    {
        AudioSourceParams params = Params(1.5, 0.0, 0.25, 0.0, 80);
        params.Type = 4;
        params.DecMod = 5;
        // With a rate of 0 the add has to ask the source for its format, and this is the step that
        // fails for a missing file. The record of the request is logged before it.
        Timeline timeline(Format(0, 2));
        EXPECT_EQ(timeline.Add(L"missing.wav", params), 0);
        EXPECT_THAT(test::Platform::Get().LogLines(),
                    ElementsAre(L"AddAudioSource[0]:file[missing.wav];\r\n\tdStart[1.500], dEnd[0.000], "
                                L"dTrimFrom[0.250], dTrimTo[0.000];\r\n\tVolum[80], Track[0], Type[4], DecMod[5].\r\n",
                                L"AudioSlide::Get audio info failure[missing.wav]."));
        EXPECT_EQ(test::Platform::Get().Count("DecMgrReleaseMediaInfo"), 1) << "a null result goes back too";
        // A failed add leaves the given channel count as it was, so a later add can still complete
        // the format.
        EXPECT_EQ(timeline->GetInfo()->Channels, 2);
    }
    test::Platform::Get().ClearCalls();
    // 1152 frames x 1000000 channels x 2 bytes is 2304000000, more than a signed 32-bit size can
    // hold. Creation must answer null and not wrap around to a small buffer.
    AudioOutputFormat huge = Format(44100, 1000000);  // a frame of over 2 GB
    EXPECT_EQ(TLAudioCreate(&huge), nullptr);
    EXPECT_THAT(test::Platform::Get().LogLines(), ElementsAre(L"Allocate memory to AudioSlide failure."));
    EXPECT_EQ(test::Platform::Get().Count("LogMessage"), 1);
}

TEST(AudioSlideSources, TheFirstAddLogsItsRecordThenTheClipsLines) {
    test::LedgerGuard ledger;
    test::Platform::Get().AddSource(L"a.wav", test::AudioSource(44100, 2, 10.0));
    Timeline timeline(Format(0, 0, 0));
    AudioSourceParams params = Params(1.5, 0.0, 0.25, 0.0, 80);
    params.Track = 3;
    params.Type = 4;
    params.DecMod = 5;
    ASSERT_EQ(timeline.Add(L"a.wav", params), 1);
    // The length is 10 - 0.25 = 9.75 s and is printed with one decimal as 9.8. The start of 1.5 s
    // moves the clip but does not shorten it.
    EXPECT_THAT(test::Platform::Get().LogLines(),
                ElementsAre(L"AddAudioSource[0]:file[a.wav];\r\n\tdStart[1.500], dEnd[0.000], dTrimFrom[0.250], "
                            L"dTrimTo[0.000];\r\n\tVolum[80], Track[3], Type[4], DecMod[5].\r\n",
                            L"AudioClip::Source Audio Info: 44100Hz 2channels, 176400Bps 16bit 1.000000e+01second, "
                            L"CapsFlag[0].",
                            L"AudioClip::OutputLen[9.8], OriginalLen[9.8].\r\n"));
    // The order shows who does what: the record first, then a request and release to complete the
    // format, then a request and release by the clip, and last the clip's two lines.
    EXPECT_THAT(test::Platform::Get().CallNames(),
                ElementsAre("LogPrintf", "DecMgrGetMediaInfo", "DecMgrReleaseMediaInfo", "DecMgrGetMediaInfo",
                            "DecMgrReleaseMediaInfo", "LogPrintf", "LogPrintf"));
}

TEST(AudioSlideSeek, CapsFlagBeyondTheEndAndBeforeTheStart) {
    test::LedgerGuard ledger;
    test::Platform::Get().AddSource(L"a.wav", test::AudioSource(44100, 2, 1.0));
    test::Platform::Get().AddSource(L"live.wav", test::AudioSource(44100, 2, 1.0, 2));
    {
        Timeline timeline(Format(44100, 2));
        ASSERT_EQ(timeline.Add(L"live.wav", Params(0.0, 5.0)), 1);
        // The timeline takes over the caps flag of its clip, and with it the refusal to seek.
        EXPECT_EQ(timeline->GetInfo()->CapsFlag, 2);
        timeline->ReadFrame();
        const double before = timeline->GetPosition();
        // A refused seek answers with the current position, so the caller can see that nothing has
        // changed.
        EXPECT_DOUBLE_EQ(timeline->Seek(3.0), before);
        EXPECT_EQ(timeline->ReadFrame()->TimeStamp, 261224) << "nothing moved";
    }
    {
        Timeline timeline(Format(44100, 2));
        ASSERT_EQ(timeline.Add(L"a.wav", Params(0.0)), 1);
        timeline->ReadFrame();
        // A target past the end is cut to the total. Landing there also releases the clip that was
        // open.
        EXPECT_DOUBLE_EQ(timeline->Seek(7.0), 1.0);
        const MediaFrame* frame = timeline->ReadFrame();
        EXPECT_EQ(frame->Audio.DataLength, 0);
        EXPECT_EQ(frame->TimeStamp, 10000000);
        EXPECT_EQ(test::Platform::Get().Live(test::Kind::AudioProcessor), 0) << "the passed clip let go";
    }
    {
        // A seek before the first read starts playback there.
        Timeline timeline(Format(44100, 2));
        ASSERT_EQ(timeline.Add(L"a.wav", Params(0.0)), 1);
        EXPECT_DOUBLE_EQ(timeline->Seek(0.5), 0.5);
        // Seeking counts as starting, even though no frame has been read, so the add is refused.
        EXPECT_EQ(timeline.Add(L"a.wav", Params(0.0)), 0);
        const MediaFrame* frame = timeline->ReadFrame();
        // Half a second is 5000000 ticks of 100 ns and source frame 22050.
        EXPECT_EQ(frame->TimeStamp, 5000000);
        EXPECT_EQ(Data(frame)[0], Ramp(22050, 0, 2));
        EXPECT_DOUBLE_EQ(timeline->Seek(-1.0), 0.0) << "negative times count as 0";
    }
}

TEST(AudioSlideSeek, KeepsTheClipItLandsInAndOneItLandsBefore) {
    test::LedgerGuard ledger;
    test::Platform::Get().AddSource(L"a.wav", test::AudioSource(44100, 2, 3.0));
    test::Platform::Get().AddSource(L"b.wav", test::AudioSource(44100, 2, 1.0));
    Timeline timeline(Format(44100, 2));
    ASSERT_EQ(timeline.Add(L"a.wav", Params(0.0)), 1);
    ASSERT_EQ(timeline.Add(L"b.wav", Params(2.0)), 1);
    // 100 frames of 1152 / 44100 s reach 2.61 s. The first clip runs to 3 s and the second began
    // at 2 s, so both have been opened.
    for (int i = 0; i < 100; ++i) timeline->ReadFrame();  // to 2.6 s: both active
    ASSERT_EQ(timeline.slide().ActiveCount(), 2u);

    EXPECT_DOUBLE_EQ(timeline->Seek(1.0), 1.0);
    // At 1 s only the first clip is sounding. The second lies ahead again, so it gives back its
    // decoder and returns to the waiting list, or its start would be missed later.
    EXPECT_EQ(timeline.slide().ActiveCount(), 1u);
    EXPECT_EQ(timeline.slide().PendingCount(), 1u) << "b waits for its start again, holding nothing";
    EXPECT_EQ(test::Platform::Get().Live(test::Kind::AudioProcessor), 1);
    EXPECT_EQ(Data(timeline->ReadFrame())[0], Ramp(44100, 0, 2)) << "a re-positioned, not reopened";
    // The total is still two, one for each clip. Reopening the first would have made it three.
    EXPECT_EQ(test::Platform::Get().Created(test::Kind::AudioProcessor), 2);

    // b sounds again from its own first sample when the position reaches 2 s.
    Samples rest = ReadToEnd(timeline.get());
    // The frame just read covered 44100 to 45251, so `rest` begins at 45252. The second clip
    // starts 88200 - 45252 = 42948 frames later, at sample 85896.
    const size_t at_b = 2 * (88200 - 44100 - 1152);
    EXPECT_EQ(rest[at_b - 1], Ramp(88199, 1, 2));
    EXPECT_EQ(rest[at_b], static_cast<int16_t>(Ramp(88200, 0, 2) + Ramp(0, 0, 2)));
    // Offset 5 is frame 2, channel 1. Checking a few samples in shows that both clips advance
    // together after the start.
    EXPECT_EQ(rest[at_b + 5], static_cast<int16_t>(Ramp(88202, 1, 2) + Ramp(2, 1, 2)));
}

// A timeline of several overlapping, trimmed, late and gapped clips: reading
// from the start and seeking anywhere (after playing past everything, so
// every clip has to come back) give the same samples from that time on, to
// the last bit, at every ratio of source to output rate and every speed. A
// seek off the timeline's read grid moves every later read against the
// clips, so the targets try the read grids too.
// The parameters: source rate, output rate, and the speed of the middle clip
// (its used span over its span on the timeline).
class AudioSlideSeekEqualsPlay : public testing::TestWithParam<std::tuple<int32_t, int32_t, double>> {};

TEST_P(AudioSlideSeekEqualsPlay, FromAnyTime) {
    const auto [source_rate, out_rate, speed] = GetParam();
    test::LedgerGuard ledger;
    // At most two tones of amplitude 6000 overlap, so the sum stays below 12000 and never reaches
    // a limit. Limiting could hide a difference between the two ways of reading.
    test::Platform::Get().AddSource(L"a.wav", Tone(source_rate, 2, 3.0, 30.0, 6000.0));
    test::Platform::Get().AddSource(L"b.wav", Tone(source_rate, 2, 4.0, 20.0, 6000.0));
    test::Platform::Get().AddSource(L"c.wav", Tone(source_rate, 1, 2.0, 45.0, 6000.0));
    Timeline timeline(Format(out_rate, 2));
    ASSERT_EQ(timeline.Add(L"a.wav", Params(0.0)), 1);
    // 1.5 s of timeline from the source's 0.5 s on.
    ASSERT_EQ(timeline.Add(L"b.wav", Params(1.3, 2.8, 0.5, 0.5 + 1.5 * speed)), 1);
    // Nothing plays between 3 s and 5.25 s, so silence has to be counted like sound. The mono
    // source is spread over both channels.
    ASSERT_EQ(timeline.Add(L"c.wav", Params(5.25)), 1);
    const Samples play = ReadToEnd(timeline.get());
    // The end is 5.25 + 2 = 7.25 s. At 44100 Hz this is 319725 frames or 639450 samples.
    ASSERT_EQ(play.size(), static_cast<size_t>(tavlo::SampleIndexAt(7.25, out_rate, 2)));
    EXPECT_EQ(test::Platform::Get().Live(), 0);

    // The targets jump back and forth over a clip's exact start (1.3), a point 10 microseconds
    // later, the last moment of the first clip (2.9999) and the gap (4.8). Each follows a read to
    // the end, at which point all clips have been released.
    for (const double t : {6.0, 0.0, 1.3, 0.7, 2.9999, 4.8, 1.30001, 5.25, 2.2, 1.9, 6.5}) {
        SCOPED_TRACE(testing::Message() << "seek to " << t);
        timeline->Seek(t);
        const size_t from = static_cast<size_t>(tavlo::SampleIndexAt(t, out_rate, 2));
        const Samples seek = ReadToEnd(timeline.get());
        // The lengths are compared first because std::mismatch, given three iterators, trusts the
        // second range to be as long as the first.
        ASSERT_EQ(seek.size(), play.size() - from);
        const auto differ = std::mismatch(seek.begin(), seek.end(), play.begin() + static_cast<std::ptrdiff_t>(from));
        EXPECT_TRUE(differ.first == seek.end())
            << "first difference at sample " << from + (differ.first - seek.begin());
    }
}

// Three source rates, two output rates and four speeds make 24 runs, among them the plain one with
// equal rates and normal speed.
INSTANTIATE_TEST_SUITE_P(RatesAndSpeeds, AudioSlideSeekEqualsPlay,
                         testing::Combine(testing::Values(22050, 44100, 48000), testing::Values(44100, 48000),
                                          testing::Values(1.0, 2.0, 0.8, 1.37)),
                         [](const testing::TestParamInfo<std::tuple<int32_t, int32_t, double>>& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // speed is written in percent: 0.8 becomes 80.
                             return std::to_string(std::get<0>(info.param)) + "_to_" +
                                    std::to_string(std::get<1>(info.param)) + "_speed_" +
                                    std::to_string(static_cast<int>(std::get<2>(info.param) * 100));
                         });

TEST(AudioSlideRelease, OnlyClipsAtThePositionHoldDecoders) {
    test::LedgerGuard ledger;
    Timeline timeline(Format(44100, 2));
    // The clips last 1 s each, so the list has overlaps (0.9 to 1.0 and 2.5 to 3.0), gaps (1.9 to
    // 2.0 and 3.5 to 4.0) and stretches with a single clip.
    const double starts[] = {0.0, 0.9, 2.0, 2.5, 4.0};
    for (int i = 0; i < 5; ++i) {
        const std::wstring path = L"c" + std::to_wstring(i) + L".wav";
        test::Platform::Get().AddSource(path, test::AudioSource(44100, 2, 1.0));
        ASSERT_EQ(timeline.Add(path.c_str(), Params(starts[i])), 1);
    }
    const double frame_s = 1152 / 44100.0;
    // 200 frames cover 5.2 s, just past the last clip's end at 5 s, so that one has to be released
    // within the loop too.
    for (int f = 0; f < 200; ++f) {
        const double t = f * frame_s;
        timeline->ReadFrame();
        int overlapping = 0;  // clips the frame touches, with one frame of slack at the end
        // A clip counts from the frame that reaches its start. The slack at the end is needed
        // because a clip may be let go only by the read after its last sample.
        for (double s : starts) overlapping += (s <= t + frame_s && t <= s + 1.0 + frame_s) ? 1 : 0;
        ASSERT_LE(test::Platform::Get().Live(test::Kind::AudioProcessor), overlapping) << "frame " << f;
        // Each decoder comes with one processing object, so a difference would mean that one half
        // of a pair was left behind.
        ASSERT_EQ(test::Platform::Get().Live(test::Kind::AudioProcessor),
                  test::Platform::Get().Live(test::Kind::AudioDecoder));
    }
    // Each clip was opened exactly once, so none was dropped and reopened while it was playing.
    EXPECT_EQ(test::Platform::Get().Created(test::Kind::AudioProcessor), 5);
    EXPECT_EQ(test::Platform::Get().Live(), 0) << "each clip let go when it ended";
}

TEST(AudioSlideRelease, AClipRoundedPastTheTotalLetsGoAtTheEnd) {
    test::LedgerGuard ledger;
    // S(start) + the clip's own rounded length is a frame past S(start + length).
    test::Platform::Get().AddSource(L"a.wav", test::AudioSource(44100, 2, 100.6 / 44100));
    Timeline timeline(Format(44100, 2));
    // In frames, the start 10.6 rounds to 11 and the length 100.6 to 101, which puts the clip's
    // end at 112. The timeline's end is 111.2 and rounds to 111. The clip's last frame is never
    // asked for, so reaching its own end cannot be what releases it.
    ASSERT_EQ(timeline.Add(L"a.wav", Params(10.6 / 44100)), 1);
    EXPECT_EQ(ReadToEnd(timeline.get()).size(), 2u * 111u);
    EXPECT_EQ(test::Platform::Get().Live(), 0);
}

TEST(AudioSlideRelease, EveryWayOfEndingReleasesOnce) {
    for (const char* how : {"seek past", "seek back and forth", "Close", "destroy", "Close then destroy"}) {
        SCOPED_TRACE(how);
        test::LedgerGuard ledger;
        test::Platform::Get().AddSource(L"a.wav", test::AudioSource(44100, 2, 1.0));
        test::Platform::Get().AddSource(L"b.wav", test::AudioSource(44100, 2, 1.0));
        Timeline timeline(Format(44100, 2));
        ASSERT_EQ(timeline.Add(L"a.wav", Params(0.0)), 1);
        ASSERT_EQ(timeline.Add(L"b.wav", Params(0.5)), 1);
        // 30 frames reach 0.78 s, where the first clip is still playing and the second has begun
        // at 0.5 s.
        for (int i = 0; i < 30; ++i) timeline->ReadFrame();  // both open
        ASSERT_EQ(test::Platform::Get().Live(test::Kind::AudioProcessor), 2);
        // A std::string is needed for the comparisons below, as == on two character pointers would
        // compare addresses.
        const std::string h = how;
        if (h == "seek past") {
            // At 1.2 s the first clip has ended and the second runs until 1.5 s, so one processing
            // object remains.
            timeline->Seek(1.2);
            EXPECT_EQ(test::Platform::Get().Live(test::Kind::AudioProcessor), 1);
            ReadToEnd(timeline.get());
        } else if (h == "seek back and forth") {
            // Each jump passes the end of the first clip or returns before the start of the
            // second, so clips are given up and taken back without a read in between.
            timeline->Seek(1.4);
            timeline->Seek(0.2);
            timeline->Seek(1.1);
            timeline->Seek(0.1);
        } else if (h == "Close") {
            timeline->Close();
            EXPECT_EQ(test::Platform::Get().Live(), 0);
            // Close releases the clips but keeps the length, so full frames of zeros go on until
            // the total is reached.
            EXPECT_EQ(timeline->ReadFrame()->Audio.DataLength, 4608) << "silence until the total";
            EXPECT_THAT(Data(timeline->ReadFrame()), testing::Each(0));
            timeline->Close();
        } else if (h == "Close then destroy") {
            timeline->Close();
            timeline.Destroy();
        } else {
            timeline.Destroy();
        }
        // Some branches leave the timeline alive. It is destroyed here so that the count below
        // covers every way of ending.
        if (timeline.get() != nullptr) timeline.Destroy();
        EXPECT_EQ(test::Platform::Get().Live(), 0);
        // The list has an entry for each object ever created, including those released long ago. A
        // total of zero alive could still hide a double release, which this count would show.
        for (const test::ObjectLife& life : test::Platform::Get().Objects()) {
            if (life.kind == test::Kind::AudioProcessor) {
                EXPECT_EQ(life.releases, 1);
            }
        }
    }
}

TEST(AudioSlideFormats, FramesHoldEveryChannelAndOddFormatsGiveEmptyFrames) {
    test::LedgerGuard ledger;
    test::Platform::Get().AddSource(L"16.wav", test::AudioSource(44100, 16, 1.0));
    test::Platform::Get().AddSource(L"200.wav", test::AudioSource(8000, 200, 1.0));
    for (const int32_t channels : {16, 200}) {
        SCOPED_TRACE(channels);
        Timeline timeline(Format(channels == 16 ? 44100 : 8000, channels));
        ASSERT_EQ(timeline.Add(channels == 16 ? L"16.wav" : L"200.wav", Params(0.0)), 1);
        const MediaFrame* frame = timeline->ReadFrame();
        // A frame is 1152 x channels x 2 bytes: 36864 for 16 channels and 460800 for 200. Both
        // exceed the 32768 bytes that a stereo timeline has, so the buffer must grow with the
        // channel count.
        EXPECT_EQ(frame->Audio.DataLength, channels * 2304);
        EXPECT_GE(frame->Audio.Capacity, channels * 2304);
        const Samples data = Data(frame);
        // The last sample is the final channel of frame 1151. A buffer or a mix that stopped at
        // fewer channels would miss it.
        EXPECT_EQ(data.back(), Ramp(1151, channels - 1, channels));
    }
    struct Odd {
        const char* what;
        AudioOutputFormat format;
    };
    for (const Odd& odd : {Odd{"4 bits", Format(44100, 2, 4)}, Odd{"24 bits", Format(44100, 2, 24)},
                           Odd{"no channels", Format(44100, -1)}, Odd{"no rate", Format(-5, 2)}}) {
        SCOPED_TRACE(odd.what);
        Timeline timeline(odd.format);
        // The result is left open on purpose: whether or not the clip is taken, the frames must
        // come out empty.
        timeline.Add(L"16.wav", Params(0.0));
        const MediaFrame* frame = timeline->ReadFrame();
        EXPECT_EQ(frame->Audio.DataLength, 0);
        EXPECT_EQ(frame->Duration, 0);
        // Position and duration are found by dividing by values of the format, so a format that
        // cannot be used must not lead to an infinite or undefined number.
        EXPECT_TRUE(std::isfinite(timeline->GetPosition()));
        // No result is checked. The seek only has to return without a crash.
        timeline->Seek(0.5);
    }
}

TEST(AudioSlideFormats, ASourceWithoutChannelsGivesEmptyFramesNotADivisionByZero) {
    test::LedgerGuard ledger;
    test::Source source = test::AudioSource(44100, 0, 1.0);
    test::Platform::Get().AddSource(L"a.wav", source);
    // With all fields at 0 the format is taken from the source, and so are its zero channels.
    // Completing the format is therefore no guarantee that it can be divided by.
    Timeline timeline(Format(0, 0, 0));
    timeline.Add(L"a.wav", Params(0.0));
    EXPECT_EQ(timeline->GetInfo()->BytesPerSecond, 0);
    const MediaFrame* frame = timeline->ReadFrame();
    EXPECT_EQ(frame->Audio.DataLength, 0);
    EXPECT_EQ(frame->Duration, 0);
    EXPECT_EQ(timeline->GetPosition(), 0.0);
}

TEST(AudioSlideInterface, UnusedSlotsAnswerZero) {
    test::LedgerGuard ledger;
    Timeline timeline(Format(44100, 2));
    EXPECT_EQ(timeline->ReservedOpA(1, 2, 3), 0);
    EXPECT_EQ(timeline->ReservedQuery(), 0);
}

}  // namespace
