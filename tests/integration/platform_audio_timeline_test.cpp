// The timeline library on the real platform: an audio timeline of a WAV
// and an MP3 at 48000 Hz stereo plays the tones the sources hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/timeline.h"
#include "files/standard_files.h"
#include "platform/handles.h"

namespace test = tavlo::test;

namespace {

using test::Wide;

using Timeline = test::AudioTimeline;

constexpr int kRate = 48000;

const std::string& ToneWav() {  // 1 s, 44100 Hz stereo: 300 Hz left, 600 Hz right
    static const std::string path = [] {
        const std::string p = test::TempPath("tone300.wav");
        test::WriteWav(p, 44100, 2, 44100, test::Tone(44100, 300));
        return p;
    }();
    return path;
}

// The WAV over 0..1 s, then the MP3 (441 Hz left, 882 Hz right) over 1..2 s.
Timeline MakeTimeline() {
    const AudioOutputFormat format = test::Format(kRate, 2);
    Timeline t(TLAudioCreate(&format));
    if (!t) return t;
    const AudioSourceParams wav = test::Params(0.0, 1.0);
    // An MP3's length, as FFmpeg reports it, includes the encoder's padding
    // (here 0.045 s); the trim keeps the clip from stretching over it.
    const AudioSourceParams mp3 = test::Params(1.0, 2.0, 0.0, 1.0);
    EXPECT_EQ(TLAddAudioSource(t.get(), Wide(ToneWav()).c_str(), &wav), 1);
    EXPECT_EQ(TLAddAudioSource(t.get(), Wide(test::ToneMp3()).c_str(), &mp3), 1);
    return t;
}

std::vector<int16_t> ReadAll(AudioDecoder& t) {
    return test::ReadAllSamples(t, 100000, [](const MediaFrame& f) {
        EXPECT_EQ(f.Audio.SampleRate, kRate);
        EXPECT_EQ(f.Audio.Channels, 2);
    });
}

// Frequency of one channel over [from_s, to_s), from its zero crossings.
double Frequency(const std::vector<int16_t>& s, int channel, double from_s, double to_s) {
    const size_t a = size_t(from_s * kRate), b = size_t(to_s * kRate);
    int crossings = 0;
    for (size_t i = a + 1; i < b; ++i)
        if ((s[(i - 1) * 2 + channel] < 0) != (s[i * 2 + channel] < 0)) ++crossings;
    return crossings / 2.0 / (to_s - from_s);
}

double Rms(const std::vector<int16_t>& s, int channel, double from_s, double to_s) {
    double sum = 0;
    const size_t a = size_t(from_s * kRate), b = size_t(to_s * kRate);
    for (size_t i = a; i < b; ++i) sum += double(s[i * 2 + channel]) * s[i * 2 + channel];
    return std::sqrt(sum / double(b - a));
}

TEST(PlatformAudioTimeline, PlaysTheWavThenTheMp3At48kStereo) {
    if (test::ToneMp3().empty()) GTEST_SKIP() << "no MP3 encoder";
    Timeline t = MakeTimeline();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetInfo()->SampleRate, kRate);
    EXPECT_EQ(t->GetInfo()->Channels, 2);
    EXPECT_NEAR(t->GetInfo()->Duration, 2.0, 1e-9);
    const std::vector<int16_t> s = ReadAll(*t);
    ASSERT_EQ(s.size(), size_t(2 * kRate * 2));
    EXPECT_NEAR(Frequency(s, 0, 0.05, 0.95), 300, 3);
    EXPECT_NEAR(Frequency(s, 1, 0.05, 0.95), 600, 3);
    EXPECT_NEAR(Frequency(s, 0, 1.05, 1.95), 441, 4);
    EXPECT_NEAR(Frequency(s, 1, 1.05, 1.95), 882, 6);
    // Amplitude 10000 sines: RMS about 7071 in every stretch.
    for (double from : {0.1, 1.1}) {
        EXPECT_NEAR(Rms(s, 0, from, from + 0.8), 7071, 400) << from;
        EXPECT_NEAR(Rms(s, 1, from, from + 0.8), 7071, 400) << from;
    }
    EXPECT_NEAR(t->GetPosition(), 2.0, 1e-9);
}

TEST(PlatformAudioTimeline, SeekPlaysTheSourceAtTheNewTime) {
    if (test::ToneMp3().empty()) GTEST_SKIP() << "no MP3 encoder";
    Timeline t = MakeTimeline();
    ASSERT_NE(t, nullptr);
    const std::vector<int16_t> whole = ReadAll(*t);
    Timeline u = MakeTimeline();
    u->ReadFrame();
    EXPECT_NEAR(u->Seek(0.5), 0.5, 1e-9);
    const std::vector<int16_t> tail = ReadAll(*u);
    ASSERT_EQ(tail.size(), whole.size() - size_t(kRate));
    // The WAV part starts at the source's phase at 0.5 s: 300 Hz crosses
    // zero upwards there (sin(2 pi 150) = 0), 600 Hz too.
    EXPECT_LT(std::abs(tail[0]), 200);
    EXPECT_LT(std::abs(tail[1]), 200);
    EXPECT_GT(tail[4], 0);
    EXPECT_GT(tail[5], 0);
    EXPECT_NEAR(Frequency(tail, 0, 0.05, 0.45), 300, 5);
    EXPECT_NEAR(Frequency(tail, 1, 0.05, 0.45), 600, 5);
    // Played through, the rest has the very same samples, the MP3 included.
    const size_t wav_part = size_t(kRate / 2) * 2;
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), whole.begin() + wav_part));
    EXPECT_NEAR(Frequency(tail, 1, 0.6, 1.4), 882, 6);
}

// Real WAVs whose rates differ from the timeline's, one trimmed, one trimmed
// and stretched, overlapping: after a seek anywhere (off the read grid too)
// the timeline gives, byte for byte, what playing through gives there.
TEST(PlatformAudioTimeline, ConvertedWavsSoundAfterASeekAsPlayedThrough) {
    const std::string a = test::TempPath("seek_play_44100.wav");
    const std::string b = test::TempPath("seek_play_22050.wav");
    test::WriteWav(a, 44100, 2, 3 * 44100, test::Tone(44100, 310));
    test::WriteWav(b, 22050, 1, 2 * 22050, test::Tone(22050, 170));
    const AudioOutputFormat format = test::Format(kRate, 2);
    const auto make = [&] {
        Timeline t(TLAudioCreate(&format));
        const AudioSourceParams pa = test::Params(0.0, 0.0, 0.2, 2.7);
        const AudioSourceParams pb = test::Params(1.5, 3.1, 0.1, 1.9);  // 1.8 s of source in 1.6 s
        EXPECT_EQ(TLAddAudioSource(t.get(), Wide(a).c_str(), &pa), 1);
        EXPECT_EQ(TLAddAudioSource(t.get(), Wide(b).c_str(), &pb), 1);
        return t;
    };
    Timeline played = make();
    ASSERT_NE(played, nullptr);
    const std::vector<int16_t> whole = ReadAll(*played);
    ASSERT_EQ(whole.size(), size_t(3.1 * kRate) * 2);
    EXPECT_NEAR(Rms(whole, 0, 0.1, 1.4), 7071, 300);

    Timeline t = make();
    for (const double at : {1.0, 0.0, 0.3337, 1.5, 2.4999, 1.72, 2.5, 0.9}) {
        SCOPED_TRACE(at);
        EXPECT_NEAR(t->Seek(at), at, 1.0 / kRate);
        const std::vector<int16_t> tail = ReadAll(*t);
        const size_t from = size_t(at * kRate + 0.5) * 2;
        ASSERT_EQ(tail.size(), whole.size() - from);
        EXPECT_EQ(std::memcmp(tail.data(), whole.data() + from, tail.size() * sizeof(int16_t)), 0);
    }
}

}  // namespace
