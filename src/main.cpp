// main.cpp - the run driver of forcepsd: one pass from the dialogue through
// the input damage spectrum and the envelope search to the result files.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "fds.h"
#include "platform.h"
#include "refine.h"
#include "run_options.h"
#include "lookahead_search.h"
#include "thread_pool.h"

int main(int argc, char* argv[]) {
    static FDS fds;  // large (damage tables); lives for the whole run

    // The program's own options leave the list first, so that what follows
    // (and everything it prints) sees the arguments of a run without them.
    std::vector<std::string> args(argv, argv + argc);
    std::string option_error;
    if (!take_run_options(args, run_options, option_error)) {
        std::fprintf(stderr, "forcepsd: %s\n", option_error.c_str());
        return 2;
    }
#ifndef FORCEPSD_WITH_REFINE
    if (run_options.refine_budget > 0) {
        std::fprintf(stderr, "forcepsd: this build has no --refine: it needs Eigen 3"
                             " (apt-get install libeigen3-dev, then build again)\n");
        return 2;
    }
#endif
    const int num_args = static_cast<int>(args.size());

    if (num_args == 2 && handle_info_option(args[1].c_str())) return 0;

    if (num_args > 1) {
        std::printf("\n\n  argc = %d ", num_args);
        std::printf("\n argv[0] %s ", args[0].c_str());
        std::printf("\n argv[1] %s ", args[1].c_str());
        fds.set_input_filename(args[1].c_str());
        mflag = 1;
    }
    configure_thread_pool(run_options.threads);

    std::printf("\n forcepsd  version %s\n", kVersion);
    std::printf("\n %s\n", kCredits);
    std::printf("\n This program calculates a force PSD to envelope a force time  ");
    std::printf("\n history in terms of fatigue damage spectra. The time history  ");
    std::printf("\n may be nonstationary. \n");

    std::time_t start = std::time(nullptr);

    fds.initialize();
    fds.files();
    // A mission file names several histories with their repeats; its events
    // are checked here, before any question about the analysis.
    const bool mission = fds.load_mission();
    fds.select_parameters();
    if (mission) {
        fds.read_mission_histories();
    } else {
        fds.header_read(fds.nlines, fds.dt, fds.sr);
    }
    fds.frequency();
    fds.read_input_parameters();

    if (mission) {
        fds.mission_input_damage();
    } else {
        fds.input_damage_spectrum();
    }
    std::printf("\n");
    fds.check_input_damage();

    run_search(fds);

#ifdef FORCEPSD_WITH_REFINE
    if (run_options.refine_budget > 0) run_refinement(fds, run_options.refine_budget);
#endif

    std::printf("\n\n________________________________________________________________________");

    if (!(fds.record < kNoRecord)) {
        std::printf("\n Error: no candidate PSD could be scaled to envelope the input damage;"
                    " no result files were written. \n");
        std::printf("\n\n Press any key to exit.\n");
        wait_for_key_and_exit();
    }

    for (int k = 0; k < fds.nbreak; ++k) {
        fds.sam_freq[k] = fds.best_freq[k];
        fds.amp[k] = fds.best_amp[k];
    }
    fds.interp_sam();
    fds.fds_sample();

    std::printf("\n\nOptimum Case\n");
    fds.PRINTPSD();
    fds.writebest();

    if (fds.iunit == 1) {
        std::printf("\n force_rms=%10.4g lbf rms\n", fds.force_rms_best);
    } else {
        std::printf("\n force_rms=%10.4g N rms\n", fds.force_rms_best);
    }
    std::printf("\n________________________________________________________________________");
    // A best.psd that failed has been reported by writebest instead.
    if (!fds.best_psd_failed) {
        if (fds.iunit == 1) {
            std::printf("\n\n Optimum PSD written to file:  best.psd  - freq(Hz)  Force(lbf^2/Hz) ");
        } else {
            std::printf("\n\n Optimum PSD written to file:  best.psd  - freq(Hz)  Force(N^2/Hz) ");
        }
    }
    fds.output_files();
    fds.write_vrs();
    fds.write_extreme_response();  // a file per Q; warnings on standard error only
    std::printf("\n The fatigue metric is:  transmitted force (peak-valley)/2 \n");
    std::printf("\n\n Please call these files into your own graphics program. \n");

    std::time_t end = std::time(nullptr);
    std::printf("\n Elapsed Time = %8.4g sec \n", std::difftime(end, start));
    std::printf("\n\n Press any key to exit.\n");
    wait_for_key_and_exit();
}
