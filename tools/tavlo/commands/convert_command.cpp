// `tavlo convert`: a timeline written as OpenTimelineIO for editors.
#include "commands/convert_command.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include <nlohmann/json.hpp>

#include "commands/command_line.h"
#include "compose/media_query.h"
#include "compose/otio_bundle.h"
#include "compose/otio_writer.h"
#include "compose/output_file.h"
#include "compose/output_safety.h"
#include "compose/plan.h"
#include "compose/timeline_file.h"
#include "shared/exit_status.h"
#include "ui/problems.h"
#include "ui/terminal_text.h"

namespace tavlo::cli {

using namespace tavlo::compose;

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF, which a plain char from a non-ASCII name can be.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Does the conversion and reports refusals by throwing; RunConvert turns them into messages and
// exit statuses. The checks on names, timeline and output target come before OutputFile is
// created.
int ConvertChecked(const ConvertOptions& o) {
    if (IsOtiozPath(o.timeline)) {
        throw UsageError(
            "an .otioz bundle's media exist only while tavlo reads it; unzip it and convert its content.otio");
    }
    // The extension is compared in lower case, so "cut.OTIO" is accepted.
    if (o.output != "-" && Lower(fs::path(o.output).extension().string()) != ".otio") {
        throw UsageError(
            "the output is an OpenTimelineIO file: its name ends in .otio (or - for standard output), got \"" +
            o.output + "\"");
    }
    TimelineFile t = LoadForCommand(o.timeline, o.relink).document;
    const Plan plan = CompleteVideoEnds(t, QueryMediaInfo);
    if (!plan.problems.empty()) throw InvalidTimeline(o.timeline.string(), plan.problems);
    CheckOutputTarget(o.output, InputsOf(t));

    std::error_code ec;
    // The "-" is appended just so that parent_path() below gives the current directory: in /work,
    // "/work/-" leads to /work, and "out/a.otio" leads to /work/out.
    const fs::path target = o.output == "-" ? fs::current_path(ec) / "-" : fs::absolute(o.output, ec);
    std::vector<Problem> notes;
    const ojson doc = TimelineToOtio(t, plan, target.parent_path().lexically_normal(), &notes);
    for (Problem& n : notes) n.message = "note: " + n.message;
    // InvalidTimeline serves here as a carrier for ShowProblems and is not thrown: notes do not
    // stop the conversion.
    if (!notes.empty() && !o.quiet) ShowProblems(InvalidTimeline(o.timeline.string(), notes));

    const std::string text = doc.dump(4) + "\n";
    OutputFile out(o.output);
    if (std::fwrite(text.data(), 1, text.size(), out.Stream()) != text.size()) {
        throw std::runtime_error("cannot write " + o.output + ": " + std::strerror(errno));
    }
    // Reached after a complete write; a short write throws above and skips it.
    out.Commit();
    if (!o.quiet) {
        size_t audio_tracks = 0, clips = 0;
        for (const auto& track : doc["tracks"]["children"]) {
            if (track["kind"] == "Audio") ++audio_tracks;
            for (const auto& item : track["children"]) {
                // The comparison adds 1 or 0. "enabled" is read after the schema test because
                // operator[] on a const JSON object requires the key to exist.
                clips += item["OTIO_SCHEMA"] == "Clip.2" && item["enabled"] == true;  // not a clip never shown
            }
        }
        // Tracks that are not "Audio" count as video: 5 tracks with 2 audio ones leave 3. The
        // summary goes to standard error, so it does not mix with a document written to standard
        // output.
        const size_t video_tracks = doc["tracks"]["children"].size() - audio_tracks;
        std::fprintf(stderr, "tavlo: wrote %s: %zu clips on %zu video and %zu audio tracks\n",
                     o.output == "-" ? "standard output" : o.output.c_str(), clips, video_tracks, audio_tracks);
    }
    return kExitOk;
}

}  // namespace

// CLI11 holds references to options_ and maps_ from here on, so this object must stay in place
// until parsing is done; the deleted copy operations help to keep that.
ConvertCommand::ConvertCommand(CLI::App& app)
    : command_(app.add_subcommand("convert", "Write a timeline as OpenTimelineIO (.otio) for editors")) {
    CLI::App* cv = command_;
    cv->add_option("timeline", options_.timeline, "The timeline file (JSON, or OpenTimelineIO .otio)")->required();
    cv->add_option("-o,--output", options_.output, "The .otio file to write, or - for standard output")->required();
    AddRelinkOptions(cv, options_.relink, maps_);
    cv->add_flag("-q,--quiet", options_.quiet, "No notes and no summary");
}

// Call it after parsing and before Run(), which would otherwise see no --media-map pairs.
bool ConvertCommand::Complete() { return ApplyMediaMaps(maps_, options_.relink); }

// UsageError is a std::runtime_error, so its handler must stand before the one for std::exception,
// or bad arguments would exit with 1 instead of 2.
int RunConvert(const ConvertOptions& options) {
    InstallInterruptHandlers();
    try {
        return ConvertChecked(options);
    } catch (const InvalidTimeline& e) {
        ShowProblems(e);
        std::fputs("tavlo: nothing was written\n", stderr);
        return kExitBadInput;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "tavlo convert: %s\n", TerminalText(e.what()).c_str());
        return kExitBadInput;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavlo: convert failed: %s\n", TerminalText(e.what()).c_str());
        return kExitFailed;
    }
}

}  // namespace tavlo::cli
