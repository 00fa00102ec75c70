// The export table's argument rules, whatever the timelines behind it do.
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "qorv_tavlo.h"

namespace {

TEST(Exports, NullArgumentsAreRefusedSilently) {
    fake::LedgerGuard ledger;
    EXPECT_EQ(TLAudioCreate(nullptr), nullptr);
    EXPECT_EQ(TLVideoCreate(nullptr), nullptr);
    TLAudioDestroy(nullptr);
    TLVideoDestroy(nullptr);
    AudioSourceParams audio{};
    VideoSourceParams video{};
    EXPECT_EQ(TLAddAudioSource(nullptr, L"a.wav", &audio), 0);
    EXPECT_EQ(TLAddVideoSource(nullptr, L"v.mp4", &video), 0);
    EXPECT_TRUE(fake::Platform::Get().Calls().empty());
}

}  // namespace
