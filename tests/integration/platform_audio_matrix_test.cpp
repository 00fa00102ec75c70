// Real-world audio against FFmpeg's own decode (platform_audio_oracle): each
// kind of file made with FFmpeg's encoders, its length as the media query
// reports it, every sample through the decoder manager and the processing
// object, and the samples after seeks, compared with the oracle. Multichannel
// sources come in the timeline's order; a tone in each channel of a 5.1 and
// a 7.1 source shows on which side the timeline's stereo puts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "core/timeline.h"
#include "files/amr_nb.h"
#include "files/encode.h"
#include "files/media.h"
#include "platform/handles.h"
#include "platform_audio_oracle.h"
#include "qorv_dataprocess.h"

namespace test = tavlo::test;

namespace {

using test::Wide;

struct MatrixCase {
    const char* name;
    const char* container;  // FFmpeg's muxer
    const char* codec;      // FFmpeg's encoder
    const char* extension;
    int rate;
    int channels;
    int max_diff_after_seek;  // lossy codecs: history before a seek point decodes a little differently
};

// Named, not dumped byte by byte (which would read the padding).
void PrintTo(const MatrixCase& c, std::ostream* out) { *out << c.name; }

// For six to eight channels, the default-layout channel at each delivered place.
int DeliveredSource(int channels, int place) {
    static const int k6[] = {0, 1, 4, 5, 2, 3};
    static const int k7[] = {0, 1, 5, 6, 2, 3, 4};
    static const int k8[] = {0, 1, 4, 5, 2, 3, 6, 7};
    switch (channels) {
        case 6:
            return k6[place];
        case 7:
            return k7[place];
        case 8:
            return k8[place];
        default:
            return place;
    }
}

// The oracle's frames [first, first + frames) in the delivered order.
std::vector<int16_t> Delivered(const oracle::Pcm& pcm, int64_t first, int64_t frames) {
    std::vector<int16_t> out;
    const int ch = pcm.channels;
    for (int64_t f = first; f < std::min(first + frames, pcm.frames()); ++f)
        for (int c = 0; c < ch; ++c) out.push_back(pcm.samples[size_t(f * ch + DeliveredSource(ch, c))]);
    return out;
}

struct Diff {
    int64_t compared = 0;
    int worst = 0;
    int64_t first_bad = -1;  // sample index of the first difference above the limit
};

Diff Compare(const std::vector<int16_t>& got, const std::vector<int16_t>& want, int limit) {
    Diff d;
    d.compared = int64_t(std::min(got.size(), want.size()));
    for (int64_t i = 0; i < d.compared; ++i) {
        const int e = std::abs(int(got[size_t(i)]) - int(want[size_t(i)]));
        if (e > d.worst) d.worst = e;
        if (e > limit && d.first_bad < 0) d.first_bad = i;
    }
    return d;
}

// Tones of different pitch in each channel, with a slow sweep so that
// every position differs from its neighbours.
test::SampleFn MatrixTone(int rate) {
    return [rate](int64_t frame, int channel) {
        const double t = double(frame) / rate;
        return int16_t(9000 * std::sin(2 * M_PI * (220.0 * (channel + 1) + 40 * t) * t));
    };
}

std::vector<int16_t> ReadFrames(AudioDecoder& a, int64_t frames, int channels) {
    std::vector<int16_t> out;
    while (int64_t(out.size()) < frames * channels) {
        const MediaFrame* f = a.ReadFrame();
        if (f == nullptr || f->Audio.DataLength == 0) break;
        const auto* s = reinterpret_cast<const int16_t*>(f->Audio.Data);
        out.insert(out.end(), s, s + f->Audio.DataLength / 2);
    }
    out.resize(std::min(out.size(), size_t(frames * channels)));
    return out;
}

// A decoder and its processing object made while the host's preferred format is `rate`, `channels`.
struct PreferredChain {
    test::AudioHandle decoder;
    test::AudioProcHandle proc;
};
PreferredChain OpenPreferred(const std::string& path, int32_t rate, int32_t channels) {
    PreferredChain chain;
    QorvDataProcSetAudioFormat(rate, channels);
    chain.decoder = test::OpenAudio(Wide(path));
    if (chain.decoder) chain.proc.reset(DataProcCreateAudio(chain.decoder.get(), 0, 0, 0, 1));
    QorvDataProcSetAudioFormat(0, 0);
    return chain;
}

class AudioMatrix : public testing::TestWithParam<MatrixCase> {};

TEST_P(AudioMatrix, LengthEverySampleAndSeeksAsFfmpegDecodes) {
    const MatrixCase& c = GetParam();
    if (!test::HasEncoder(c.codec)) GTEST_SKIP() << "FFmpeg has no encoder " << c.codec;
    const std::string path = test::TempPath(std::string("matrix_") + c.name + "." + c.extension);
    const int64_t frames = c.rate * 3 / 2;  // 1.5 s
    ASSERT_TRUE(test::EncodeAudio(path, c.container, c.codec, c.rate, c.channels, frames, MatrixTone(c.rate)));
    const oracle::Pcm truth = oracle::DecodeAudio(path);
    ASSERT_GT(truth.frames(), 0);
    ASSERT_EQ(truth.channels, c.channels);

    // The length is the decoded stream's.
    test::InfoHandle info = test::Probe(Wide(path));
    ASSERT_NE(info, nullptr);
    const AudioInfo& probed = info->Programs[0].AudioStreams[0].Audio;
    EXPECT_EQ(probed.SampleRate, truth.rate);
    EXPECT_EQ(probed.Channels, truth.channels);
    EXPECT_NEAR(probed.Duration * truth.rate, double(truth.frames()), 1.0) << "length in sample frames";

    test::AudioHandle decoder = test::OpenAudio(Wide(path));
    ASSERT_NE(decoder, nullptr);
    test::AudioProcHandle proc(DataProcCreateAudio(decoder.get(), 0, 0, 0, 1));
    ASSERT_NE(proc, nullptr);
    const std::vector<int16_t> all = ReadFrames(*proc, truth.frames() + 4096, c.channels);
    const Diff whole = Compare(all, Delivered(truth, 0, truth.frames()), 0);
    EXPECT_EQ(all.size(), truth.samples.size());
    EXPECT_EQ(whole.worst, 0) << "first difference at sample " << whole.first_bad;

    std::string offsets;
    int seek_worst = 0;
    for (const double t : {0.5003, 0.25, 1.1, 0.02}) {
        const double reached = proc->Seek(t);
        const int64_t first = std::llround(t * truth.rate);
        EXPECT_NEAR(reached, double(first) / truth.rate, 1e-9) << "seek to " << t;
        const int64_t n = std::min<int64_t>(4096, truth.frames() - first);
        const Diff d = Compare(ReadFrames(*proc, n, c.channels), Delivered(truth, first, n), c.max_diff_after_seek);
        EXPECT_EQ(d.compared, n * c.channels) << "seek to " << t;
        EXPECT_LE(d.worst, c.max_diff_after_seek) << "seek to " << t << ": first difference at " << d.first_bad;
        seek_worst = std::max(seek_worst, d.worst);
        offsets += (offsets.empty() ? "" : " ") + std::to_string(t);
    }
    std::printf("[matrix] %-14s %8lld samples, whole worst %d, seeks %s worst %d\n", c.name,
                static_cast<long long>(whole.compared), whole.worst, offsets.c_str(), seek_worst);
}

const auto kName = [](const testing::TestParamInfo<MatrixCase>& info) { return std::string(info.param.name); };

// After a seek, lossy decoders start without the history that decoding from
// the start builds up, and are decoded from far enough before the target for
// it to settle: to the bit, except where a codec draws noise from a
// generator that runs from the stream's start (AAC's noise substitution,
// AC-3's dither of unquantised mantissas), which no seek point reproduces.
INSTANTIATE_TEST_SUITE_P(Kinds, AudioMatrix,
                         testing::Values(MatrixCase{"vorbis_ogg", "ogg", "libvorbis", "ogg", 44100, 2, 0},
                                         MatrixCase{"vorbis_mkv", "matroska", "libvorbis", "mkv", 44100, 2, 0},
                                         MatrixCase{"opus_ogg", "ogg", "libopus", "ogg", 48000, 2, 0},
                                         MatrixCase{"opus_webm", "webm", "libopus", "webm", 48000, 2, 0},
                                         MatrixCase{"mp3", "mp3", "libmp3lame", "mp3", 44100, 2, 0},
                                         MatrixCase{"mp3_avi", "avi", "libmp3lame", "avi", 44100, 2, 0},
                                         MatrixCase{"wma_asf", "asf", "wmav2", "wma", 44100, 2, 0},
                                         MatrixCase{"aac_mp4", "mp4", "aac", "mp4", 44100, 2, 2},
                                         MatrixCase{"aac_ts", "mpegts", "aac", "ts", 48000, 2, 2},
                                         MatrixCase{"ac3_51", "ac3", "ac3", "ac3", 48000, 6, 12},
                                         MatrixCase{"eac3", "eac3", "eac3", "eac3", 48000, 2, 2},
                                         MatrixCase{"flac_96k", "flac", "flac", "flac", 96000, 2, 0},
                                         MatrixCase{"alac_m4a", "ipod", "alac", "m4a", 44100, 2, 0},
                                         MatrixCase{"wav_float", "wav", "pcm_f32le", "wav", 44100, 2, 0},
                                         MatrixCase{"wav_u8", "wav", "pcm_u8", "wav", 22050, 1, 0},
                                         MatrixCase{"wav_s24", "wav", "pcm_s24le", "wav", 48000, 2, 0},
                                         MatrixCase{"wav_71", "wav", "pcm_s16le", "wav", 48000, 8, 0},
                                         MatrixCase{"flac_51", "flac", "flac", "flac", 48000, 6, 0},
                                         MatrixCase{"aiff", "aiff", "pcm_s16be", "aiff", 44100, 2, 0},
                                         MatrixCase{"caf", "caf", "pcm_s24be", "caf", 44100, 2, 0}),
                         kName);

// AMR-NB, as phones record it (3GP) and raw: its decoder's predictors never
// settle to the bit after a restart, so a seek must give what playing gives
// by decoding from the start. Every sample after each seek, and a trimmed
// clip on a timeline, against FFmpeg's decode.
TEST(AudioAmrNb, SeeksAndTrimsGiveWhatPlayingGives) {
    const std::string raw = test::TempPath("speech.amr");
    constexpr int kRate = 8000;
    const auto speech = [](int64_t frame, int) {
        // Pitch and loudness that keep moving, as speech's do.
        const double t = double(frame) / kRate;
        return int16_t(9000 * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)) * std::sin(2 * M_PI * (180 + 90 * t) * t));
    };
    if (!test::EncodeAmrNb(raw, 3 * kRate, speech)) GTEST_SKIP() << "no AMR-NB encoder";
    const std::string gp = test::TempPath("speech.3gp");
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -nostdin -y -i " + raw + " -c copy " + gp).c_str()), 0);
    for (const std::string& path : {gp, raw}) {
        SCOPED_TRACE(path);
        const oracle::Pcm truth = oracle::DecodeAudio(path);
        ASSERT_EQ(truth.rate, kRate);
        ASSERT_GT(truth.frames(), 2 * kRate);
        test::AudioHandle decoder = test::OpenAudio(Wide(path));
        ASSERT_NE(decoder, nullptr);
        test::AudioProcHandle proc(DataProcCreateAudio(decoder.get(), 0, 0, 0, 1));
        ASSERT_NE(proc, nullptr);
        const Diff whole = Compare(ReadFrames(*proc, truth.frames(), 1), truth.samples, 0);
        EXPECT_EQ(whole.worst, 0) << "first difference at sample " << whole.first_bad;
        int seek_worst = 0;
        for (const double t : {1.5, 0.04, 2.2, 0.7, 0.0}) {
            ASSERT_NEAR(proc->Seek(t), t, 1e-9);
            const int64_t first = std::llround(t * kRate);
            const int64_t n = std::min<int64_t>(kRate / 2, truth.frames() - first);
            const Diff d = Compare(ReadFrames(*proc, n, 1), Delivered(truth, first, n), 0);
            EXPECT_EQ(d.compared, n);
            EXPECT_EQ(d.worst, 0) << "seek to " << t << ": first difference at " << d.first_bad;
            seek_worst = std::max(seek_worst, d.worst);
        }
        // A clip trimmed 1.3 s in, on a timeline at the source's format.
        const AudioOutputFormat format = test::Format(kRate, 1);
        test::AudioTimeline timeline(TLAudioCreate(&format));
        ASSERT_NE(timeline, nullptr);
        AudioSourceParams params = test::Params(0.0);
        params.dTrimFrom = 1.3;
        ASSERT_EQ(TLAddAudioSource(timeline.get(), Wide(path).c_str(), &params), 1);
        const std::vector<int16_t> mixed = test::ReadAllSamples(*timeline, 1 << 14, [](const MediaFrame&) {});
        const int64_t trim = std::llround(1.3 * kRate);
        const Diff trimmed = Compare(mixed, Delivered(truth, trim, truth.frames() - trim), 0);
        EXPECT_EQ(trimmed.worst, 0) << "trimmed clip: first difference at " << trimmed.first_bad;
        std::printf("[amr] %s: %lld samples, whole worst %d, seeks worst %d, trimmed worst %d\n", path.c_str(),
                    static_cast<long long>(truth.frames()), whole.worst, seek_worst, trimmed.worst);
    }
}

// An audio stream that ends before or after the file's other streams: its
// length is its own as decoded, not the file's, and it plays to its last
// sample with nothing added.
TEST(AudioStreamLength, IsTheDecodedStreamsNotTheFiles) {
    if (std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg tool";
    struct Case {
        const char* name;
        const char* args;  // video, then audio, then encoders
    } cases[] = {
        {"opus_2s_in_5s.webm",
         "-f lavfi -i testsrc=s=64x48:r=10:d=5 -f lavfi -i sine=f=440:sample_rate=48000:d=2 "
         "-c:v libvpx -c:a libopus"},
        {"aac_in_ts.ts",
         "-f lavfi -i testsrc=s=64x48:r=25:d=3 -f lavfi -i sine=f=440:sample_rate=44100:d=3 "
         "-c:v mpeg2video -c:a aac"},
        {"mp2_in_ts.ts",
         "-f lavfi -i testsrc=s=64x48:r=25:d=2 -f lavfi -i sine=f=440:sample_rate=48000:d=2.5 "
         "-c:v mpeg2video -c:a mp2"},
        {"opus_in_mkv.mkv",
         "-f lavfi -i testsrc=s=64x48:r=25:d=3 -f lavfi -i sine=f=440:sample_rate=48000:d=1.3 "
         "-c:v mpeg2video -c:a libopus"},
    };
    for (const Case& c : cases) {
        const std::string path = test::TempPath(std::string("length_") + c.name);
        const std::string command =
            std::string("ffmpeg -hide_banner -loglevel error -nostdin -y ") + c.args + " " + path + " 2>&1";
        if (std::system(command.c_str()) != 0) {
            std::printf("[length] %s: not made (%s)\n", c.name, command.c_str());
            continue;
        }
        const oracle::Pcm truth = oracle::DecodeAudio(path);
        ASSERT_GT(truth.frames(), 0) << c.name;
        test::InfoHandle info = test::Probe(Wide(path));
        ASSERT_NE(info, nullptr) << c.name;
        ASSERT_GT(info->Programs[0].AudioStreamCount, 0) << c.name;
        const double probed = info->Programs[0].AudioStreams[0].Audio.Duration * truth.rate;
        test::AudioHandle decoder = test::OpenAudio(Wide(path));
        ASSERT_NE(decoder, nullptr) << c.name;
        const std::vector<int16_t> all = ReadFrames(*decoder, truth.frames() + 48000, truth.channels);
        std::printf("[length] %s: %lld sample frames decoded, %.1f reported\n", c.name,
                    static_cast<long long>(truth.frames()), probed);
        EXPECT_NEAR(probed, double(truth.frames()), 1.0) << c.name;
        EXPECT_EQ(all.size(), truth.samples.size()) << c.name;
    }
}

// Level of [first, first + frames) of channel `channel` of interleaved stereo, in dB full scale.
double LevelDb(const std::vector<int16_t>& stereo, int64_t first, int64_t frames, int channel) {
    double sum = 0;
    for (int64_t f = first; f < first + frames; ++f) {
        const double v = stereo[size_t(f * 2 + channel)] / 32768.0;
        sum += v * v;
    }
    const double rms = std::sqrt(sum / double(frames));
    return rms > 0 ? 20 * std::log10(rms) : -200.0;
}

// A 1 kHz tone in each channel of a 5.1 and a 7.1 file, one channel at a
// time, through a stereo timeline: where each lands.
TEST(AudioChannelPlacement, EachChannelOfFiveOneAndSevenOneLandsOnItsSide) {
    struct Expect {
        int channels;
        // Per source channel in FFmpeg's order, the expected level on L and R
        // relative to the tone, in dB; below -100: silent.
        std::vector<std::pair<double, double>> sides;
    };
    const double kOff = -200, kFull = 0, kHalf = -3.01;
    const Expect cases[] = {
        // FL FR FC LFE BL BR
        {6, {{kFull, kOff}, {kOff, kFull}, {kFull, kFull}, {kOff, kOff}, {kFull, kOff}, {kOff, kFull}}},
        // FL FR FC LFE BL BR SL SR
        {8,
         {{kFull, kOff},
          {kOff, kFull},
          {kHalf, kHalf},
          {kOff, kOff},
          {kFull, kOff},
          {kOff, kFull},
          {kFull, kOff},
          {kOff, kFull}}},
    };
    constexpr int kRate = 48000;
    constexpr int64_t kSegment = kRate / 5;
    for (const Expect& c : cases) {
        const std::string path = test::TempPath("placement_" + std::to_string(c.channels) + ".flac");
        const auto tone = [&](int64_t frame, int channel) {
            return frame / kSegment == channel ? int16_t(10000 * std::sin(2 * M_PI * 1000.0 * frame / kRate))
                                               : int16_t(0);
        };
        ASSERT_TRUE(test::EncodeAudio(path, "flac", "flac", kRate, c.channels, kSegment * c.channels, tone));
        AudioOutputFormat format{};
        format.SampleRate = kRate;
        format.Channels = 2;
        format.BitsPerSample = 16;
        AudioDecoder* timeline = TLAudioCreate(&format);
        ASSERT_NE(timeline, nullptr);
        AudioSourceParams params{};
        params.Volum = 100;
        const std::wstring wide = Wide(path);
        ASSERT_EQ(TLAddAudioSource(timeline, wide.c_str(), &params), 1);
        const std::vector<int16_t> stereo = test::ReadAllSamples(*timeline, 1 << 16, [](const MediaFrame&) {});
        TLAudioDestroy(timeline);
        ASSERT_GE(int64_t(stereo.size()), kSegment * c.channels * 2);
        const double tone_db = 20 * std::log10(10000 / 32768.0 / std::sqrt(2.0));
        for (int ch = 0; ch < c.channels; ++ch) {
            // The middle of the segment: away from the edges of the tone.
            const int64_t first = ch * kSegment + kSegment / 4;
            const double l = LevelDb(stereo, first, kSegment / 2, 0) - tone_db;
            const double r = LevelDb(stereo, first, kSegment / 2, 1) - tone_db;
            std::printf("[placement] %d channels: source channel %d -> L %.2f dB, R %.2f dB\n", c.channels, ch, l, r);
            const auto check = [&](double got, double want, const char* side) {
                if (want < -100) {
                    EXPECT_LT(got, -100) << c.channels << " channels: channel " << ch << " on " << side;
                } else {
                    EXPECT_NEAR(got, want, 0.05) << c.channels << " channels: channel " << ch << " on " << side;
                }
            };
            check(l, c.sides[size_t(ch)].first, "L");
            check(r, c.sides[size_t(ch)].second, "R");
        }
    }
}

// A 1 kHz tone in each channel of a WAV of each common layout, one channel
// at a time: at the source's own count every channel stays in its place (a
// 3.0 centre is not a 2.1 LFE, quad's rears are not 4.0's centres), and the
// stereo downmix puts each channel on its side as FFmpeg's `-ac 2` does.
TEST(AudioChannelLayouts, KeepTheirPlacesAndMixToStereoAsFfmpegDoes) {
    if (std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg tool";
    struct Layout {
        const char* name;
        int channels;
    } layouts[] = {{"3.0", 3}, {"2.1", 3}, {"quad", 4}, {"4.0", 4}, {"3.1", 4}, {"5.0", 5}, {"4.1", 5}, {"6.1", 7}};
    constexpr int kRate = 48000;
    constexpr double kSegment_s = 0.2;
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        const std::string path = test::TempPath(std::string("layout_") + l.name + ".wav");
        std::string exprs;
        for (int c = 0; c < l.channels; ++c) {
            exprs += (c > 0 ? "|" : "") + std::string("0.5*sin(2*PI*1000*t)*between(t\\,") +
                     std::to_string(c * kSegment_s) + "\\," + std::to_string((c + 1) * kSegment_s - 0.001) + ")";
        }
        const std::string command =
            "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i \"aevalsrc=exprs=" + exprs +
            ":channel_layout=" + l.name + ":sample_rate=48000:d=" + std::to_string(l.channels * kSegment_s) +
            "\" -c:a pcm_s16le " + path + " 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const int64_t segment = int64_t(kSegment_s * kRate);
        for (const int out_channels : {0, 2}) {
            if (out_channels == 0 && l.channels > 5) continue;  // six and more come in the timeline's order
            SCOPED_TRACE(out_channels == 0 ? "own count" : "stereo");
            const oracle::Pcm truth = oracle::DecodeAudio(path, -1, 0, out_channels);
            ASSERT_GT(truth.frames(), 0);
            PreferredChain chain = OpenPreferred(path, 0, out_channels);
            ASSERT_NE(chain.proc, nullptr);
            ASSERT_EQ(chain.proc->GetInfo()->Channels, truth.channels);
            const std::vector<int16_t> got = ReadFrames(*chain.proc, truth.frames(), truth.channels);
            ASSERT_EQ(got.size(), truth.samples.size());
            // Per source channel (its segment), the peak on each output channel, ours and FFmpeg's.
            for (int c = 0; c < l.channels; ++c) {
                std::string ours, theirs;
                for (int o = 0; o < truth.channels; ++o) {
                    int peak = 0, their_peak = 0, worst = 0;
                    for (int64_t f = c * segment; f < (c + 1) * segment; ++f) {
                        const size_t i = size_t(f * truth.channels + o);
                        peak = std::max(peak, std::abs(int(got[i])));
                        their_peak = std::max(their_peak, std::abs(int(truth.samples[i])));
                        worst = std::max(worst, std::abs(int(got[i]) - int(truth.samples[i])));
                    }
                    EXPECT_EQ(worst, 0) << "source channel " << c << " on output channel " << o;
                    ours += " " + std::to_string(peak);
                    theirs += " " + std::to_string(their_peak);
                }
                std::printf("[layout] %s -> %s: channel %d peaks [%s ] (FFmpeg [%s ])\n", l.name,
                            out_channels == 0 ? "own" : "stereo", c, ours.c_str(), theirs.c_str());
            }
        }
    }
}

// With the host's preferred format set, the processing object resamples
// band-limited: within 40 dB of FFmpeg's own resampling, nothing folded back
// above -90 dB, and a seek gives what playing gives.
TEST(AudioPreferredFormat, ResamplesBandLimitedAndSeeksAsItPlays) {
    struct Case {
        const char* name;
        int in_rate, in_channels;
        double hz;   // the tone
        bool alias;  // above the new Nyquist rate: all that comes out is aliasing
    } cases[] = {{"44k1_1k", 44100, 2, 1000, false},
                 {"44k1_10k", 44100, 2, 10000, false},
                 {"96k_30k", 96000, 2, 30000, true},
                 {"51_to_stereo", 44100, 6, 1000, false}};
    for (const Case& c : cases) {
        const std::string path = test::TempPath(std::string("preferred_") + c.name + ".flac");
        const auto tone = [&](int64_t frame, int channel) {
            return int16_t(
                channel == 0 || channel == 2 ? std::lround(16000 * std::sin(2 * M_PI * c.hz * frame / c.in_rate)) : 0);
        };
        ASSERT_TRUE(test::EncodeAudio(path, "flac", "flac", c.in_rate, c.in_channels, c.in_rate, tone));
        QorvDataProcSetAudioFormat(48000, 2);
        test::AudioHandle decoder = test::OpenAudio(Wide(path));
        ASSERT_NE(decoder, nullptr);
        test::AudioProcHandle proc(DataProcCreateAudio(decoder.get(), 0, 0, 0, 1));
        QorvDataProcSetAudioFormat(0, 0);
        ASSERT_NE(proc, nullptr);
        EXPECT_EQ(proc->GetInfo()->SampleRate, 48000);
        EXPECT_EQ(proc->GetInfo()->Channels, 2);
        const std::vector<int16_t> got = ReadFrames(*proc, 48000, 2);
        const oracle::Pcm ffmpeg = oracle::DecodeAudio(path, -1, 48000, 2);
        ASSERT_GE(got.size(), size_t(40000 * 2));
        // Away from the ends, where resamplers pad differently.
        double signal = 0, noise = 0;
        for (size_t i = 4800; i < std::min(got.size(), ffmpeg.samples.size()) - 4800; ++i) {
            signal += double(ffmpeg.samples[i]) * ffmpeg.samples[i];
            const double e = double(got[i]) - ffmpeg.samples[i];
            noise += e * e;
        }
        if (c.alias) {
            double level = 0;
            for (size_t i = 4800; i < got.size() - 4800; ++i) level += double(got[i]) * got[i];
            const double db = 10 * std::log10(level / double(got.size() - 9600) / (16000.0 * 16000.0 / 2) + 1e-30);
            double theirs = 0;
            for (size_t i = 4800; i < ffmpeg.samples.size() - 4800; ++i)
                theirs += double(ffmpeg.samples[i]) * ffmpeg.samples[i];
            const double their_db =
                10 * std::log10(theirs / double(ffmpeg.samples.size() - 9600) / (16000.0 * 16000.0 / 2) + 1e-30);
            std::printf("[resample] %s: alias %.1f dB below the tone (FFmpeg's default: %.1f dB)\n", c.name, -db,
                        -their_db);
            EXPECT_LT(db, -90) << c.name;
        } else {
            const double snr = 10 * std::log10(signal / std::max(noise, 1e-9));
            std::printf("[resample] %s: %.1f dB SNR against FFmpeg's resampling\n", c.name, snr);
            EXPECT_GT(snr, 40) << c.name;
        }
        for (const double t : {0.3, 0.61, 0.05}) {
            proc->Seek(t);
            const int64_t first = std::llround(t * 48000);
            const std::vector<int16_t> after = ReadFrames(*proc, 2000, 2);
            const std::vector<int16_t> played(got.begin() + first * 2, got.begin() + (first + 2000) * 2);
            EXPECT_EQ(after, played) << c.name << ": seek to " << t;
        }
        // A later processor gets the resampler this one leaves behind: the same samples as a new one.
        proc.reset();
        decoder.reset();
        QorvDataProcSetAudioFormat(48000, 2);
        test::AudioHandle again_decoder = test::OpenAudio(Wide(path));
        ASSERT_NE(again_decoder, nullptr);
        test::AudioProcHandle again(DataProcCreateAudio(again_decoder.get(), 0, 0, 0, 1));
        QorvDataProcSetAudioFormat(0, 0);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(ReadFrames(*again, 48000, 2), got) << c.name << ": a second processor";
    }
}

// Material like recordings (speech, music with harmonics up to the top,
// white noise) at 44.1 kHz against FFmpeg's own `-ar 48000`: the two
// resamplers' filters differ in their transition band (ours cuts a little
// lower and more steeply, and folds nothing back), so they differ by what a
// recording holds above 20 kHz. Below 16 kHz they
// agree within 80 dB; over the whole band, within what each case states.
// The README gives these figures.
TEST(AudioPreferredFormat, RecordingsResampleCloseToFfmpegs) {
    struct Case {
        const char* name;
        double min_snr_db;      // whole band
        double min_low_snr_db;  // below 16 kHz
        test::SampleFn fn;
    };
    uint32_t seed = 12345;
    const auto noise = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return double(int32_t(seed >> 8) - (1 << 23)) / double(1 << 23);
    };
    std::vector<double> white(44100 * 2), pinkish(44100 * 2);
    double p = 0;
    for (size_t i = 0; i < white.size(); ++i) {
        white[i] = noise();
        p = 0.97 * p + 0.03 * white[i] * 4;
        pinkish[i] = p;
    }
    const Case cases[] = {
        {"speech-like", 78, 80,
         [](int64_t f, int) {
             const double t = f / 44100.0;
             return int16_t(9000 * (0.5 + 0.5 * std::sin(2 * M_PI * 4 * t)) *
                            (std::sin(2 * M_PI * 150 * t) + 0.5 * std::sin(2 * M_PI * 2400 * t)));
         }},
        {"music-like", 57, 80,
         [&](int64_t f, int c) {
             const double t = f / 44100.0;
             double v = 0;
             for (int h = 1; h <= 40; ++h) v += std::sin(2 * M_PI * 220 * h * t + c) / h;
             return int16_t(5000 * v + 3000 * pinkish[size_t(f)]);
         }},
        {"noise", 25, 80, [&](int64_t f, int c) { return int16_t(8000 * white[size_t((f + 7919 * c) % 88200)]); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = test::TempPath(std::string("recording_") + c.name + ".wav");
        ASSERT_TRUE(test::EncodeAudio(path, "wav", "pcm_s16le", 44100, 2, 88200, c.fn));
        PreferredChain chain = OpenPreferred(path, 48000, 2);
        ASSERT_NE(chain.proc, nullptr);
        const std::vector<int16_t> got = ReadFrames(*chain.proc, 96000, 2);
        const oracle::Pcm ffmpeg = oracle::DecodeAudio(path, -1, 48000, 2);
        const size_t n = std::min(got.size(), ffmpeg.samples.size());
        ASSERT_GT(n, size_t(90000 * 2));
        // Both low-passed alike below 16 kHz (a windowed sinc of 255 taps,
        // Blackman: some 75 dB down above 18 kHz), for the band that holds
        // nearly all of a recording's energy.
        const auto low = [](const std::vector<int16_t>& in, size_t count) {
            constexpr int kHalf = 127;
            std::vector<double> taps(2 * kHalf + 1);
            for (int k = -kHalf; k <= kHalf; ++k) {
                const double x = 2.0 * 16000 / 48000 * k;
                const double sinc = k == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
                const double w = 0.42 + 0.5 * std::cos(M_PI * k / kHalf) + 0.08 * std::cos(2 * M_PI * k / kHalf);
                taps[size_t(k + kHalf)] = 2.0 * 16000 / 48000 * sinc * w;
            }
            std::vector<double> out(count);
            const size_t frames = count / 2;
            for (size_t f = kHalf; f + kHalf < frames; ++f)
                for (size_t ch = 0; ch < 2; ++ch) {
                    double v = 0;
                    for (int k = -kHalf; k <= kHalf; ++k) v += taps[size_t(k + kHalf)] * in[(f + k) * 2 + ch];
                    out[f * 2 + ch] = v;
                }
            return out;
        };
        const std::vector<double> got_low = low(got, n), their_low = low(ffmpeg.samples, n);
        double signal = 0, error = 0, low_signal = 0, low_error = 0;
        for (size_t i = 4800; i + 4800 < n; ++i) {
            signal += double(ffmpeg.samples[i]) * ffmpeg.samples[i];
            error += (double(got[i]) - ffmpeg.samples[i]) * (double(got[i]) - ffmpeg.samples[i]);
            low_signal += their_low[i] * their_low[i];
            low_error += (got_low[i] - their_low[i]) * (got_low[i] - their_low[i]);
        }
        const double snr = 10 * std::log10(signal / std::max(error, 1e-9));
        const double low_snr = 10 * std::log10(low_signal / std::max(low_error, 1e-9));
        std::printf("[resample] %s: %.1f dB SNR against FFmpeg's -ar 48000, %.1f dB below 16 kHz\n", c.name, snr,
                    low_snr);
        EXPECT_GT(snr, c.min_snr_db);
        EXPECT_GT(low_snr, c.min_low_snr_db);
    }
}

}  // namespace
