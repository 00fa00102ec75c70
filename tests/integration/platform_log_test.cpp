// Qorv_Log: stamping, wide %s on every platform, the sink, silence by
// default, and whole lines from many threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "platform/handles.h"

namespace test = tavlo::test;

namespace {

// The tests log through LogMessage and LogPrintf and judge what reaches the sink, either as lines
// kept by LogCapture or as a count from a sink of their own. The sink is set without a handle and
// outlasts a test, so one that installs its own must remove it again.
TEST(PlatformLog, StampsEachLineAndKeepsTheText) {
    test::LogCapture log;
    LogMessage(L"one message");
    LogPrintf(L"AudioClip::Source [%s] %dHz %0.1f.\r\n", L"path \u00e9", 44100, 2.5);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    const std::wregex stamp(L"^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} (.*)$");
    std::wsmatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, stamp));
    EXPECT_EQ(m[1].str(), L"one message");
    ASSERT_TRUE(std::regex_match(lines[1], m, stamp));
    // %s took the wide string; the trailing line break is gone.
    EXPECT_EQ(m[1].str(), L"AudioClip::Source [path \u00e9] 44100Hz 2.5.");
}

TEST(PlatformLog, SilentWithoutSinkAndNullSafe) {
    QorvLogSetSink(nullptr, nullptr);
    LogMessage(L"nobody hears this");
    LogMessage(nullptr);
    LogPrintf(nullptr);
    test::LogCapture log;
    // With a sink in place, a null message must still add no line, not even a bare stamp.
    LogMessage(nullptr);
    EXPECT_TRUE(log.lines().empty());
}

TEST(PlatformLog, LinesFromManyThreadsArriveWhole) {
    test::LogCapture log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) LogPrintf(L"thread[%d] line[%d] %s", t, i, L"tail");
        });
    }
    // All writers must finish before the lines are counted: 8 threads of 200 make 1600.
    for (auto& th : threads) th.join();
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 8u * 200u);
    for (const auto& l : lines) {
        ASSERT_NE(l.find(L"thread["), std::wstring::npos);
        const std::wstring tail = L"tail";
        // Compares from the back, so a line cut short or with text run on after it fails.
        ASSERT_TRUE(l.size() > tail.size() && std::equal(tail.rbegin(), tail.rend(), l.rbegin()));
    }
}

void LoggingSink(const wchar_t*, void* user) {
    ++*static_cast<int*>(user);
    LogMessage(L"from inside the sink");  // dropped, not delivered recursively
}

TEST(PlatformLog, ASinkThatLogsDoesNotRecurse) {
    int calls = 0;
    QorvLogSetSink(&LoggingSink, &calls);
    LogMessage(L"outer");
    // Removed before calls goes out of scope, since the sink holds a pointer to it.
    QorvLogSetSink(nullptr, nullptr);
    EXPECT_EQ(calls, 1);
}

}  // namespace
