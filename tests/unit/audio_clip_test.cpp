// The audio clip on its own, against the fake platform: timing, opening,
// reading (stretch, conversion, volume, padding), seeking and releasing.
#include "audio/audio_clip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/samples.h"
#include "core/timeline.h"
#include "fake/fake_platform.h"
#include "media/slot0.h"
#include "qorv_tavlo.h"

namespace tavlo {
namespace {

using test::Format;
using test::Params;
using test::Ramp;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct ClipDeleter {
    void operator()(AudioClip* clip) const { DeleteThroughSlot0(static_cast<AudioDecoder*>(clip)); }
};
using ClipPtr = std::unique_ptr<AudioClip, ClipDeleter>;

// Register the source with the fake platform before calling this, because the constructor already
// asks for the media information and logs it. The decoder is not opened here.
ClipPtr MakeClip(const AudioSourceParams& params, const AudioOutputFormat& format, const wchar_t* path = L"a.wav") {
    return ClipPtr(new AudioClip(params, path, format));
}

// Reads `samples` samples in requests of `chunk` samples.
std::vector<int16_t> Read(AudioClip& clip, int64_t samples, int32_t chunk = 2304) {
    // A sample here is one channel's 16-bit value, so a stereo frame counts as two. The buffer
    // gets its full size up front because ReadPcm writes straight into it, and it is cut back to
    // what really arrived at the end.
    std::vector<int16_t> out(static_cast<size_t>(samples));
    int64_t done = 0;
    while (done < samples) {
        // The last request shrinks to what is still missing, so ReadPcm cannot write past the
        // buffer. With 6914 samples and a chunk of 2304, the fourth request is for 2 samples. The
        // minimum is taken in 64 bits and fits the cast because it is at most `chunk`.
        const auto n = static_cast<int32_t>(std::min<int64_t>(chunk, samples - done));
        // ReadPcm counts in bytes, two for each sample, both in the request and in its result.
        const int32_t got = clip.ReadPcm(out.data() + done, n * 2);
        // A result of 0 means the end, or a clip that delivers nothing. Without this break, `done`
        // would stop growing and the loop would never finish.
        if (got <= 0) break;
        done += got / 2;
    }
    // Callers compare the size as well as the contents, so a short clip must show up as a short
    // vector and not as one with zeros at its end.
    out.resize(static_cast<size_t>(done));
    return out;
}

// The numbers themselves are the placement rules' (clip_timing_test.cpp);
// here, that the clip takes them into its parameters, totals and info.
TEST(AudioClipTiming, TakesThePlacementRulesTiming) {
    // The constructor arguments of `params` are start, end, trim start, trim end and volume, with
    // the times in seconds. An end or trim end of 0 stands for one that was not given.
    struct Case {
        const char* what;
        AudioSourceParams params;
        int32_t caps;
        int32_t out_rate;
    };
    const Case cases[] = {
        {"only dStart, 44100 to 48000", Params(1.0), 0, 48000},
        {"stretched: 5 s on the timeline, 10 s of source", Params(1.0, 6.0, 0.0, 10.0), 0, 44100},
        {"no usable length, nothing given", Params(0.0), 2, 44100},
        {"negative start and trim count as 0", Params(-3.0, 0.0, -1.0), 0, 44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the clip, so it is destroyed after it and is still there when the clip's
        // deleter runs.
        test::LedgerGuard ledger;
        test::Platform::Get().AddSource(L"a.wav", test::AudioSource(44100, 2, 10.0, c.caps));
        ClipPtr clip = MakeClip(c.params, Format(c.out_rate, 2));
        // The expected values come from the same function, fed with the source information the
        // clip itself read. That is why the doubles below can be compared exactly: equal inputs
        // give equal bits.
        const AudioTiming want = ComputeAudioTiming(TimesOf(c.params), clip->SourceInfo(), c.out_rate, 2);
        const AudioClip::TimingView t = clip->Timing();
        EXPECT_EQ(t.OutputLen, want.output_len_s);
        EXPECT_EQ(t.OriginalLen, want.original_len_s);
        // Params() returns the times after the rules have been applied, not the ones passed in: a
        // start of -3 and a trim of -1 both read back as 0.
        EXPECT_EQ(clip->Params().dStart, want.times.start_s);
        EXPECT_EQ(clip->Params().dEnd, want.times.end_s);
        EXPECT_EQ(clip->Params().dTrimFrom, want.times.trim_from_s);
        EXPECT_EQ(clip->Params().dTrimTo, want.times.trim_to_s);
        EXPECT_EQ(t.OriginalTotal, want.original_total);
        EXPECT_EQ(t.OutputTotal, want.output_total);
        const AudioInfo* info = clip->GetInfo();
        EXPECT_EQ(info->SampleRate, c.out_rate);
        EXPECT_EQ(info->Channels, 2);
        EXPECT_EQ(info->BitsPerSample, 16);
        // Two channels of two bytes each make 4 bytes per output frame, so 48000 Hz gives 192000
        // bytes per second. The info describes the output format, not the source's 44100 Hz.
        EXPECT_EQ(info->BytesPerSecond, c.out_rate * 4);
        EXPECT_EQ(info->Duration, want.output_len_s);
        EXPECT_EQ(info->CapsFlag, c.caps);
        EXPECT_EQ(test::Platform::Get().Count("DecMgrOpenAudio"), 0) << "opening is lazy";
    }
}

// A clip whose span cannot be played is still constructed. It shows its state through an info left
// at zero and through reads that return 0, so a caller can tell by looking at Duration or
// SampleRate.
TEST(AudioClipTiming, UnusableSpansLeaveTheInfoZero) {
    struct Case {
        const char* what;
        double source_duration;
        AudioSourceParams params;
    };
    // Each row breaks one rule. The trim from 5 to 3 runs backwards, a trim start of 12 lies past
    // a 10 s source, and an end of 2 comes before a start of 5. The infinite end has no length
    // that could be counted in samples.
    const Case cases[] = {
        {"source under a millisecond", 0.0009, Params(0.0)},
        {"reversed trim with an end given", 10.0, Params(0.0, 4.0, 5.0, 3.0)},
        {"trim starting after the source", 10.0, Params(0.0, 4.0, 12.0)},
        {"end before start", 10.0, Params(5.0, 2.0)},
        {"endless end", 10.0, Params(0.0, INFINITY)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::LedgerGuard ledger;
        test::Platform::Get().AddSource(L"a.wav", test::AudioSource(44100, 2, c.source_duration));
        ClipPtr clip = MakeClip(c.params, Format(44100, 2));
        const AudioInfo* info = clip->GetInfo();
        EXPECT_EQ(info->SampleRate, 0);
        EXPECT_EQ(info->Duration, 0.0);
        // 2304 samples are 4608 bytes, or 1152 stereo frames. Most reads in these tests use this
        // size.
        std::vector<int16_t> buffer(2304);
        EXPECT_EQ(clip->ReadPcm(buffer.data(), 4608), 0);
    }
}

TEST(AudioClipInfo, LogsTheSourceAndTheTiming) {
    test::LedgerGuard ledger;
    test::Platform::Get().AddSource(L"a.wav", test::AudioSource(44100, 2, 10.0));
    ClipPtr clip = MakeClip(Params(0.0), Format(48000, 2));
    // Both lines come from the constructor, as nothing has been read yet. The first describes the
    // source before conversion: 44100 Hz x 2 channels x 2 bytes = 176400, although the output runs
    // at 48000. Only the second line ends in a line break, and the match is on the exact text.
    EXPECT_THAT(test::Platform::Get().LogLines(),
                ElementsAre(L"AudioClip::Source Audio Info: 44100Hz 2channels, 176400Bps 16bit 1.000000e+01second, "
                            L"CapsFlag[0].",
                            L"AudioClip::OutputLen[10.0], OriginalLen[10.0].\r\n"));
    EXPECT_EQ(test::Platform::Get().Count("DecMgrReleaseMediaInfo"), 1);
}

TEST(AudioClipInfo, MissingMediaInformationIsLoggedAndReleased) {
    test::LedgerGuard ledger;
    AudioSourceParams params = Params(0.0);
    params.DecMod = 7;
    // No source is registered under this name, so the platform answers the information request
    // with null.
    ClipPtr clip = MakeClip(params, Format(44100, 2), L"missing.wav");
    // The source line is still written, filled with zeros, but no line about the output length
    // follows because there is no timing to report.
    EXPECT_THAT(
        test::Platform::Get().LogLines(),
        ElementsAre(L"AudioClip::GetAudioInfo faild with DecMod[7].",
                    L"AudioClip::Source Audio Info: 0Hz 0channels, 0Bps 0bit 0.000000e+00second, CapsFlag[0]."));
    const test::Call* release = test::Platform::Get().Last("DecMgrReleaseMediaInfo");
    // This has to be an ASSERT, since the next line goes through the pointer.
    ASSERT_NE(release, nullptr);
    EXPECT_EQ(release->ptrs.at(0), nullptr) << "a null result goes back too";
    EXPECT_EQ(clip->GetInfo()->Duration, 0.0);
}

// The wanted stream differs from the default one in rate and duration, and its program also holds
// a copy of the default stream. Choosing only the right program, or only the first stream, would
// therefore give 44100 Hz and 10 s.
TEST(AudioClipInfo, PicksTheProgramAndTrack) {
    test::LedgerGuard ledger;
    test::Source source = test::AudioSource(44100, 2, 10.0);
    test::Stream other = source.programs[0].audio[0];
    other.id = 5;
    other.audio.SampleRate = 22050;
    other.audio.Duration = 3.0;
    // The new program is built completely before push_back runs, so reading programs[0] inside the
    // argument is valid even if the vector then moves its elements.
    source.programs.push_back(test::Program{9, {}, {source.programs[0].audio[0], other}});
    test::Platform::Get().AddSource(L"a.wav", source);
    AudioSourceParams params = Params(0.0);
    params.ProgramID = 9;
    params.Track = 5;
    ClipPtr clip = MakeClip(params, Format(44100, 2));
    EXPECT_EQ(clip->SourceInfo().SampleRate, 22050);
    EXPECT_DOUBLE_EQ(clip->GetInfo()->Duration, 3.0);
}

TEST(AudioClipOpen, OpensLazilyWithTheParameterWordsAndAConverterWhenFormatsDiffer) {
    test::LedgerGuard ledger;
    test::Platform::Get().AddSource(L"a.wav", test::AudioSource(44100, 2, 10.0));
    AudioSourceParams params = Params(0.0);
    // DecMod and Type get different values, so that swapping them in the open call would show.
    params.DecMod = 3;
    params.Type = 11;
    params.ProgramID = 0;
    params.Track = 0;
    ClipPtr clip = MakeClip(params, Format(48000, 2));
    std::vector<int16_t> buffer(2304);
    // This first read is what opens the decoder. The calls examined below do not exist before it.
    EXPECT_EQ(clip->ReadPcm(buffer.data(), 4608), 4608);

    const test::Call* open = test::Platform::Get().Last("DecMgrOpenAudio");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->text, L"a.wav");
    // The platform is given the address of Type inside the clip's own parameters, not the address
    // of a temporary copy.
    EXPECT_EQ(open->ptrs.at(0), &clip->Params().Type);
    EXPECT_THAT(open->ints, ElementsAre(0, 3, 11, 0, 0));
    const test::Call* process = test::Platform::Get().Last("DataProcCreateAudio");
    ASSERT_NE(process, nullptr);
    EXPECT_THAT(process->ints, ElementsAre(0, 0, 0, 1));
    ASSERT_NE(clip->Converter(), nullptr);
    // The ratio counts source frames per output frame: 44100 / 48000 = 0.91875. The stretch factor
    // is kept apart from it, and 4096 stands for normal speed, so a change of rate alone leaves it
    // at 4096.
    EXPECT_DOUBLE_EQ(clip->Timing().RateRatio, 44100.0 / 48000.0);
    EXPECT_EQ(clip->Timing().StretchFactor, 4096);
}

TEST(AudioClipOpen, SeeksTheSourceToTheTrimStartFirst) {
    test::LedgerGuard ledger;
    test::Platform::Get().AddSource(L"a.wav", test::AudioSource(44100, 2, 10.0));
    ClipPtr clip = MakeClip(Params(0.0, 0.0, 2.0), Format(44100, 2));
    const std::vector<int16_t> out = Read(*clip, 4);
    // Exactly one seek is expected. It must come before the first data is taken, or the clip would
    // start with the part that was trimmed away.
    EXPECT_THAT(test::Platform::Get().CallNames("AudioProcessor::Seek"), ElementsAre("AudioProcessor::Seek"));
    EXPECT_DOUBLE_EQ(test::Platform::Get().Last("AudioProcessor::Seek")->reals.at(0), 2.0);
    // The trim of 2 s is source frame 2 x 44100 = 88200. Four samples are two stereo frames, so
    // channels 0 and 1 of frame 88200 come first, then those of 88201.
    EXPECT_THAT(out, ElementsAre(Ramp(88200, 0, 2), Ramp(88200, 1, 2), Ramp(88201, 0, 2), Ramp(88201, 1, 2)));
    EXPECT_EQ(clip->Converter(), nullptr) << "same format: no converter";
}

// Opening takes two steps, the decoder and then the processing object on top of it, and either can
// fail. In the second case a decoder already exists and has to be given back.
TEST(AudioClipOpen, AFailedOpenIsLoggedNotRetriedAndHoldsNothing) {
    for (const bool decoder_fails : {true, false}) {
        SCOPED_TRACE(decoder_fails ? "decoder open fails" : "processing object fails");
        test::LedgerGuard ledger;
        test::Source source = test::AudioSource(44100, 2, 10.0);
        (decoder_fails ? source.open_fails : source.process_fails) = true;
        test::Platform::Get().AddSource(L"a.wav", source);
        ClipPtr clip = MakeClip(Params(0.0), Format(44100, 2));
        // Drops what the constructor logged, so that the log check below sees only the lines of
        // the failed open.
        test::Platform::Get().ClearCalls();
        std::vector<int16_t> buffer(2304);
        EXPECT_EQ(clip->ReadPcm(buffer.data(), 4608), 0);
        EXPECT_EQ(clip->Seek(1.0), 0.0);
        EXPECT_EQ(clip->ReadPcm(buffer.data(), 4608), 0);
        // Two reads and a seek lead to one attempt. The clip remembers the failure, so a broken
        // file costs one open and one log line however often it is read.
        EXPECT_EQ(test::Platform::Get().Count("DecMgrOpenAudio"), 1);
        EXPECT_EQ(test::Platform::Get().Count("DataProcCreateAudio"), decoder_fails ? 0 : 1)
            << "a null decoder is not handed on";
        EXPECT_THAT(test::Platform::Get().LogLines(),
                    ElementsAre(L"AudioClip::Create audio decoder faild. file name[a.wav]"));
        // Checked while the clip still exists, so the failed open itself must have released
        // everything without waiting for the destructor.
        EXPECT_EQ(test::Platform::Get().Live(), 0);
    }
}

// A file claiming 7 Hz, slowed 400 times into 48 kHz stereo: each source
// frame would become 5.5 million samples, held at once. Unslowed it plays.
TEST(AudioClipOpen, ASourceFrameThatWouldBecomeMillionsOfSamplesIsNotOpened) {
    for (const double end_s : {400.0, 0.0}) {
        test::LedgerGuard ledger;
        test::Platform::Get().AddSource(L"a.wav", test::AudioSource(7, 2, 10.0));
        // An end of 400 s with 1 s of source slows the clip 400 times, while an end of 0 leaves
        // the speed alone. Per source frame that is about 48000 / 7 x 400 x 2 = 5.49 million
        // samples against 13714.
        ClipPtr clip = MakeClip(Params(0.0, end_s, 0.0, end_s > 0 ? 1.0 : 0.0), Format(48000, 2));
        test::Platform::Get().ClearCalls();
        std::vector<int16_t> buffer(2304);
        if (end_s > 0) {
            EXPECT_EQ(clip->ReadPcm(buffer.data(), 4608), 0);
            EXPECT_THAT(test::Platform::Get().LogLines(),
                        ElementsAre(L"AudioClip::Create audio decoder faild. file name[a.wav]"));
            EXPECT_EQ(test::Platform::Get().Live(), 0);
        } else {
            // One source frame alone yields far more than the 2304 samples asked for, so the rest
            // has to wait inside the clip for later reads.
            EXPECT_EQ(clip->ReadPcm(buffer.data(), 4608), 4608);
            EXPECT_THAT(test::Platform::Get().LogLines(), IsEmpty());
        }
    }
}

TEST(AudioClipRead, RoundsRequestsDownToWholeSamples) {
    test::LedgerGuard ledger;
    test::Platform::Get().AddSource(L"a.wav", test::AudioSource(44100, 2, 10.0));
    ClipPtr clip = MakeClip(Params(0.0), Format(44100, 2));
    std::vector<int16_t> buffer(2304, 7);
    // 4607 bytes hold 2303 whole samples, or 4606 bytes. Rounding goes to samples and not to
    // frames, so this read ends on channel 0 of frame 1151, and the next read has to go on with
    // channel 1.
    EXPECT_EQ(clip->ReadPcm(buffer.data(), 4607), 4606);
    EXPECT_EQ(buffer[0], Ramp(0, 0, 2));
    EXPECT_EQ(buffer[2301], Ramp(1150, 1, 2));
    // Requests of zero or fewer bytes return 0 and are no error.
    EXPECT_EQ(clip->ReadPcm(buffer.data(), 0), 0);
    EXPECT_EQ(clip->ReadPcm(buffer.data(), -2), 0);
}

TEST(AudioClipRead, StretchPlaysTheSourceAtTheRatioInWideArithmetic) {
    struct Case {
        const char* what;
        int32_t rate, channels;
        AudioSourceParams params;
        // The factor is 4096 times the speed: 10 s in 5 s gives 8192, and 100 s in 1 s gives
        // 409600. In the second case 48000 x 409600 is about 19.7 billion, which needs 64 bits.
        int64_t stretch;
        int64_t step;  // source frames per output frame
    };
    const Case cases[] = {
        // 5 s on the timeline from 10 s of source: double speed.
        {"double speed", 44100, 2, Params(1.0, 6.0, 0.0, 10.0), 8192, 2},
        // 100 s into 1 s at 48 kHz: srcRate × factor is beyond 32 bits.
        {"hundredfold at 48 kHz", 48000, 1, Params(0.0, 1.0, 0.0, 100.0), 409600, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::LedgerGuard ledger;
        test::Platform::Get().AddSource(L"a.wav", test::AudioSource(c.rate, c.channels, 100.0));
        ClipPtr clip = MakeClip(c.params, Format(c.rate, c.channels));
        // Six reads, so that the position has to carry over five boundaries between requests.
        const std::vector<int16_t> out = Read(*clip, 6 * 2304);
        EXPECT_EQ(clip->Timing().StretchFactor, c.stretch);
        EXPECT_DOUBLE_EQ(clip->Timing().RateRatio, static_cast<double>(c.step));
        ASSERT_EQ(out.size(), 6u * 2304u);
        // Output frame k lands on source frame step × k, whatever the reads.
        for (size_t i = 0; i < out.size(); i += 97) {
            // The stride of 97 is odd, so both channels are visited. For i = 97 in stereo, k is 48
            // and the channel is 1, which at double speed must equal source frame 96.
            const int64_t k = static_cast<int64_t>(i) / c.channels;
            const int32_t ch = static_cast<int32_t>(i % c.channels);
            ASSERT_EQ(out[i], Ramp(c.step * k, ch, c.channels)) << "sample " << i;
        }
    }
}

TEST(AudioClipRead, VolumeScalesTruncatesAndLimits) {
    struct Case {
        int32_t volum;
        int16_t in, out;
    };
    // Scaling cuts towards zero: half of -3 is -1.5 and becomes -1. Scaled values are limited to
    // -32767 and 32767, so 200 percent of -20000 gives -32767, while at 100 percent -32768 passes
    // untouched. A negative volume inverts the wave, and -32768 then becomes 32768 and is limited
    // to 32767.
    const Case cases[] = {
        {100, -32768, -32768}, {100, 12345, 12345},   {50, -3, -1},  {50, 3, 1},
        {200, 20000, 32767},   {200, -20000, -32767}, {0, 30000, 0}, {-100, -32768, 32767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Volum " << c.volum << ", sample " << c.in);
        test::LedgerGuard ledger;
        test::Source source = test::AudioSource(44100, 1, 1.0);
        const int16_t value = c.in;
        source.sample = [value](int64_t, int32_t) { return value; };
        test::Platform::Get().AddSource(L"a.wav", source);
        ClipPtr clip = MakeClip(Params(0.0, 0.0, 0.0, 0.0, c.volum), Format(44100, 1));
        const std::vector<int16_t> out = Read(*clip, 8);
        EXPECT_THAT(out, testing::Each(c.out));
    }
}

TEST(AudioClipRead, ASourceShorterThanItsSpanIsPaddedWithSilence) {
    test::LedgerGuard ledger;
    test::Source source = test::AudioSource(44100, 2, 2.0);
    source.audio_frames = 44100;  // it claims 2 s and holds 1 s
    test::Platform::Get().AddSource(L"a.wav", source);
    ClipPtr clip = MakeClip(Params(0.0), Format(44100, 2));
    std::vector<int16_t> buffer(2304);
    std::vector<int16_t> all;
    std::vector<int32_t> results;
    // 77 reads exhaust the clip, as 176400 = 76 x 2304 + 1296. The extra rounds show that the end
    // stays the end.
    for (int i = 0; i < 80; ++i) {
        const int32_t got = clip->ReadPcm(buffer.data(), 4608);
        results.push_back(got);
        // Only the part that was delivered is taken. After a short read the rest of the buffer may
        // still hold samples of the read before.
        all.insert(all.end(), buffer.begin(), buffer.begin() + got / 2);
    }
    // 176400 samples: 76 full reads, one of 1296 samples, then nothing.
    for (int i = 0; i < 76; ++i) ASSERT_EQ(results[i], 4608) << "read " << i;
    EXPECT_EQ(results[76], 2592);
    EXPECT_EQ(results[77], 0);
    ASSERT_EQ(all.size(), 176400u);
    // The source's last real frame is 44099, whose second channel is sample 88199. From 88200 on,
    // all samples must be zero: the clip keeps its announced length although the source has run
    // dry.
    EXPECT_EQ(all[88199], Ramp(44099, 1, 2));
    EXPECT_EQ(std::count(all.begin() + 88200, all.end(), 0), 88200);
    EXPECT_FALSE(clip->Timing().MoreData);
}

// A sine through the resampler: a zero-padded hole or a seam shows as a jump
// larger than the sine itself can make from one output sample to the next.
TEST(AudioClipRead, ResamplingLeavesNoHoleAtAnyRead) {
    test::LedgerGuard ledger;
    constexpr double kAmplitude = 10000.0, kHz = 1000.0;
    test::Source source = test::AudioSource(44100, 2, 2.0);
    source.audio_frames = 44100 * 2 + 4410;  // more than the span: no real end inside it
    // Blocks of 1000 frames do not line up with the reads, so the joins between blocks fall at
    // changing places within them.
    source.audio_chunk_frames = 1000;
    source.sample = [](int64_t frame, int32_t) {
        return static_cast<int16_t>(std::lround(kAmplitude * std::sin(2 * M_PI * kHz * frame / 44100.0)));
    };
    test::Platform::Get().AddSource(L"a.wav", source);
    ClipPtr clip = MakeClip(Params(0.0), Format(48000, 2));
    const std::vector<int16_t> out = Read(*clip, 192000);
    ASSERT_EQ(out.size(), 192000u);
    // The steepest slope of the sine is 2 pi x 1000 x 10000 per second, or about 1309 per output
    // sample at 48000 Hz. The extra 2 leaves room for rounding at both ends of a step.
    const double max_step = 2 * M_PI * kHz * kAmplitude / 48000.0 + 2.0;
    // Samples two apart belong to the same channel, so the comparison begins at index 2.
    for (size_t i = 2; i < out.size(); ++i) {
        ASSERT_LE(std::abs(out[i] - out[i - 2]), max_step) << "sample " << i;
    }
}

TEST(AudioClipSeek, LandsOnTheSourceSampleAtTheNewTimeWithNothingStale) {
    struct Case {
        const char* what;
        int32_t out_rate;
    };
    for (const Case& c : {Case{"same rate", 44100}, Case{"resampled", 48000}}) {
        SCOPED_TRACE(c.what);
        test::LedgerGuard ledger;
        test::Source source = test::AudioSource(44100, 2, 10.0);
        source.audio_chunk_frames = 1000;  // leaves bytes waiting in the ring after each read
        // The value grows by 1 every 8 frames, so it tells where in the source a sample came from
        // and changes little under interpolation.
        source.sample = [](int64_t frame, int32_t channel) { return static_cast<int16_t>(frame / 8 + channel); };
        test::Platform::Get().AddSource(L"a.wav", source);
        ClipPtr clip = MakeClip(Params(0.0), Format(c.out_rate, 2));
        // Three full reads and one frame more leave the clip in the middle of a block, with data
        // already taken from the source but not yet delivered.
        Read(*clip, 3 * 2304 + 2);
        EXPECT_DOUBLE_EQ(clip->Seek(2.0), 2.0);
        // Positions count samples, not frames. OutputPos uses the output rate, so 2 s is 176400 or
        // 192000, while OriginalPos uses the source rate and is 176400 in both cases.
        EXPECT_EQ(clip->Timing().OutputPos, 2 * 2 * c.out_rate);
        EXPECT_EQ(clip->Timing().OriginalPos, 176400);
        const std::vector<int16_t> out = Read(*clip, 4);
        // Frame 88200 has the value 11025. Data left over from before the seek would have values
        // of a few hundred. Only the first frame is pinned down.
        EXPECT_THAT(out, ElementsAre(88200 / 8, 88200 / 8 + 1, testing::_, testing::_));
    }
}

// Every sample of a clip is a function of the clip and its position: read in
// requests of any size (partial frames too), or after a seek anywhere, a
// converted or stretched clip gives what reading it through gives, exactly.
TEST(AudioClipSeek, AnyReadSizesAndSeeksGiveThePlayedSamples) {
    struct Case {
        const char* what;
        int32_t source_rate, source_channels, out_rate;
        AudioSourceParams params;
        double held_s = 4.0;  // the source claims 4 s and holds this much
    };
    // Speed is the trimmed span over the timeline span: 0.5 to 2.9 s played in 3.0 s is 0.8x, and
    // 0.25 to 3.25 s in 1.5 s is 2x. An end of 0 keeps normal speed. In the last row the source
    // ends at 2.1 s, so 1.8 s of sound are followed by 1.2 s of silence.
    const Case cases[] = {
        {"22050 to 48000", 22050, 2, 48000, Params(0.0, 0.0, 0.3, 3.3)},
        {"44100 to 48000, mono to stereo", 44100, 1, 48000, Params(0.0, 0.0, 0.3, 3.3)},
        {"96000 to 44100", 96000, 2, 44100, Params(0.0, 0.0, 0.3, 3.3)},
        {"44100 at 0.8x", 44100, 2, 44100, Params(0.0, 3.0, 0.5, 2.9)},
        {"44100 to 48000 at 2x", 44100, 2, 48000, Params(0.0, 1.5, 0.25, 3.25)},
        {"48000 to 44100 at 1.43x", 48000, 2, 44100, Params(0.0, 2.1, 0.3, 3.3)},
        {"5.1 at 44100 to stereo 48000 at 1.2x", 44100, 6, 48000, Params(0.0, 2.5, 0.1, 3.1)},
        // Running dry inside the span: the last frames and the silence after them.
        {"22050 to 48000, dry at 2.1 s", 22050, 2, 48000, Params(0.0, 0.0, 0.3, 3.3), 2.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::LedgerGuard ledger;
        test::Source source = test::AudioSource(c.source_rate, c.source_channels, 4.0);
        source.audio_chunk_frames = 1000;
        source.audio_frames = static_cast<int64_t>(c.held_s * c.source_rate);
        // Adding the channel number shifts the phase, so channels that were swapped or mixed up
        // would give different values.
        source.sample = [rate = c.source_rate](int64_t frame, int32_t channel) {
            return static_cast<int16_t>(std::lround(9000.0 * std::sin(2 * M_PI * 440.0 * frame / rate + channel)));
        };
        test::Platform::Get().AddSource(L"a.wav", source);
        ClipPtr reference = MakeClip(c.params, Format(c.out_rate, 2));
        // 1 << 22 is far more than any of these clips holds, so the read runs to the end. The
        // length is then checked against OutputTotal, so the reference itself is known to be
        // complete.
        const std::vector<int16_t> play = Read(*reference, 1 << 22, 4096);
        ASSERT_EQ(static_cast<int64_t>(play.size()), reference->Timing().OutputTotal);

        // Odd sizes split stereo frames between two requests, and a size of 1 splits every frame.
        // Each size gets a fresh clip, so that nothing carries over from the run before.
        for (const int32_t chunk : {1, 3, 1001, 2304, 8191}) {
            SCOPED_TRACE(testing::Message() << "reads of " << chunk << " samples");
            ClipPtr clip = MakeClip(c.params, Format(c.out_rate, 2));
            ASSERT_EQ(Read(*clip, 1 << 22, chunk), play);
        }
        // One clip serves all the seeks. The first seek comes before any read, and each later one
        // starts from the end state that the previous tail left behind.
        ClipPtr clip = MakeClip(c.params, Format(c.out_rate, 2));
        const double length_s = clip->Timing().OutputLen;
        const int32_t chunks[] = {2304, 7, 4096, 1153};
        int n = 0;
        // The targets include the start, the frame just before 1 s, times between two output
        // frames, and a point 10 ms before the end.
        for (const double t : {1.0, 0.0, 0.1, 1.0 - 1.0 / c.out_rate, 1.2345, 2.0 / 3.0, length_s - 0.01, 0.5}) {
            SCOPED_TRACE(testing::Message() << "seek to " << t);
            ASSERT_DOUBLE_EQ(clip->Seek(t), t);
            // The expected start is an index into interleaved samples, found with the same
            // rounding rule as the timeline positions.
            const size_t from = static_cast<size_t>(SampleIndexAt(t, c.out_rate, 2));
            const std::vector<int16_t> tail = Read(*clip, 1 << 22, chunks[n++ % 4]);
            ASSERT_EQ(tail, std::vector<int16_t>(play.begin() + static_cast<std::ptrdiff_t>(from), play.end()));
        }
    }
}

TEST(AudioClipSeek, EdgesOfTheSpanAndSourcesThatCannotSeek) {
    test::LedgerGuard ledger;
    test::Platform::Get().AddSource(L"a.wav", test::AudioSource(44100, 2, 10.0));
    test::Platform::Get().AddSource(L"caps.wav", test::AudioSource(44100, 2, 10.0, 2));
    test::Source fails = test::AudioSource(44100, 2, 10.0);
    fails.audio_seek_fails = true;
    test::Platform::Get().AddSource(L"fails.wav", fails);

    ClipPtr clip = MakeClip(Params(0.0), Format(44100, 2));
    std::vector<int16_t> buffer(2304);
    // Half a microsecond before the end is much less than one frame of 22.7 microseconds, so the
    // seek lands on the end itself and the read after it finds nothing.
    EXPECT_DOUBLE_EQ(clip->Seek(10.0 - 0.0000005), 10.0);
    EXPECT_EQ(clip->ReadPcm(buffer.data(), 4608), 0);
    // Negative times count as 0. The clip also has to leave its finished state, which the full
    // read below shows.
    EXPECT_DOUBLE_EQ(clip->Seek(-1.0), 0.0);
    EXPECT_EQ(clip->ReadPcm(buffer.data(), 4608), 4608);
    EXPECT_EQ(buffer[0], Ramp(0, 0, 2));

    ClipPtr caps = MakeClip(Params(0.0, 5.0), Format(44100, 2), L"caps.wav");
    // A source with this caps value refuses to seek: the answer is 0 and the position does not
    // move.
    EXPECT_EQ(caps->Seek(1.0), 0.0);
    EXPECT_EQ(caps->Timing().OutputPos, 0);

    ClipPtr failing = MakeClip(Params(0.0), Format(44100, 2), L"fails.wav");
    EXPECT_EQ(failing->ReadPcm(buffer.data(), 4608), 4608);
    // When the source fails to seek the answer is 0.0, but this is no position: the clip still
    // stands after its first 2304 samples.
    EXPECT_EQ(failing->Seek(1.0), 0.0);
    EXPECT_EQ(failing->Timing().OutputPos, 2304) << "positions stay";
}

TEST(AudioClipScratch, AReadThatSqueezesAnHourIntoAMillisecondTakesItInBlocks) {
    test::LedgerGuard ledger;
    test::Platform::Get().AddSource(L"a.wav", test::AudioSource(44100, 2, 3600.0));
    // One read needs the whole hour of source: more than a buffer should be,
    // so it passes through the converter a block at a time.
    ClipPtr clip = MakeClip(Params(0.0, 0.001, 0.0, 3600.0), Format(44100, 2));
    test::Platform::Get().ClearCalls();
    std::vector<int16_t> buffer(2304);
    // 0.001 s x 44100 is 44.1, which makes 44 frames or 88 samples. The request for 4608 bytes is
    // therefore answered with 176.
    EXPECT_EQ(clip->ReadPcm(buffer.data(), 4608), 88 * 2);
    EXPECT_THAT(test::Platform::Get().LogLines(), IsEmpty());
    EXPECT_EQ(clip->Timing().OutputPos, 88);
    // The read ends on output frame 43, on source frame 43 x 3.6 million.
    EXPECT_EQ(clip->Timing().OriginalPos, (int64_t{43} * 3600000 + 1) * 2);
}

TEST(AudioClipRelease, EverythingGoesBackOnceThroughItsOwnLibrary) {
    test::LedgerGuard ledger;
    test::Platform::Get().AddSource(L"a.wav", test::AudioSource(44100, 2, 10.0));
    ClipPtr clip = MakeClip(Params(0.0), Format(48000, 2));
    std::vector<int16_t> buffer(2304);
    ASSERT_EQ(clip->ReadPcm(buffer.data(), 4608), 4608);
    test::Platform::Get().ClearCalls();
    clip->Close();
    // The processing object goes first because it was created on top of the decoder and must not
    // outlive it.
    EXPECT_THAT(test::Platform::Get().CallNames(), ElementsAre("DataProcReleaseAudio", "DecMgrReleaseAudio"));
    EXPECT_EQ(clip->Converter(), nullptr);
    EXPECT_EQ(clip->ReadPcm(buffer.data(), 4608), 0) << "a closed clip delivers nothing";
    EXPECT_EQ(clip->Seek(1.0), 0.0);
    // A second Close must find nothing left to release.
    clip->Close();

    // Rewound, it opens again and plays from its start.
    clip->Rewind();
    ASSERT_EQ(clip->ReadPcm(buffer.data(), 4608), 4608);
    // Counts both openings: the one before Close and the one after Rewind.
    EXPECT_EQ(test::Platform::Get().Created(test::Kind::AudioProcessor), 2);
    clip.reset();  // the destructor releases the second pair
    EXPECT_EQ(test::Platform::Get().Live(), 0);
}

TEST(AudioClipInterface, UnusedSlotsAnswerZero) {
    test::LedgerGuard ledger;
    test::Platform::Get().AddSource(L"a.wav", test::AudioSource(44100, 2, 10.0));
    ClipPtr clip = MakeClip(Params(0.0), Format(44100, 2));
    // The calls go through the base type, as a user of the interface makes them. For a clip,
    // ReadFrame and GetPosition are among the slots without a function; its data comes from
    // ReadPcm.
    AudioDecoder* decoder = clip.get();
    EXPECT_EQ(decoder->ReadFrame(), nullptr);
    EXPECT_EQ(decoder->GetPosition(), 0.0);
    EXPECT_EQ(decoder->ReservedOpA(1, 2, 3), 0);
    EXPECT_EQ(decoder->ReservedQuery(), 0);
}

}  // namespace
}  // namespace tavlo
