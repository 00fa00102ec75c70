/*
 * Draws a one-line progress bar that rewrites itself in place. Update turns the media time done
 * into a fraction, has FormatProgressLine fit the text to the terminal width, and prints it after
 * a carriage return; Finish, also run by the destructor, wipes it. The formatting functions keep
 * no state: the Progress object remembers when it started, when it last drew and whether a bar is
 * on screen.
 */
#include "ui/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace tavlo::cli {

std::string FormatClock(double seconds) {
    // The upper limit also keeps the integer cast in range; FormatProgressLine passes -1 when the
    // time left is unknown.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 360000.0 * 100) return "--:--";
    // Rounds to the nearest second, so 59.6 prints as 1:00.
    long long s = static_cast<long long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600) {
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
    } else {
        std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
    }
    return buf;
}

std::string FormatProgressLine(double fraction, double elapsed_s, double media_done_s, int columns) {
    fraction = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    const double speed = elapsed_s > 0.05 ? media_done_s / elapsed_s : 0.0;
    // Assumes the pace so far holds: 30 s elapsed at 0.25 leaves 30 * 0.75 / 0.25 = 90 s.
    const double remaining = fraction > 0.001 ? elapsed_s * (1.0 - fraction) / fraction : -1.0;
    char tail[96];
    if (speed > 0) {
        std::snprintf(tail, sizeof tail, " %3d%%  %s elapsed  %s left  %.1fx real time",
                      static_cast<int>(fraction * 100.0), FormatClock(elapsed_s).c_str(),
                      FormatClock(remaining).c_str(), speed);
    } else {
        std::snprintf(tail, sizeof tail, " %3d%%  %s elapsed  %s left", static_cast<int>(fraction * 100.0),
                      FormatClock(elapsed_s).c_str(), FormatClock(remaining).c_str());
    }
    // The 3 covers two brackets and a free last column; with fewer than 10 cells left, the text
    // stands alone.
    const int bar = std::min(40, columns - 3 - static_cast<int>(std::string(tail).size()));
    std::string line;
    if (bar >= 10) {
        const int filled = static_cast<int>(fraction * bar);
        line = "[" + std::string(static_cast<size_t>(filled), '#') +
               std::string(static_cast<size_t>(bar - filled), '.') + "]";
    }
    line += tail;
    // A line that wrapped could not be overwritten by a carriage return.
    if (columns > 1 && static_cast<int>(line.size()) >= columns) line.resize(static_cast<size_t>(columns - 1));
    return line;
}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

namespace {
int TerminalColumns() {
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}
}  // namespace

// Setting last_draw_ a second back lets the first Update through the 100 ms limit.
Progress::Progress(std::FILE* out, bool draw, double total_media_s)
    : out_(out),
      draw_(draw),
      total_(total_media_s),
      start_(Clock::now()),
      last_draw_(start_ - std::chrono::seconds(1)) {}

Progress::~Progress() { Finish(); }

double Progress::ElapsedSeconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

void Progress::Update(double media_done_s) {
    if (!draw_) return;
    const Clock::time_point now = Clock::now();
    if (now - last_draw_ < std::chrono::milliseconds(100)) return;
    last_draw_ = now;
    const double fraction = total_ > 0 ? media_done_s / total_ : 1.0;
    const std::string line = FormatProgressLine(fraction, ElapsedSeconds(), media_done_s, TerminalColumns());
    // The escape sequence clears what a longer previous line left behind.
    std::fprintf(out_, "\r%s\x1b[K", line.c_str());
    std::fflush(out_);
    drawn_ = true;
}

void Progress::Finish() {
    if (drawn_) {
        std::fputs("\r\x1b[K", out_);
        std::fflush(out_);
        drawn_ = false;
    }
}

}  // namespace tavlo::cli
