#include "base/wide_text.h"

#include <string>

#include <gtest/gtest.h>

namespace tavlo {
namespace {

// Every byte string survives the trip to wide text and back, and valid UTF-8
// becomes its code points.
TEST(WideText, EveryByteStringRoundTrips) {
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"ascii", "clip.wav"},
        {"utf-8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac.wav"},
        {"latin-1 byte", "caf\xe9.wav"},
        {"lone continuation", "\x80"},
        {"truncated sequence", "a\xe2\x82"},
        {"overlong slash", "\xc0\xaf"},
        {"encoded surrogate", "\xed\xa0\x80"},
        {"above U+10FFFF", "\xf4\x90\x80\x80"},
        {"every high byte",
         [] {
             std::string s;
             for (int b = 0x80; b <= 0xFF; ++b) s.push_back(static_cast<char>(b));
             return s;
         }()},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring wide = BytesToWide(c.bytes);
        EXPECT_EQ(WideToBytes(wide), c.bytes);
        EXPECT_EQ(WideToDisplayBytes(wide), c.bytes);
    }
    EXPECT_EQ(BytesToWide("caf\xc3\xa9"), L"caf\u00e9");
    EXPECT_EQ(BytesToWide("\xf0\x9f\x8e\xac"), std::wstring(L"\U0001F3AC"));
    // The two names the platform once mixed up stay apart.
    EXPECT_NE(BytesToWide("caf\xe9.wav"), BytesToWide("caf\xc3\xa9.wav"));
}

// Wide text that no byte string maps to names no file.
TEST(WideText, TextWithoutByteFormIsRefused) {
    const struct {
        const char* what;
        std::wstring text;
    } cases[] = {
        {"lone high surrogate", std::wstring{L'a', static_cast<wchar_t>(0xD800)}},
        {"low surrogate that escapes no high byte", std::wstring{static_cast<wchar_t>(0xDC41)}},
        // U+DCC3 U+DCA9 would give the bytes of "é", which "é" itself names.
        {"escapes spelling valid UTF-8", std::wstring{static_cast<wchar_t>(0xDCC3), static_cast<wchar_t>(0xDCA9)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WideToBytes(c.text), std::nullopt);
    }
    EXPECT_EQ(WideToDisplayBytes(std::wstring{L'a', static_cast<wchar_t>(0xD800)}), "a?");
}

}  // namespace
}  // namespace tavlo
