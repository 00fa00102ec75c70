// The export table's argument rules, whatever the timelines behind it do.
#include <gtest/gtest.h>

#include "fake/fake_platform.h"
#include "qorv_tavlo.h"

namespace test = tavlo::test;

namespace {

// Passes null as the first argument with real paths and params beside it, so that null alone
// explains the null or 0 results; the destroys return nothing checked here, so only the platform's
// empty call list covers them.
TEST(Exports, NullArgumentsAreRefusedSilently) {
    test::LedgerGuard ledger;
    EXPECT_EQ(TLAudioCreate(nullptr), nullptr);
    EXPECT_EQ(TLVideoCreate(nullptr), nullptr);
    TLAudioDestroy(nullptr);
    TLVideoDestroy(nullptr);
    AudioSourceParams audio{};
    VideoSourceParams video{};
    EXPECT_EQ(TLAddAudioSource(nullptr, L"a.wav", &audio), 0);
    EXPECT_EQ(TLAddVideoSource(nullptr, L"v.mp4", &video), 0);
    EXPECT_TRUE(test::Platform::Get().Calls().empty());
}

}  // namespace
