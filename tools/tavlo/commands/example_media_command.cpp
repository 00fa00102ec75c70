/*
 * Binds the options of `example-media` to a folder and a quiet flag, then runs the generator and
 * turns its outcome into an exit status and messages on standard error.
 */
#include "commands/example_media_command.h"

#include <cstdio>
#include <exception>
#include <vector>

#include "commands/example_media.h"
#include "compose/output_file.h"
#include "shared/exit_status.h"

namespace tavlo::cli {

using namespace tavlo::compose;

namespace fs = std::filesystem;

ExampleMediaCommand::ExampleMediaCommand(CLI::App& app)
    : command_(app.add_subcommand("example-media",
                                  "Write the media of the bundled example (tones, stills, a test pattern)")) {
    // Set before parsing, so it stays in force when no folder is given.
    options_.folder = "examples/media";
    command_->add_option("folder", options_.folder, "Where to write them (default: examples/media)");
    command_->add_flag("-q,--quiet", options_.quiet, "Do not list the files written");
}

int RunExampleMedia(const ExampleMediaOptions& o) {
    InstallInterruptHandlers();
    try {
        const std::vector<fs::path> made = WriteExampleMedia(o.folder);
        // The list is printed after all the files are made; if one fails, the handler below
        // reports the error and no list appears.
        if (!o.quiet) {
            for (const fs::path& p : made) std::fprintf(stderr, "tavlo: wrote %s\n", p.string().c_str());
        }
        return kExitOk;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavlo example-media: %s\n", e.what());
        return kExitFailed;
    }
}

}  // namespace tavlo::cli
