#include "ui/log_display.h"

#include <cstdio>
#include <string>

#include "compose/clip_events.h"
#include "ui/progress.h"
#include "ui/terminal_text.h"

namespace tavlo::cli {

void ShowLibraryLog(bool show) {
    compose::SetLogDisplay([show](const std::string& line) {
        if (!show && !compose::IsLogWarning(compose::WithoutStamp(line))) return;
        // The line starts at the left edge, over a progress bar if one is drawn;
        // the bar comes back with its next update.
        std::fprintf(stderr, "%s%s\n", StderrIsTerminal() ? "\r\x1b[K" : "", TerminalText(line).c_str());
    });
}

}  // namespace tavlo::cli
