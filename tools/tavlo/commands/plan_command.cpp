// `tavlo plan`: where every clip of a timeline lands, as a table or JSON.
#include "commands/plan_command.h"

#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "commands/command_line.h"
#include "compose/errors.h"
#include "compose/layout.h"
#include "compose/media_query.h"
#include "compose/output_safety.h"
#include "compose/plan_json.h"
#include "compose/timeline_drawing.h"
#include "compose/timeline_file.h"
#include "plan/loudness_format.h"
#include "plan/plan_format.h"
#include "shared/exit_status.h"
#include "ui/log_display.h"
#include "ui/problems.h"
#include "ui/terminal_text.h"

namespace tavlo::cli {

using namespace tavlo::compose;

using json = nlohmann::json;

PlanCommand::PlanCommand(CLI::App& app)
    : command_(app.add_subcommand("plan", "Show where every clip of a timeline lands, its gaps and overlaps")) {
    CLI::App* pl = command_;
    pl->add_option("timeline", options_.timeline, "The timeline file (JSON, or OpenTimelineIO .otio)")->required();
    AddRelinkOptions(pl, options_.relink, maps_);
    pl->add_flag("--json", options_.json, "Print JSON instead of a table");
    pl->add_option("--svg", options_.svg,
                   "Also draw the timeline (tracks, clips, gaps, transitions) into this SVG file");
    pl->add_flag("-v,--verbose", options_.verbose, "Show the library's log lines");
    pl->add_flag("--loudness", options_.loudness,
                 "Measure the mix (EBU R128: integrated loudness, range, true peak) and the gain its loudness target "
                 "takes; this decodes and mixes the whole timeline");
}

bool PlanCommand::Complete() { return ApplyMediaMaps(maps_, options_.relink); }

namespace {

// What the layout of the tracks finds wrong (transitions, fades), which the
// render refuses too.
std::vector<Problem> LayoutProblems(const TimelineFile& t, const Plan& plan) {
    std::vector<Problem> problems;
    if (t.HasAudio() && UsesAudioTracks(*t.audio)) problems = LayOutAudio(t, plan.audio).problems;
    if (t.HasVideo() && UsesVideoTracks(*t.video)) {
        for (const Problem& p : LayOutVideo(t, plan.video).problems) problems.push_back(p);
    }
    return problems;
}

// The plan's and the layout's problems of a document as read.
std::vector<Problem> ProblemsOf(TimelineFile t) {
    const Plan plan = CompleteVideoEnds(t, QueryMediaInfo);
    std::vector<Problem> problems = plan.problems;
    for (const Problem& p : LayoutProblems(t, plan)) problems.push_back(p);
    return problems;
}

// The plan with the names and reasons from outside as the terminal shows them.
Plan Shown(Plan plan) {
    for (AudioClipPlan& c : plan.audio.clips) {
        c.path = TerminalText(c.path);
        c.refusal = TerminalText(c.refusal);
    }
    for (VideoClipPlan& c : plan.video.clips) c.path = TerminalText(c.path);
    return plan;
}

// The drawing of the timeline into `path`, checked as a render's output is:
// never one of the timeline's own files.
void WriteSvg(const std::string& path, const TimelineFile& t, const Plan& plan) {
    CheckOutputTarget(path, InputsOf(t));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << DrawingSvg(DrawTimeline(t, plan));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int RunPlan(const PlanOptions& o) {
    ShowLibraryLog(o.verbose);
    try {
        TimelineFile t;
        try {
            t = LoadForCommand(o.timeline, o.relink).document;
        } catch (const InvalidTimeline& e) {
            if (!e.AsRead()) throw;
            // No plan of a file the reader refused, but every problem of it:
            // what the media and the layout show of the clips it took too.
            std::vector<Problem> problems = e.Problems();
            for (const Problem& p : NewProblems(problems, ProblemsOf(*e.AsRead()))) problems.push_back(p);
            throw InvalidTimeline(e.File(), std::move(problems));
        }
        const TimelineFile as_read = t;
        const Plan plan = CompleteVideoEnds(t, QueryMediaInfo);
        if (!o.svg.empty()) WriteSvg(o.svg, t, plan);
        std::vector<Problem> problems = plan.problems;
        for (const Problem& p : LayoutProblems(t, plan)) problems.push_back(p);
        // Measured only where the whole would play: a plan with problems is shown as it is.
        std::optional<MixLoudness> loudness;
        if (o.loudness && problems.empty()) {
            if (!t.HasAudio()) {
                throw InvalidTimeline(o.timeline.string(),
                                      {{t.audio ? t.audio->line : 0, "audio",
                                        "--loudness measures the sound: the timeline has no audio clips"}});
            }
            loudness = MeasureMixLoudness(as_read);
        }
        if (o.json) {
            std::string text = PlanJson(plan, FlagHint);
            if (loudness) {
                nlohmann::ordered_json j = nlohmann::ordered_json::parse(text);
                j["loudness"] = MixLoudnessJson(*loudness);
                text = j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
            }
            std::fputs(TerminalJson(text).c_str(), stdout);
        } else {
            std::string text = FormatPlan(Shown(plan)) + FormatTracks(t);
            if (loudness) text += "\n" + FormatMixLoudness(*loudness, t);
            std::fputs(text.c_str(), stdout);
        }
        if (!problems.empty()) {
            ShowProblems(InvalidTimeline(o.timeline.string(), problems));
            return kExitBadInput;
        }
        return kExitOk;
    } catch (const InvalidTimeline& e) {
        ShowProblems(e);
        if (o.json) {
            // A script reads why as it reads a plan: from standard output.
            json problems = json::array();
            for (const Problem& p : e.Problems()) {
                problems.push_back({{"line", p.line}, {"field", p.field}, {"message", MessageWithHint(p)}});
            }
            // JSON is UTF-8: a name that is not shows U+FFFD for each stray byte.
            const json out{{"file", o.timeline.string()}, {"problems", problems}};
            std::fputs(TerminalJson(out.dump(2, ' ', false, json::error_handler_t::replace) + "\n").c_str(), stdout);
        }
        return kExitBadInput;
    } catch (const InvalidRequest& e) {
        std::fprintf(stderr, "tavlo: %s\n", e.what());
        return kExitBadInput;
    }
}

}  // namespace tavlo::cli
