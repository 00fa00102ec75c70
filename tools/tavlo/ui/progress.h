// The progress bar on standard error: percent, elapsed and remaining wall
// time, and speed as a multiple of real time (media seconds made per wall
// second). Drawn only on a terminal, at most ten times a second.
#ifndef TAVLO_CLI_PROGRESS_H
#define TAVLO_CLI_PROGRESS_H

#include <chrono>
#include <cstdio>
#include <string>

namespace tavlo::cli {

// "1:05", "12:00:03"; "--:--" for a time that is not known.
std::string FormatClock(double seconds);

// One line of the bar for a terminal `columns` wide, without a line break.
std::string FormatProgressLine(double fraction, double elapsed_s, double media_done_s, int columns);

class Progress {
  public:
    // `out` is borrowed. `total_media_s` is the length being rendered.
    Progress(std::FILE* out, bool draw, double total_media_s);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress();

    void Update(double media_done_s);
    // Erases the bar so that the summary line stands alone.
    void Finish();
    double ElapsedSeconds() const;

  private:
    using Clock = std::chrono::steady_clock;
    std::FILE* out_;
    bool draw_;
    bool drawn_ = false;
    double total_;
    Clock::time_point start_;
    Clock::time_point last_draw_;
};

// True when standard error is a terminal.
bool StderrIsTerminal();

}  // namespace tavlo::cli

#endif  // TAVLO_CLI_PROGRESS_H
