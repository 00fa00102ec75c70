// tavlo: renders timeline files through the Qorv_Tavlo library, probes
// media files and shows where every clip of a timeline lands.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>

#include "commands/convert_command.h"
#include "commands/example_media_command.h"
#include "commands/join_command.h"
#include "commands/plan_command.h"
#include "commands/preview_command.h"
#include "commands/probe_command.h"
#include "commands/render_command.h"
#include "commands/slurm_wait_command.h"
#include "shared/exit_status.h"
#include "shared/version.h"

extern "C" {
#include <libavutil/log.h>
}

// Registers the commands, parses once, completes the options of those that need it, and runs the
// one command that was named.
int main(int argc, char** argv) {
    using namespace tavlo::cli;
    // FFmpeg's notes (the encoder's statistics) are not for users; its warnings are.
    av_log_set_level(AV_LOG_WARNING);
    CLI::App app{"Renders media timelines described in JSON files through the Qorv_Tavlo library."};
    app.set_version_flag("--version", kVersion);
    // Exactly one subcommand is required, so the order of the Parsed() tests below does not affect
    // which one runs.
    app.require_subcommand(1);

    // The commands must exist before app.parse, which writes into their members, and live until
    // Run reads them.
    RenderCommand render(app);
    JoinCommand join(app);
    ProbeCommand probe(app);
    PlanCommand plan(app);
    ConvertCommand convert(app);
    ExampleMediaCommand media(app);
    SlurmWaitCommand slurm_wait(app);
    PreviewCommand preview(app);

    // The help and version requests derive from ParseError, so they are caught first and keep
    // CLI11's success status.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // app.exit is called for its message; its own status is dropped in favour of
        // kExitBadInput.
        app.exit(e);
        return kExitBadInput;
    }
    // Complete is called whether or not its command was parsed, and the first false ends the
    // program before anything runs.
    if (!render.Complete() || !plan.Complete() || !convert.Complete() || !preview.Complete()) return kExitBadInput;

    try {
        if (render.Parsed()) return render.Run();
        if (probe.Parsed()) return probe.Run();
        if (plan.Parsed()) return plan.Run();
        if (convert.Parsed()) return convert.Run();
        if (media.Parsed()) return media.Run();
        if (join.Parsed()) return join.Run();
        if (slurm_wait.Parsed()) return slurm_wait.Run();
        if (preview.Parsed()) return preview.Run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavlo: %s\n", e.what());
        return kExitFailed;
    }
    return kExitBadInput;
}
