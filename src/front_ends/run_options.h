// run_options.h - the program's own command-line options.
//
// They are taken out of the argument list before anything else looks at it,
// so a run prints the same console text whatever options it was given:
//   --threads N, --threads=N   threads of the input stage and the search
//                              (1 = one thread; default: every processor
//                              this process may use)
//   --refine, --refine=N       after the trials, a CMA-ES refinement of N
//                              evaluations in all (default kDefaultRefineBudget)
//   --channel C, --time-column T, --sample-rate-variable V, --scale K
//                              which channel of a measured data file to read
//                              (also with =VALUE)
// Every other argument stays where it was, in order.
#ifndef FORCEPSD_RUN_OPTIONS_H
#define FORCEPSD_RUN_OPTIONS_H

#include <string>
#include <vector>

#include "forcepsd.h"

const int kDefaultRefineBudget = forcepsd::kDefaultRefineEvaluations;
const int kMaxThreads = 1024;

struct RunOptions {
    int threads = 0;          // 0: every available processor
    int refine_budget = 0;    // 0: no refinement
    std::string channel;      // as the scripted options take them
    std::string time_column;
    std::string sample_rate_variable;
    double scale = 1.0;
    bool scale_given = false;
    bool channel_options_given() const {
        return !channel.empty() || !time_column.empty() || !sample_rate_variable.empty();
    }
};

// Options of the whole run, set by main before the run starts.
extern RunOptions run_options;

// Removes the recognised options from args (args[0] is the program and is
// kept) and sets them in `options`.  On a malformed option returns false with
// a one-line message in `error`.
bool take_run_options(std::vector<std::string>& args, RunOptions& options, std::string& error);

#endif
