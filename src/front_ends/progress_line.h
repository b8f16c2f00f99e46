// progress_line.h - one line on standard error, rewritten in place: the
// phase, done and total, during the refinement its run and best ratio, the
// record so far and the estimated time left, at most ten times a second.
#ifndef FORCEPSD_PROGRESS_LINE_H
#define FORCEPSD_PROGRESS_LINE_H

#include <chrono>
#include <string>

#include "forcepsd.h"

class ProgressLine {
public:
    explicit ProgressLine(bool enabled) : enabled_(enabled) {}
    void update(forcepsd::Phase phase, long long done, long long total, double record);
    // The refinement's run (kind, number) and best ratio, shown by the
    // following updates of the refinement phase.
    void set_refinement_state(const char* kind, int run, double best_ratio);
    // Wipes the line (before other console text, and at the end).
    void clear();
    // Draws the last line again after a clear(), below the text printed
    // meanwhile; nothing before the first update().
    void redraw();
    bool enabled() const { return enabled_; }

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    bool shown_ = false;
    bool phase_started_ = false;
    forcepsd::Phase phase_ = forcepsd::Phase::reading;
    Clock::time_point phase_start_;
    Clock::time_point last_shown_;
    std::string refinement_state_;  // "local run 3  best 21.65", or ""
    std::string last_line_;         // the line as last drawn, "\r" first
};

// Seconds as "1h02m", "3m05s" or "12s".
std::string duration_text(double seconds);

#endif
