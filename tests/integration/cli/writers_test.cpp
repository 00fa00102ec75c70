// The WAV and Y4M writers byte for byte, the temporary-then-rename output,
// and the progress line.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "core/hex.h"
#include "compose/output_file.h"
#include "compose/wav_writer.h"
#include "compose/y4m_writer.h"
#include "files/media.h"
#include "ui/progress.h"

namespace tavlo::cli {

using namespace tavlo::compose;
namespace {

using test::Hex;
using test::ParseWav;
using test::ParseY4m;
using test::ReadFile;
using test::TempDir;

// The sizes and numbers in a WAV header are little-endian, so the expected hex reads with its
// lowest byte first: 44ac0000 is 0x0000ac44, or 44100.
TEST(WavWriterTest, HeaderOfAStereoFile) {
    TempDir dir;
    {
        OutputFile out(dir / "a.wav");
        // The last argument is the expected count of single samples over both channels, not of
        // stereo pairs: 4 samples of 2 bytes give the 8 data bytes in the header.
        WavWriter wav(out.Stream(), 44100, 2, 4);
        const int16_t s[4] = {1, -1, 32767, -32768};
        wav.Write(s, 4);
        wav.Finish();
        out.Commit();
    }
    const std::string b = ReadFile(dir / "a.wav");
    // A 44-byte header and 8 bytes of samples. It is an ASSERT because the substr calls below rely
    // on the length.
    ASSERT_EQ(b.size(), 52u);
    // The byte rate 10b10200 is 176400, which is 44100 x 2 channels x 2 bytes; the block size
    // before the 16 bits is 0400, one pair of samples.
    EXPECT_EQ(Hex(b.substr(0, 44)),
              "52494646"
              "2c000000"
              "57415645"  // RIFF, 36 + 8 data bytes, WAVE
              "666d7420"
              "10000000"
              "0100"
              "0200"
              "44ac0000"
              "10b10200"
              "0400"
              "1000"
              "64617461"
              "08000000");
    // 1, -1, 32767 and -32768 as little-endian two's complement, which pins both ends of the
    // 16-bit range.
    EXPECT_EQ(Hex(b.substr(44)), "0100ffffff7f0080");
}

TEST(WavWriterTest, SeekableFileIsPatchedWhenShorterThanExpected) {
    TempDir dir;
    {
        OutputFile out(dir / "a.wav");
        // The header first promises 100 samples, or 200 bytes. Only 3 follow, so Finish has to go
        // back and write 6.
        WavWriter wav(out.Stream(), 8000, 1, 100);
        wav.WriteSilence(3);
        wav.Finish();
        out.Commit();
    }
    const test::Wav w = ParseWav(ReadFile(dir / "a.wav"));
    EXPECT_EQ(w.header_data_bytes, 6u);
    EXPECT_EQ(w.samples, std::vector<int16_t>(3, 0));
}

TEST(WavWriterTest, HeaderTellsTheExpectedLengthBeforeAnyData) {
    // What a pipe receives first: it cannot be patched later.
    char* data = nullptr;
    size_t size = 0;
    std::FILE* f = open_memstream(&data, &size);
    // 96000 samples over two channels are one second at 48000 Hz, and at 2 bytes each they make
    // the 192000 checked below.
    WavWriter wav(f, 48000, 2, 96000);
    // A memory stream updates data and size only on a flush or close, so without this the header
    // could not be read yet.
    std::fflush(f);
    const test::Wav w = ParseWav(std::string(data, size));
    EXPECT_EQ(size, 44u);
    EXPECT_EQ(w.header_data_bytes, 192000u);
    EXPECT_EQ(w.rate, 48000);
    EXPECT_EQ(w.channels, 2);
    // The stream is closed before its buffer is freed; the buffer is the caller's to free.
    std::fclose(f);
    std::free(data);
}

TEST(Y4mWriterTest, HeaderAndPlanesWithPaddedRows) {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* f = open_memstream(&data, &size);
    {
        // Odd sizes make the chroma planes round up: 5 x 3 luma needs (5 + 1) / 2 by (3 + 1) / 2,
        // so 3 x 2.
        Y4mWriter y4m(f, 5, 3, 30000, 1001);
        // Rows padded to 8 bytes; chroma is 3 x 2.
        uint8_t y[8 * 3], u[4 * 2], v[4 * 2];
        // Each luma byte holds its own offset, so a padding byte that slipped into the output
        // would show by its value.
        for (int i = 0; i < 24; ++i) y[i] = static_cast<uint8_t>(i);
        for (int i = 0; i < 8; ++i) u[i] = static_cast<uint8_t>(100 + i), v[i] = static_cast<uint8_t>(200 + i);
        // After the size 5 x 3 come the row strides of the three planes: 8, 4 and 4.
        y4m.Write(Picture{y, u, v, 5, 3, 8, 4, 4});
        y4m.WriteBlack();
        y4m.Finish();
    }
    std::fclose(f);
    const std::string b(data, size);
    std::free(data);
    const test::Y4m parsed = ParseY4m(b);
    EXPECT_EQ(b.substr(0, b.find('\n')), "YUV4MPEG2 W5 H3 F30000:1001 Ip A1:1 C420jpeg");
    ASSERT_EQ(parsed.frames.size(), 2u);
    // Five bytes of each 8-byte luma row remain: 0 to 4, 8 to 12, 16 to 20. The length 15 is given
    // because the literal starts with a zero byte, which would end a plain C string.
    const std::string expected_first = std::string("\x00\x01\x02\x03\x04\x08\x09\x0a\x0b\x0c\x10\x11\x12\x13\x14", 15) +
                                       "\x64\x65\x66\x68\x69\x6a" + "\xc8\xc9\xca\xcc\xcd\xce";
    EXPECT_EQ(Hex(parsed.frames[0]), Hex(expected_first));
    // Black is luma 16 and chroma 128: 15 luma bytes, then two planes of 6.
    EXPECT_EQ(parsed.frames[1], std::string(15, '\x10') + std::string(12, '\x80'));
}

TEST(Y4mWriterTest, RefusesAPictureOfAnotherSize) {
    std::FILE* f = std::tmpfile();
    Y4mWriter y4m(f, 4, 4, 25, 1);
    uint8_t plane[16] = {};
    EXPECT_THROW(y4m.Write(Picture{plane, plane, plane, 2, 2, 2, 1, 1}), std::runtime_error);
    std::fclose(f);
}

TEST(OutputFileTest, NothingUnderTheNameUntilCommit) {
    TempDir dir;
    {
        OutputFile out(dir / "x.wav");
        std::fputs("partial", out.Stream());
        ASSERT_EQ(dir.Files().size(), 1u);
        // rfind with position 0 matches only at the start, so this is a prefix test; the rest of
        // the name varies.
        EXPECT_EQ(dir.Files()[0].rfind(".x.wav.tavlo-", 0), 0u) << dir.Files()[0];
    }  // not committed: an interrupted or failed render
    EXPECT_TRUE(dir.Files().empty());
    {
        OutputFile out(dir / "x.wav");
        std::fputs("whole", out.Stream());
        out.Commit();
    }
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"x.wav"});
    EXPECT_EQ(ReadFile(dir / "x.wav"), "whole");
}

// A killed render leaves its temporary file unlocked; a live one holds its lock.
TEST(OutputFileTest, StaleTemporariesOfTheSameOutputAreRemoved) {
    TempDir dir;
    // Only the first name should go. The second will be locked, the third ends in seven characters
    // where a temporary has six, and the fourth belongs to another output.
    for (const char* name :
         {".x.wav.tavlo-stale1", ".x.wav.tavlo-alive1", ".x.wav.tavlo-longer1", ".y.wav.tavlo-stale1"}) {
        test::WriteText(dir / name, "left");
    }
    // flock belongs to the open file description, so this separate open stands in for another
    // process even though the test runs in one.
    const int alive = ::open((dir / ".x.wav.tavlo-alive1").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(alive, LOCK_EX), 0);
    {
        OutputFile out(dir / "x.wav");
        out.Commit();
    }
    ::close(alive);
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{".x.wav.tavlo-alive1", ".x.wav.tavlo-longer1",
                                                     ".y.wav.tavlo-stale1", "x.wav"}));
}

// Any name the file system takes can be written: past 241 bytes the
// temporary file's name is a short one, and a killed render's is removed.
TEST(OutputFileTest, TheLongestNamesAreWrittenThroughAShortTemporary) {
    TempDir dir;
    // A dot, the name, ".tavlo-" and six characters add 14 bytes: a name of 241 just reaches the
    // 255 limit, and 242 would pass it.
    for (size_t length : {241u, 242u, 250u, 255u}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 4, 'n') + ".wav";
        {
            OutputFile out(dir / name);
            std::fputs("whole", out.Stream());
            ASSERT_EQ(dir.Files().size(), 1u);
            // Its last six characters are the varying part. Putting "killed" there gives another
            // name of the same form and length, which counts as a leftover of this output.
            const std::string temporary = dir.Files()[0];
            EXPECT_LE(temporary.size(), 255u);
            // A copy of it, as a killed render leaves one: unlocked.
            test::WriteText(dir / (temporary.substr(0, temporary.size() - 6) + "killed"), "left");
            out.Commit();
        }
        {
            OutputFile again(dir / name);
            again.Commit();
        }
        EXPECT_EQ(dir.Files(), std::vector<std::string>{name});
        // The next length starts with an empty folder again, as the check for a single file needs.
        std::filesystem::remove(dir / name);
    }
}

TEST(OutputFileTest, MissingFolderIsAnError) {
    TempDir dir;
    EXPECT_THROW(OutputFile(dir / "no" / "x.wav"), std::runtime_error);
}

TEST(ProgressTest, LineShowsPercentTimesAndSpeed) {
    // A quarter of 20 s of media in 2 s: 2.5x real time, 6 s left.
    EXPECT_EQ(FormatProgressLine(0.25, 2.0, 5.0, 100),
              "[##########..............................]  25%  0:02 elapsed  0:06 left  2.5x real time");
    // A narrow terminal drops the bar, not the numbers.
    EXPECT_EQ(FormatProgressLine(0.5, 4.0, 2.0, 50), "  50%  0:04 elapsed  0:04 left  0.5x real time");
    // The bar takes 42 characters, 40 cells and two brackets. With nothing done there is no pace
    // to reckon from, so the time left is dashes and the speed is dropped.
    EXPECT_EQ(FormatProgressLine(0.0, 0.0, 0.0, 100).substr(42), "   0%  0:00 elapsed  --:-- left");
    EXPECT_EQ(FormatClock(3725), "1:02:05");
    // A negative time stands for an unknown one.
    EXPECT_EQ(FormatClock(-1), "--:--");
}

}  // namespace
}  // namespace tavlo::cli
