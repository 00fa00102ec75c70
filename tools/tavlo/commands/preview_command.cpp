// `tavlo preview`: serves the timeline's page on 127.0.0.1 until stopped
// (Ctrl-C), and opens it in the desktop's browser unless told not to.
#include "commands/preview_command.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "commands/command_line.h"
#include "preview/preview_server.h"
#include "shared/exit_status.h"
#include "ui/log_display.h"
#include "ui/problems.h"

extern char** environ;

namespace tavlo::cli {

PreviewCommand::PreviewCommand(CLI::App& app)
    : command_(app.add_subcommand("preview", "Show and play a timeline in the browser, reloading it as it changes")) {
    CLI::App* p = command_;
    p->add_option("timeline", options_.timeline, "The timeline file (JSON, or OpenTimelineIO .otio)")->required();
    p->add_option("--port", options_.port, "The port on 127.0.0.1 (default: a free one)")->check(CLI::Range(0, 65535));
    p->add_flag("--no-open", options_.no_open, "Print the page's address without opening a browser");
    AddRelinkOptions(p, options_.relink, maps_);
    p->add_flag("-v,--verbose", options_.verbose, "Show the library's log lines");
}

bool PreviewCommand::Complete() { return ApplyMediaMaps(maps_, options_.relink); }

namespace {

// The desktop's opener with the address as its one argument (no shell):
// only where a desktop session is there to show it.
void OpenInBrowser(const std::string& url) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "tavlo: no desktop to open a browser on; open the address above\n");
        return;
    }
    char opener[] = "xdg-open";
    std::string arg = url;
    char* argv[] = {opener, arg.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, opener, nullptr, nullptr, argv, environ) != 0) {
        std::fprintf(stderr, "tavlo: cannot run xdg-open; open the address above\n");
        return;
    }
    // It hands the address to the browser and ends; reap it off this thread.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}

}  // namespace

int RunPreview(const PreviewCommandOptions& o) {
    ShowLibraryLog(o.verbose);
    // Ctrl-C and a termination stop the server between requests: every
    // thread started from here on has them blocked, and one waits for them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    preview::PreviewOptions options;
    options.timeline = o.timeline;
    options.relink = o.relink;
    options.hint_words = FlagHint;
    options.port = o.port;
    preview::PreviewServer server(options);
    std::printf("tavlo: previewing %s at %s\n", o.timeline.string().c_str(), server.Url().c_str());
    std::printf("tavlo: press Ctrl-C to stop\n");
    std::fflush(stdout);
    if (!o.no_open) OpenInBrowser(server.Url());

    std::thread waiter([&server, stop_signals] {
        int signal = 0;
        sigwait(&stop_signals, &signal);
        server.Stop();
    });
    server.Run();
    // Run also ends when the server fails; wake the waiter so it ends.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return kExitOk;
}

}  // namespace tavlo::cli
