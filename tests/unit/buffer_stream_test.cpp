/*
 * Exercises a byte ring through its writes, reads, growth, clearing and release, checking contents
 * as well as counts. The bytes written come from a position-coded generator, so comparing what is
 * read against the generator's output proves order as well as length. Each test owns its ring and
 * its generators, and nothing is shared between tests. The tests with fixed steps pin exact
 * capacities and edge positions, while the last one runs long random sequences against a simple
 * queue model.
 */
#include "audio/buffer_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <numeric>
#include <random>
#include <vector>

namespace tavlo {
namespace {

using Bytes = std::vector<uint8_t>;

// Bytes whose value follows their position in the whole stream written, so a
// dropped, repeated or reordered byte shows.
class ByteCounter {
  public:
    Bytes Next(int32_t size_bytes) {
        Bytes b(static_cast<size_t>(size_bytes));
        for (auto& v : b) {
            // The factor 7 is odd, so 256 consecutive positions give 256 different values. The
            // shifted term moves the pattern on by one per block: position 0 gives 0 and position
            // 256 gives 1, so losing exactly 256 bytes still shows.
            v = static_cast<uint8_t>(next_ * 7 + (next_ >> 8));
            ++next_;
        }
        return b;
    }

  private:
    uint32_t next_ = 0;
};

Bytes ReadAll(BufferStream& ring, int32_t size_bytes) {
    Bytes out(static_cast<size_t>(size_bytes));
    // Shrinks to the count Read returned, so comparing the result checks the length and the bytes
    // together.
    out.resize(static_cast<size_t>(ring.Read(out.data(), size_bytes)));
    return out;
}

Bytes Concat(const Bytes& a, const Bytes& b) {
    Bytes c = a;
    c.insert(c.end(), b.begin(), b.end());
    return c;
}

TEST(BufferStream, NewBufferIsEmpty) {
    BufferStream ring;
    EXPECT_EQ(ring.GetSize(), 0);
    EXPECT_EQ(ring.Capacity(), 1024);
    uint8_t byte = 0x5a;
    // Asks for 100 bytes with room for one, which works only because an empty ring must leave the
    // destination untouched.
    EXPECT_EQ(ring.Read(&byte, 100), 0);
    EXPECT_EQ(byte, 0x5a);
    EXPECT_EQ(ring.Write(&byte, 0), 0);
    EXPECT_EQ(ring.Write(nullptr, 10), 0);
    EXPECT_EQ(ring.Write(&byte, -1), 0);
    EXPECT_EQ(ring.GetSize(), 0);
    EXPECT_EQ(ring.Capacity(), 1024);
}

TEST(BufferStream, FillsWithoutGrowingThenGrowsGeometrically) {
    BufferStream ring;
    ByteCounter counter;
    const Bytes a = counter.Next(1024);
    const Bytes b = counter.Next(1);
    EXPECT_EQ(ring.Write(a.data(), 1024), 1024);
    EXPECT_EQ(ring.Capacity(), 1024);
    EXPECT_EQ(ring.GetSize(), 1024);

    EXPECT_EQ(ring.Write(b.data(), 1), 1);
    // Comes to 4098: one byte too many for a full 1024 enlarges the storage well beyond the 1025
    // bytes needed.
    EXPECT_EQ(ring.Capacity(), 3 * 1024 + 2 * 1 + 1024);
    EXPECT_EQ(ring.GetSize(), 1025);
    EXPECT_EQ(ReadAll(ring, 1025), Concat(a, b));
    EXPECT_EQ(ring.GetSize(), 0);
}

TEST(BufferStream, ExactlyFullWrappedBufferGrowsAndKeepsEveryByte) {
    BufferStream ring;
    ByteCounter counter;
    const Bytes a = counter.Next(600);
    ring.Write(a.data(), 600);
    EXPECT_EQ(ReadAll(ring, 400), Bytes(a.begin(), a.begin() + 400));
    // 424 bytes to the end of the storage, 400 at its start: full, and the
    // oldest byte sits in the middle where the next write would go.
    const Bytes b = counter.Next(824);
    ring.Write(b.data(), 824);
    ASSERT_EQ(ring.GetSize(), 1024);
    ASSERT_EQ(ring.Capacity(), 1024);

    const Bytes c = counter.Next(10);
    ring.Write(c.data(), 10);
    EXPECT_EQ(ring.Capacity(), 3 * 1024 + 2 * 10 + 1024);
    // Asks for more than the 1034 bytes held: 200 left of a, 824 of b and 10 of c.
    EXPECT_EQ(ReadAll(ring, 5000), Concat(Concat(Bytes(a.begin() + 400, a.end()), b), c));
}

TEST(BufferStream, WrappedWritesAndReadsKeepOrder) {
    BufferStream ring;
    ByteCounter writer;
    ByteCounter reader;
    // Steps of 300 in, 300 out through 1024 bytes wrap at every offset class.
    for (int i = 0; i < 50; ++i) {
        const Bytes in = writer.Next(300);
        ASSERT_EQ(ring.Write(in.data(), 300), 300);
        // The second generator recreates the expected bytes, so it must advance by the same
        // amounts as the writer. The assertion evaluates each argument once, so the read and the
        // generator step happen once per round.
        ASSERT_EQ(ReadAll(ring, 300), reader.Next(300)) << "step " << i;
    }
    EXPECT_EQ(ring.Capacity(), 1024);
}

TEST(BufferStream, ReadEmptyingAtTheEndOfStorageStartsOver) {
    BufferStream ring;
    ByteCounter writer;
    ByteCounter reader;
    for (int i = 0; i < 3; ++i) {
        const Bytes in = writer.Next(1024);
        ASSERT_EQ(ring.Write(in.data(), 1024), 1024);
        ASSERT_EQ(ReadAll(ring, 1024), reader.Next(1024)) << "round " << i;
        ASSERT_EQ(ring.GetSize(), 0);
    }
    EXPECT_EQ(ring.Capacity(), 1024);  // a full write fits again each time
}

TEST(BufferStream, ReadOfMoreThanStoredDeliversWhatIsStored) {
    BufferStream ring;
    ByteCounter counter;
    const Bytes a = counter.Next(37);
    ring.Write(a.data(), 37);
    EXPECT_EQ(ReadAll(ring, 1000), a);
    EXPECT_EQ(ring.GetSize(), 0);
    EXPECT_EQ(ReadAll(ring, 1000), Bytes{});
}

TEST(BufferStream, ClearForgetsBytesAndKeepsStorage) {
    BufferStream ring;
    ByteCounter counter;
    const Bytes a = counter.Next(3000);
    ring.Write(a.data(), 3000);
    // Taken from the grown ring, so the check after Clear does not depend on the growth formula.
    const int32_t capacity = ring.Capacity();
    ring.Clear();
    EXPECT_EQ(ring.GetSize(), 0);
    EXPECT_EQ(ring.Capacity(), capacity);
    EXPECT_EQ(ReadAll(ring, 10), Bytes{});
    // The generator carries on at position 3000, where the value is 19 and not 0, so stale bytes
    // from the start of a would not match.
    const Bytes b = counter.Next(100);
    ring.Write(b.data(), 100);
    EXPECT_EQ(ReadAll(ring, 100), b);
}

TEST(BufferStream, ReleaseFreesStorageAndAWriteStartsAgain) {
    BufferStream ring;
    ByteCounter counter;
    const Bytes a = counter.Next(3000);
    ring.Write(a.data(), 3000);
    ring.Release();
    EXPECT_EQ(ring.GetSize(), 0);
    EXPECT_EQ(ring.Capacity(), 0);
    EXPECT_EQ(ReadAll(ring, 10), Bytes{});
    ring.Release();  // twice is fine
    // More than the initial 1024, so the write has to obtain storage from a capacity of 0.
    const Bytes b = counter.Next(5000);
    EXPECT_EQ(ring.Write(b.data(), 5000), 5000);
    EXPECT_EQ(ReadAll(ring, 5000), b);
}

TEST(BufferStream, RandomSequenceMatchesADeque) {
    for (const uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        // Mostly small steps around a frame's size, now and then a large one.
        std::uniform_int_distribution<int32_t> small(0, 2400);
        std::uniform_int_distribution<int32_t> large(0, 40000);
        // With 3 percent large steps the average request is about 1764 bytes.
        std::bernoulli_distribution rare(0.03);
        BufferStream ring;
        std::deque<uint8_t> model;
        ByteCounter counter;
        for (int step = 0; step < 3000; ++step) {
            // Both ranges include 0, so empty writes and reads can occur too.
            const int32_t count = rare(rng) ? large(rng) : small(rng);
            // Lean slightly toward writing so the buffer grows and wraps.
            if (rng() % 100 < 52) {
                const Bytes in = counter.Next(count);
                ASSERT_EQ(ring.Write(in.data(), count), count);
                model.insert(model.end(), in.begin(), in.end());
            } else {
                const Bytes out = ReadAll(ring, count);
                // A read may ask for more than is stored: with 500 bytes held and 2400 requested,
                // 500 are expected and then removed from the model.
                const size_t n = std::min(model.size(), static_cast<size_t>(count));
                ASSERT_EQ(out, Bytes(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(n))) << "step " << step;
                model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(n));
            }
            ASSERT_EQ(ring.GetSize(), static_cast<int32_t>(model.size())) << "step " << step;
            ASSERT_LE(ring.GetSize(), ring.Capacity());
        }
        // Drains what is left, so bytes still stored after the last step are compared too.
        EXPECT_EQ(ReadAll(ring, static_cast<int32_t>(model.size())), Bytes(model.begin(), model.end()));
    }
}

}  // namespace
}  // namespace tavlo
