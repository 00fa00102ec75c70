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

#include "platform_audio_oracle.h"
#include "platform_test_media.h"
#include "platform_test_util.h"
#include "qorv_dataprocess.h"

namespace {

using media::Wide;

struct MatrixCase {
    const char* name;
    const char* container;  // FFmpeg's muxer
    const char* codec;      // FFmpeg's encoder
    const char* extension;
    int rate;
    int channels;
    int max_diff_after_seek;  // lossy codecs: history before a seek point decodes a little differently
};

// For six to eight channels, the default-layout channel at each delivered place.
int DeliveredSource(int channels, int place) {
    static const int k6[] = {0, 1, 4, 5, 2, 3};
    static const int k7[] = {0, 1, 5, 6, 2, 3, 4};
    static const int k8[] = {0, 1, 4, 5, 2, 3, 6, 7};
    switch (channels) {
        case 6: return k6[place];
        case 7: return k7[place];
        case 8: return k8[place];
        default: return place;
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
media::SampleFn MatrixTone(int rate) {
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

class AudioMatrix : public testing::TestWithParam<MatrixCase> {};

TEST_P(AudioMatrix, LengthEverySampleAndSeeksAsFfmpegDecodes) {
    const MatrixCase& c = GetParam();
    if (!media::HasEncoder(c.codec)) GTEST_SKIP() << "FFmpeg has no encoder " << c.codec;
    const std::string path = media::TempPath(std::string("matrix_") + c.name + "." + c.extension);
    const int64_t frames = c.rate * 3 / 2;  // 1.5 s
    ASSERT_TRUE(media::EncodeAudio(path, c.container, c.codec, c.rate, c.channels, frames, MatrixTone(c.rate)));
    const oracle::Pcm truth = oracle::DecodeAudio(path);
    ASSERT_GT(truth.frames(), 0);
    ASSERT_EQ(truth.channels, c.channels);

    // The length is the decoded stream's.
    ptest::Info info = ptest::Probe(Wide(path));
    ASSERT_NE(info, nullptr);
    const AudioInfo& probed = info->Programs[0].AudioStreams[0].Audio;
    EXPECT_EQ(probed.SampleRate, truth.rate);
    EXPECT_EQ(probed.Channels, truth.channels);
    EXPECT_NEAR(probed.Duration * truth.rate, double(truth.frames()), 1.0) << "length in sample frames";

    ptest::Audio decoder = ptest::OpenAudio(Wide(path));
    ASSERT_NE(decoder, nullptr);
    ptest::AudioProc proc(DataProcCreateAudio(decoder.get(), 0, 0, 0, 1));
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

INSTANTIATE_TEST_SUITE_P(
    Kinds, AudioMatrix,
    testing::Values(MatrixCase{"opus_ogg", "ogg", "libopus", "ogg", 48000, 2, 2},
                    MatrixCase{"opus_webm", "webm", "libopus", "webm", 48000, 2, 2},
                    MatrixCase{"vorbis_ogg", "ogg", "libvorbis", "ogg", 44100, 2, 2},
                    MatrixCase{"vorbis_mkv", "matroska", "libvorbis", "mkv", 44100, 2, 2},
                    MatrixCase{"aac_mp4", "mp4", "aac", "mp4", 44100, 2, 2},
                    MatrixCase{"aac_ts", "mpegts", "aac", "ts", 48000, 2, 2},
                    MatrixCase{"mp3", "mp3", "libmp3lame", "mp3", 44100, 2, 2},
                    MatrixCase{"mp3_avi", "avi", "libmp3lame", "avi", 44100, 2, 2},
                    MatrixCase{"ac3_51", "ac3", "ac3", "ac3", 48000, 6, 2},
                    MatrixCase{"eac3", "eac3", "eac3", "eac3", 48000, 2, 2},
                    MatrixCase{"flac_96k", "flac", "flac", "flac", 96000, 2, 0},
                    MatrixCase{"alac_m4a", "ipod", "alac", "m4a", 44100, 2, 0},
                    MatrixCase{"wma_asf", "asf", "wmav2", "wma", 44100, 2, 2},
                    MatrixCase{"wav_float", "wav", "pcm_f32le", "wav", 44100, 2, 0},
                    MatrixCase{"wav_u8", "wav", "pcm_u8", "wav", 22050, 1, 0},
                    MatrixCase{"wav_s24", "wav", "pcm_s24le", "wav", 48000, 2, 0},
                    MatrixCase{"wav_71", "wav", "pcm_s16le", "wav", 48000, 8, 0},
                    MatrixCase{"flac_51", "flac", "flac", "flac", 48000, 6, 0},
                    MatrixCase{"aiff", "aiff", "pcm_s16be", "aiff", 44100, 2, 0},
                    MatrixCase{"caf", "caf", "pcm_s24be", "caf", 44100, 2, 0}),
    [](const testing::TestParamInfo<MatrixCase>& info) { return std::string(info.param.name); });

}  // namespace
