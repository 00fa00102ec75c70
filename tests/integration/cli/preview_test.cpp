// The preview server's pieces on their own: its checks of requests, the
// pictures it keeps around the playhead, and its shrinking of thumbnails.
#include "preview/jpeg.h"
#include "preview/picture_cache.h"
#include "preview/request_checks.h"

#include <set>

#include <gtest/gtest.h>

namespace tavlo::preview {
namespace {

TEST(PreviewRequestChecks, NumbersOnlyPlainDecimalsInRange) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    for (const Case& c :
         std::initializer_list<Case>{{"0", true, 0},      {"11.96", true, 11.96},
                                     {"1e1", true, 10},   {"+2", true, 2},
                                     {"12", true, 12},    {"12.0001", false, 0},
                                     {"-0.5", false, 0},  {"", false, 0},
                                     {"nan", false, 0},   {"inf", false, 0},
                                     {"1e309", false, 0}, {"0x10", false, 0},
                                     {" 1", false, 0},    {"1 ", false, 0},
                                     {"1,5", false, 0},   {"+-1", false, 0},
                                     {"1e", false, 0},    {"--1", false, 0},
                                     {"1.2.3", false, 0}, {"000000000000000000000000000000001", false, 0}}) {
        const std::optional<double> got = NumberIn(c.text, 0, 12);
        EXPECT_EQ(got.has_value(), c.ok) << c.text;
        if (got && c.ok) {
            EXPECT_DOUBLE_EQ(*got, c.value) << c.text;
        }
    }
}

TEST(PreviewRequestChecks, IntegersWithinTheirRange) {
    EXPECT_EQ(IntegerIn("0", 0, 299), 0);
    EXPECT_EQ(IntegerIn("299", 0, 299), 299);
    for (const char* bad : {"300", "-1", "1.0", "1e2", "", "0x1", "99999999999999999999", " 5", "5 ", "+5"}) {
        EXPECT_FALSE(IntegerIn(bad, 0, 299)) << bad;
    }
    // An empty range (a timeline without frames) takes nothing.
    EXPECT_FALSE(IntegerIn("0", 0, -1));
}

TEST(PreviewRequestChecks, HostMustBeTheLoopbackWithThisPort) {
    for (const char* ok : {"127.0.0.1:8080", "localhost:8080", "LocalHost:8080"})
        EXPECT_TRUE(HostAllowed(ok, 8080)) << ok;
    for (const char* bad : {"127.0.0.1:80", "127.0.0.1", "localhost", "attacker.example:8080", "127.0.0.1.nip.io:8080",
                            "localhost.attacker.example:8080", "127.0.0.2:8080", "[::1]:8080", "", ":8080",
                            "127.0.0.1:8080 ", "x127.0.0.1:8080", "127.0.0.1:18080"}) {
        EXPECT_FALSE(HostAllowed(bad, 8080)) << bad;
    }
}

TEST(PreviewRequestChecks, TokensAreRandomAndComparedWhole) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        const std::string t = NewToken();
        ASSERT_EQ(t.size(), 64u);
        EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 8u);
    const std::string t = *seen.begin();
    EXPECT_TRUE(SameToken(t, t));
    EXPECT_FALSE(SameToken(t, t.substr(0, 63)));
    EXPECT_FALSE(SameToken(t, t + "0"));
    std::string other = t;
    other[63] = other[63] == 'a' ? 'b' : 'a';
    EXPECT_FALSE(SameToken(t, other));
    EXPECT_FALSE(SameToken("", t));
}

std::shared_ptr<const std::string> Bytes(size_t n) { return std::make_shared<const std::string>(n, 'x'); }

TEST(PreviewPictureCache, KeepsThePicturesNearestThePlayhead) {
    PictureCache cache(300);
    cache.Put(10, Bytes(100), 10);
    cache.Put(11, Bytes(100), 11);
    cache.Put(12, Bytes(100), 12);
    EXPECT_EQ(cache.Bytes(), 300u);
    // Over the budget with the playhead at 13: 10 is the farthest.
    cache.Put(13, Bytes(100), 13);
    EXPECT_FALSE(cache.Find(10));
    EXPECT_TRUE(cache.Find(11) && cache.Find(13));
    // A scrub back to 2: the pictures past 11 go first.
    cache.Put(2, Bytes(100), 2);
    EXPECT_TRUE(cache.Find(2) && cache.Find(11) && cache.Find(12));
    EXPECT_FALSE(cache.Find(13));
    // The same frame again replaces its picture, and its bytes are counted once.
    cache.Put(2, Bytes(50), 2);
    EXPECT_EQ(cache.Bytes(), 250u);
    // A picture larger than the whole budget is not kept.
    cache.Put(5, Bytes(1000), 5);
    EXPECT_LE(cache.Bytes(), 300u);
    EXPECT_FALSE(cache.Find(5));
}

TEST(PreviewJpeg, ShrinksByWholeBlocksAndEncodes) {
    // 4x4: left half 0, right half 200; shrunk to at most 2 rows by blocks of 2.
    std::vector<uint8_t> rgb(4 * 4 * 3);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c) rgb[(y * 4 + x) * 3 + c] = x < 2 ? 0 : 200;
    int32_t w = 4, h = 4;
    const std::vector<uint8_t> small = ShrinkRgb(rgb, &w, &h, 2);
    ASSERT_EQ(w, 2);
    ASSERT_EQ(h, 2);
    EXPECT_EQ(small, (std::vector<uint8_t>{0, 0, 0, 200, 200, 200, 0, 0, 0, 200, 200, 200}));
    const std::string jpeg = EncodeJpeg(rgb, 4, 4, 90);
    ASSERT_GT(jpeg.size(), 4u);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[1]), 0xD8);
    EXPECT_THROW(EncodeJpeg({}, 4, 4, 90), std::runtime_error);
}

}  // namespace
}  // namespace tavlo::preview
