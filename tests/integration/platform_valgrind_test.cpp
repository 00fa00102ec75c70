// The life cycles that the valgrind test (ctest platform.valgrind) runs
// under valgrind: probe, open, read, seek and release of every kind of
// object, on small files so that the run stays short. They pass on their own
// too; under valgrind a leak, an invalid access or a double release fails it.
#include <gtest/gtest.h>

#include "files/encode.h"
#include "files/standard_files.h"
#include "platform/handles.h"

namespace test = tavlo::test;

namespace {

using test::Wide;

const std::string& SmallMp4() {
    static const std::string path = [] {
        test::VideoRecipe recipe;
        recipe.width = 64;
        recipe.height = 48;
        recipe.frames = 30;
        recipe.gop = 10;
        recipe.audio_codec = "aac";
        const std::string p = test::TempPath("small.mp4");
        return test::EncodeVideo(p, recipe,
                                 [](int f, test::Yuv& pic) {
                                     std::fill(pic.y.begin(), pic.y.end(), uint8_t(40 + f * 4));
                                     std::fill(pic.u.begin(), pic.u.end(), uint8_t(128));
                                     std::fill(pic.v.begin(), pic.v.end(), uint8_t(128));
                                 })
                   ? p
                   : std::string();
    }();
    return path;
}

void ProbeAndRelease(const std::wstring& path) {
    MediaInfo* info = DecMgrGetMediaInfo(path.c_str(), 0);
    ASSERT_NE(info, nullptr);
    ASSERT_GE(info->ProgramCount, 1);
    DecMgrReleaseMediaInfo(info);
}

// As the video clip does: open, wrap, set every effect, seek, step, read,
// then Close and release the processing object, then the decoder.
void VideoLife(const std::wstring& path, const int32_t* resize) {
    VideoDecoder* decoder = DecMgrOpenVideo(path.c_str(), nullptr, 0, 0);
    ASSERT_NE(decoder, nullptr);
    VideoDecoder* p = DataProcCreateVideo(decoder, resize, 0.0);
    ASSERT_NE(p, nullptr);
    const int32_t crop[4] = {2, 2, 30, 20};
    uint8_t block[1024];
    for (int i = 0; i < 1024; ++i) block[i] = static_cast<uint8_t>(i);
    const int32_t rect[4] = {4, 4, 12, 10};
    DataProcSetCrop(p, crop);
    DataProcSetBrightness(p, 10);
    DataProcSetContrast(p, 10);
    DataProcSetSaturation(p, 10);
    DataProcSetFilter(p, 4);
    DataProcSetFlip(p, 3);
    DataProcSetExtraOption(p, 1);
    DataProcSetOverlay(p, 2, block, rect, 60);
    p->SeekTime(0.2, 1);
    ASSERT_NE(p->GetFrame(), nullptr);
    for (int i = 0; i < 12; ++i) {
        p->Advance(1);
        ASSERT_NE(p->GetFrame(), nullptr);
    }
    p->SeekFrame(3, 1);
    ASSERT_NE(p->GetFrame(), nullptr);
    p->Close();
    DataProcReleaseVideo(p);
    decoder->Close();
    DecMgrReleaseVideo(decoder);
}

// As the audio clip does: open, wrap, seek, read, release both (no Close).
void AudioLife(const std::wstring& path, int32_t rate, int32_t channels) {
    AudioDecoder* decoder = DecMgrOpenAudio(path.c_str(), nullptr, 0, 0);
    ASSERT_NE(decoder, nullptr);
    AudioDecoder* p = DataProcCreateAudio(decoder, rate, channels, 0, 1);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->GetInfo(), nullptr);
    EXPECT_GT(p->Seek(0.25), 0.0);
    for (int i = 0; i < 20; ++i) {
        const MediaFrame* f = p->ReadFrame();
        ASSERT_NE(f, nullptr);
        if (f->Audio.DataLength == 0) break;
    }
    DataProcReleaseAudio(p);
    DecMgrReleaseAudio(decoder);
}

TEST(ValgrindPlatform, VideoFromMp4PngAndY4m) {
    ASSERT_FALSE(SmallMp4().empty());
    const int32_t resize[4] = {48, 40, 1, 2};
    for (const std::string* file : {&SmallMp4(), &test::StillPng(), &test::QuadY4m()}) {
        SCOPED_TRACE(*file);
        ProbeAndRelease(Wide(*file));
        VideoLife(Wide(*file), nullptr);
        VideoLife(Wide(*file), resize);
    }
}

TEST(ValgrindPlatform, AudioFromWavMp3AndMp4) {
    std::vector<std::string> paths = {test::RampWav(), SmallMp4()};
    if (!test::ToneMp3().empty()) paths.push_back(test::ToneMp3());
    for (const std::string& file : paths) {
        SCOPED_TRACE(file);
        ProbeAndRelease(Wide(file));
        AudioLife(Wide(file), 0, 0);
        AudioLife(Wide(file), 48000, 1);
    }
}

TEST(ValgrindPlatform, FailuresReleaseEverything) {
    EXPECT_EQ(DecMgrGetMediaInfo(L"/no/such/file.mp4", 0), nullptr);
    EXPECT_EQ(DecMgrOpenVideo(Wide(test::RampWav()).c_str(), nullptr, 0, 0), nullptr);
    std::vector<uint8_t> half = test::ReadBytes(test::AvMkv());
    half.resize(half.size() / 2);
    const std::string cut = test::TempPath("vg-cut.mkv");
    test::WriteBytes(cut, half);
    if (VideoDecoder* v = DecMgrOpenVideo(Wide(cut).c_str(), nullptr, 0, 0)) {
        while (v->Advance(1) > 0) {
        }
        v->SeekFrame(30, 1);
        v->Close();
        DecMgrReleaseVideo(v);
    }
}

}  // namespace
