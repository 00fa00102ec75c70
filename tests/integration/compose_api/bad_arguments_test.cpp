// Every call of the C interface with bad arguments: null handles and
// pointers, closed and freed handles, options it does not take, buffers too
// small, times that are not numbers or lie outside. Each row returns its
// status and leaves a message, never crashes; under AddressSanitizer a call
// that touched a closed handle's memory would fail the test.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "files/media.h"
#include "qorv_tavlo_compose.h"

namespace tavlo {
namespace {

namespace fs = std::filesystem;

// The two are refused differently: NaN is no time at all and gives TAVLO_ERROR_ARGUMENT, while
// infinity is a time past the end and gives TAVLO_ERROR_OUT_OF_RANGE.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Holds one handle in each state a caller can have: open with both sections, open with sound only,
// live but not opened, and already closed; likewise one live and one freed set of options. The
// tests take these ready-made, so a row needs just the one bad argument.
class BadArgumentsTest : public ::testing::Test {
  protected:
    // The media files are written before the timelines that name them. The paths in the timelines
    // are relative and lie in the same folder.
    void SetUp() override {
        test::WriteY4m(dir_ / "p.y4m", 16, 16, 25, 25, test::FlatPicture([](int) { return 80; }));
        test::WriteWav(dir_ / "s.wav", 8000, 1, 8000, [](int64_t, int) { return 100; });
        test::WriteText(dir_ / "t.json", R"({
          "video": {"width": 16, "height": 16, "frame_rate": 25, "clips": [{"path": "p.y4m", "start": 0, "end": 1}]},
          "audio": {"rate": 8000, "channels": 1, "clips": [{"path": "s.wav", "start": 0, "end": 1}]}})");
        test::WriteText(dir_ / "a.json", R"({
          "audio": {"rate": 8000, "channels": 1, "clips": [{"path": "s.wav", "start": 0, "end": 1}]}})");
        // Several mistakes at once: height and frame_rate are missing, clips is empty and "audoi"
        // is no known section. It is all on one line, which the line number checked in the last
        // test depends on.
        test::WriteText(dir_ / "bad.json", R"({"video": {"width": 16, "clips": []}, "audoi": {}})");
        ASSERT_EQ(tavlo_open(Path("t.json"), nullptr, &open_), TAVLO_OK) << tavlo_last_error(open_);
        // Opened and closed at once. The variable keeps the old value, so tests can pass a handle
        // that was real but is no longer live.
        ASSERT_EQ(tavlo_open(Path("t.json"), nullptr, &closed_), TAVLO_OK);
        ASSERT_EQ(tavlo_close(closed_), TAVLO_OK);
        // A failed open still hands back a handle. It carries the message and the problems, and
        // has to be closed like any other.
        ASSERT_EQ(tavlo_open(Path("bad.json"), nullptr, &not_open_), TAVLO_ERROR_INVALID_TIMELINE);
        ASSERT_EQ(tavlo_options_new(&options_), TAVLO_OK);
        // The same as with closed_: a real set of options, freed here, whose old value the tests
        // go on passing.
        ASSERT_EQ(tavlo_options_new(&freed_), TAVLO_OK);
        ASSERT_EQ(tavlo_options_free(freed_), TAVLO_OK);
        // Its timeline has no video section, so calls about pictures must answer
        // TAVLO_ERROR_NO_VIDEO while sound still works.
        ASSERT_EQ(tavlo_open(Path("a.json"), nullptr, &sound_only_), TAVLO_OK);
    }
    void TearDown() override {
        // closed_ is left out because it was closed in SetUp, and a second close is an error.
        // TAVLO_OK here also shows that the bad calls left these three handles live.
        for (tavlo_composition* c : {open_, not_open_, sound_only_}) EXPECT_EQ(tavlo_close(c), TAVLO_OK);
        // By now this may be a later object than the one SetUp made, since the table test replaces
        // it before each row.
        EXPECT_EQ(tavlo_options_free(options_), TAVLO_OK);
    }
    // Keeps the string in paths_ so that the pointer outlives this call. Use it within the call it
    // is passed to: a later Path can make the vector grow and move its strings, and the characters
    // of a short string move with it.
    const char* Path(const std::string& name) {
        paths_.push_back((dir_ / name).string());
        return paths_.back().c_str();
    }
    // Options of one key, for the calls that take them.
    tavlo_options* With(const char* key, const char* value) {
        // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns
        // void. The key is added to whatever options_ already holds, so a caller that wants just
        // one key needs a new object first.
        EXPECT_EQ(tavlo_options_set(options_, key, value), TAVLO_OK) << tavlo_options_last_error(options_);
        return options_;
    }

    test::TempDir dir_;
    // Owns the characters behind the pointers that Path returns.
    std::vector<std::string> paths_;
    tavlo_composition* open_ = nullptr;
    // Not reset after its close; the stale value is what the tests need.
    tavlo_composition* closed_ = nullptr;
    // Live, though its timeline was refused: it answers questions about problems, and other calls
    // on it give TAVLO_ERROR_NOT_OPEN.
    tavlo_composition* not_open_ = nullptr;
    tavlo_composition* sound_only_ = nullptr;
    // Replaced during the table test, so code that runs later must read the member and not a saved
    // copy of the pointer.
    tavlo_options* options_ = nullptr;
    tavlo_options* freed_ = nullptr;
};

// One bad call and what it must answer. The call is stored, not made, when the table is built; the
// loop runs it once the row's fresh options are in place.
struct Row {
    // Names the row in a failure's trace, since all rows share the same checks.
    const char* what;
    std::function<tavlo_status()> call;
    tavlo_status expected;
    // The live handle whose message must say why; null: none.
    std::function<const char*()> message = {};
};

// A progress callback that returns 0 asks the render to stop, so the render that uses it must end
// with TAVLO_ERROR_CANCELLED.
int Stop(double, double, void*) { return 0; }

// The lambdas in the table capture the locals below by reference, so those must outlive the loop,
// and what one row writes into them is still there for the next.
TEST_F(BadArgumentsTest, EachCallRefusesWithItsStatus) {
    // Receives the handle of the rows that open something. The loop clears it before a row and
    // closes what it finds afterwards.
    tavlo_composition* out = nullptr;
    double seconds = 0;
    size_t n = 0;
    const char* text = nullptr;
    // Used for problems and for notes alike, as both calls fill the same record. Index 99 is past
    // the last problem of not_open_, and index 0 is already past the last note of open_, which has
    // none.
    tavlo_problem problem{};
    tavlo_audio_info audio{};
    tavlo_video_info video{};
    // Too small for a 16 x 16 picture in either format: YUV 4:2:0 takes 256 + 64 + 64 = 384 bytes
    // and RGB24 takes 768.
    uint8_t small[8] = {};
    // Half a second at 8000 Hz mono is 4000 samples, so 8 are too few. For samples the range is
    // judged before the capacity: 0 to infinity into this buffer gives TAVLO_ERROR_OUT_OF_RANGE,
    // not TAVLO_ERROR_BUFFER_TOO_SMALL.
    int16_t few[8] = {};
    // Copies the handle while the table is built, which suits the fixture's compositions because
    // they stay the same throughout. It does not suit out, which is still null then; those rows
    // read it through their own lambda.
    auto of = [](tavlo_composition* c) { return [c] { return tavlo_last_error(c); }; };
    // Captures this and reads options_ when called. A copy of the pointer would name the object
    // that the loop frees before the first row.
    auto of_options = [this] { return tavlo_options_last_error(options_); };
    // A pixel format number that the interface does not take.
    const int kBadFormat = 7;

    // Rows on a NULL, freed or closed handle give no message function, as there is no live handle
    // to ask. For pictures the order of the checks shows: NaN is refused even with a small buffer,
    // but a negative time with no buffer gives TAVLO_ERROR_BUFFER_TOO_SMALL, because the size is
    // looked at before the range. A caller asking for the size therefore gets it even for a time
    // outside the timeline.
    const std::vector<Row> rows = {
        // Options.
        {"options_new without out", [] { return tavlo_options_new(nullptr); }, TAVLO_ERROR_ARGUMENT},
        {"options_set on NULL", [] { return tavlo_options_set(nullptr, "audio", "1"); }, TAVLO_ERROR_HANDLE},
        {"options_set on freed", [&] { return tavlo_options_set(freed_, "audio", "1"); }, TAVLO_ERROR_HANDLE},
        {"options_set NULL key", [&] { return tavlo_options_set(options_, nullptr, "1"); }, TAVLO_ERROR_ARGUMENT,
         of_options},
        {"options_set NULL value", [&] { return tavlo_options_set(options_, "audio", nullptr); }, TAVLO_ERROR_ARGUMENT,
         of_options},
        {"unknown key", [&] { return tavlo_options_set(options_, "volume", "1"); }, TAVLO_ERROR_UNKNOWN_OPTION,
         of_options},
        {"audio yes", [&] { return tavlo_options_set(options_, "audio", "yes"); }, TAVLO_ERROR_OPTION_VALUE,
         of_options},
        {"resampler cubic", [&] { return tavlo_options_set(options_, "resampler", "cubic"); }, TAVLO_ERROR_OPTION_VALUE,
         of_options},
        {"media_map without FROM", [&] { return tavlo_options_set(options_, "media_map", "=/x"); },
         TAVLO_ERROR_OPTION_VALUE, of_options},
        {"media_root empty", [&] { return tavlo_options_set(options_, "media_root", ""); }, TAVLO_ERROR_OPTION_VALUE,
         of_options},
        {"format avi", [&] { return tavlo_options_set(options_, "format", "avi"); }, TAVLO_ERROR_OPTION_VALUE,
         of_options},
        {"from nan", [&] { return tavlo_options_set(options_, "from", "nan"); }, TAVLO_ERROR_OPTION_VALUE, of_options},
        {"from negative", [&] { return tavlo_options_set(options_, "from", "-1"); }, TAVLO_ERROR_OPTION_VALUE,
         of_options},
        {"to with a unit", [&] { return tavlo_options_set(options_, "to", "2s"); }, TAVLO_ERROR_OPTION_VALUE,
         of_options},
        {"jobs 0", [&] { return tavlo_options_set(options_, "jobs", "0"); }, TAVLO_ERROR_OPTION_VALUE, of_options},
        {"threads 2.5", [&] { return tavlo_options_set(options_, "threads", "2.5"); }, TAVLO_ERROR_OPTION_VALUE,
         of_options},
        {"video_codec theora", [&] { return tavlo_options_set(options_, "video_codec", "theora"); },
         TAVLO_ERROR_OPTION_VALUE, of_options},
        {"pixel_format rgb24", [&] { return tavlo_options_set(options_, "pixel_format", "rgb24"); },
         TAVLO_ERROR_OPTION_VALUE, of_options},
        {"bitrate 5 M", [&] { return tavlo_options_set(options_, "bitrate", "5 M"); }, TAVLO_ERROR_OPTION_VALUE,
         of_options},
        {"size 0x180", [&] { return tavlo_options_set(options_, "size", "0x180"); }, TAVLO_ERROR_OPTION_VALUE,
         of_options},
        {"frame_rate 0", [&] { return tavlo_options_set(options_, "frame_rate", "0"); }, TAVLO_ERROR_OPTION_VALUE,
         of_options},
        {"sample_rate 10", [&] { return tavlo_options_set(options_, "sample_rate", "10"); }, TAVLO_ERROR_OPTION_VALUE,
         of_options},
        {"channels 15", [&] { return tavlo_options_set(options_, "channels", "15"); }, TAVLO_ERROR_OPTION_VALUE,
         of_options},
        {"second options_free", [&] { return tavlo_options_free(freed_); }, TAVLO_ERROR_HANDLE},
        {"options_free NULL", [] { return tavlo_options_free(nullptr); }, TAVLO_ERROR_HANDLE},

        // Opening and closing.
        {"open NULL path", [&] { return tavlo_open(nullptr, nullptr, &out); }, TAVLO_ERROR_ARGUMENT},
        {"open without out", [&] { return tavlo_open(Path("t.json"), nullptr, nullptr); }, TAVLO_ERROR_ARGUMENT},
        {"open a missing file", [&] { return tavlo_open(Path("gone.json"), nullptr, &out); },
         TAVLO_ERROR_INVALID_TIMELINE, [&] { return tavlo_last_error(out); }},
        {"open with freed options", [&] { return tavlo_open(Path("t.json"), freed_, &out); }, TAVLO_ERROR_HANDLE,
         [&] { return tavlo_last_error(out); }},
        {"open with a render key", [&] { return tavlo_open(Path("t.json"), With("format", "wav"), &out); },
         TAVLO_ERROR_UNKNOWN_OPTION, [&] { return tavlo_last_error(out); }},
        {"close NULL", [] { return tavlo_close(nullptr); }, TAVLO_ERROR_HANDLE},
        {"second close", [&] { return tavlo_close(closed_); }, TAVLO_ERROR_HANDLE},
        {"close a made-up handle", [] { return tavlo_close(reinterpret_cast<tavlo_composition*>(uintptr_t{8})); },
         TAVLO_ERROR_HANDLE},

        // The document.
        {"duration after close", [&] { return tavlo_duration(closed_, &seconds); }, TAVLO_ERROR_HANDLE},
        {"duration without out", [&] { return tavlo_duration(open_, nullptr); }, TAVLO_ERROR_ARGUMENT, of(open_)},
        {"duration not open", [&] { return tavlo_duration(not_open_, &seconds); }, TAVLO_ERROR_NOT_OPEN, of(not_open_)},
        {"problem_count without out", [&] { return tavlo_problem_count(not_open_, nullptr); }, TAVLO_ERROR_ARGUMENT,
         of(not_open_)},
        {"problem past the last", [&] { return tavlo_problem_at(not_open_, 99, &problem); }, TAVLO_ERROR_OUT_OF_RANGE,
         of(not_open_)},
        {"problem without out", [&] { return tavlo_problem_at(not_open_, 0, nullptr); }, TAVLO_ERROR_ARGUMENT,
         of(not_open_)},
        {"problem after close", [&] { return tavlo_problem_at(closed_, 0, &problem); }, TAVLO_ERROR_HANDLE},
        {"note past the last", [&] { return tavlo_note_at(open_, 0, &problem); }, TAVLO_ERROR_OUT_OF_RANGE, of(open_)},
        {"notes not open", [&] { return tavlo_note_count(not_open_, &n); }, TAVLO_ERROR_NOT_OPEN, of(not_open_)},
        {"plan without out", [&] { return tavlo_plan_json(open_, nullptr); }, TAVLO_ERROR_ARGUMENT, of(open_)},
        {"plan after close", [&] { return tavlo_plan_json(closed_, &text); }, TAVLO_ERROR_HANDLE},
        {"audio format not open", [&] { return tavlo_audio_format(not_open_, &audio); }, TAVLO_ERROR_NOT_OPEN,
         of(not_open_)},
        {"video format without video", [&] { return tavlo_video_format(sound_only_, &video); }, TAVLO_ERROR_NO_VIDEO,
         of(sound_only_)},

        // Pictures.
        {"picture size of an unknown format", [&] { return tavlo_picture_size(open_, kBadFormat, &n); },
         TAVLO_ERROR_ARGUMENT, of(open_)},
        {"picture at NaN", [&] { return tavlo_picture_at_time(open_, kNaN, TAVLO_PIXEL_RGB24, small, 8, &n); },
         TAVLO_ERROR_ARGUMENT, of(open_)},
        {"picture at a negative time",
         [&] { return tavlo_picture_at_time(open_, -0.5, TAVLO_PIXEL_YUV420P, nullptr, 0, nullptr); },
         TAVLO_ERROR_BUFFER_TOO_SMALL, of(open_)},
        {"picture at a negative time, buffer enough",
         [&] {
             // 16 x 16 x 3 = 768 bytes is exactly one RGB24 picture, so the buffer passes and the
             // time is the only thing left to refuse.
             std::vector<uint8_t> b(16 * 16 * 3);
             return tavlo_picture_at_time(open_, -0.5, TAVLO_PIXEL_RGB24, b.data(), b.size(), nullptr);
         },
         TAVLO_ERROR_OUT_OF_RANGE, of(open_)},
        {"picture at infinity",
         [&] {
             // Again enough room for a picture, so that the status can only come from the time.
             std::vector<uint8_t> b(16 * 16 * 3);
             return tavlo_picture_at_time(open_, kInf, TAVLO_PIXEL_RGB24, b.data(), b.size(), nullptr);
         },
         TAVLO_ERROR_OUT_OF_RANGE, of(open_)},
        {"picture at the end",
         [&] {
             // The end is exclusive. At 25 pictures a second the one-second timeline has frames 0
             // to 24, the last starting at 0.96 s, and 1.0 s would be frame 25.
             std::vector<uint8_t> b(16 * 16 * 3);
             return tavlo_picture_at_time(open_, 1.0, TAVLO_PIXEL_RGB24, b.data(), b.size(), nullptr);
         },
         TAVLO_ERROR_OUT_OF_RANGE, of(open_)},
        {"picture into too small a buffer",
         [&] { return tavlo_picture_at_time(open_, 0.5, TAVLO_PIXEL_YUV420P, small, sizeof small, &n); },
         TAVLO_ERROR_BUFFER_TOO_SMALL, of(open_)},
        {"picture into NULL with a size",
         [&] { return tavlo_picture_at_time(open_, 0.5, TAVLO_PIXEL_RGB24, nullptr, 1024, &n); }, TAVLO_ERROR_ARGUMENT,
         of(open_)},
        {"picture of an unknown format", [&] { return tavlo_picture_at_frame(open_, 0, kBadFormat, small, 8, &n); },
         TAVLO_ERROR_ARGUMENT, of(open_)},
        {"picture of frame -1",
         [&] {
             // The frame number is signed, so -1 arrives as it is and must be caught by a lower
             // bound.
             std::vector<uint8_t> b(16 * 16 * 3);
             return tavlo_picture_at_frame(open_, -1, TAVLO_PIXEL_RGB24, b.data(), b.size(), nullptr);
         },
         TAVLO_ERROR_OUT_OF_RANGE, of(open_)},
        {"picture of frame INT64_MAX",
         [&] {
             // The largest frame number: a bounds check that first added one to it would overflow.
             std::vector<uint8_t> b(16 * 16 * 3);
             return tavlo_picture_at_frame(open_, INT64_MAX, TAVLO_PIXEL_RGB24, b.data(), b.size(), nullptr);
         },
         TAVLO_ERROR_OUT_OF_RANGE, of(open_)},
        {"picture without video",
         [&] { return tavlo_picture_at_frame(sound_only_, 0, TAVLO_PIXEL_RGB24, small, 8, &n); }, TAVLO_ERROR_NO_VIDEO,
         of(sound_only_)},
        {"picture not open", [&] { return tavlo_picture_at_frame(not_open_, 0, TAVLO_PIXEL_RGB24, small, 8, &n); },
         TAVLO_ERROR_NOT_OPEN, of(not_open_)},
        {"picture after close", [&] { return tavlo_picture_at_frame(closed_, 0, TAVLO_PIXEL_RGB24, small, 8, &n); },
         TAVLO_ERROR_HANDLE},
        {"next picture into too small a buffer",
         [&] { return tavlo_next_picture(open_, TAVLO_PIXEL_RGB24, small, sizeof small, &n); },
         TAVLO_ERROR_BUFFER_TOO_SMALL, of(open_)},

        // Samples.
        {"sample count from NaN", [&] { return tavlo_sample_count(open_, kNaN, 1, &n); }, TAVLO_ERROR_ARGUMENT,
         of(open_)},
        {"sample count without out", [&] { return tavlo_sample_count(open_, 0, 1, nullptr); }, TAVLO_ERROR_ARGUMENT,
         of(open_)},
        {"sample count, empty range", [&] { return tavlo_sample_count(open_, 0.5, 0.5, &n); }, TAVLO_ERROR_OUT_OF_RANGE,
         of(open_)},
        {"samples to NaN", [&] { return tavlo_samples(open_, 0, kNaN, few, 8, &n); }, TAVLO_ERROR_ARGUMENT, of(open_)},
        {"samples from a negative time", [&] { return tavlo_samples(open_, -1, 0.0005, few, 8, &n); },
         TAVLO_ERROR_OUT_OF_RANGE, of(open_)},
        {"samples backwards", [&] { return tavlo_samples(open_, 0.5, 0.25, few, 8, &n); }, TAVLO_ERROR_OUT_OF_RANGE,
         of(open_)},
        {"samples to infinity", [&] { return tavlo_samples(open_, 0, kInf, few, 8, &n); }, TAVLO_ERROR_OUT_OF_RANGE,
         of(open_)},
        {"samples into too small a buffer", [&] { return tavlo_samples(open_, 0, 0.5, few, 8, &n); },
         TAVLO_ERROR_BUFFER_TOO_SMALL, of(open_)},
        {"samples into NULL with a capacity", [&] { return tavlo_samples(open_, 0, 0.5, nullptr, 8, &n); },
         TAVLO_ERROR_ARGUMENT, of(open_)},
        {"samples without sound",
         [&] {
             // This row needs a composition of its own. The timeline has an audio section, and it
             // is the option audio=0 that leaves the sound out.
             tavlo_options* o = nullptr;
             tavlo_composition* picture_only = nullptr;
             tavlo_options_new(&o);
             tavlo_options_set(o, "audio", "0");
             tavlo_open(Path("t.json"), o, &picture_only);
             // The options can go as soon as the open has returned; the composition is used
             // without them.
             tavlo_options_free(o);
             // The status is kept before the close. The handle is gone by the time the loop looks,
             // so the row has no message function.
             const tavlo_status s = tavlo_samples(picture_only, 0, 0.5, few, 8, &n);
             tavlo_close(picture_only);
             return s;
         },
         TAVLO_ERROR_NO_AUDIO},
        {"samples after close", [&] { return tavlo_samples(closed_, 0, 0.5, few, 8, &n); }, TAVLO_ERROR_HANDLE},

        // Clip failures.
        {"failure past the last", [&] { return tavlo_clip_failure_at(open_, 0, &text); }, TAVLO_ERROR_OUT_OF_RANGE,
         of(open_)},
        {"failure without out", [&] { return tavlo_clip_failure_at(open_, 0, nullptr); }, TAVLO_ERROR_ARGUMENT,
         of(open_)},
        {"failures after close", [&] { return tavlo_clip_failure_count(closed_, &n); }, TAVLO_ERROR_HANDLE},

        // Renders.
        {"render to NULL", [&] { return tavlo_render(open_, nullptr, nullptr, nullptr, nullptr); },
         TAVLO_ERROR_ARGUMENT, of(open_)},
        {"render with an opening key",
         [&] { return tavlo_render(open_, Path("o.wav"), With("media_root", "/"), nullptr, nullptr); },
         TAVLO_ERROR_UNKNOWN_OPTION, of(open_)},
        {"render with freed options", [&] { return tavlo_render(open_, Path("o.wav"), freed_, nullptr, nullptr); },
         TAVLO_ERROR_HANDLE, of(open_)},
        {"render of an unknown kind", [&] { return tavlo_render(open_, Path("o.avi"), nullptr, nullptr, nullptr); },
         TAVLO_ERROR_REQUEST, of(open_)},
        {"render from past the end",
         [&] { return tavlo_render(open_, Path("o.wav"), With("from", "5"), nullptr, nullptr); }, TAVLO_ERROR_REQUEST,
         of(open_)},
        {"render over its own input", [&] { return tavlo_render(open_, Path("s.wav"), nullptr, nullptr, nullptr); },
         TAVLO_ERROR_REQUEST, of(open_)},
        {"render a Y4M without video",
         [&] { return tavlo_render(sound_only_, Path("o.y4m"), nullptr, nullptr, nullptr); },
         TAVLO_ERROR_INVALID_TIMELINE, of(sound_only_)},
        {"render cancelled", [&] { return tavlo_render(open_, Path("o.wav"), nullptr, Stop, nullptr); },
         TAVLO_ERROR_CANCELLED, of(open_)},
        {"render not open", [&] { return tavlo_render(not_open_, Path("o.wav"), nullptr, nullptr, nullptr); },
         TAVLO_ERROR_NOT_OPEN, of(not_open_)},
        {"render after close", [&] { return tavlo_render(closed_, Path("o.wav"), nullptr, nullptr, nullptr); },
         TAVLO_ERROR_HANDLE},
    };

    // The rows share the fixture's handles and run in order, so a row must leave those handles as
    // live or as dead as it found them.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Without this, the handle that an earlier row opened and the loop closed would be closed
        // a second time below.
        out = nullptr;
        // A new set for each row. Otherwise the "format" that one row sets through With would
        // still be there when a later row sets "media_root", and that call would be refused for
        // two keys at once.
        EXPECT_EQ(tavlo_options_free(options_), TAVLO_OK);
        ASSERT_EQ(tavlo_options_new(&options_), TAVLO_OK);
        const tavlo_status status = row.call();
        EXPECT_EQ(status, row.expected) << tavlo_status_text(status);
        // Asked before out is closed below, because for the failed opens the message belongs to
        // that handle.
        if (row.message) {
            EXPECT_STRNE(row.message(), "") << "no message";
        }
        // Failed opens get here too, since they also hand back a handle. Rows that open nothing
        // leave it null.
        if (out) {
            EXPECT_EQ(tavlo_close(out), TAVLO_OK);
        }
    }
    // Neither a refused render nor the cancelled one may leave a file under the output's name.
    EXPECT_FALSE(fs::exists(dir_ / "o.wav"));
    EXPECT_FALSE(fs::exists(dir_ / "o.avi"));
    EXPECT_FALSE(fs::exists(dir_ / "o.y4m"));
}

// The calls that hand out pointers give NULL, and fixed texts stand in for
// the messages of handles that are not live.
TEST_F(BadArgumentsTest, PointerCallsGiveNullOrFixedTexts) {
    EXPECT_EQ(tavlo_audio(nullptr), nullptr);
    EXPECT_EQ(tavlo_audio(closed_), nullptr);
    EXPECT_EQ(tavlo_video(not_open_), nullptr);
    // Besides giving NULL this call leaves its reason on the handle, which the check of the
    // message just below reads.
    EXPECT_EQ(tavlo_video(sound_only_), nullptr);
    EXPECT_STRNE(tavlo_last_error(sound_only_), "");
    EXPECT_NE(tavlo_audio(open_), nullptr);
    // A call that succeeds leaves an empty message, not a null pointer. It has to follow the
    // tavlo_audio call on the same handle.
    EXPECT_STREQ(tavlo_last_error(open_), "");
    // A closed handle has no message of its own, so the text of the status TAVLO_ERROR_HANDLE is
    // given instead; NULL and freed options get the same.
    EXPECT_STREQ(tavlo_last_error(closed_), tavlo_status_text(TAVLO_ERROR_HANDLE));
    EXPECT_STREQ(tavlo_last_error(nullptr), tavlo_status_text(TAVLO_ERROR_HANDLE));
    EXPECT_STREQ(tavlo_options_last_error(freed_), tavlo_status_text(TAVLO_ERROR_HANDLE));
    // A number that is no status still gives a printable text, so a host can put any result
    // straight into a message.
    EXPECT_STREQ(tavlo_status_text(12345), "unknown status");
    EXPECT_STREQ(tavlo_status_text(TAVLO_OK), "done");
}

// A document that did not open still names its problems, each a record.
TEST_F(BadArgumentsTest, AHandleThatDidNotOpenHoldsItsProblems) {
    size_t n = 0;
    ASSERT_EQ(tavlo_problem_count(not_open_, &n), TAVLO_OK);
    // At least two, not an exact number, so that a further check on the document does not break
    // the test. It also keeps n - 1 below from wrapping round.
    ASSERT_GE(n, 2u);
    for (size_t i = 0; i < n; ++i) {
        tavlo_problem p{};
        ASSERT_EQ(tavlo_problem_at(not_open_, i, &p), TAVLO_OK);
        // The path is the full one that was passed to tavlo_open, not the bare file name.
        EXPECT_EQ(std::string(p.file), (dir_ / "bad.json").string());
        EXPECT_STRNE(p.message, "");
        // Having no hint is an empty string and not NULL, so a caller can print it without a
        // check.
        EXPECT_STREQ(p.hint, "");
    }
    tavlo_problem last{};
    // The unknown section comes last, after the problems inside "video".
    ASSERT_EQ(tavlo_problem_at(not_open_, n - 1, &last), TAVLO_OK);
    EXPECT_STREQ(last.field, "audoi");
    EXPECT_EQ(last.line, 1);
    // n is reused here, so the last problem has to be read before this line. An open composition
    // accepts the same question and answers zero.
    ASSERT_EQ(tavlo_problem_count(open_, &n), TAVLO_OK);
    EXPECT_EQ(n, 0u);
}

}  // namespace
}  // namespace tavlo
