// fuzz_dialogue.cpp - arbitrary bytes as the answers on standard input,
// through every question of the dialogue: units and file name, frequency
// range, Q and exponent cases, trials, breakpoints, slopes and duration, then
// the time-step questions (in a run they come between the two groups; here
// they come last so that an answers file of a run walks through all the rest).
// End of input stops the walk where the run would end.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fds.h"
#include "fuzz_util.h"

namespace {

// Grid points for the breakpoint question: 5, so that 6 to 12 breakpoints are
// cut to the grid and fewer than 3 grid points (which ends the run) never occur.
const int kGridPoints = 5;

void check_parameters(const FDS& fds) {
    fuzz::require(fds.fn.size() == 1 && std::isfinite(fds.fn[0]) && fds.fn[0] > 0.0,
                  "starting frequency finite above 0");
    fuzz::require(std::isfinite(fds.fend), "ending frequency finite");
    fuzz::require(fds.nq >= 1 && fds.nq <= 3 && fds.Q.size() == static_cast<std::size_t>(fds.nq),
                  "1 to 3 Q cases");
    for (std::size_t i = 0; i < fds.Q.size(); ++i) {
        fuzz::require(std::isfinite(fds.Q[i]) && fds.Q[i] > 0.5, "Q finite above 0.5");
        fuzz::require(fds.damp[i] > 0.0 && fds.damp[i] < 1.0, "damping ratio in (0, 1)");
    }
    fuzz::require(fds.nb >= 1 && fds.nb <= 3 &&
                      fds.bexp.size() == static_cast<std::size_t>(fds.nb),
                  "1 to 3 exponent cases");
    for (double b : fds.bexp) fuzz::require(std::isfinite(b) && b > 0.0, "exponent finite above 0");
}

void check_search_parameters(const FDS& fds) {
    fuzz::require(fds.ntrials >= 1 && fds.ntrials <= 100000, "1 to 100,000 trials");
    fuzz::require(fds.nbreak >= 3 && fds.nbreak <= kGridPoints, "3 breakpoints to the grid size");
    fuzz::require(std::isfinite(fds.slope_limit) && fds.slope_limit >= 0.0,
                  "slope limit finite, not below 0");
    fuzz::require(std::isfinite(fds.duration) && fds.duration > 0.0, "duration finite above 0");
}

void walk_the_dialogue(FILE* answers) {
    FDS fds;
    fds.initialize();
    std::string name;
    if (!fds.ask_units_and_file_name(answers, name)) return;
    fuzz::require(!name.empty(), "empty file name");
    if (!fds.ask_parameters(answers)) return;
    check_parameters(fds);

    fds.fn.clear();
    for (int k = 0; k < kGridPoints; ++k) fds.fn.push_back(10.0 * std::pow(2.0, k / 24.0));
    fds.last_fn = kGridPoints - 1;
    if (!fds.ask_search_parameters(answers)) return;
    check_search_parameters(fds);

    bool go_on = false;
    double sr = 0.0;
    if (!ask_sample_rate_answers(answers, go_on, sr)) return;
    if (go_on) fuzz::require(std::isfinite(sr) && sr > 0.0, "sample rate finite above 0");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FILE* answers = fuzz::open_bytes(data, size);
    fuzz::require(answers != nullptr, "the bytes do not open as a stream");
    walk_the_dialogue(answers);
    std::fclose(answers);
    return 0;
}
