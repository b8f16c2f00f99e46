// progress_line.cpp - the progress line of a scripted run.
#include "progress_line.h"

#include <cmath>
#include <cstdio>

namespace {

// Shortest time between two updates of the line, s.
const double kMinimumInterval = 0.1;

}  // namespace

// The seconds are rounded to a whole number before a form is chosen, so 59.6 becomes 60 and prints
// as "1m00s", not "60s". From an hour up the seconds are dropped: 3725 gives "1h02m".
std::string duration_text(double seconds) {
    char text[32];
    const long s = std::lround(seconds);
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%ldh%02ldm", s / 3600, (s / 60) % 60);
    } else if (s >= 60) {
        std::snprintf(text, sizeof text, "%ldm%02lds", s / 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%lds", s);
    }
    return text;
}

// The first call and each change of phase restart the clock that the time left is reckoned from,
// and draw at once. Later calls are held to kMinimumInterval, except when done has reached total,
// so a phase's closing count is not lost.
void ProgressLine::update(forcepsd::Phase phase, long long done, long long total, double record) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    if (!phase_started_ || phase != phase_) {
        phase_ = phase;
        phase_start_ = now;
        phase_started_ = true;
    } else if (done < total &&
               std::chrono::duration<double>(now - last_shown_).count() < kMinimumInterval) {
        return;
    }
    last_shown_ = now;
    char line[160];
    int n = std::snprintf(line, sizeof line, "\r%s %lld/%lld", forcepsd::phase_name(phase), done, total);
    if (phase == forcepsd::Phase::refinement && !refinement_state_.empty()) {
        n += std::snprintf(line + n, sizeof line - n, "  %s", refinement_state_.c_str());
    }
    // A record of 1e49 or more is left off the line.
    if (record < 1e49 && (phase == forcepsd::Phase::trials || phase == forcepsd::Phase::refinement)) {
        n += std::snprintf(line + n, sizeof line - n, "  record %.4g", record);
    }
    const double elapsed = std::chrono::duration<double>(now - phase_start_).count();
    if (done > 0 && done < total && elapsed > 0.5) {
        // Assumes the remaining steps take as long as the past ones on average: 20 of 100 done in
        // 5 s gives 5 / 20 * 80, "about 20s left".
        const double left = elapsed / static_cast<double>(done) * static_cast<double>(total - done);
        std::snprintf(line + n, sizeof line - n, "  about %s left", duration_text(left).c_str());
    }
    last_line_ = line;
    std::fputs(line, stderr);
    std::fputs("\033[K", stderr);  // the rest of an older, longer line
    std::fflush(stderr);
    shown_ = true;
}

void ProgressLine::redraw() {
    if (!enabled_ || shown_ || last_line_.empty()) return;
    std::fputs(last_line_.c_str(), stderr);
    std::fputs("\033[K", stderr);
    std::fflush(stderr);
    shown_ = true;
}

// Draws nothing itself; the text waits for the next update(). A best ratio that is not finite is
// left out.
void ProgressLine::set_refinement_state(const char* kind, int run, double best_ratio) {
    char text[64];
    if (std::isfinite(best_ratio)) {
        std::snprintf(text, sizeof text, "%s run %d  best %.4g", kind, run, best_ratio);
    } else {
        std::snprintf(text, sizeof text, "%s run %d", kind, run);
    }
    refinement_state_ = text;
}

// last_line_ is kept so that redraw() can bring the line back.
void ProgressLine::clear() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}
