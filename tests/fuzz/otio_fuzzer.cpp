// The command-line host's OpenTimelineIO reader on arbitrary text, with a
// dictionary of the schema names and fields it reads (otio_fuzzer.dict).
// Whatever a document holds, the reader either returns a timeline whose
// records are in range, with notes that name their object, or throws
// InvalidTimeline with its problems; any other exception, a crash, a leak or
// a hang is a finding.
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
#include "compose/media_query.h"
#include "compose/otio_reader.h"
#include "compose/timeline_file.h"

namespace fs = std::filesystem;

namespace {

fs::path g_dir;

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "otio_fuzzer: %s\n", message.c_str());
    std::abort();
}

void CheckTimes(const tavlo::ClipTimes& times, const std::string& where) {
    for (double t : {times.start_s, times.end_s, times.trim_from_s, times.trim_to_s}) {
        if (!std::isfinite(t)) Fail(where + ": a time that is not finite was accepted");
    }
}

void CheckAccepted(const tavlo::compose::OtioTimeline& otio) {
    const tavlo::compose::TimelineFile& t = otio.timeline;
    if (!std::isfinite(otio.global_start_s) || !std::isfinite(otio.global_start_rate)) {
        Fail("a global start that is not finite");
    }
    if (t.audio) {
        for (const auto& clip : t.audio->clips) {
            CheckTimes(clip.times, clip.field);
            if (clip.path.empty()) Fail(clip.field + ": accepted without a path");
        }
    }
    if (t.video) {
        const VideoOutputFormat f = t.video->Format();
        if (f.Width < 0 || f.Height < 0) Fail("a negative picture size was accepted");
        if (!std::isfinite(f.FrameRate) || f.FrameRate < 0) Fail("an unusable frame rate was accepted");
        for (const auto& clip : t.video->clips) {
            CheckTimes(clip.times, clip.field);
            if (clip.path.empty()) Fail(clip.field + ": accepted without a path");
        }
    }
    for (const auto& note : otio.notes) {
        if (note.message.empty()) Fail("a note that says nothing");
    }
}

// What the decoder manager would say of every medium: one program with a
// 320 x 240 picture at 25 frames/s and 48000 Hz stereo sound, 4 seconds long.
tavlo::compose::MediaFacts FakeFacts(const fs::path&, int32_t) {
    tavlo::test::Source source = tavlo::test::VideoSource(320, 240, 25.0, 100);
    source.programs[0].audio = tavlo::test::AudioSource(48000, 2, 4.0).programs[0].audio;
    return tavlo::test::FactsOf(source);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/tavlo-otio-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    g_dir = pattern;
    // The reader checks that every medium exists; these do (the seeds and
    // the dictionary name them).
    for (const char* name : {"a.wav", "b.wav", "c.png", "d.mp4", "media/e.y4m", "f g.mkv"}) {
        const fs::path p = g_dir / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    }
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(g_dir, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        CheckAccepted(tavlo::compose::ParseOtio(text, g_dir / "edit.otio", &FakeFacts));
    } catch (const tavlo::compose::InvalidTimeline& e) {
        if (e.Problems().empty()) Fail("InvalidTimeline without a problem");
        if (e.Describe().empty()) Fail("InvalidTimeline that describes nothing");
    } catch (const std::exception& e) {
        Fail(std::string("an exception other than InvalidTimeline: ") + e.what());
    }
    return 0;
}
