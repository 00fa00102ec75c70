// Qorv_DecMgr's audio decoder and Qorv_DataProcess's audio processing
// object: exact samples of lossless sources, sample-accurate seeks, the end,
// and conversion to another rate and channel count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "files/standard_files.h"
#include "platform/handles.h"

namespace test = tavlo::test;

namespace {

using test::Wide;

// Every sample an AudioDecoder delivers until it ends.
std::vector<int16_t> ReadAll(AudioDecoder& a, int max_frames = 1 << 20) {
    // The callback checks the format of the frames while they are collected, so callers can
    // compare plain 16-bit samples.
    return test::ReadAllSamples(a, max_frames, [](const MediaFrame& f) {
        EXPECT_EQ(f.FrameType, kFrameTypeAudio);
        EXPECT_EQ(f.Audio.BitsPerSample, 16);
    });
}

// Computes the samples from the generator instead of reading a file. Frame numbers are absolute,
// so the same call serves a whole file (first = 0) and the part after a seek.
std::vector<int16_t> Expected(const test::SampleFn& fn, int channels, int64_t first, int64_t frames) {
    std::vector<int16_t> out;
    for (int64_t f = first; f < first + frames; ++f)
        for (int c = 0; c < channels; ++c) out.push_back(fn(f, c));
    return out;
}

// The file is a function, called in the test body, so its path is not needed while the table below
// is initialised.
struct LosslessCase {
    const char* name;
    const std::string& (*file)();
    int rate;
    int channels;
    int64_t frames;
};

// One stereo and one mono source, so an error in converting between bytes, samples and frames
// shows in at least one of them.
const LosslessCase kLossless[] = {
    {"wav", test::RampWav, test::kRampWavRate, 2, test::kRampWavFrames},
    {"flac", test::RampFlac, test::kRampFlacRate, 1, test::kRampFlacFrames},
};

class PlatformLosslessAudio : public testing::TestWithParam<LosslessCase> {};

TEST_P(PlatformLosslessAudio, DeliversEverySampleOnce) {
    const LosslessCase& c = GetParam();
    test::AudioHandle a = test::OpenAudio(Wide(c.file()));
    ASSERT_NE(a, nullptr);
    const AudioInfo* info = a->GetInfo();
    EXPECT_EQ(info->SampleRate, c.rate);
    EXPECT_EQ(info->Channels, c.channels);
    EXPECT_EQ(info->BitsPerSample, 16);
    // Comparing whole vectors also compares their lengths, so a lost, repeated or added sample
    // fails as well as a changed one.
    EXPECT_EQ(ReadAll(*a), Expected(test::RampFn(c.channels), c.channels, 0, c.frames));
    // The end stays the end.
    const MediaFrame* f = a->ReadFrame();
    // The end is a frame with no data, not a null pointer.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Audio.DataLength, 0);
    EXPECT_NEAR(a->GetPosition(), double(c.frames) / c.rate, 1e-9);
}

TEST_P(PlatformLosslessAudio, SeekIsSampleAccurate) {
    const LosslessCase& c = GetParam();
    test::AudioHandle a = test::OpenAudio(Wide(c.file()));
    ASSERT_NE(a, nullptr);
    // The targets jump backwards and forwards, so a decoder that can only skip ahead would fail.
    const double times[] = {0.7, 0.1, 1.23456, 0.0, 1.4999, 0.5};
    for (double t : times) {
        SCOPED_TRACE(t);
        // Rounds to the nearest frame: at 44100 Hz, 1.23456 s is 54444.096 frames, so frame 54444
        // is expected, and Seek must return that frame's time rather than the time asked for.
        const int64_t first = static_cast<int64_t>(t * c.rate + 0.5);
        const double reached = a->Seek(t);
        EXPECT_NEAR(reached, double(first) / c.rate, 1e-9);
        EXPECT_NEAR(a->GetPosition(), reached, 1e-9);
        const MediaFrame* f = a->ReadFrame();
        ASSERT_NE(f, nullptr);
        ASSERT_GT(f->Audio.DataLength, 0);
        // Timestamps count 100 ns units: 0.5 s is 5000000.
        EXPECT_EQ(f->TimeStamp, static_cast<int64_t>(reached * 1e7 + 0.5));
        // The decoder chooses how much a frame holds, so the expected length is taken from it:
        // bytes divided by 2 per sample and by the channels.
        const int64_t frames = f->Audio.DataLength / (2 * c.channels);
        std::vector<int16_t> got(size_t(f->Audio.DataLength) / 2);
        std::memcpy(got.data(), f->Audio.Data, got.size() * 2);
        EXPECT_EQ(got, Expected(test::RampFn(c.channels), c.channels, first, frames));
    }
    // Seek then play to the end equals the tail of playing from the start.
    a->Seek(1.0);
    // One second in is frame number c.rate, whatever the rate.
    const int64_t first = c.rate;
    EXPECT_EQ(ReadAll(*a), Expected(test::RampFn(c.channels), c.channels, first, c.frames - first));
    // Past the end: the end is reached, and nothing more comes.
    EXPECT_NEAR(a->Seek(50.0), double(c.frames) / c.rate, 1e-9);
    // The seek above stops at the file's end instead of failing, which leaves the decoder open and
    // able to seek back.
    EXPECT_TRUE(ReadAll(*a).empty());
    // And a seek back plays again.
    EXPECT_NEAR(a->Seek(0.0), 0.0, 1e-12);
    EXPECT_EQ(ReadAll(*a).size(), size_t(c.frames * c.channels));
}

// The case name becomes the end of the test name, as in
// Files/PlatformLosslessAudio.SeekIsSampleAccurate/flac.
INSTANTIATE_TEST_SUITE_P(Files, PlatformLosslessAudio, testing::ValuesIn(kLossless),
                         [](const testing::TestParamInfo<LosslessCase>& i) { return std::string(i.param.name); });

// Zero crossings per second of channel `channel`: twice the frequency.
double Frequency(const std::vector<int16_t>& s, int channels, int channel, int rate) {
    int crossings = 0;
    const size_t frames = s.size() / size_t(channels);
    for (size_t i = 1; i < frames; ++i) {
        const int a = s[(i - 1) * channels + channel], b = s[i * channels + channel];
        // Zero counts as positive, so passing through an exact zero sample is one crossing, not
        // two.
        if ((a < 0) != (b < 0)) ++crossings;
    }
    // A cycle crosses zero twice, so half the crossings over the length in seconds is the
    // frequency in hertz: 882 crossings in 1 s give 441.
    return crossings / 2.0 / (double(frames) / rate);
}

TEST(PlatformAudioDecoder, Mp3DecodesToItsTone) {
    if (test::ToneMp3().empty()) GTEST_SKIP() << "no MP3 encoder";
    test::AudioHandle a = test::OpenAudio(Wide(test::ToneMp3()));
    ASSERT_NE(a, nullptr);
    const std::vector<int16_t> s = ReadAll(*a);
    // Half of the sample count is the frame count of this stereo file. The 0.05 s allowed is 2205
    // frames at 44100 Hz.
    EXPECT_NEAR(double(s.size()) / 2 / 44100, 1.0, 0.05);
    EXPECT_NEAR(Frequency(s, 2, 0, 44100), 441, 10);
    // The channels hold different tones, so swapped or mixed channels would fail here.
    EXPECT_NEAR(Frequency(s, 2, 1, 44100), 882, 15);
}

// Opens after the first skip FFmpeg's search for compressed audio under a
// WAV's PCM tag only while the file is unchanged: rewritten to hold MP3
// under that tag, it decodes as the MP3 again.
TEST(PlatformAudioDecoder, ARewrittenWavIsSearchedForCompressedAudioAgain) {
    if (test::ToneMp3().empty()) GTEST_SKIP() << "no MP3 encoder";
    namespace fs = std::filesystem;
    // Works on a copy, because the ramp file is shared with the other tests.
    const fs::path path = fs::path(test::RampWav()).parent_path() / "rewritten.wav";
    fs::copy_file(test::RampWav(), path, fs::copy_options::overwrite_existing);
    // Each call opens a new decoder and releases it on return, so no handle is open when the file
    // is rewritten. A failed open gives an empty vector, which fails the comparisons.
    const auto decoded = [&] {
        test::AudioHandle a = test::OpenAudio(Wide(path.string()));
        return a ? ReadAll(*a) : std::vector<int16_t>{};
    };
    const std::vector<int16_t> ramp = Expected(test::RampFn(2), 2, 0, test::kRampWavFrames);
    EXPECT_EQ(decoded(), ramp);
    // The second open of the same unchanged file must give the same samples as the first.
    EXPECT_EQ(decoded(), ramp) << "an unchanged plain file";

    std::ifstream in(test::ToneMp3(), std::ios::binary);
    const std::string mp3((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Writes a number least significant byte first, as RIFF fields are stored: le(44100, 4) gives
    // the bytes 44 AC 00 00 in hex.
    const auto le = [](uint32_t v, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
        return out;
    };
    const auto size = static_cast<uint32_t>(mp3.size());
    // The header claims 16-bit stereo PCM at 44100 Hz, 4 bytes a frame. The RIFF size is the data
    // plus the 36 header bytes that follow that field. The stream is a temporary, so it is flushed
    // and closed at the end of this statement, before the file is opened again.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << "RIFF" << le(36 + size, 4) << "WAVEfmt " << le(16, 4) << le(1, 2) << le(2, 2) << le(44100, 4)
        << le(44100 * 4, 4) << le(4, 2) << le(16, 2) << "data" << le(size, 4) << mp3;
    const std::vector<int16_t> s = decoded();
    EXPECT_NEAR(double(s.size()) / 2 / 44100, 1.0, 0.05) << "the MP3's second, not its bytes as PCM";
    fs::remove(path);
}

TEST(PlatformAudioDecoder, AfterCloseNothingIsDelivered) {
    test::AudioHandle a = test::OpenAudio(Wide(test::RampWav()));
    ASSERT_NE(a, nullptr);
    a->Close();
    // Closing a second time must do no harm.
    a->Close();
    const MediaFrame* f = a->ReadFrame();
    EXPECT_TRUE(f == nullptr || f->Audio.DataLength == 0);
    // A negative result is how Seek reports failure; the stream information stays readable after
    // Close.
    EXPECT_LT(a->Seek(0.5), 0.0);
    EXPECT_EQ(a->GetInfo()->SampleRate, test::kRampWavRate);
}

TEST(PlatformAudioProcessor, PassesThe16BitSourceOnAndReportsIt) {
    // Handles are destroyed in reverse order of declaration, so the decoder is declared first and
    // outlives the processing object made from it.
    test::AudioHandle a = test::OpenAudio(Wide(test::RampWav()));
    ASSERT_NE(a, nullptr);
    // The words the audio clip passes.
    test::AudioProcHandle p(DataProcCreateAudio(a.get(), 0, 0, 0, 1));
    ASSERT_NE(p, nullptr);
    const AudioInfo* info = p->GetInfo();
    EXPECT_EQ(info->SampleRate, test::kRampWavRate);
    EXPECT_EQ(info->Channels, 2);
    EXPECT_EQ(info->BitsPerSample, 16);
    // Two channels of 2 bytes make 4 bytes a frame.
    EXPECT_EQ(info->BytesPerSecond, test::kRampWavRate * 4);
    EXPECT_NEAR(info->Duration, 2.0, 1e-6);
    EXPECT_NEAR(p->Seek(0.5), 0.5, 1e-9);
    // At 44100 Hz, 0.5 s is frame 22050, and all that follows it must come.
    EXPECT_EQ(ReadAll(*p), Expected(test::RampFn(2), 2, 22050, test::kRampWavFrames - 22050));
    const MediaFrame* end = p->ReadFrame();
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->Audio.DataLength, 0);
}

TEST(PlatformAudioProcessor, ConvertsRateAndChannels) {
    // FLAC stereo 48000 Hz -> 22050 Hz mono through the first two words.
    test::AudioHandle a = test::OpenAudio(Wide(test::AvMkv()));
    ASSERT_NE(a, nullptr);
    test::AudioProcHandle p(DataProcCreateAudio(a.get(), 22050, 1, 0, 1));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetInfo()->SampleRate, 22050);
    EXPECT_EQ(p->GetInfo()->Channels, 1);
    const std::vector<int16_t> s = ReadAll(*p);
    // The output is mono, so samples and frames are the same number: 1.6 s is 35280 of them.
    const double seconds = double(s.size()) / 22050;
    EXPECT_NEAR(seconds, 1.6, 0.01);
    // The position follows what was delivered, in output time.
    EXPECT_NEAR(p->GetPosition(), seconds, 1e-6);
}

TEST(PlatformAudioProcessor, WordsOutOfRangeAreLoggedAndReplaced) {
    test::AudioHandle a = test::OpenAudio(Wide(test::RampWav()));
    ASSERT_NE(a, nullptr);
    // Copied by value, so the expected values do not depend on what the decoder's own information
    // holds later.
    const AudioInfo source = *a->GetInfo();
    struct Case {
        int32_t rate, channels;
        const wchar_t* logged;
        int32_t want_rate, want_channels;
    };
    // A word of 0 keeps the source's value. Unusable rates and negative channel counts fall back
    // to it too, while too many channels are cut to 8. Every case uses the same decoder.
    for (const Case& c :
         {Case{-5, 0, L"output rate [-5] is negative", source.SampleRate, source.Channels},
          Case{0, -2, L"output channels [-2] are negative", source.SampleRate, source.Channels},
          Case{0, 12, L"12 output channels asked; making 8", source.SampleRate, 8},
          Case{1000000, 0, L"output rate [1000000] is above 768000 Hz", source.SampleRate, source.Channels}}) {
        // Must exist before the processing object is created, since the messages are logged during
        // creation.
        test::LogCapture log;
        test::AudioProcHandle p(DataProcCreateAudio(a.get(), c.rate, c.channels, 0, 1));
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(log.Contains(c.logged)) << c.rate << " " << c.channels;
        EXPECT_EQ(p->GetInfo()->SampleRate, c.want_rate);
        EXPECT_EQ(p->GetInfo()->Channels, c.want_channels);
    }
}

TEST(PlatformAudioProcessor, NullAndReleaseRules) {
    // Without a decoder there is no processing object, and releasing null is allowed.
    EXPECT_EQ(DataProcCreateAudio(nullptr, 0, 0, 0, 1), nullptr);
    DataProcReleaseAudio(nullptr);
    test::AudioHandle a = test::OpenAudio(Wide(test::RampWav()));
    AudioDecoder* p = DataProcCreateAudio(a.get(), 0, 0, 0, 1);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->ReadFrame(), nullptr);
    // The clip's order: the processing object first, then its decoder.
    DataProcReleaseAudio(p);
    // release() gives up the handle's ownership, so the decoder is not released a second time when
    // the handle is destroyed.
    DecMgrReleaseAudio(a.release());
}

}  // namespace
