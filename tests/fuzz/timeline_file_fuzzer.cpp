// The command-line host's two timeline readers on arbitrary text: its own
// timeline file and OpenTimelineIO documents. Whatever a file holds, a
// reader either returns a timeline whose records are in range or throws
// InvalidTimeline with its problems; any other exception, a crash or a leak
// is a finding. The line scanner, which reads the text a
// second time, gets the raw input as well: on text that is not JSON it must
// stop early, not fault.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "cli/facts.h"
#include "compose/json_lines.h"
#include "compose/media_query.h"
#include "compose/otio_reader.h"
#include "compose/timeline_file.h"

namespace fs = std::filesystem;

namespace {

fs::path g_dir;

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "timeline_file_fuzzer: %s\n", message.c_str());
    std::abort();
}

// The parser checks that every source exists and can be read; these do
// (the seeds name them), and "folder" is a folder.
void MakeSources() {
    for (const char* name : {"a.wav", "b.wav", "c.png", "d.mp4", "media/e.y4m", "f g.mkv"}) {
        const fs::path p = g_dir / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    }
    fs::create_directories(g_dir / "folder");
}

bool Finite(double x) { return std::isfinite(x); }

void CheckTimes(const tavlo::ClipTimes& t, const std::string& where) {
    if (!Finite(t.start_s) || !Finite(t.end_s) || !Finite(t.trim_from_s) || !Finite(t.trim_to_s))
        Fail(where + ": a time that is not finite was accepted");
}

void CheckAccepted(const tavlo::compose::TimelineFile& t) {
    if (t.audio) {
        const AudioOutputFormat f = t.audio->Format();
        if (f.SampleRate < 0 || f.Channels < 0 || f.BitsPerSample < 0) Fail("a negative audio format was accepted");
        for (const auto& clip : t.audio->clips) {
            CheckTimes(clip.times, clip.field);
            if (clip.path.empty()) Fail(clip.field + ": accepted without a path");
        }
    }
    if (t.video) {
        const VideoOutputFormat f = t.video->Format();
        if (f.Width < 0 || f.Height < 0) Fail("a negative picture size was accepted");
        if (!Finite(f.FrameRate) || f.FrameRate < 0) Fail("an unusable frame rate was accepted");
        for (const auto& clip : t.video->clips) {
            CheckTimes(clip.times, clip.field);
            if (clip.path.empty()) Fail(clip.field + ": accepted without a path");
        }
    }
}

// What the decoder manager would say of every source: one program with a
// 320 x 240 picture at 25 frames/s and 48000 Hz stereo sound, 4 seconds long.
tavlo::compose::MediaFacts FakeFacts(const fs::path&, int32_t) {
    tavlo::test::Source source = tavlo::test::VideoSource(320, 240, 25.0, 100);
    source.programs[0].audio = tavlo::test::AudioSource(48000, 2, 4.0).programs[0].audio;
    return tavlo::test::FactsOf(source);
}

template <typename Parse>
void Run(Parse parse) {
    try {
        parse();
    } catch (const tavlo::compose::InvalidTimeline& e) {
        if (e.Problems().empty()) Fail("InvalidTimeline without a problem");
        if (e.Describe().empty()) Fail("InvalidTimeline that describes nothing");
    } catch (const std::exception& e) {
        Fail(std::string("an exception other than InvalidTimeline: ") + e.what());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/tavlo-timeline-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    g_dir = pattern;
    MakeSources();
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(g_dir, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    {
        const tavlo::compose::JsonLines lines(text);
        (void)lines.LineOf("");
        (void)lines.LineOf("video.clips[0].start");
        (void)lines.LineOf("audio.clips[1]");
    }
    Run([&] { CheckAccepted(tavlo::compose::ParseTimeline(text, g_dir / "timeline.json")); });
    Run([&] { CheckAccepted(tavlo::compose::ParseOtio(text, g_dir / "edit.otio", &FakeFacts).timeline); });
    return 0;
}
