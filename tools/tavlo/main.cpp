// tavlo: renders timeline files through the Qorv_Tavlo library, probes
// media files and shows where every clip of a timeline lands.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>

#include "commands.h"
#include "pieces.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

constexpr const char* kVersion = "tavlo 0.1.0";

}  // namespace

int main(int argc, char** argv) {
    using namespace tavlo::cli;
    // FFmpeg's notes (the encoder's statistics) are not for users; its warnings are.
    av_log_set_level(AV_LOG_WARNING);
    CLI::App app{"Renders media timelines described in JSON files through the Qorv_Tavlo library."};
    app.set_version_flag("--version", kVersion);
    app.require_subcommand(1);

    RenderOptions render;
    double from = 0, to = 0;
    CLI::App* r = app.add_subcommand("render", "Render a timeline file to .wav, .y4m, .mp4, .mkv or .mov");
    r->add_option("timeline", render.timeline, "The timeline file (JSON, or OpenTimelineIO .otio)")->required();
    r->add_option("-o,--output", render.output, "The output file, or - for WAV or Y4M on standard output")->required();
    r->add_option("--format", render.format, "wav, y4m, mp4, mkv or mov (default: from the output's extension)");
    r->add_option("--video-codec", render.video_codec, "h264 or mpeg4 (default: H.264 where libavcodec has it)")
        ->check(CLI::IsMember({"h264", "mpeg4"}));
    r->add_option("--resampler", render.resampler,
                  "band-limited (default): the platform resamples and remixes each source to the timeline's format; "
                  "linear: the timeline's own converter does")
        ->check(CLI::IsMember({"band-limited", "linear"}));
    CLI::Option* from_opt = r->add_option("--from", from, "Start of the range to render, in seconds");
    CLI::Option* to_opt = r->add_option("--to", to, "End of the range to render, in seconds");
    std::vector<std::string> render_maps, plan_maps;
    auto relink_options = [](CLI::App* c, MediaRelink& relink, std::vector<std::string>& maps) {
        c->add_option("--media-root", relink.roots,
                      "Look for missing media under DIR, by the trailing parts of its path, then by its name (repeatable)")
            ->type_name("DIR");
        c->add_option("--media-map", maps, "Read media paths starting with FROM as starting with TO (repeatable)")
            ->type_name("FROM=TO");
    };
    relink_options(r, render.relink, render_maps);
    r->add_option("--size", render.size, "The output picture size, WxH (default: the timeline's)");
    r->add_option("--frame-rate", render.frame_rate, "The output frame rate: 25, 29.97 or 30000/1001 (default: the timeline's)");
    r->add_option("--sample-rate", render.sample_rate, "The output sample rate in Hz (default: the timeline's)")
        ->check(CLI::Range(1000, 768000));
    r->add_option("--channels", render.channels, "The output channel count (default: the timeline's)")->check(CLI::Range(1, 14));
    r->add_flag("-q,--quiet", render.quiet, "No progress bar and no summary");
    r->add_flag("-v,--verbose", render.verbose, "Show the library's log lines");
    r->add_flag("--skip-failed-clips", render.skip_failed_clips,
                "Leave out, with a warning naming it, a clip that cannot be opened while rendering (default: the render fails)");
    r->add_option("--jobs", render.jobs, "Render N pieces of the range at once in N processes and join them (wav and y4m)")
        ->check(CLI::Range(1, 256))
        ->type_name("N");
    r->add_flag("--segment", render.segment,
                "Write a piece for tavlo join: a wav or y4m file that also names the range it holds");

    JoinOptions join;
    CLI::App* jn = app.add_subcommand("join", "Join pieces written by render --segment into one wav or y4m output");
    jn->add_option("pieces", join.pieces, "The pieces, in any order; they must share a format and abut")->required();
    jn->add_option("-o,--output", join.output, "The output file, or - for standard output")->required();
    jn->add_flag("--segment", join.segment, "Write the joined range as a piece itself");
    jn->add_flag("-q,--quiet", join.quiet, "No summary");

    ProbeOptions probe;
    CLI::App* p = app.add_subcommand("probe", "Show what the decoder manager finds in media files");
    p->add_option("files", probe.files, "Media files")->required();
    p->add_flag("--json", probe.json, "Print JSON instead of a table");
    p->add_flag("-v,--verbose", probe.verbose, "Show the library's log lines");

    PlanOptions plan;
    CLI::App* pl = app.add_subcommand("plan", "Show where every clip of a timeline lands, its gaps and overlaps");
    pl->add_option("timeline", plan.timeline, "The timeline file (JSON, or OpenTimelineIO .otio)")->required();
    relink_options(pl, plan.relink, plan_maps);
    pl->add_flag("--json", plan.json, "Print JSON instead of a table");
    pl->add_flag("-v,--verbose", plan.verbose, "Show the library's log lines");

    ConvertOptions convert;
    std::vector<std::string> convert_maps;
    CLI::App* cv = app.add_subcommand("convert", "Write a timeline as OpenTimelineIO (.otio) for editors");
    cv->add_option("timeline", convert.timeline, "The timeline file (JSON, or OpenTimelineIO .otio)")->required();
    cv->add_option("-o,--output", convert.output, "The .otio file to write, or - for standard output")->required();
    relink_options(cv, convert.relink, convert_maps);
    cv->add_flag("-q,--quiet", convert.quiet, "No notes and no summary");

    ExampleMediaOptions media;
    media.folder = "examples/media";
    CLI::App* em = app.add_subcommand("example-media", "Write the media of the bundled example (tones, stills, a test pattern)");
    em->add_option("folder", media.folder, "Where to write them (default: examples/media)");
    em->add_flag("-q,--quiet", media.quiet, "Do not list the files written");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kExitBadInput;
    }
    for (auto [maps, relink] : {std::pair{&render_maps, &render.relink}, std::pair{&plan_maps, &plan.relink},
                                std::pair{&convert_maps, &convert.relink}}) {
        for (const std::string& m : *maps) {
            std::pair<std::string, std::string> map;
            std::string why;
            if (!ParseMediaMap(m, &map, &why)) {
                std::fprintf(stderr, "tavlo: %s\n", why.c_str());
                return kExitBadInput;
            }
            relink->maps.push_back(std::move(map));
        }
    }
    if (from_opt->count()) render.from_s = from;
    if (to_opt->count()) render.to_s = to;

    try {
        if (r->parsed()) return RunRender(render);
        if (p->parsed()) return RunProbe(probe);
        if (pl->parsed()) return RunPlan(plan);
        if (cv->parsed()) return RunConvert(convert);
        if (em->parsed()) return RunExampleMedia(media);
        if (jn->parsed()) return RunJoin(join);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavlo: %s\n", e.what());
        return kExitFailed;
    }
    return kExitBadInput;
}
